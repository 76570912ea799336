#include "module_launcher_system.h"

#include "run_state.h"

#include <sqmodules.h>
#include <velorn.h>

namespace
{
SQInteger backgroundComplete(HSQUIRRELVM)
{
  launcher_state().lastCompletionTime = launcher_now();
  return 0;
}

SQInteger setRunMinimizedToTray(HSQUIRRELVM vm)
{
  SQBool flag = SQFalse;
  sq_getbool(vm, 2, &flag);
  launcher_state().trayIconOnlyInBackground = flag != SQFalse;
  return 0;
}

const struct
{
  const char *decl;
  SQFUNCTION fn;
} FUNCTIONS[] = {
  {"setRunMinimizedToTray(flag: bool): null", setRunMinimizedToTray},
  {"backgroundComplete(): null", backgroundComplete},
};
} // namespace

void bind_launcher_system(SqModules *modules)
{
  HSQUIRRELVM vm = modules->getVM();
  const SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  for (const auto &f : FUNCTIONS)
    sq_new_closure_slot_from_decl_string(vm, f.fn, 0, f.decl, nullptr);
  HSQOBJECT table;
  sq_getstackobj(vm, -1, &table);
  SQObjectPtr exports(table);
  sq_settop(vm, top);
  modules->addNativeModule("launcher.system", exports);
}
