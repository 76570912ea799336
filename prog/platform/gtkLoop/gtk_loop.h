// GTK's main context inside the message loop: the toolkit's descriptors are
// polled in the loop's one poll(2) beside its own, so the loop wakes for the
// toolkit (windows, the tray's D-Bus) as it does for posts and timers, and
// sleeps no longer than the context's next due source.
//
// Main thread only: the thread that set GTK up and runs the loop.
#pragma once

#include <msg_loop.h>

// GTK could be set up on the display named by $DISPLAY (decided once).
bool gtk_display_available();

// The context's descriptors for the caller's poll(2): fills at most `max`
// entries and lowers `timeout_ms` (-1: none) to the context's next due
// source; the same entries with their revents then go to
// gtk_context_poll_dispatch, which runs what became ready. Always in pairs.
int gtk_context_poll_prepare(pollfd *fds, int max, int &timeout_ms);
void gtk_context_poll_dispatch(const pollfd *fds, int count);

// The pair above as a poll source of the message loop. Add it only once
// GTK is set up on a display.
class GtkContextPollSource final : public IMsgLoopPollSource
{
public:
  int prepare(pollfd *fds, int max, int &timeout_ms) override { return gtk_context_poll_prepare(fds, max, timeout_ms); }
  void dispatch(const pollfd *fds, int count) override { gtk_context_poll_dispatch(fds, count); }
};
