// Import directives are resolved while a module compiles: each imported
// module is required (or taken from the native registry) and its value or
// fields become entries of the importing module's bindings table, which the
// code generator then treats as constants.
#include "sqmodules.h"
#include "sqmodules_format.h"

#include <sqmoduleimport.h>

#include <stdio.h>
#include <string.h>

namespace
{
using sqmodules_detail::format;

// A new key becomes a slot; a key already bound accepts only the very same
// value, so a base-library or per-module name can never be imported over.
// The stack is left as it was.
bool bind_key(HSQUIRRELVM v, const HSQOBJECT &bindings, const HSQOBJECT &key, const HSQOBJECT &value,
  std::string &conflict)
{
  SQInteger top = sq_gettop(v);
  HSQOBJECT old;
  bool bound = sq_obj_get(v, &bindings, &key, &old, SQTrue) >= 0;
  bool ok = !bound || (sq_type(old) == OT_NULL && sq_type(value) == OT_NULL) || sq_obj_is_equal(v, &old, &value);
  if (!bound)
    sq_obj_newslot(v, &bindings, &key, &value, SQFalse);
  if (!ok)
  {
    const SQChar *name = nullptr;
    sq_pushobject(v, key);
    if (sq_tostring(v, -1) < 0 || sq_getstring(v, -1, &name) < 0)
      name = "?";
    conflict = format("Duplicate field '%s' in imported bindings", name);
  }
  sq_settop(v, top);
  return ok;
}

bool bind_name(HSQUIRRELVM v, const HSQOBJECT &bindings, const char *name, const HSQOBJECT &value,
  std::string &conflict)
{
  sq_pushstring(v, name, -1);
  HSQOBJECT key;
  sq_getstackobj(v, -1, &key);
  bool ok = bind_key(v, bindings, key, value, conflict);
  sq_pop(v, 1);
  return ok;
}
} // namespace

bool SqModules::importOne(const char *source, const SqModuleImport &imp, const HSQOBJECT &bindings,
  std::string &error)
{
  if (isForbidden(imp.name))
  {
    error = format("%s:%d:%d: Module '%s' is forbidden", source, imp.line, imp.column, imp.name);
    return false;
  }
  SQRetainedObject exports;
  if (auto it = nativeModules.find(imp.name); it != nativeModules.end())
    exports = SQRetainedObject(it->second.get());
  else
  {
    std::string requireError;
    if (!requireModule(imp.name, true, __fn__, exports, requireError))
    {
      error = format("Import error at %s:%d:%d: %s", source, imp.line, imp.column, requireError.c_str());
      return false;
    }
  }

  std::string conflict;
  if (imp.numSlots == 0)
  {
    if (bind_name(sqvm, bindings, imp.alias ? imp.alias : imp.name, exports.get(), conflict))
      return true;
    error = format("%s:%d:%d: %s", source, imp.line, imp.column, conflict.c_str());
    return false;
  }
  if (sq_type(exports.get()) != OT_TABLE && sq_type(exports.get()) != OT_CLASS)
  {
    error = format("%s:%d:%d: module '%s' export is not a table or class", source, imp.line, imp.column, imp.name);
    return false;
  }
  for (int32_t i = 0; i < imp.numSlots; i++)
  {
    const SqModuleImportSlot &slot = imp.slots[i];
    SQInteger top = sq_gettop(sqvm);
    if (strcmp(slot.name, "*") == 0)
    {
      sq_pushobject(sqvm, exports.get());
      sq_pushnull(sqvm);
      bool ok = true;
      while (ok && sq_next(sqvm, -2) >= 0)
      {
        HSQOBJECT key, value;
        sq_getstackobj(sqvm, -2, &key);
        sq_getstackobj(sqvm, -1, &value);
        ok = bind_key(sqvm, bindings, key, value, conflict);
        sq_pop(sqvm, 2);
      }
      sq_settop(sqvm, top);
      if (!ok)
      {
        error = format("%s:%d: %s", source, imp.line, conflict.c_str());
        return false;
      }
      continue;
    }
    // The key and the field stay on the stack while they are bound.
    sq_pushstring(sqvm, slot.name, -1);
    HSQOBJECT key, field;
    sq_getstackobj(sqvm, -1, &key);
    bool found = sq_obj_get(sqvm, &exports.get(), &key, &field, SQTrue) >= 0;
    bool bound = found && bind_name(sqvm, bindings, slot.alias ? slot.alias : slot.name, field, conflict);
    sq_settop(sqvm, top);
    if (!found)
    {
      error = format("%s:%d:%d no field '%s' in module '%s' exports", source, slot.line, slot.column, slot.name,
        imp.name);
      return false;
    }
    if (!bound)
    {
      error = format("%s:%d:%d: %s", source, slot.line, slot.column, conflict.c_str());
      return false;
    }
  }
  return true;
}

bool SqModules::importModules(const char *source_name, const HSQOBJECT &bindings, const SqModuleImport *imports,
  SQInteger count, std::string &error)
{
  if (count == 0)
    return true;
  runningScripts.emplace_back(source_name);
  const SqModuleImport *failed = nullptr;
  for (SQInteger i = 0; i < count && !failed; i++)
    if (!importOne(source_name, imports[i], bindings, error))
      failed = &imports[i];
  runningScripts.pop_back();
  if (!failed)
    return true;
  if (raiseErrors)
    if (SQCOMPILERERROR handler = sq_getcompilererrorhandler(sqvm))
      handler(sqvm, 2, error.c_str(), source_name, failed->line, failed->column, nullptr);
  return false;
}
