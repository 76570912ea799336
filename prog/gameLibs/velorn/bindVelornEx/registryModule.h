// The native module "win.registry": tests, reads, writes and deletions of
// registry keys and values, over the platform's registry (on this system
// the file-backed stand-in). No function raises an error of its own:
// failures come back as false or as the caller's default.
#pragma once

#include <sqmodules.h>

namespace bindvelorn
{
void bind_win_registry(SqModules *module_mgr);
}
