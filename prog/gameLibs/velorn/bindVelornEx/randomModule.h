// The native module "korvel.random": the process-wide seeded generator
// (integers, floats, ranges, a bell-shaped draw) and stateless integer
// hashes for position-based noise.
#pragma once

#include <sqmodules.h>

namespace bindvelorn
{
void bind_korvel_random(SqModules *module_mgr);
}
