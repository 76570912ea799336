/*
 * Starts child processes through os_spawn and settles who reaps them. spawn_process leaves that to
 * its caller, spawn_unwatched to a detached thread. WatchedProcess does it in isRunning, once the
 * child is seen gone.
 */
#include "process_spawn.h"

#include <osApiWrappers/kvl_spawn.h>

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

bool spawn_process(const std::vector<std::string> &argv, const std::string &folder, pid_t &pid)
{
  pid = -1;
  if (argv.empty())
  {
    errno = EINVAL;
    return false;
  }
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  // The pointers lead into argv's strings, so the array is good only while argv lives.
  args.push_back(nullptr);
  SpawnSetup setup;
  setup.folder = folder.c_str();
  const int rc = os_spawn(pid, args.data(), setup);
  if (rc != 0)
  {
    errno = rc;
    return false;
  }
  return true;
}

bool spawn_unwatched(const std::vector<std::string> &argv, const std::string &folder)
{
  pid_t pid;
  if (!spawn_process(argv, folder, pid))
    return false;
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
    {}
  }).detach();
  return true;
}

bool WatchedProcess::start(const std::vector<std::string> &argv, const std::string &folder)
{
  close();
  if (!spawn_process(argv, folder, child))
    return false;
  // Stays negative where pidfd_open fails; isRunning then asks waitpid instead.
  pidfd = int(syscall(SYS_pidfd_open, child, 0));
  return true;
}

bool WatchedProcess::isRunning()
{
  if (child < 0)
    return false;
  bool gone;
  if (pidfd >= 0)
  {
    pollfd p = {pidfd, POLLIN, 0};
    gone = poll(&p, 1, 0) == 1;
  }
  else
    gone = waitpid(child, nullptr, WNOHANG) == child;
  if (gone)
  {
    // Reaps a child the pidfd reported; on the waitpid path it is already reaped and this finds
    // nothing.
    waitpid(child, nullptr, WNOHANG);
    close();
  }
  return !gone;
}

void WatchedProcess::close()
{
  if (pidfd >= 0)
    ::close(pidfd);
  pidfd = -1;
  child = -1;
}
