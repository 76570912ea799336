/*
 * Carries the window library's posts, sends, timers and quit to one message-loop window, and lets
 * the desktop view's toolkit share the loop's poll. A message posted or sent here comes back
 * through loopWindowProc to app_wnd_proc with its number and parameters unchanged.
 */
#include "msg_window_loop.h"

#include <ui_gtk_view.h>
#include <window_messages.h>

namespace
{
intptr_t loopWindowProc(MsgWindow *, uint32_t message, uintptr_t w_param, intptr_t l_param)
{
  // The window's own close path has destroyed it already; the loop window
  // outlives it only to be released at shutdown.
  if (message == MSG_DESTROY && !window_record().exists)
    return 0;
  return app_wnd_proc(message, w_param, l_param);
}
} // namespace

MsgWindowLoop::MsgWindowLoop() : window(MsgLoop::createWindow(loopWindowProc, nullptr)) {}

MsgWindowLoop::~MsgWindowLoop()
{
  // Asks the loop first, so a window already gone is not destroyed twice.
  if (MsgLoop::isWindow(window))
    MsgLoop::destroyWindow(window);
}

bool MsgWindowLoop::post(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  return window && MsgLoop::post(window, msg, wParam, lParam);
}

intptr_t MsgWindowLoop::send(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  // Without a loop window the answer is 0, which a caller can't tell from a handler's own 0.
  return window ? MsgLoop::send(window, msg, wParam, lParam) : 0;
}

void MsgWindowLoop::startTimer(uint32_t id, uint32_t ms) { MsgLoop::setTimer(window, id, int(ms)); }
void MsgWindowLoop::stopTimer(uint32_t id) { MsgLoop::killTimer(window, id); }
void MsgWindowLoop::quit(int code) { MsgLoop::postQuit(code); }

int GtkViewPollSource::prepare(pollfd *fds, int max, int &timeout_ms)
{
  return GtkPageView::pollPrepare(fds, max, timeout_ms);
}

void GtkViewPollSource::dispatch(const pollfd *fds, int count) { GtkPageView::pollDispatch(fds, count); }
