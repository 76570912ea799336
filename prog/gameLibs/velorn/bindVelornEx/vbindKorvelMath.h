// The script module "korvel.math": the point, vector and colour value
// classes of the engine's math types.
#pragma once

class SqModules;

namespace bindvelorn
{
// Builds the classes in the module manager's VM and registers the module
// table; once per VM.
void vbind_bind_korvel_math(SqModules *module_mgr);
} // namespace bindvelorn
