// What the window needs of the launcher's main loop: posting and sending
// messages to the window procedure, its timers and the end of the loop.
// The launcher's message loop implements it; tests give a queue they pump.
#pragma once

#include <stdint.h>

class WindowLoop
{
public:
  virtual ~WindowLoop() = default;
  // Any thread: queues the message; the loop hands it to app_wnd_proc on the
  // main thread. False when it could not be queued.
  virtual bool post(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
  // Runs app_wnd_proc for the message on the main thread and returns its
  // result; a caller on another thread waits for it.
  virtual intptr_t send(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
  // WM_TIMER with the id every `ms` milliseconds until stopped; main thread.
  virtual void startTimer(uint32_t id, uint32_t ms) = 0;
  virtual void stopTimer(uint32_t id) = 0;
  // Ends the loop once the messages before it are handled; main thread.
  virtual void quit(int code) = 0;
};

void set_window_loop(WindowLoop *loop);
WindowLoop *window_loop();
