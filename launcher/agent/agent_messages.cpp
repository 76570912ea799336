/*
 * Keeps one process-wide window handle and passes messages to it; without a window, posts return
 * false and sends return 0.
 */
#include "agent_messages.h"

#include <atomic>

namespace
{
std::atomic<MsgWindow *> agent_window{nullptr};
} // namespace

void setAgentWindowHandle(MsgWindow *window) { agent_window = window; }
MsgWindow *agentWindowHandle() { return agent_window; }

bool postAgentMessage(uint32_t msg, uintptr_t w_param, intptr_t l_param)
{
  // Read once, so test and use see the same handle.
  MsgWindow *w = agent_window;
  return w && MsgLoop::post(w, msg, w_param, l_param);
}

intptr_t sendAgentMessage(uint32_t msg, uintptr_t w_param, intptr_t l_param)
{
  MsgWindow *w = agent_window;
  return w ? MsgLoop::send(w, msg, w_param, l_param) : 0;
}
