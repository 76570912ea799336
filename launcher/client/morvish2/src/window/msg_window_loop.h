// The window library's loop over the launcher's message loop, and the
// desktop view's toolkit as one of the loop's poll sources.
//
// The window's messages travel as the loop's messages to one loop window
// whose procedure is the window procedure (the message numbers are the same
// on both sides); the window's timers are that loop window's timers and its
// quit is the loop's. Main thread only, except post and send.
#pragma once

#include <msg_loop.h>
#include <window_loop.h>

class MsgWindowLoop final : public WindowLoop
{
public:
  // Makes the loop window; isOpen() is false when the loop is not open.
  MsgWindowLoop();
  ~MsgWindowLoop() override;
  MsgWindowLoop(const MsgWindowLoop &) = delete;
  MsgWindowLoop &operator=(const MsgWindowLoop &) = delete;

  bool isOpen() const { return window != nullptr; }

  bool post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  intptr_t send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  void startTimer(uint32_t id, uint32_t ms) override;
  void stopTimer(uint32_t id) override;
  void quit(int code) override;

private:
  MsgWindow *window = nullptr;
};

// GTK's main context (the view, its web process' pipes, the tray's D-Bus)
// polled with the loop's own descriptors: the loop's one poll(2) wakes for
// the view as it does for posts and timers, and sleeps no longer than the
// context's next due source. Add it only once GTK is set up on a display.
class GtkViewPollSource final : public IMsgLoopPollSource
{
public:
  int prepare(pollfd *fds, int max, int &timeout_ms) override;
  void dispatch(const pollfd *fds, int count) override;
};
