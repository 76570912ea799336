// The system's events that reach the agent window: the end of the session
// (SIGTERM, taken on a signal descriptor) and sleep and wake-up (logind's
// PrepareForSleep on the system bus, when there is one). Main thread; the
// message loop polls both.
#pragma once

#include <msg_loop.h>

// Blocks SIGTERM in the calling thread and the threads it starts later, so
// that it arrives on the descriptor only. Call first thing in the process.
void block_session_end_signal();

class AgentSystemEvents final : public IMsgLoopPollSource
{
public:
  AgentSystemEvents();
  ~AgentSystemEvents() override;
  AgentSystemEvents(const AgentSystemEvents &) = delete;
  AgentSystemEvents &operator=(const AgentSystemEvents &) = delete;

  // SIGTERM becomes the end of the session at the agent window.
  int prepare(pollfd *fds, int max, int &timeout_ms) override;
  void dispatch(const pollfd *fds, int count) override;
  // Subscribes to logind's sleep signal; its events reach the agent window
  // as power events once GLib's context is polled. False without a system bus.
  bool watchSleep();

private:
  int signalFd = -1;
  void *bus = nullptr; // GDBusConnection
  unsigned subscription = 0;
};
