// The background update agent's control in "launcher.system":
// enableBgUpdate (register or remove a game folder on a worker, one job at
// a time), uninstallBgUpdate, bgUpdateWasUsed, the launcher's own autorun
// entry (setAutoexecution; the user's autostart entry here) and
// backgroundComplete, the last-activity time of the background start.
#pragma once

#include <velorn.h>

// Limit of the autorun entry's write or removal.
constexpr uint32_t AUTORUN_LIMIT_MS = 3000;

struct LauncherRunState;

// Adds the natives to the table on top of the stack; they read and write
// `state`.
void add_agent_functions(HSQUIRRELVM v, LauncherRunState &state);
