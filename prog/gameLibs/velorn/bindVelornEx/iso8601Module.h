// The native module "korvel.iso8601": ISO 8601 text to and from time stamps
// in milliseconds or seconds since 1970-01-01 UTC. The epoch itself reads
// as invalid (null), as the engine's parser gives 0 for invalid text.
#pragma once

#include <sqmodules.h>

namespace bindvelorn
{
void bind_korvel_iso8601(SqModules *module_mgr);
}
