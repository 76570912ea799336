// The agent's data folders under the user's data folder L ($XDG_DATA_HOME,
// else ~/.local/share), the same the launcher writes to:
//   L/Brannoc/TessAgent           settings ("jnagent.blk")
//   L/Brannoc/TessAgent/targets   one target file per game folder
// Each is created with its parents when missing. Main thread.
#pragma once

#include <ov_path.h>

// Empty when L is unknown or the folder cannot be created.
OvPath agentDataFolder();
OvPath agentTargetsFolder();
// The data folder joined with `name`; empty when the folder is, and, when
// the file must exist and does not, empty after "File %s doesn't exist".
OvPath agentSettingsPath(const char *name, bool must_exist);
