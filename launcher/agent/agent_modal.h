// Work the main thread waits for while its message loop goes on: a message
// box, or a call that may wait for the loop itself (a broadcast the agent
// also receives). The work runs on a worker thread; the loop dispatches
// until it is done, as a modal dialog's loop does, so the agent's timers go
// on meanwhile and may re-enter the agent. Main thread.
#pragma once

#include <functional>
#include <string>

// False when the loop was told to quit first: the work then ends on its own.
bool run_while_dispatching(std::function<void()> work);
// os_message_box asked that way; GUI_MB_CLOSE when the loop quit first.
int ask_agent_box(const std::string &text, const std::string &caption, int flags);
