/*
 * Two script functions write straight into the shared launcher_state(); bind_launcher_system
 * registers them from one table, whose strings give each function's script signature.
 */
#include "module_launcher_system.h"

#include "run_state.h"

#include <korvelModuleArgs.h>
#include <sqmodules.h>
#include <sqstdaux.h>
#include <velorn.h>

#include <iterator>

namespace
{
SQInteger backgroundComplete(HSQUIRRELVM)
{
  launcher_state().lastCompletionTime = launcher_now();
  return 0;
}

SQInteger setRunMinimizedToTray(HSQUIRRELVM vm)
{
  // Stack index 1 holds the call's `this`, so the first script argument is at 2.
  SQBool flag = SQFalse;
  sq_getbool(vm, 2, &flag);
  launcher_state().trayIconOnlyInBackground = flag != SQFalse;
  return 0;
}

const SQStdNativeDecl FUNCTIONS[] = {
  {setRunMinimizedToTray, "setRunMinimizedToTray(flag: bool): null"},
  {backgroundComplete, "backgroundComplete(): null"},
};
} // namespace

void bind_launcher_system(SqModules *modules)
{
  bindvelorn::register_module(modules, "launcher.system", FUNCTIONS, int(std::size(FUNCTIONS)), nullptr, 0);
}
