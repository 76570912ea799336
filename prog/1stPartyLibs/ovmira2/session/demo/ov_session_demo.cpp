// Runs one account session against the online-service stand-in and prints
// the status of every step; tools/ovservice/session_demo.py starts the
// stand-in and checks the log this writes for secrets.
//
//   ov_session_demo --port HTTPS_PORT --control HTTP_PORT --ca CA.pem
//                   --folder GAME_FOLDER --log LOG --secrets SECRETS
//
// The secrets file gets every credential the run used or received, one a
// line, so that the caller can look for them in the log. Exit 0 when every
// step answered as expected.
#include "ov_http.h"
#include "ov_log.h"
#include "ov_session.h"
#include "ov_text.h"

#include <osApiWrappers/kvl_shellExecute.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Must be open before to_file is installed as the log sink, since to_file writes without checking
// it.
FILE *log_file = nullptr;
void to_file(const char *text) { fputs(text, log_file); }

// One blocking control request to the stand-in.
class Control : public IHttpCallback
{
public:
  bool isAlive(const char *) override { return true; }
  // Reached only through an answer, so ok keeps its initial false when the request ends in
  // onError.
  void onAnswer(const char *, const OvBytes &) override { ok = true; }
  void onError(const char *, int) override {}
  // Releases the wait in post, whatever the outcome was.
  void onFinish(const char *) override { done.set(); }
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }
  // Turns the asynchronous request into a blocking one. The callback object lives on this stack
  // frame, so the function must not return before onFinish has been called; that is why the wait
  // has no time limit. When the request cannot be started, there is nothing to wait for.
  static bool post(int port, const std::string &what, const std::string &json)
  {
    Control c;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/control/" + what;
    if (!OvHttp::getClient()->postBodyAsync(url, OvBytes(json.begin(), json.end()), &c))
      return false;
    c.done.wait(OV_WAIT_INFINITE);
    return c.ok;
  }
  bool ok = false;
  OvEvent done;
};

// Carries what the steps share: the session, the open secrets file and the number of mismatches,
// from which main derives the exit code.
struct Run
{
  OvSession *session;
  FILE *secrets;
  int failures = 0;

  void step(const char *name, uint32_t status, uint32_t expected)
  {
    printf("%-40s %5u%s\n", name, status, status == expected ? "" : "  (unexpected)");
    // The comparison adds 1 for a mismatch and 0 otherwise; the run goes on either way, so one bad
    // step does not hide the later ones.
    failures += status != expected;
  }
  void secret(const std::string &value)
  {
    if (!value.empty())
      fprintf(secrets, "%s\n", value.c_str());
  }
  // Called after the steps that can replace the credentials, because the session is asked only for
  // its current ones and earlier values would otherwise be missing from the file.
  void tokens()
  {
    std::string token, jwt;
    session->getToken(token);
    session->getJwt(jwt);
    secret(token);
    secret(jwt);
    // Records a value derived from the token as well: "ck" and the first 16 characters of the
    // reversed token, so a token ending in "xyz" gives one starting with "ckzyx".
    secret("ck" + std::string(token.rbegin(), token.rend()).substr(0, 16));
  }
  // The value after `key` in a URL, up to the next '&'.
  void secretIn(const std::string &url, const std::string &key)
  {
    // With a 7-character key found at 10 and the next '&' at 20, the value is 20 - 10 - 7 = 3
    // characters long. Without a '&' the count becomes huge and substr cuts it at the end of the
    // URL.
    const size_t at = url.find(key);
    if (at != std::string::npos)
      secret(url.substr(at + key.size(), url.find('&', at) - at - key.size()));
  }
};

// Stops one short of the last argument so that a matching name has a value behind it. A missing
// option ends the program with 2, so callers never get null.
const char *arg(int argc, char **argv, const char *name)
{
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], name) == 0)
      return argv[i + 1];
  fprintf(stderr, "missing %s\n", name);
  exit(2);
}
} // namespace

int main(int argc, char **argv)
{
  const int port = atoi(arg(argc, argv, "--port"));
  const int control = atoi(arg(argc, argv, "--control"));
  const std::string folder = arg(argc, argv, "--folder");
  log_file = fopen(arg(argc, argv, "--log"), "w");
  FILE *secrets = fopen(arg(argc, argv, "--secrets"), "w");
  // Exit code 2 stands for a failed setup, apart from the 1 that reports unexpected answers.
  if (!log_file || !secrets)
    return 2;
  // Installed before the session is created, so that whatever it logs from its construction on
  // reaches the file.
  ov_log_set_sink(to_file);
  // The browser of a web login: the user logs in there a little later.
  set_shell_open_program("/bin/true");

  OvSession *session = new OvSession("ovdemo", "vantorra", 0, nullptr);
  Run run{session, secrets};
  const std::string host = "127.0.0.1:" + std::to_string(port);
  for (uint32_t id = 40; id <= 43; id++)
    session->setParam(id, host.c_str());
  const char *ca[] = {"*", arg(argc, argv, "--ca")};
  session->setFallbackHosts(14, ca, 2);
  const char *package_fallback[] = {"127.0.0.2"};
  session->setFallbackHosts(45, package_fallback, 1);
  session->setParam(OV_PARAM_WEB_SITE, "https://www.lan.ovtest");
  session->setParam(OV_PARAM_PURCHASE_CHECK_URL, ("https://" + host + "/check_purchase.php").c_str());
  session->setIntParam(5, 1);
  // Written before the first request, so the list holds the typed credentials even if the run
  // stops early.
  for (const char *s : {"Alice-pw-7f3k9q", "Bob-pw-2m8x4z", "482913"})
    run.secret(s);

  // The password alone is not enough for this user: 18 is OV_ST_TWO_STEP, and the code follows in
  // the next steps.
  run.step("password login (two-step user)", session->login("bob@lan.ovtest", "Bob-pw-2m8x4z", true, nullptr), 18);
  std::string text;
  run.step("two-step code", session->getTwoStepCode(text), 0);
  run.step("two-step login", session->twoStepLogin("bob@lan.ovtest", "Bob-pw-2m8x4z", "482913", true), 0);
  run.tokens();
  run.step("password login", session->login("alice@lan.ovtest", "Alice-pw-7f3k9q", true, nullptr), 0);
  run.tokens();
  run.step("token renewal", session->renewToken(), 0);
  run.tokens();
  Control::post(control, "clock", "{\"advance\": 3601}");
  run.step("token renewal, token expired", session->renewToken(), 9);
  run.step("password login again", session->login("alice@lan.ovtest", "Alice-pw-7f3k9q", true, nullptr), 0);
  run.tokens();
  run.step("jwt renewal", session->renewJwt(), 0);
  run.tokens();
  run.step("stoken", session->getStoken(text), 0);
  run.secret(text);
  run.step("logged-in URL", session->getLoggedUrl("/shop", text, nullptr), 0);
  // The URL carries a credential of its own, which has to be cut out of it to be listed.
  run.secretIn(text, "stoken=");
  run.step("single-sign-on URL", session->getSsoLoggedUrl("/shop", text, nullptr, "shop"), 0);
  run.secretIn(text, "short_token=");

  std::string gsid;
  run.step("web-login session id", session->getWebLoginSessionId(gsid), 0);
  run.secret(gsid);
  Control::post(control, "gsid", "{\"delay\": 1}");
  // webLogin keeps this thread busy until the user has logged in, so the user's part comes from a
  // second thread, 2.5 seconds later. It reads gsid by reference, so gsid must stay unchanged
  // until the join.
  std::thread user([&] {
    usleep(2500 * 1000);
    Control::post(control, "gsid", "{\"gsid\": \"" + gsid + "\", \"login\": \"alice@lan.ovtest\"}");
  });
  run.step("web login (RETRY until the user did)", session->webLogin(gsid.c_str()), 0);
  // Needed even after a failed step: destroying a std::thread that is still joinable terminates
  // the program.
  user.join();
  run.tokens();

  // Starts as null so that release is called only when the session delivered an object; the same
  // holds for counts and ovp below.
  IOvmira2ItemInfo *item = nullptr;
  run.step("item info", session->getItemInfo("Sword", &item), 0);
  if (item)
    item->release();
  int32_t count = 0;
  run.step("purchase count", session->getPurchCount("Sword", &count), 0);
  const char *ids[] = {"Sword", "Shield"};
  IOvmira2ItemPurchases *counts = nullptr;
  run.step("purchase counts", session->getMultiPurchCount(ids, 2, &counts), 0);
  if (counts)
    counts->release();
  run.step("purchase", session->purchase("Sword", 4), 0);
  run.step("tag", session->tagUser("demo"), 0);

  bool newer = false;
  run.step("version check", session->checkVersion(folder.c_str(), "vantorra", &newer), 0);
  printf("%-40s %5s\n", "  newer version on the server", newer ? "yes" : "no");
  Control::post(control, "fault",
    "{\"endpoint\": \"/ovitem/get_ovp.php\", \"host\": \"127.0.0.1\", \"mode\": \"down\", \"count\": -1}");
  IOvmira2Binary *ovp = nullptr;
  run.step("description, primary host down", session->getOvp("vantorra", &ovp), 0);
  if (ovp)
    ovp->release();

  // The session goes first, while the log file can still take its messages; the sink is then
  // removed before the file closes, so no later message is written to a closed file.
  session->release();
  fclose(secrets);
  ov_log_set_sink(nullptr);
  fclose(log_file);
  printf("%s\n", run.failures ? "some steps answered unexpectedly" : "every step answered as expected");
  return run.failures ? 1 : 0;
}
