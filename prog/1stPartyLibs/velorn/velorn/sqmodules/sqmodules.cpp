// The manager's lifecycle, its native module registry and the unload
// handlers. Teardown runs the handlers while the loaded modules' exports,
// persist tables and keepref arrays are still alive, and releases them only
// afterwards.
#include "sqmodules.h"
#include "sqmodules_natives.h"

#include <sqstddebuglib.h>
#include <sqstdio.h>
#include <sqstddatetime.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>
#include <util/kvl_fatal.h>

const char *const SqModules::__main__ = "__main__";
const char *const SqModules::__fn__ = nullptr;

SqModules::SqModules(HSQUIRRELVM vm, ISqModulesFileAccess *file_access) : sqvm(vm), fileAccess(file_access)
{
  // Syntax warnings are off by default for this VM, before anything is compiled through the
  // manager.
  sq_enablesyntaxwarnings(SQFalse);
  registerStdLibNativeModule("types", sq_registertypeslib);

  sq_newtable(sqvm);
  SqModulesNatives::bindModulesModule(this);
  HSQOBJECT table;
  // The handle taken here owns nothing, so the table is registered before the pop takes it off the
  // stack.
  sq_getstackobj(sqvm, -1, &table);
  addNativeModule("modules", table);
  sq_pop(sqvm, 1);
}

SqModules::~SqModules()
{
  // The swap parks the current modules in prevModules, and the clear drops the older ones that
  // were there. The VM must still be open, since handlers are called on it below.
  loadedModules.swap(prevModules);
  loadedModules.clear();
  if (!unloadHandlersCalled)
  {
    unloadHandlersCalled = true;
    callAndClearUnloadHandlers(true);
  }
  prevModules.clear();
  // Destroyed only after the handlers, because a handler may call require, which asks this object
  // for search targets.
  fileAccess->destroy();
  nativeModules.clear();
  runningScripts.clear();
  unloadHandlers.clear();
}

bool SqModules::addNativeModule(const char *name, const HSQOBJECT &exports)
{
  KVL_ASSERT_RETURN(name && *name, false);
  if (nativeModules.count(name))
  {
    KVL_ASSERTF(false, "Module registered twice");
    return false;
  }
  nativeModules.emplace(name, SqModulesRef(sqvm, exports));
  return true;
}

void SqModules::registerStdLibNativeModule(const char *name, SQRESULT (*reg)(HSQUIRRELVM))
{
  sq_newtable(sqvm);
  reg(sqvm);
  HSQOBJECT table;
  // Index -1 is read after reg has run, so reg must leave the stack balanced with the table on
  // top.
  sq_getstackobj(sqvm, -1, &table);
  bool added = addNativeModule(name, table);
  KVL_ASSERTF(added, "Failed to init '%s' library with module manager", name);
  sq_pop(sqvm, 1);
}

void SqModules::registerMathLib() { registerStdLibNativeModule("math", sqstd_register_mathlib); }
void SqModules::registerDebugLib() { registerStdLibNativeModule("debug", sqstd_register_debuglib); }

void SqModules::registerIoStreamLib()
{
  // The stream class comes first because the blob class derives from it; if it fails, the blob
  // library is not attempted.
  registerStdLibNativeModule("iostream", [](HSQUIRRELVM v) {
    return sqstd_init_streamclass(v) < 0 ? SQRESULT(SQ_ERROR) : sqstd_register_bloblib(v);
  });
}

// The file class derives from the stream class, so "io" never comes alone.
void SqModules::registerIoLib()
{
  // Skipped when the host has registered it already, as a second registration would raise the
  // duplicate assertion.
  if (!nativeModules.count("iostream"))
    registerIoStreamLib();
  registerStdLibNativeModule("io", sqstd_register_iolib);
}
void SqModules::registerStringLib() { registerStdLibNativeModule("string", sqstd_register_stringlib); }
void SqModules::registerSystemLib() { registerStdLibNativeModule("system", sqstd_register_systemlib); }
void SqModules::registerDateTimeLib() { registerStdLibNativeModule("datetime", sqstd_register_datetimelib); }

void SqModules::pushNativeModuleNames()
{
  sq_newarray(sqvm, 0);
  for (const auto &entry : nativeModules)
  {
    sq_pushstring(sqvm, entry.first.c_str(), SQInteger(entry.first.size()));
    // The append pops the name, which leaves the array on top for the next round and for the
    // caller.
    sq_arrayappend(sqvm, -2);
  }
}

void SqModules::callAndClearUnloadHandlers(bool is_app_closing)
{
  std::vector<SqModulesRef> handlers;
  // Handlers move to a local list, so one that registers another during its call cannot disturb
  // the loop; the newcomer waits for the next call.
  handlers.swap(unloadHandlers);
  for (const SqModulesRef &handler : handlers)
  {
    SQInteger top = sq_gettop(sqvm);
    sq_pushobject(sqvm, handler.get());
    SQInteger nparams = 0, nfreevars = 0;
    sq_getclosureinfo(sqvm, -1, &nparams, &nfreevars);
    sq_pushnull(sqvm);
    // The count includes `this`: function() has 1 and gets only the null, function(is_app_closing)
    // has 2 and gets the flag too.
    if (nparams == 2)
      sq_pushbool(sqvm, is_app_closing);
    if (sq_call(sqvm, nparams == 2 ? 2 : 1, SQFalse, SQTrue) < 0)
      if (SQPRINTFUNCTION errfunc = sq_geterrorfunc(sqvm))
      {
        // A failed call has popped its arguments but not the closure, so the name can still be
        // read from the top. A nameless function gives no string.
        sq_getclosurename(sqvm, -1);
        const SQChar *fname = nullptr;
        if (sq_gettype(sqvm, -1) != OT_STRING || sq_getstring(sqvm, -1, &fname) < 0)
          fname = "<unknown>";
        errfunc(sqvm, "Failed to call velorn function %s\n", fname);
      }
    // Drops whatever this round left, closure and name included, and the loop goes on even after a
    // failure.
    sq_settop(sqvm, top);
  }
}
