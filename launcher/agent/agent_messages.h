// The agent window's messages, with the system's numbers, and the
// process-wide handle of that window, through which the tray, the Options
// window and the bus reach the agent.
#pragma once

#include <msg_loop.h>

#include <stdint.h>

enum : uint32_t
{
  AGENT_MSG_ENDSESSION = 0x0016,
  AGENT_MSG_POWERBROADCAST = 0x0218,
  AGENT_MSG_TRAY = 0x8000,            // the tray icon's mouse message
  AGENT_MSG_QUIT = 0x8001,            // also the menu's Exit
  AGENT_MSG_OPTIONS = 0x8002,         // also the menu's Options
  AGENT_MSG_REARM_INTERVAL = 0x8003,  // the check interval changed
  AGENT_MSG_RELOAD_TARGETS = 0x8004,
  AGENT_MSG_REMOVE_TARGET = 0x8005,   // lParam: the folder (const std::string *), sent
  AGENT_MSG_RUN_TARGET = 0x8006,      // lParam: the folder (const std::string *), sent
  AGENT_MSG_OPEN_LOG_FOLDER = 0x8007,
  // From here on: the tray menu's game commands (0x8008 to 0x80FF do nothing).
  AGENT_MSG_FIRST_MENU_COMMAND = 0x8100,
};

// Power events of AGENT_MSG_POWERBROADCAST.
enum : uint32_t
{
  AGENT_POWER_SUSPEND = 4,
  AGENT_POWER_RESUME_AUTOMATIC = 18,
};

// The names of the two registered messages.
constexpr const char *AGENT_BUS_MESSAGE_NAME = "BrannocNetUpdaterMessage";
constexpr const char *TASKBAR_CREATED_MESSAGE_NAME = "TaskbarCreated";

void setAgentWindowHandle(MsgWindow *window);
MsgWindow *agentWindowHandle();
// False when there is no agent window.
bool postAgentMessage(uint32_t msg, uintptr_t w_param, intptr_t l_param);
intptr_t sendAgentMessage(uint32_t msg, uintptr_t w_param, intptr_t l_param);
