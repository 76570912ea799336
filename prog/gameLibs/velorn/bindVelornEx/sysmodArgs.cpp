#include "sysmodArgs.h"

#include <sqstdaux.h>

namespace bindvelorn
{
SQRESULT throw_wrong_arg_type(HSQUIRRELVM v, SQInteger idx, const char *expected)
{
  return sqstd_throwerrorf(v, "Wrong argument type, expected '%s', got '%s'", expected,
    sq_objtypestr(sq_gettype(v, idx)));
}

bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s, SQInteger *len)
{
  if (sq_gettype(v, idx) != OT_STRING)
    return throw_wrong_arg_type(v, idx, "string"), false;
  sq_getstringandsize(v, idx, s, len);
  return true;
}

bool get_integer_arg(HSQUIRRELVM v, SQInteger idx, SQInteger *out)
{
  SQObjectType t = sq_gettype(v, idx);
  if (t != OT_INTEGER && t != OT_FLOAT)
    return throw_wrong_arg_type(v, idx, "integer"), false;
  sq_getinteger(v, idx, out);
  return true;
}

bool get_this_instance(HSQUIRRELVM v, SQUserPointer tag, const char *class_name, void **out)
{
  SQUserPointer p = nullptr;
  if (sq_gettype(v, 1) != OT_INSTANCE || sq_getinstanceup(v, 1, &p, tag) < 0)
  {
    sqstd_throwerrorf(v, "wrong type (%s expected, got %s)", class_name, sq_objtypestr(sq_gettype(v, 1)));
    return false;
  }
  if (!p)
  {
    sqstd_throwerrorf(v, "%s instance is not constructed", class_name);
    return false;
  }
  *out = p;
  return true;
}

void add_native_method(HSQUIRRELVM v, const char *name, SQFUNCTION f, SQInteger nparams, bool is_static)
{
  sq_pushstring(v, name, -1);
  sq_newclosure(v, f, 0);
  sq_setparamscheck(v, nparams, nullptr);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, is_static ? SQTrue : SQFalse);
}

SQObjectPtr pop_object(HSQUIRRELVM v)
{
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  SQObjectPtr result(o);
  sq_pop(v, 1);
  return result;
}
} // namespace bindvelorn
