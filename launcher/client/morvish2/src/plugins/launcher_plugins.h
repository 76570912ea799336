// The plugin functions of launcher.system: `mountPlugin` and the MOUNT_*
// results it reports. Main thread only.
#pragma once

#include <velorn.h>

struct LauncherRunState;

// Adds mountPlugin to the table on top of the stack; it mounts into the
// file manager of `state`.
void add_plugin_functions(HSQUIRRELVM v, LauncherRunState &state);
