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
  for (int i = 0; i < nplains; i++)
  {
    sq_pushstring(v, plains[i].name, -1);
    sq_newclosure(v, plains[i].f, 0);
    sq_setparamscheck(v, plains[i].nparams, nullptr);
    sq_setnativeclosurename(v, -1, plains[i].name);
    sq_newslot(v, -3, SQFalse);
  }
  if (fill)
    fill(v);
  HSQOBJECT table;
  sq_getstackobj(v, -1, &table);
  const bool added = modules->addNativeModule(name, SQObjectPtr(table));
  KVL_ASSERTF(added, "Module registered twice: %s", name);
  sq_pop(v, 1);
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

bool get_int_arg(HSQUIRRELVM v, SQInteger idx, int64_t *n)
{
  const SQObjectType t = sq_gettype(v, idx);
  SQInteger i;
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
  if (idx < 0)
    idx = sq_gettop(v) + 1 + idx;
  sq_pushstring(v, name, -1);
  if (sq_rawget(v, idx) >= 0)
    return true;
  return false;
}
} // namespace bindvelorn
