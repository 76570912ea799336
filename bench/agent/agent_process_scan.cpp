// The agent's process scan, which runs every 5 seconds while targets are
// due: 1,000 processes of this user (copies of sleep(1) in 100 game
// folders) and 100 targets, scanned as the agent scans them (every
// process's image, then each image against each target's launcher and
// folder), against a shell loop doing the same match over
// `readlink /proc/*/exe`. One run of each; the figure is the agent's time
// over the shell's (goal: below 0.2).
#include <process_scan.h>
#include <tempDir.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
constexpr int TARGETS = 100;
constexpr int PROCESSES_PER_TARGET = 10;
// The processes end by themselves if the benchmark dies.
const char *const PROCESS_LIFETIME_S = "120";

double now_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

struct Processes
{
  std::vector<pid_t> pids;
  ~Processes()
  {
    for (pid_t pid : pids)
      kill(pid, SIGKILL);
    for (pid_t pid : pids)
      waitpid(pid, nullptr, 0);
  }
  bool start(const std::string &program)
  {
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(PROCESS_LIFETIME_S), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
      return false;
    pids.push_back(pid);
    return true;
  }
};

size_t agent_scan(std::vector<ScanTarget> &targets, const std::string &own)
{
  std::vector<RunningImage> processes;
  list_user_processes("/proc", geteuid(), processes);
  return match_running_programs(processes, targets, own, [](const RunningImage &, size_t) {});
}

// The shell's count of the same matches; -1 when the shell failed.
long shell_scan(const std::string &script)
{
  FILE *p = popen(script.c_str(), "r");
  if (!p)
    return -1;
  long n = -1;
  if (fscanf(p, "%ld", &n) != 1)
    n = -1;
  pclose(p);
  return n;
}
} // namespace

int main()
{
  // Removed after the processes running from it end.
  const TempDir folder("kv_agent_scan");
  if (folder.path.empty())
    return 1;
  const std::string root = folder.path;
  std::vector<ScanTarget> targets;
  std::string prefixes;
  Processes processes;
  for (int t = 0; t < TARGETS; t++)
  {
    const std::string folder = root + "/game" + std::to_string(t);
    std::filesystem::create_directories(folder);
    targets.push_back({folder + "/launcher", folder + "/"});
    prefixes += " '" + folder + "/'";
    for (int i = 0; i < PROCESSES_PER_TARGET; i++)
    {
      const std::string program = folder + "/program" + std::to_string(i);
      std::filesystem::copy_file("/bin/sleep", program);
      if (!processes.start(program))
      {
        fprintf(stderr, "could not start %s\n", program.c_str());
        return 1;
      }
    }
  }
  // Let every process reach its program before counting.
  usleep(500000);
  const std::string own = image_form("/proc/self/exe");

  std::vector<double> runs;
  size_t found = 0;
  for (int r = 0; r < 5; r++)
  {
    const double start = now_ms();
    found = agent_scan(targets, own);
    runs.push_back(now_ms() - start);
  }
  std::sort(runs.begin(), runs.end());
  const double agent_ms = runs[runs.size() / 2];

  const std::string script = "sh -c 'n=0; for p in /proc/[0-9]*/exe; do e=$(readlink \"$p\" 2>/dev/null) || continue; "
                             "for t in" + prefixes + "; do case \"$e\" in \"$t\"*) n=$((n+1));; esac; done; done; echo $n'";
  const double shell_start = now_ms();
  const long shell_found = shell_scan(script);
  const double shell_ms = now_ms() - shell_start;

  printf("   agent scan      %8.2f ms  %zu programs in target folders (median of 5)\n", agent_ms, found);
  printf("   shell readlink  %8.2f ms  %ld programs in target folders\n", shell_ms, shell_found);
  printf("   ratio agent/shell %.4f (goal below 0.2)\n", agent_ms / shell_ms);
  return found == size_t(TARGETS * PROCESSES_PER_TARGET) && shell_found == long(found) ? 0 : 1;
}
