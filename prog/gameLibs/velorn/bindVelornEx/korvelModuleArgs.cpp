/*
 * Builds script module tables and registers them, and reads native arguments by stack index. A new
 * table stays on top of the stack while declared natives, plain natives and an optional fill
 * callback add slots, then it is handed to the module manager and popped. The checked argument
 * readers raise the script error themselves, so a native only has to return SQ_ERROR when one
 * gives false. A watch stored in the VM's registry table reports the closing of the VM.
 */
#include "korvelModuleArgs.h"

#include <sqmodules.h>
#include <sqstdaux.h>
#include <util/kvl_fatal.h>

namespace bindvelorn
{
void register_module(SqModules *modules, const char *name, const SQStdNativeDecl *decls, int ndecls,
  const PlainNative *plains, int nplains, void (*fill)(HSQUIRRELVM v))
{
  HSQUIRRELVM v = modules->getVM();
  sq_newtable(v);
  if (ndecls)
    sqstd_add_functions(v, decls, ndecls);
  add_plain_natives(v, plains, nplains);
  // The callback must leave the table on top, because the registration takes whatever is at -1.
  if (fill)
    fill(v);
  const bool added = register_top_as_module(modules, name);
  KVL_ASSERTF(added, "Module registered twice: %s", name);
}

bool register_top_as_module(SqModules *modules, const char *name)
{
  HSQUIRRELVM v = modules->getVM();
  HSQOBJECT table;
  sq_getstackobj(v, -1, &table);
  const bool added = modules->addNativeModule(name, table);
  sq_poptop(v);
  return added;
}

void add_plain_natives(HSQUIRRELVM v, const PlainNative *plains, int nplains)
{
  for (int i = 0; i < nplains; i++)
    add_native_method(v, plains[i].name, plains[i].f, plains[i].nparams);
}

SQRESULT arg_type_error(HSQUIRRELVM v, SQInteger idx, const char *expected)
{
  const char *got = "unknown";
  if (sq_typeof(v, idx) >= 0)
  {
    sq_getstring(v, -1, &got);
    sq_pop(v, 1);
  }
  return sqstd_throwerrorf(v, "Wrong argument type, expected '%s', got '%s'", expected, got);
}

bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s)
{
  if (sq_gettype(v, idx) == OT_STRING && sq_getstring(v, idx, s) >= 0)
    return true;
  arg_type_error(v, idx, "string");
  return false;
}

const char *typed_string_arg(HSQUIRRELVM v, SQInteger idx)
{
  const SQChar *s = nullptr;
  sq_getstring(v, idx, &s);
  return s ? s : "";
}

bool get_string_args(HSQUIRRELVM v, SQInteger first, int count, const char **s)
{
  for (int i = 0; i < count; i++)
    if (!get_string_arg(v, first + i, &s[i]))
      return false;
  return true;
}

bool get_int_arg(HSQUIRRELVM v, SQInteger idx, int64_t *n)
{
  const SQObjectType t = sq_gettype(v, idx);
  SQInteger i;
  // Bools are refused here, and n is left unwritten on failure.
  if ((t == OT_INTEGER || t == OT_FLOAT) && sq_getinteger(v, idx, &i) >= 0)
  {
    *n = i;
    return true;
  }
  arg_type_error(v, idx, "integer");
  return false;
}

bool get_float_arg(HSQUIRRELVM v, SQInteger idx, float *f)
{
  const SQObjectType t = sq_gettype(v, idx);
  SQFloat x;
  if ((t == OT_INTEGER || t == OT_FLOAT) && sq_getfloat(v, idx, &x) >= 0)
  {
    *f = float(x);
    return true;
  }
  arg_type_error(v, idx, "float");
  return false;
}

bool arg_truth(HSQUIRRELVM v, SQInteger idx)
{
  SQBool b = SQFalse;
  sq_tobool(v, idx, &b);
  return b != SQFalse;
}

void set_int_slot(HSQUIRRELVM v, const char *name, SQInteger value)
{
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  sq_newslot(v, -3, SQFalse);
}

void set_bool_slot(HSQUIRRELVM v, const char *name, bool value)
{
  sq_pushstring(v, name, -1);
  sq_pushbool(v, value);
  sq_newslot(v, -3, SQFalse);
}

void set_string_slot(HSQUIRRELVM v, const char *name, const char *value)
{
  sq_pushstring(v, name, -1);
  sq_pushstring(v, value, -1);
  sq_newslot(v, -3, SQFalse);
}

bool get_slot(HSQUIRRELVM v, SQInteger idx, const char *name)
{
  // An index from the top is made absolute first, since pushing the key shifts it: with 5 values,
  // -1 becomes 5 and still means the table once the key is at 6.
  if (idx < 0)
    idx = sq_gettop(v) + 1 + idx;
  sq_pushstring(v, name, -1);
  // The value stays on top of the stack for the caller to pop.
  if (sq_rawget(v, idx) >= 0)
    return true;
  return false;
}

bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s, SQInteger *len)
{
  if (sq_gettype(v, idx) != OT_STRING)
    return arg_type_error(v, idx, "string"), false;
  sq_getstringandsize(v, idx, s, len);
  return true;
}

void add_native_method(HSQUIRRELVM v, const char *name, SQFUNCTION f, SQInteger nparams, bool is_static)
{
  sq_pushstring(v, name, -1);
  sq_newclosure(v, f, 0);
  // No type mask is given, so only the argument count is checked and the native must check types
  // itself.
  sq_setparamscheck(v, nparams, nullptr);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, is_static ? SQTrue : SQFalse);
}

namespace
{
// Lives in the VM's registry table, which the VM empties as it closes.
struct CloseWatch
{
  HSQUIRRELVM root;
  void (*closing)(HSQUIRRELVM root);
};

// Runs as the release hook of the userdata that holds the watch, so there is no separate memory to
// free.
SQInteger run_close_watch(HSQUIRRELVM, SQUserPointer p, SQInteger)
{
  const CloseWatch *w = static_cast<const CloseWatch *>(p);
  w->closing(w->root);
  return 1;
}
} // namespace

void watch_vm_close(HSQUIRRELVM v, const char *key, void (*closing)(HSQUIRRELVM root))
{
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, key, -1);
  if (sq_rawget(v, -2) < 0)
  {
    sq_pushstring(v, key, -1);
    // The root VM is stored because v may be a thread VM that is gone before the close.
    auto *w = static_cast<CloseWatch *>(sq_newuserdata(v, sizeof(CloseWatch)));
    *w = CloseWatch{sq_getrootvm(v), closing};
    // Set only after the watch is filled, as the hook reads both fields.
    sq_setreleasehook(v, -1, run_close_watch);
    sq_rawset(v, -3);
  }
  sq_settop(v, top);
}
} // namespace bindvelorn
