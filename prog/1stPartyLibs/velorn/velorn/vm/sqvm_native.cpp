// Calls of native closures: the checks around them, their frame, their
// special results, and the clean-up after a failed fastcall.
#include "sqnativeclosure.h"
#include "sqstate.h"
#include "sqtypemask.h"
#include "sqvm.h"

namespace
{
const SQChar *native_name(SQNativeClosure *nc, const SQChar *unnamed)
{
  return sq_type(nc->_name) == OT_STRING ? _stringval(nc->_name) : unnamed;
}
} // namespace

bool SQVM::CheckNativeParamTypes(SQNativeClosure *nc, SQInteger base, SQInteger nargs)
{
  SQInteger n = SQInteger(nc->_typecheck.size());
  if (nargs < n)
    n = nargs;
  const SQInteger *masks = nc->_typecheck._vals;
  const SQObjectPtr *args = _stack._vals + base;
  for (SQInteger i = 0; i < n; i++)
  {
    SQInteger mask = masks[i];
    if (mask == -1)
      continue;
    SQObjectType type = sq_type(args[i]);
    SQInteger bits = type == OT_NULL ? _RT_NULL : SQInteger(type);
    if (!(bits & mask))
      return RaiseParamTypeError(i, mask, type, native_name(nc, nullptr));
  }
  return true;
}

void SQVM::FailFastCall(SQNativeClosure *nc, SQInteger first, SQInteger end, SQInteger result)
{
  for (SQInteger i = first; i < end; i++)
    _stack[i].Null();
  if (result == SQ_SUSPEND_FLAG || result == SQ_TAILCALL_FLAG)
    RaiseError("fastcall function '%s' must not suspend or tailcall", native_name(nc, "<unknown>"));
  else
    RaiseErrorValue(_last_error);
}

bool SQVM::CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval,
  SQInt32 target, bool &suspend, bool &tailcall)
{
  SQInteger newtop = newbase + nargs + nclosure->_noutervalues;
  if (_native_call_depth + 1 > SQ_MAX_NATIVE_CALL_DEPTH)
    return RaiseError("Native stack overflow");

  SQInteger check = nclosure->_nparamscheck;
  if (check > 0 && nargs != check)
    return RaiseError("wrong number of parameters passed to native closure '%s' (%d passed, %d required)",
      native_name(nclosure, "unknown"), int(nargs), int(check));
  if (check < 0 && nargs < -check)
    return RaiseError("wrong number of parameters passed to native closure '%s' (%d passed, at least %d required)",
      native_name(nclosure, "unknown"), int(nargs), int(-check));
  if (!CheckNativeParamTypes(nclosure, newbase, nargs))
    return false;

  if (!EnterFrame(newbase, newtop, false))
    return false;
  CallFrame *ci = _current_frame;
  // The record holds no closure yet: one reference taken, none released.
  SQObject held;
  held._type = OT_NATIVECLOSURE;
  held._flags = 0;
  held._unVal.raw = 0;
  held._unVal.pNativeClosure = nclosure;
  ci->_closure.Assign(held);
  ci->_target = target;
  ci->_ip = nullptr;
  ci->_literals = nullptr;
  for (SQUnsignedInteger32 i = 0; i < nclosure->_noutervalues; i++)
    _stack[newbase + nargs + i] = nclosure->_outervalues[i];
  if (nclosure->_env)
    _stack[newbase] = nclosure->_env->_obj;

  suspend = false;
  tailcall = false;
  _native_call_depth++;
  SQInteger ret = nclosure->_function(this);
  _native_call_depth--;

  if (ret == SQ_TAILCALL_FLAG)
  {
    tailcall = true;
    return true;
  }
  if (ret == SQ_SUSPEND_FLAG)
    suspend = true;
  else if (ret < 0)
  {
    LeaveFrame();
    return RaiseErrorValue(_last_error);
  }
  if (ret != 0)
    retval = _stack[_top - 1];
  else
    retval.Null();
  bool ok = target == -1 || sq_type_fits_mask(nclosure->_result_type_mask, sq_type(retval)) ||
            CheckNativeReturnType(nclosure, sq_type(retval), false);
  LeaveFrame();
  return ok;
}

bool SQVM::CheckNativeReturnType(SQNativeClosure *nclosure, SQObjectType type, bool skip)
{
  if (skip)
    return true;
  if (sq_type_fits_mask(nclosure->_result_type_mask, type))
    return true;
  enum
  {
    MASK_TEXT_SIZE = 160
  };
  SQChar expected[MASK_TEXT_SIZE];
  sq_stringify_type_mask(expected, MASK_TEXT_SIZE, nclosure->_result_type_mask);
  const SQChar *tname = GetTypeNameById(type);
  return RaiseError("Function '%s' returned invalid type '%s', expected '%s'", native_name(nclosure, "<unknown>"),
    tname ? tname : "<unknown>", expected);
}
