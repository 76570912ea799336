// A test body run in a forked child process, for faults that would take the
// test runner down (a crash) or stop it (a hang): the child's end is waited
// for up to a time limit, after which it is killed.
#pragma once

#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

constexpr int CHILD_TIMED_OUT = -1;

// The child's exit code, 128 + the signal that ended it, or CHILD_TIMED_OUT.
// Only the calling thread exists in the child.
inline int run_in_bounded_child(const std::function<int()> &body, int timeout_ms)
{
  pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  if (pid < 0)
    return CHILD_TIMED_OUT;
  int status = 0;
  for (int waited = 0;; waited++)
  {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (waited >= timeout_ms)
      break;
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return CHILD_TIMED_OUT;
}
