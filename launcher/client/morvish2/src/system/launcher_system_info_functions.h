// The system information of "launcher.system": the graphics adapter
// (getGpuInfo on a worker, getGpuNameUnderscore, isNvidia), haveSSE41, the
// user's language and country, the display modes, dllExportExist and
// getFreeDisk. All but getGpuInfo answer at once on the main thread.
#pragma once

#include <velorn.h>

// Adds the natives to the table on top of the stack.
void add_system_info_functions(HSQUIRRELVM v);
