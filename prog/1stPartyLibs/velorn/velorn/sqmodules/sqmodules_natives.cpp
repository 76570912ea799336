#include "sqmodules_natives.h"

#include <sqapiutil.h>
#include <sqarray.h>
#include <sqtable.h>
#include <sqstdaux.h>
#include <util/kvl_fatal.h>

#include <string.h>

namespace
{
const char kNativeModulesName[] = "velorn.native_modules";

SqModules *manager_of(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr;
  if (sq_gettype(v, -1) != OT_USERPOINTER || sq_getuserpointer(v, -1, &p) < 0)
    return nullptr;
  return static_cast<SqModules *>(p);
}

// A native closure with the nfreevars values on top as its free variables,
// set raw into the table.
void set_native(HSQUIRRELVM v, const SQObjectPtr &table, const char *slot, SQFUNCTION fn, SQInteger nfreevars,
  SQInteger nparamscheck, const char *typemask)
{
  sq_newclosure(v, fn, nfreevars);
  sq_setparamscheck(v, nparamscheck, typemask);
  sq_setnativeclosurename(v, -1, slot);
  HSQOBJECT closure;
  sq_getstackobj(v, -1, &closure);
  _table(table)->NewSlot(SQObjectPtr::FromString(v->_sharedstate, slot), SQObjectPtr(closure));
  sq_pop(v, 1);
}

SQInteger persist_state(HSQUIRRELVM v)
{
  // Copies: the initializer's call may move the stack.
  SQObjectPtr state = sq_stackslot(v, -1);
  SQObjectPtr key = sq_stackslot(v, 2);
  SQObjectPtr value;
  if (_table(state)->Get(key, value))
  {
    v->Push(value);
    return 1;
  }
  sq_push(v, 3);
  sq_push(v, 1);
  if (sq_call(v, 1, SQTrue, SQTrue) < 0)
    return sq_throwerror(v, "Failed to call initializer");
  value = sq_stackslot(v, -1);
  switch (sq_type(value))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default: return sqstd_throwerrorf(v, "Persist '%s' is not mutable, probably an error", _stringval(key));
  }
  _table(state)->NewSlot(key, value);
  v->Push(value);
  return 1;
}

SQInteger keepref(HSQUIRRELVM v)
{
  SQObjectPtr holder = sq_stackslot(v, -1);
  _array(holder)->Append(sq_stackslot(v, 2));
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
  sq_getstring(v, 2, &name);
  if (strcmp(name, kNativeModulesName) == 0)
  {
    self->pushNativeModuleNames();
    return 1;
  }
  if (self->isForbidden(name))
    return sqstd_throwerrorf(v, "Module '%s' is forbidden", name);
  bool may_be_native = true, may_be_script = true;
  self->fileAccess->getSearchTargets(name, may_be_native, may_be_script);
  if (may_be_native)
    if (auto it = self->nativeModules.find(name); it != self->nativeModules.end())
    {
      v->Push(it->second.get());
      return 1;
    }
  if (!may_be_script)
  {
    if (!must_exist)
      return 0;
    return sqstd_throwerrorf(v, "Script module '%s' not found", name);
  }
  SQObjectPtr exports;
  std::string error;
  if (!self->requireModule(name, must_exist, SqModules::__fn__, exports, error))
    return sq_throwerror(v, error.c_str());
  v->Push(exports);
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
  if (nparams != 1 && nparams != 2)
    return sqstd_throwerrorf(v, "Function accepts 'this' + optional argument, but provided function requires %d args",
      int(nparams));
  const SQObjectPtr &handler = sq_stackslot(v, 2);
  for (const SqModulesRef &h : self->unloadHandlers)
    if (sq_type(h.get()) == sq_type(handler) && _rawval(h.get()) == _rawval(handler))
      return 0;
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
  sq_newslot(v, -3, SQFalse);
}

void SqModules::bindRequireApi(const SQObjectPtr &bindings)
{
  sq_pushuserpointer(sqvm, this);
  set_native(sqvm, bindings, "require", SqModulesNatives::require, 1, 2, ".s");
  sq_pushuserpointer(sqvm, this);
  set_native(sqvm, bindings, "require_optional", SqModulesNatives::requireOptional, 1, 2, ".s");
}

void SqModules::bindModuleApi(const SQObjectPtr &bindings, const SQObjectPtr &state_storage,
  const SQObjectPtr &ref_holder, const char *name, const char *file_name)
{
  KVL_ASSERT(name && file_name);
  SQSharedState *ss = sqvm->_sharedstate;
  sq_pushobject(sqvm, state_storage);
  set_native(sqvm, bindings, "persist", persist_state, 1, 3, ".sc");
  sq_pushobject(sqvm, ref_holder);
  set_native(sqvm, bindings, "keepref", keepref, 1, 2, nullptr);
  SQTable *t = _table(bindings);
  t->NewSlot(SQObjectPtr::FromString(ss, "__name__"), SQObjectPtr::FromString(ss, name ? name : ""));
  t->NewSlot(SQObjectPtr::FromString(ss, "__filename__"), SQObjectPtr::FromString(ss, file_name ? file_name : ""));
  t->NewSlot(SQObjectPtr::FromString(ss, "__static_analysis__"), SQObjectPtr(staticAnalysis));
}
