// The launcher's messages to running agents: on the single-instance channel
// "jnagent" a peer of this user writes one byte; the agent takes every
// byte value (peers of other users are refused before anything is read)
// and posts it into its loop as the registered message
// "BrannocNetUpdaterMessage" with the byte as wParam. The loop handles that
// message itself, whatever window it names: 2 reloads the targets, 1
// reloads them and quits, anything else is only logged. Main thread.
#pragma once

#include <single_instance.h>

#include <stdint.h>

// The channel the launcher writes to.
constexpr const char *AGENT_BUS_CHANNEL = "jnagent";
constexpr uintptr_t AGENT_BUS_QUIT = 1;
constexpr uintptr_t AGENT_BUS_RELOAD = 2;

class AgentBus
{
public:
  AgentBus();
  // Registers the message and listens; false (logged) when the channel
  // cannot be had: the agent then runs without messages from launchers.
  bool listen();
  void stop() { listener.stop(); }
  uint32_t messageId() const { return message; }

private:
  SingleInstanceListener listener;
  uint32_t message = 0;
};

// What the loop does with the registered message.
void handle_agent_bus_message(uint32_t message_id, uintptr_t w_param);
