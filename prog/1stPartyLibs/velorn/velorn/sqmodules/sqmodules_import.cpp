// Import directives are resolved while a module compiles: each imported
// module is required (or taken from the native registry) and its value or
// fields become entries of the importing module's bindings table, which the
// code generator then treats as constants.
#include "sqmodules.h"
#include "sqmodules_format.h"

#include <sqmoduleimport.h>
#include <sqtable.h>
#include <sqvm.h>

#include <stdio.h>
#include <string.h>

namespace
{
using sqmodules_detail::format;

// A new key becomes a slot; a key already bound accepts only the very same
// value, so a base-library or per-module name can never be imported over.
bool bind_key(HSQUIRRELVM v, const SQObjectPtr &bindings, const SQObjectPtr &key, const SQObjectPtr &value,
  std::string &conflict)
{
  SQObjectPtr old;
  SQTable *t = _table(bindings);
  if (!t->Get(key, old))
  {
    t->NewSlot(key, value);
    return true;
  }
  if ((sq_type(old) == OT_NULL && sq_type(value) == OT_NULL) || sq_obj_is_equal(v, &old, &value))
    return true;
  SQObjectPtr text;
  conflict = format("Duplicate field '%s' in imported bindings", v->ToString(key, text) ? _stringval(text) : "?");
  return false;
}

bool bind_name(HSQUIRRELVM v, const SQObjectPtr &bindings, const char *name, const SQObjectPtr &value,
  std::string &conflict)
{
  return bind_key(v, bindings, SQObjectPtr::FromString(v->_sharedstate, name), value, conflict);
}
} // namespace

bool SqModules::importOne(const char *source, const SqModuleImport &imp, const SQObjectPtr &bindings,
  std::string &error)
{
  if (isForbidden(imp.name))
  {
    error = format("%s:%d:%d: Module '%s' is forbidden", source, imp.line, imp.column, imp.name);
    return false;
  }
  SQObjectPtr exports;
  if (auto it = nativeModules.find(imp.name); it != nativeModules.end())
    exports = it->second.get();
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
    if (bind_name(sqvm, bindings, imp.alias ? imp.alias : imp.name, exports, conflict))
      return true;
    error = format("%s:%d:%d: %s", source, imp.line, imp.column, conflict.c_str());
    return false;
  }
  if (sq_type(exports) != OT_TABLE && sq_type(exports) != OT_CLASS)
  {
    error = format("%s:%d:%d: module '%s' export is not a table or class", source, imp.line, imp.column, imp.name);
    return false;
  }
  for (int32_t i = 0; i < imp.numSlots; i++)
  {
    const SqModuleImportSlot &slot = imp.slots[i];
    if (strcmp(slot.name, "*") == 0)
    {
      SQInteger top = sq_gettop(sqvm);
      sq_pushobject(sqvm, exports);
      sq_pushnull(sqvm);
      bool ok = true;
      while (ok && sq_next(sqvm, -2) >= 0)
      {
        HSQOBJECT key, value;
        sq_getstackobj(sqvm, -2, &key);
        sq_getstackobj(sqvm, -1, &value);
        ok = bind_key(sqvm, bindings, SQObjectPtr(key), SQObjectPtr(value), conflict);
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
    SQInteger top = sq_gettop(sqvm);
    SQObjectPtr key = SQObjectPtr::FromString(sqvm->_sharedstate, slot.name);
    HSQOBJECT field;
    bool found = sq_obj_get(sqvm, &exports, &key, &field, SQTrue) >= 0;
    SQObjectPtr value = found ? SQObjectPtr(field) : SQObjectPtr();
    sq_settop(sqvm, top);
    if (!found)
    {
      error = format("%s:%d:%d no field '%s' in module '%s' exports", source, slot.line, slot.column, slot.name,
        imp.name);
      return false;
    }
    if (!bind_name(sqvm, bindings, slot.alias ? slot.alias : slot.name, value, conflict))
    {
      error = format("%s:%d:%d: %s", source, slot.line, slot.column, conflict.c_str());
      return false;
    }
  }
  return true;
}

bool SqModules::importModules(const char *source_name, const SQObjectPtr &bindings, const SqModuleImport *imports,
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
