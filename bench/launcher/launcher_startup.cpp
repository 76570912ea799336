// launcher_startup: the time from starting the launcher program on a small
// UI archive (background mode) to its main loop, against the 8000 ms limit
// of a slow start. The loop is reached when the log holds its last start-up
// line. Prints the best and the median of several starts.
#include "../benchRow.h"
#include <signed_zip.h>
#include <tempDir.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int STARTS = 5;
constexpr double LIMIT_MS = 8000;

std::string logText(const std::string &dir)
{
  std::string all;
  if (DIR *d = opendir((dir + "/.launcher_log").c_str()))
  {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
      {
        std::ifstream in(dir + "/.launcher_log/" + e->d_name);
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
      }
    closedir(d);
  }
  return all;
}

bool makeArchive(const std::string &path)
{
  // Statistics go to this machine's discard port and the download loader
  // keeps to the loopback: nothing of a start leaves the machine.
  static const char *const files[][2] = {{"settings.blk", "appId:t=\"bench\"\nstatProject:t=\"bench\"\n"
                                                          "statHost:t=\"127.0.0.1\"\nstatPort:i=9\nloopbackOnly:b=yes\n"},
    {"version.txt", "1.0.0\n"}, {"script.nut", "let { subscribe } = require(\"eventbus\")\nsubscribe(\"onInitComplete\", @(_) null)\n"}};
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z)
    return false;
  for (const auto &f : files)
    zip_file_add(z, f[0], zip_source_buffer(z, f[1], strlen(f[1]), 0), 0);
  // The launcher verifies its archive's signature at every start.
  return zip_close(z) == 0 && sign_zip(path);
}

// Milliseconds from the start to the main loop; negative on failure.
double oneStart()
{
  const TempDir folder("launcher_startup");
  const std::string dir = folder.path;
  const std::string program = dir + "/launcher";
  if (system(("cp " KV_LAUNCHER_PROGRAM " " + program).c_str()) != 0 || !makeArchive(dir + "/launcherr.dat"))
    return -1;
  std::vector<std::string> args = {program, "-background", "-nocheck"};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string runtime = "XDG_RUNTIME_DIR=" + dir;
  char *envp[] = {const_cast<char *>(runtime.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp) != 0)
    return -1;
  double ms = -1;
  for (int i = 0; i < 20000; i++)
  {
    if (logText(dir).find("Web UI disabled") != std::string::npos)
    {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return ms;
}
} // namespace

int main()
{
  std::vector<double> times;
  for (int i = 0; i < STARTS; i++)
  {
    const double ms = oneStart();
    if (ms < 0)
    {
      fprintf(stderr, "launcher_startup: a start did not reach the main loop\n");
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  printf("exec to main loop over %d starts: best %.1f ms, median %.1f ms; %.3f of the %.0f ms limit\n", STARTS,
    times.front(), times[times.size() / 2], times[times.size() / 2] / LIMIT_MS, LIMIT_MS);
  bench_row("launcher exec to main loop, median", times[times.size() / 2] * 1e-3, "the start-up limit", LIMIT_MS * 1e-3, 1);
  return 0;
}
