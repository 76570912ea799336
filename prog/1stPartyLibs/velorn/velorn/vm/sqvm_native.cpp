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
  // An "any" mask has every bit set, so it needs no test of its own; null,
  // type word 0, answers to bit 0.
  for (SQInteger i = 0; i < n; i++)
  {
    SQObjectType type = sq_type(args[i]);
    SQInteger bits = type == OT_NULL ? _RT_NULL : SQInteger(type);
    if (!(bits & masks[i])) [[unlikely]]
      return RaiseParamTypeError(i, masks[i], type, native_name(nc, nullptr));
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

namespace
{
bool raise_param_count_error(SQVM *v, SQNativeClosure *nc, SQInteger nargs)
{
  SQInteger check = nc->_nparamscheck;
  if (check > 0)
    return v->RaiseError("wrong number of parameters passed to native closure '%s' (%d passed, %d required)",
      native_name(nc, "unknown"), int(nargs), int(check));
  return v->RaiseError("wrong number of parameters passed to native closure '%s' (%d passed, at least %d required)",
    native_name(nc, "unknown"), int(nargs), int(-check));
}
} // namespace

bool SQVM::CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval,
  SQInt32 target, bool &suspend, bool &tailcall)
{
  if (_native_call_depth >= SQ_MAX_NATIVE_CALL_DEPTH) [[unlikely]]
    return RaiseError("Native stack overflow");
  SQInteger check = nclosure->_nparamscheck;
  if (check != 0 && (check > 0 ? nargs != check : nargs < -check)) [[unlikely]]
    return raise_param_count_error(this, nclosure, nargs);
  if (!nclosure->_unchecked_types && !CheckNativeParamTypes(nclosure, newbase, nargs))
    return false;

  SQInteger argend = newbase + nargs;
  SQUnsignedInteger32 nouters = nclosure->_noutervalues;
  if (!EnterFrame(newbase, argend + nouters, false))
    return false;
  CallFrame *ci = _current_frame;
  // A record leaves its frame with its closure nulled, so the native goes
  // in without a release check: one reference taken.
  ci->_closure._type = OT_NATIVECLOSURE;
  ci->_closure._flags = 0;
  ci->_closure._unVal.raw = 0;
  ci->_closure._unVal.pNativeClosure = nclosure;
  nclosure->_uiRef++;
  ci->_target = target;
  ci->_ip = nullptr;
  ci->_literals = nullptr;
  if (nouters) [[unlikely]]
    for (SQUnsignedInteger32 i = 0; i < nouters; i++)
      _stack._vals[argend + i] = nclosure->_outervalues[i];
  if (nclosure->_env) [[unlikely]]
    _stack._vals[newbase] = nclosure->_env->_obj;

  _native_call_depth++;
  SQInteger ret = nclosure->_function(this);
  _native_call_depth--;

  if (ret == SQ_TAILCALL_FLAG) [[unlikely]]
  {
    suspend = false;
    tailcall = true;
    return true;
  }
  suspend = ret == SQ_SUSPEND_FLAG;
  tailcall = false;
  if (ret < 0 && !suspend) [[unlikely]]
  {
    LeaveFrame();
    return RaiseErrorValue(_last_error);
  }
  if (ret != 0)
  {
    // A value the native pushed (or an outer's copy) is left behind with the
    // frame, so it moves out; an argument or a slot below stays where it is.
    SQObjectPtr &result = _stack._vals[_top - 1];
    if (_top - 1 >= argend)
      retval.MoveAssign(result);
    else
      retval = result;
  }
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
