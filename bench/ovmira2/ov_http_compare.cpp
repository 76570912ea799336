// The HTTP client against the curl command, both against one private nginx
// over HTTPS with a CA made for the run:
//   - a 512 MiB file into memory through getUrlAsync against `curl -o`;
//     goal: at most 1.1 times curl's time;
//   - the same file as a package file through OvpmasterGetFile
//     (package-server answer from the online-service stand-in, the file into
//     memory and its MD5) against `curl -s URL | md5sum`; goal: at most
//     curl's time;
//   - 1000 sequential small GETs against one curl process fetching them all;
//     goal: at most 1.25 times curl's time.
// Each is a row of bench/run.sh's table (our time / curl's time), best of
// three runs; the user+sys CPU time of the best run is printed beside each
// (ours: this process's threads; the peer's: the commands it ran).
// --quick: 16 MiB and 100 GETs. --gets: the GETs alone (for a profiler).
#include <testServices.h>
#include "../benchRow.h"

#include "ov_file.h"
#include "ov_log.h"
#include "ov_ovpmaster.h"

#include <chrono>
#include <functional>
#include <string.h>
#include <sys/resource.h>

namespace
{
class Waiter : public IHttpCallback
{
public:
  bool isAlive(const char *) override { return true; }
  void onAnswer(const char *, const OvBytes &a) override { bytes = a.size(), ok = true; }
  void onError(const char *, int) override {}
  void onFinish(const char *) override { done.set(); }
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }
  bool wait()
  {
    done.wait(OV_WAIT_INFINITE);
    return ok;
  }

  OvEvent done;
  size_t bytes = 0;
  bool ok = false;
};

struct Timing
{
  double wall = -1, cpu = 0;
};

// User and system time of this process and of its children that ended.
double cpu_seconds()
{
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN})
  {
    rusage u = {};
    getrusage(who, &u);
    total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

Timing best_of_three(const std::function<bool()> &run)
{
  Timing best;
  for (int i = 0; i < 3; i++)
  {
    const double cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (!run())
      return Timing();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best.wall < 0 || wall < best.wall)
      best = {wall, cpu_seconds() - cpu};
  }
  return best;
}

void report(const std::string &what, const Timing &ours, const Timing &peer, const char *peer_name, double goal)
{
  const std::string work = "online library: " + what;
  if (ours.wall < 0 || peer.wall < 0)
  {
    printf("   %s: failed\n", what.c_str());
    printf("@row\t%s\tfailed\t%s\tfailed\t%g\ts\n", work.c_str(), peer_name, goal);
    return;
  }
  printf("   %-34s ours %7.3f s (cpu %6.3f)  %-16s %7.3f s (cpu %6.3f)\n", what.c_str(), ours.wall, ours.cpu, peer_name,
    peer.wall, peer.cpu);
  bench_row(work.c_str(), ours.wall, peer_name, peer.wall, goal);
}
} // namespace

int main(int argc, char **argv)
{
  const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  const bool gets_only = argc > 1 && strcmp(argv[1], "--gets") == 0;
  const size_t file_size = quick || gets_only ? size_t(16) << 20 : size_t(512) << 20;
  const std::string mib = std::to_string(file_size >> 20) + " MiB";
  const int gets = quick ? 100 : 1000;
  ov_log_set_sink(getenv("OV_BENCH_LOG") ? OvLogSink([](const char *t) { fputs(t, stderr); }) : nullptr);
  printf("== ov_http_compare\n");

  const std::string dir = ov_make_temp_folder("ovbench");
  const std::string certs = dir + "/certs", root = dir + "/www", ca = certs + "/ca.pem";
  ov_create_folders(OvPath(root.c_str()));
  if (system(("python3 " KV_TOOLS_DIR "/testnet/testca.py " + certs + " > /dev/null").c_str()) != 0)
    return 1;
  std::string data(file_size, '\0');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char((i * 2654435761u) >> 13);
  ov_write_file(OvPath((root + "/pkg.bin").c_str()), data);
  data = std::string();
  ov_write_file(OvPath((root + "/small.txt").c_str()), std::string(200, 's'));

  ov_spawn({"python3", KV_TOOLS_DIR "/ovservice/ovservice.py", "--state", dir + "/ovservice.json", "--certs", certs,
    "--files", root, "--idle", "600", "--timeout", "1800"});
  NginxOptions web;
  web.root = root;
  web.certs = certs;
  web.timeoutSeconds = 1800;
  const NginxTestServer nginx(web);
  const std::string service = ov_wait_state(dir + "/ovservice.json");
  if (!nginx.running() || service.empty())
  {
    printf("   failed: nginx or the stand-in did not start\n");
    return 1;
  }
  const std::string file_url = nginx.httpsUrl("/pkg.bin");
  const std::string small_url = nginx.httpsUrl("/small.txt");
  const std::string server = "https://localhost:" + ov_json_member(service, "https_port");

  OvHttp::Client *client = OvHttp::getClient();
  client->setCaBundle("*", ca);
  client->setVerbose(getenv("OV_BENCH_LOG") != nullptr);
  {
    const std::string item = "{\"proj\": \"bench\", \"file\": \"pkg.bin\", \"urls\": [\"" + file_url + "\"]}";
    // The stand-in hashes the whole file before it answers: slow on a busy
    // machine, so the answer may keep silent longer than a request's
    // default low-speed time.
    Waiter w;
    auto *request = new OvHttp::HttpReqAsync(server + "/control/item", OvBytes(item.begin(), item.end()), 15, 0, &w);
    request->lowSpeedTime = 300;
    if (!client->start(request) || !w.wait())
    {
      printf("   failed: the stand-in did not take the package item\n");
      return 1;
    }
  }

  if (!gets_only)
  {
    const Timing ours_answer = best_of_three([&] {
      Waiter w;
      client->getUrlAsync(file_url, &w);
      return w.wait() && w.bytes == file_size;
    });
    const Timing peer_answer = best_of_three([&] {
      return system(("curl -s --cacert " + ca + " -o " + dir + "/curl.bin " + file_url).c_str()) == 0;
    });
    report(mib + " answer into memory", ours_answer, peer_answer, "curl -o", 1.1);
    const Timing ours_file = best_of_three([&] {
      Waiter w;
      auto *fetch = new OvpmasterGetFile(1, {}, "");
      if (!fetch->get(server + "/ovitem/get_ovp.php", {{"proj", "bench"}}, &w))
        return false;
      return w.wait() && w.bytes == file_size;
    });
    const Timing peer_file = best_of_three([&] {
      return system(("curl -s --cacert " + ca + " " + file_url + " | md5sum > /dev/null").c_str()) == 0;
    });
    report(mib + " package file and its MD5", ours_file, peer_file, "curl | md5sum", 1.0);
  }

  const Timing ours_gets = best_of_three([&] {
    for (int i = 0; i < gets; i++)
    {
      Waiter w;
      client->getUrlAsync(small_url, &w);
      if (!w.wait())
        return false;
    }
    return true;
  });
  const Timing peer_gets = best_of_three([&] {
    return system(("curl -s --cacert " + ca + " '" + small_url + "?[1-" + std::to_string(gets) + "]' > /dev/null")
                    .c_str()) == 0;
  });
  report(std::to_string(gets) + " sequential small GETs", ours_gets, peer_gets, "one curl process", 1.25);

  client->stopAll();
  ov_delete_tree(OvPath(dir.c_str()), false);
  return 0;
}
