/*
 * Turns SIGTERM and SIGINT into an ordinary close of the launcher by way of a non-blocking pipe.
 * The handler writes the signal's number as one byte; a poll source in the message loop reads it
 * and closes the window or, without one, posts the quit. The pipe's read end doubles as the
 * installed mark: below zero means that nothing is installed.
 */
#include "shutdown_signals.h"

#include "run_state.h"

#include <app_window.h>
#include <msg_loop.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace
{
const int SHUTDOWN_SIGNALS[] = {SIGTERM, SIGINT};

// Written by the handler, read on the loop's thread.
int shutdownSignalPipe[2] = {-1, -1};

void onShutdownSignal(int sig)
{
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = (unsigned char)sig;
  (void)!write(shutdownSignalPipe[1], &byte, 1);
  errno = saved;
}

class ShutdownSignalSource final : public IMsgLoopPollSource
{
public:
  int prepare(pollfd *fds, int max, int &) override
  {
    if (max < 1 || shutdownSignalPipe[0] < 0)
      return 0;
    fds[0] = {shutdownSignalPipe[0], POLLIN, 0};
    return 1;
  }
  void dispatch(const pollfd *fds, int count) override
  {
    if (count < 1 || !(fds[0].revents & POLLIN))
      return;
    unsigned char sig;
    // The read end does not block, so this empties the pipe and stops; a SIGTERM and a SIGINT that
    // arrive together are both handled.
    while (read(shutdownSignalPipe[0], &sig, 1) == 1)
    {
      logdbg("Exit requested by signal %d (%s)", int(sig), strsignal(sig));
      // The window's close path ends the loop; without a window the loop ends by itself.
      // A signal is handed nothing: the exit code is the process's run state's.
      const int code = launcher_state().exitCode;
      if (!exit_app(code))
        MsgLoop::postQuit(code);
    }
  }
};

ShutdownSignalSource shutdownSignalSource;
} // namespace

bool install_shutdown_signals()
{
  if (shutdownSignalPipe[0] >= 0)
    return true;
  if (pipe2(shutdownSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
  {
    logdbg("Couldn't watch for SIGTERM and SIGINT, errno %d", errno);
    shutdownSignalPipe[0] = shutdownSignalPipe[1] = -1;
    return false;
  }
  MsgLoop::addPollSource(&shutdownSignalSource);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onShutdownSignal;
  // SA_RESETHAND drops the handler at the first delivery, which leaves the default action for a
  // second signal of the same kind.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : SHUTDOWN_SIGNALS)
    sigaction(sig, &sa, nullptr);
  return true;
}

void remove_shutdown_signals()
{
  if (shutdownSignalPipe[0] < 0)
    return;
  // The handlers go before the pipe does: one that ran after the close would write to a descriptor
  // that is closed or already reused.
  for (int sig : SHUTDOWN_SIGNALS)
    signal(sig, SIG_DFL);
  MsgLoop::removePollSource(&shutdownSignalSource);
  close(shutdownSignalPipe[0]);
  close(shutdownSignalPipe[1]);
  shutdownSignalPipe[0] = shutdownSignalPipe[1] = -1;
}
