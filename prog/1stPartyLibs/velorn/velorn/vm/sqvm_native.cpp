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
  for (SQInteger i = nc->_first_checked_type; i < n; i++)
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

namespace
{
// The value a native returned: the top slot, or null for none. It is taken
// without a reference step where it can be: a value the native pushed (or
// an outer's copy) would be left behind with the frame, so it moves out; an
// argument or a slot below stays where it is and is copied.
__attribute__((always_inline)) inline SQObject take_native_result(SQVM *v, SQInteger ret, SQInteger argend)
{
  SQObject res;
  if (ret == 0)
  {
    res._type = OT_NULL;
    res._flags = 0;
    res._unVal.raw = 0;
    return res;
  }
  SQObjectPtr &top = v->_stack._vals[v->_top - 1];
  res._type = top._type;
  res._flags = top._flags;
  res._unVal = top._unVal;
  if (v->_top - 1 >= argend)
  {
    top._type = OT_NULL;
    top._flags = 0;
    top._unVal.raw = 0;
  }
  else
    __AddRef(res._type, res._unVal);
  return res;
}

// Hands a taken value to `dest`; the old value goes last, as an assignment
// releases it.
__attribute__((always_inline)) inline void store_taken(SQObjectPtr &dest, SQObject &res)
{
  SQObjectType oldtype = dest._type;
  SQObjectValue oldval = dest._unVal;
  dest._type = res._type;
  dest._flags = res._flags;
  dest._unVal = res._unVal;
  __Release(oldtype, oldval);
}

// A native's negative result: a tail call it prepared, a suspension (whose
// value is delivered like a result, but to `outres`), or its error.
__attribute__((noinline)) SQVM::NativeCallEnd end_special_native_call(SQVM *v, SQNativeClosure *nc, SQInteger ret,
  SQInteger argend, SQInt32 target, SQObjectPtr &outres)
{
  if (ret == SQ_TAILCALL_FLAG)
    return SQVM::NATIVE_TAILCALL;
  if (ret != SQ_SUSPEND_FLAG)
  {
    v->LeaveFrame();
    v->RaiseErrorValue(v->_last_error);
    return SQVM::NATIVE_FAILED;
  }
  SQObject res = take_native_result(v, ret, argend);
  bool ok = v->CheckNativeReturnType(nc, sq_type(res), target == -1);
  v->LeaveFrame();
  if (!ok)
  {
    __Release(res._type, res._unVal);
    return SQVM::NATIVE_FAILED;
  }
  store_taken(outres, res);
  return SQVM::NATIVE_SUSPENDED;
}

// A result that does not fit the declared type: the error, and the value
// and the frame dropped.
__attribute__((noinline)) SQVM::NativeCallEnd fail_native_result(SQVM *v, SQNativeClosure *nc, SQObject &res)
{
  v->CheckNativeReturnType(nc, sq_type(res), false);
  v->LeaveFrame();
  __Release(res._type, res._unVal);
  return SQVM::NATIVE_FAILED;
}
} // namespace

SQVM::NativeCallEnd SQVM::CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQInt32 target,
  SQObjectPtr &outres)
{
  if (_native_call_depth >= SQ_MAX_NATIVE_CALL_DEPTH) [[unlikely]]
  {
    RaiseError("Native stack overflow");
    return NATIVE_FAILED;
  }
  SQInteger check = nclosure->_nparamscheck;
  if (check != 0 && (check > 0 ? nargs != check : nargs < -check)) [[unlikely]]
  {
    raise_param_count_error(this, nclosure, nargs);
    return NATIVE_FAILED;
  }
  if (!nclosure->_unchecked_types && !CheckNativeParamTypes(nclosure, newbase, nargs))
    return NATIVE_FAILED;

  SQInteger argend = newbase + nargs;
  SQUnsignedInteger32 nouters = nclosure->_noutervalues;
  if (!EnterFrame(newbase, argend + nouters, false))
    return NATIVE_FAILED;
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

  if (ret < 0) [[unlikely]]
    return end_special_native_call(this, nclosure, ret, argend, target, outres);
  SQObject res = take_native_result(this, ret, argend);
  if (target != -1 && !sq_type_fits_mask(nclosure->_result_type_mask, sq_type(res))) [[unlikely]]
    return fail_native_result(this, nclosure, res);
  LeaveFrame();
  store_taken(target != -1 ? _stack._vals[_stackbase + target] : outres, res);
  return NATIVE_RETURNED;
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
