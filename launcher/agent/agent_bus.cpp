/*
 * Turns bytes from the launcher channel into messages of the agent's loop, whose handler posts
 * reload and quit requests rather than acting on them itself.
 */
#include "agent_bus.h"

#include "agent_messages.h"

#include <msg_loop.h>
#include <util/kvl_log.h>

namespace
{
void post_bus_message(uint8_t byte, void *user)
{
  MsgLoop::post(nullptr, *static_cast<const uint32_t *>(user), byte, 0);
}
} // namespace

AgentBus::AgentBus() : listener(post_bus_message, &message) { listener.acceptAnyMessage(true); }

bool AgentBus::listen()
{
  // Must come before listening: the callback reads the id through a pointer to this member and
  // would otherwise post 0.
  message = MsgLoop::registerMessage(AGENT_BUS_MESSAGE_NAME);
  logdbg("Registered %s message 0x%08X", AGENT_BUS_MESSAGE_NAME, message);
  const SingleInstanceListen result = listener.listen(AGENT_BUS_CHANNEL);
  if (result == SingleInstanceListen::Listening)
    return true;
  logdbg("Couldn't listen for launchers on %s (%s)", AGENT_BUS_CHANNEL,
    result == SingleInstanceListen::OtherInstance ? "another agent listens" : "failed");
  return false;
}

void handle_agent_bus_message(uint32_t message_id, uintptr_t w_param)
{
  logdbg("External message 0x%08X received, %u", message_id, unsigned(w_param));
  if (w_param == AGENT_BUS_QUIT)
  {
    // Posted first, so the reload is queued ahead of the quit.
    postAgentMessage(AGENT_MSG_RELOAD_TARGETS, 0, 0);
    postAgentMessage(AGENT_MSG_QUIT, 0, 0);
  }
  else if (w_param == AGENT_BUS_RELOAD)
    postAgentMessage(AGENT_MSG_RELOAD_TARGETS, 0, 0);
}
