// 100 synchronous password logins through the session against one curl
// process posting the same form 100 times, both to the online-service
// stand-in over HTTPS. Ratio: curl's time / ours (more is better), best of
// three; goal 0.9 or more. --quick: 20 logins.
#include "../benchRow.h"
#include <testServices.h>

#include "ov_file.h"
#include "ov_http.h"
#include "ov_log.h"
#include "ov_session.h"

#include <chrono>
#include <functional>
#include <stdio.h>
#include <string.h>

namespace
{
// Gives the shortest wall time of three runs in seconds. The first run that fails ends the
// measurement with -1, so callers must test for a negative result before using it in a ratio.
double best_of_three(const std::function<bool()> &run)
{
  double best = 1e30;
  for (int i = 0; i < 3; i++)
  {
    const auto start = std::chrono::steady_clock::now();
    if (!run())
      return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
} // namespace

int main(int argc, char **argv)
{
  const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  const int logins = quick ? 20 : 100;
  ov_log_set_sink(nullptr);
  printf("== ov_login_compare\n");
  const std::string dir = ov_make_temp_folder("ovloginbench");
  ov_spawn({"python3", KV_TOOLS_DIR "/ovservice/ovservice.py", "--state", dir + "/ovservice.json", "--certs",
    dir + "/certs", "--idle", "600", "--timeout", "1800"});
  const std::string state = ov_wait_state(dir + "/ovservice.json");
  if (state.empty())
  {
    printf("   failed: the stand-in did not start\n");
    return 1;
  }
  const std::string port = ov_json_member(state, "https_port"), ca = ov_json_member(state, "ca");
  OvHttp::getClient()->setCaBundle("*", ca);
  OvSession *session = new OvSession(nullptr, "vantorra", 0, nullptr);
  session->setParam(40, ("127.0.0.1:" + port).c_str());

  const double ours = best_of_three([&] {
    // The logins run one after another on one session, and a single non-zero result fails the
    // whole run.
    for (int i = 0; i < logins; i++)
      if (session->login("alice@lan.ovtest", "Alice-pw-7f3k9q", true, nullptr) != 0)
        return false;
    return true;
  });
  const std::string id = ov_machine_id();
  // The same account as in the login call above, form-encoded, hence %40 for the @. A change to
  // one must be made in both.
  const std::string body = "client=" + id + "&game=vantorra&login=alice%40lan.ovtest&nojwt=1&password=Alice-pw-7f3k9q&v=2";
  // curl expands the [1-N] range itself, so one process sends all the posts and start-up is paid
  // once. The single quotes keep the shell from acting on the & signs and the brackets.
  const std::string command = "curl -s --cacert " + ca + " -A 'ovmira2 lib' -H 'X-Client-Id: " + id + "' -d '" + body +
    "' 'https://127.0.0.1:" + port + "/login.php?[1-" + std::to_string(logins) + "]' > /dev/null";
  const double peer = best_of_three([&] { return system(command.c_str()) == 0; });
  session->release();
  if (ours < 0 || peer < 0)
  {
    printf("   failed: a login did not succeed\n");
    return 1;
  }
  // With 2.0 s for ours and 1.8 s for curl the ratio is 1.8 / 2.0 = 0.90, just on the goal.
  printf("   %-34s ours %8.3f s  %-22s %8.3f s  ratio %.2f (goal 0.9 or more)\n",
    (std::to_string(logins) + " synchronous logins").c_str(), ours, "one curl process", peer, peer / ours);
  // The row compares our time to the peer's, the other way up from the ratio printed above, so the
  // goal is inverted too: 1 / 0.9, about 1.11 times curl's time.
  bench_row(("session: " + std::to_string(logins) + " synchronous logins").c_str(), ours, "one curl process", peer,
    1 / 0.9);
  OvHttp::getClient()->stopAll();
  ov_delete_tree(OvPath(dir.c_str()), false);
  return 0;
}
