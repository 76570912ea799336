/*
 * Fetches and checks arguments for natives that are bound by count alone, and lets a module act
 * when its VM closes. The fetchers raise the script error themselves and return false, so a caller
 * only has to return the error result. The close watch hangs on a userdata in the VM's registry
 * table, whose release hook makes the call.
 */
#include "sysmodArgs.h"

#include <sqstate.h>
#include <sqstdaux.h>
#include <sqvm.h>

namespace bindvelorn
{
SQRESULT throw_wrong_arg_type(HSQUIRRELVM v, SQInteger idx, const char *expected)
{
  return sqstd_throwerrorf(v, "Wrong argument type, expected '%s', got '%s'", expected,
    sq_objtypestr(sq_gettype(v, idx)));
}

bool get_string_arg(HSQUIRRELVM v, SQInteger idx, const char **s, SQInteger *len)
{
  // The comma operator raises the error first and then yields false.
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
  // The type test guards the tag lookup, and either failure ends in the same message.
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

namespace
{
// Lives in the VM's registry table, which the VM empties as it closes.
struct CloseWatch
{
  // The root VM is kept rather than the caller's, which may be a coroutine that is gone before the
  // close.
  HSQUIRRELVM root;
  void (*closing)(HSQUIRRELVM root);
};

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
  // A failed lookup pushes nothing, so the table is on top again and the key must be pushed anew.
  // A found watch stays on the stack until sq_settop.
  if (sq_rawget(v, -2) < 0)
  {
    sq_pushstring(v, key, -1);
    auto *w = static_cast<CloseWatch *>(sq_newuserdata(v, sizeof(CloseWatch)));
    *w = CloseWatch{_thread(_ss(v)->_root_vm), closing};
    sq_setreleasehook(v, -1, run_close_watch);
    sq_rawset(v, -3);
  }
  sq_settop(v, top);
}

SQObjectPtr pop_object(HSQUIRRELVM v)
{
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  // Takes its own reference before the pop, which might otherwise drop the last one.
  SQObjectPtr result(o);
  sq_pop(v, 1);
  return result;
}
} // namespace bindvelorn
