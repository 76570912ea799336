/*
 * Builds the native closures that scripts call and stores them in bindings or export tables. Each
 * bind method pushes a manager pointer, state table or ref array and wraps it into a closure; on a
 * call the VM puts that value after the arguments, so the native finds it at index -1 before
 * pushing anything itself. require goes from the native registry to the script loader, while
 * persist and keepref touch only their module's own objects. The closures hold the manager as a
 * raw pointer, so it must outlive every call to them.
 */
#include "sqmodules_natives.h"

#include <sqstdaux.h>
#include <util/kvl_fatal.h>

#include <string.h>

namespace
{
const char kNativeModulesName[] = "velorn.native_modules";

// Pops the value on top into the table's slot of that name.
void set_raw(HSQUIRRELVM v, const HSQOBJECT &table, const char *slot)
{
  HSQOBJECT key, value;
  // Read before the name is pushed on top of it. Both stay on the stack until the table holds
  // them, then go together.
  sq_getstackobj(v, -1, &value);
  sq_pushstring(v, slot, -1);
  sq_getstackobj(v, -1, &key);
  sq_obj_newslot(v, &table, &key, &value, SQFalse);
  sq_pop(v, 2);
}

SqModules *manager_of(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr;
  if (sq_gettype(v, -1) != OT_USERPOINTER || sq_getuserpointer(v, -1, &p) < 0)
    return nullptr;
  return static_cast<SqModules *>(p);
}

// A native closure with the nfreevars values on top as its free variables,
// set raw into the table.
void set_native(HSQUIRRELVM v, const HSQOBJECT &table, const char *slot, SQFUNCTION fn, SQInteger nfreevars,
  SQInteger nparamscheck, const char *typemask)
{
  // Takes the nfreevars values off the stack. The parameter count includes `this`, so 2 with ".s"
  // means any `this` and one string.
  sq_newclosure(v, fn, nfreevars);
  sq_setparamscheck(v, nparamscheck, typemask);
  sq_setnativeclosurename(v, -1, slot);
  set_raw(v, table, slot);
}

// persist(key, initializer), with the module's state table as the free
// variable on top: the stored value, or the initializer's, stored.
SQInteger persist_state(HSQUIRRELVM v)
{
  // Handles, not stack indices: the initializer's call may move the stack,
  // the frame's slots keep the values alive.
  HSQOBJECT state, key, value;
  sq_getstackobj(v, -1, &state);
  sq_getstackobj(v, 2, &key);
  // A key already stored skips the initializer, so a table made by an earlier load wins over a
  // fresh one.
  if (sq_obj_get(v, &state, &key, &value, SQTrue) >= 0)
    return 1;
  sq_push(v, 3);
  sq_push(v, 1);
  if (sq_call(v, 1, SQTrue, SQTrue) < 0)
    return sq_throwerror(v, "Failed to call initializer");
  sq_getstackobj(v, -1, &value);
  // Only values shared by reference are accepted: with a number, later changes to the script's
  // variable would never reach the state table. An initializer returning 0 fails here with nothing
  // stored.
  switch (sq_type(value))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default: return sqstd_throwerrorf(v, "Persist '%s' is not mutable, probably an error", sq_objtostring(&key));
  }
  sq_obj_newslot(v, &state, &key, &value, SQFalse);
  return 1;
}

// keepref(value), with the module's ref array as the free variable on top.
SQInteger keepref(HSQUIRRELVM v)
{
  // The value is pushed twice, once for the append to consume and once as the result, so a script
  // can wrap an expression in keepref.
  sq_push(v, 2);
  sq_arrayappend(v, -2);
  sq_push(v, 2);
  return 1;
}
} // namespace

SQInteger SqModulesNatives::sqRequire(HSQUIRRELVM v, bool must_exist)
{
  SqModules *self = manager_of(v);
  if (!self)
    return sq_throwerror(v, "No module manager");
  const SQChar *name = nullptr;
  // The ".s" type mask set at binding guarantees a string at index 2.
  sq_getstring(v, 2, &name);
  // Tested first, so this name gives the list even if a module is registered under it or it is
  // forbidden.
  if (strcmp(name, kNativeModulesName) == 0)
  {
    self->pushNativeModuleNames();
    return 1;
  }
  if (self->isForbidden(name))
    return sqstd_throwerrorf(v, "Module '%s' is forbidden", name);
  bool may_be_native = true, may_be_script = true;
  self->fileAccess->getSearchTargets(name, may_be_native, may_be_script);
  // A native module wins over a script of the same name, unless the file access rules natives out
  // for it.
  if (may_be_native)
    if (auto it = self->nativeModules.find(name); it != self->nativeModules.end())
    {
      sq_pushobject(v, it->second.get());
      return 1;
    }
  if (!may_be_script)
  {
    // Returning 0 gives the script null.
    if (!must_exist)
      return 0;
    return sqstd_throwerrorf(v, "Script module '%s' not found", name);
  }
  SQRetainedObject exports;
  std::string error;
  if (!self->requireModule(name, must_exist, SqModules::__fn__, exports, error))
    return sq_throwerror(v, error.c_str());
  // For require_optional an unreadable file also arrives here, as null exports.
  sq_pushobject(v, exports.get());
  return 1;
}

SQInteger SqModulesNatives::getNativeModuleNames(HSQUIRRELVM v)
{
  SqModules *self = manager_of(v);
  if (!self)
    return sq_throwerror(v, "No module manager");
  self->pushNativeModuleNames();
  return 1;
}

SQInteger SqModulesNatives::registerOnModuleUnload(HSQUIRRELVM v)
{
  SqModules *self = manager_of(v);
  if (!self)
    return sq_throwerror(v, "No module manager");
  SQInteger nparams = 0, nfreevars = 0;
  sq_getclosureinfo(v, 2, &nparams, &nfreevars);
  // `this` is counted: function() has 1, function(closing) has 2, and a function with two
  // arguments of its own has 3 and is refused.
  if (nparams != 1 && nparams != 2)
    return sqstd_throwerrorf(v, "Function accepts 'this' + optional argument, but provided function requires %d args",
      int(nparams));
  HSQOBJECT handler;
  sq_getstackobj(v, 2, &handler);
  // Compared by identity: the same closure registered twice runs once, in its first place, while
  // two equal-looking literals both run.
  for (const SqModulesRef &h : self->unloadHandlers)
    if (sq_issame(h.get(), handler))
      return 0;
  // Held through the manager's VM rather than v, which may be a coroutine's.
  self->unloadHandlers.emplace_back(self->sqvm, handler);
  return 0;
}

void SqModulesNatives::bindModulesModule(SqModules *manager)
{
  HSQUIRRELVM v = manager->sqvm;
  sq_pushuserpointer(v, manager);
  sq_new_closure_slot_from_decl_string(v, getNativeModuleNames, 1, "get_native_module_names(): array",
    "Returns an array with a list of names of native modules.");
  sq_pushstring(v, "on_module_unload", -1);
  sq_pushuserpointer(v, manager);
  sq_newclosure(v, registerOnModuleUnload, 1);
  sq_setparamscheck(v, 2, ".c");
  sq_setnativeclosurename(v, -1, "on_module_unload");
  sq_setnativeclosuredocstring(v, -1,
    "Register module unload callback. Example: on_module_unload( function(is_app_closing) "
    "{println(is_app_closing ? \"Closing\" : \"Soft reloading\")} )");
  // Above the table lie the name and the closure, the user pointer having gone into the closure,
  // hence -3.
  sq_newslot(v, -3, SQFalse);
}

void SqModules::bindRequireApi(const HSQOBJECT &bindings)
{
  sq_pushuserpointer(sqvm, this);
  set_native(sqvm, bindings, "require", SqModulesNatives::require, 1, 2, ".s");
  sq_pushuserpointer(sqvm, this);
  set_native(sqvm, bindings, "require_optional", SqModulesNatives::requireOptional, 1, 2, ".s");
}

void SqModules::bindModuleApi(const HSQOBJECT &bindings, const HSQOBJECT &state_storage,
  const HSQOBJECT &ref_holder, const char *name, const char *file_name)
{
  KVL_ASSERT(name && file_name);
  sq_pushobject(sqvm, state_storage);
  set_native(sqvm, bindings, "persist", persist_state, 1, 3, ".sc");
  sq_pushobject(sqvm, ref_holder);
  set_native(sqvm, bindings, "keepref", keepref, 1, 2, nullptr);
  sq_pushstring(sqvm, name ? name : "", -1);
  set_raw(sqvm, bindings, "__name__");
  sq_pushstring(sqvm, file_name ? file_name : "", -1);
  set_raw(sqvm, bindings, "__filename__");
  // Copied at binding time, so changing the flag later does not affect modules already bound.
  sq_pushbool(sqvm, staticAnalysis);
  set_raw(sqvm, bindings, "__static_analysis__");
}
