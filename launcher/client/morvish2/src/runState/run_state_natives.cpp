/*
 * Passes a run state to script natives as a closure's free variable: filling a table stores the
 * state's address with each closure, and native_run_state reads it back during the call.
 */
#include "run_state_natives.h"

#include <sqmodules.h>
#include <util/kvl_fatal.h>

void register_run_state_module(
  SqModules *modules, const char *name, void (*fill)(HSQUIRRELVM v, LauncherRunState &state), LauncherRunState &state)
{
  HSQUIRRELVM v = modules->getVM();
  sq_newtable(v);
  fill(v, state);
  const bool added = bindvelorn::register_top_as_module(modules, name);
  KVL_ASSERTF(added, "Module registered twice: %s", name);
}

void add_run_state_natives(HSQUIRRELVM v, const bindvelorn::PlainNative *natives, int count, LauncherRunState &state)
{
  for (int i = 0; i < count; i++)
  {
    sq_pushstring(v, natives[i].name, -1);
    sq_pushuserpointer(v, &state);
    sq_newclosure(v, natives[i].f, 1);
    // The count includes the call's "this", so a native with two script arguments gives 3.
    sq_setparamscheck(v, natives[i].nparams, nullptr);
    sq_setnativeclosurename(v, -1, natives[i].name);
    // Takes the name and the closure off the stack, which leaves the table on top for the next
    // round.
    sq_newslot(v, -3, SQFalse);
  }
}

LauncherRunState &native_run_state(HSQUIRRELVM v)
{
  SQUserPointer state = nullptr;
  const SQRESULT found = sq_getuserpointer(v, -1, &state);
  KVL_ASSERTF(SQ_SUCCEEDED(found) && state, "a native without the run state");
  return *static_cast<LauncherRunState *>(state);
}
