/*
 * Runs closures, turns values into strings and describes functions for the graph. The two that use
 * the VM stack note its top first and restore it on success and failure alike, so results are
 * copied out before that.
 */
#include "frp_vmcalls.h"

namespace sqfrp
{
bool call_closure(HSQUIRRELVM v, const HSQOBJECT &f, const HSQOBJECT *arg, SQRetainedObject *result)
{
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, f);
  sq_pushnull(v);
  if (arg)
    sq_pushobject(v, *arg);
  // The argument count includes `this`: 2 with `arg`, 1 without.
  bool ok = succeeded(sq_call(v, arg ? 2 : 1, result ? SQTrue : SQFalse, SQTrue));
  if (ok && result)
  {
    HSQOBJECT r;
    // Retained before sq_settop pops it.
    sq_getstackobj(v, -1, &r);
    *result = SQRetainedObject(r);
  }
  sq_settop(v, top);
  return ok;
}

bool value_to_string(HSQUIRRELVM v, const HSQOBJECT &o, std::string &out)
{
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, o);
  const SQChar *s = nullptr;
  bool ok = succeeded(sq_tostring(v, -1)) && succeeded(sq_getstring(v, -1, &s));
  if (ok)
    out = s;
  sq_settop(v, top);
  return ok;
}

bool describe_function(const HSQOBJECT &f, std::string &out)
{
  SQFunctionInfo fi;
  if (failed(sq_ext_getfuncinfo(&f, &fi)))
    return false;
  out = std::string(fi.name ? fi.name : "") + " (" + (fi.source ? fi.source : "") + ":" + std::to_string(fi.line) + ")";
  return true;
}
} // namespace sqfrp
