// The agent's process from entry to exit: the engine's start-up (switches,
// base paths, the program's folder as the current one, the dated log in
// ".jnupdater_log"), then agentMain: crash reports, one instance per user,
// settings, texts, the agent window with its tray icon, the message loop,
// and the way out in reverse order.
#pragma once

#include "agent_config.h"

// Exit codes of jnagent.
enum AgentExitCode
{
  AGENT_EXIT_OK = 0,
  AGENT_EXIT_SETUP_FAILED = 1,     // "Couldn't init locale" or "Couldn't create application window"
  AGENT_EXIT_OTHER_INSTANCE = 2,   // "Another instance detected, error code %d"
};

// The process entry; returns the exit code.
int agent_process_entry(int argc, char **argv, const AgentDeployment &deployment);
// The agent after the engine's start-up.
int agentMain(const AgentDeployment &deployment);
// Dispatches the loop's messages until it quits; the bus's message is
// handled here, never dispatched.
void runAgentMessageLoop(uint32_t bus_message);
// One pass of that loop: waits up to `wait_ms` (-1: without limit), then
// handles every message there is; false once the loop was told to quit.
bool agentLoopPass(uint32_t bus_message, int wait_ms);
// The program-wide DataBlock switches the agent runs with: bad files are
// logged, never fatal, and a parameter may change its type.
void setAgentDataBlockSwitches();
