#include "ovd_process.h"

#include <ov_log.h>

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr int POLITE_WAIT_MS = 2000;

int pidfd_open_of(uint32_t pid) { return int(syscall(SYS_pidfd_open, pid_t(pid), 0)); }

// The process has ended once its pidfd reads ready.
bool ended_within(int pidfd, int ms)
{
  pollfd p = {pidfd, POLLIN, 0};
  int rc;
  do
    rc = poll(&p, 1, ms);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}
} // namespace

bool ovd_list_processes(std::map<OvPath, uint32_t> &processes)
{
  DIR *proc = opendir("/proc");
  if (!proc)
  {
    ov_log("Couldn't get process snapshot, error %d", errno);
    return false;
  }
  const uid_t me = getuid();
  while (dirent *e = readdir(proc))
  {
    char *end = nullptr;
    const unsigned long pid = strtoul(e->d_name, &end, 10);
    if (!pid || *end)
      continue;
    const std::string base = std::string("/proc/") + e->d_name;
    struct stat st;
    if (stat(base.c_str(), &st) != 0 || st.st_uid != me)
      continue;
    char image[PATH_MAX];
    const ssize_t n = readlink((base + "/exe").c_str(), image, sizeof(image) - 1);
    if (n <= 0)
      continue; // kernel threads and processes that are already gone
    image[n] = '\0';
    processes[OvPath(image)] = uint32_t(pid);
  }
  closedir(proc);
  return true;
}

uint32_t ovd_find_process_by_path(const OvPath &path)
{
  std::map<OvPath, uint32_t> processes;
  ovd_list_processes(processes);
  char *real = realpath(path.c_str(), nullptr);
  const OvPath key(real ? real : path.c_str());
  free(real);
  const auto found = processes.find(key);
  return found == processes.end() ? 0 : found->second;
}

bool ovd_stop_process(uint32_t pid)
{
  const int pidfd = pidfd_open_of(pid);
  if (pidfd < 0 || kill(pid_t(pid), SIGTERM) != 0)
  {
    ov_log("Couldn't open process %d for killing", int(pid));
    if (pidfd >= 0)
      close(pidfd);
    return false;
  }
  if (ended_within(pidfd, POLITE_WAIT_MS))
    ov_log("Process %d has been stopped", int(pid));
  else if (kill(pid_t(pid), SIGKILL) == 0)
  {
    ended_within(pidfd, POLITE_WAIT_MS);
    ov_log("Process %d has been terminated", int(pid));
  }
  else
    ov_log("Couldn't terminate process %d, error %d", int(pid), errno);
  close(pidfd);
  return true;
}
