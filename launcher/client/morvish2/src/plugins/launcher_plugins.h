// The plugin functions of launcher.system: `mountPlugin` and the MOUNT_*
// results it reports. Main thread only.
#pragma once

#include <velorn.h>

// Adds the MOUNT_* constants and mountPlugin to the table on top of the stack.
void add_plugin_functions(HSQUIRRELVM v);
