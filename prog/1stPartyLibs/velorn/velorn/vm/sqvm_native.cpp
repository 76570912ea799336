// Calls of native closures: the checks around them, their frame, their
// special results, and the clean-up after a failed fastcall.
#include "sqstate.h"
#include "sqvm_nativecall.h"

namespace
{
// The result can be null: bad_argument passes nullptr as the substitute for a missing name.
const SQChar *native_name(SQNativeClosure *nc, const SQChar *unnamed)
{
  return sq_type(nc->_name) == OT_STRING ? _stringval(nc->_name) : unnamed;
}
} // namespace

// first_bad_argument gives a negative index when every argument fits; otherwise the index counts
// from base.
bool SQVM::CheckNativeParamTypes(SQNativeClosure *nc, SQInteger base, SQInteger nargs)
{
  SQInteger bad = sqnativecall::first_bad_argument(this, nc, base, nargs);
  if (bad < 0)
    return true;
  sqnativecall::bad_argument(this, nc, base, bad);
  return false;
}

void SQVM::FailFastCall(SQNativeClosure *nc, SQInteger first, SQInteger end, SQInteger result)
{
  // Slots above the top must be null, so the range from first up to but not including end is
  // cleared before the error is raised.
  for (SQInteger i = first; i < end; i++)
    _stack[i].Null();
  if (result == SQ_SUSPEND_FLAG || result == SQ_TAILCALL_FLAG)
    RaiseError("fastcall function '%s' must not suspend or tailcall", native_name(nc, "<unknown>"));
  else
    RaiseErrorValue(_last_error);
}

// Raises the error for a call that was turned down. Depth is tested first, so it wins over a wrong
// count. A positive _nparamscheck is an exact count and a negative one a minimum: -2 reads as "at
// least 2".
SQVM::NativeCallEnd sqnativecall::refuse(SQVM *v, SQNativeClosure *nc, SQInteger nargs)
{
  if (v->_native_call_depth >= SQ_MAX_NATIVE_CALL_DEPTH)
    v->RaiseError("Native stack overflow");
  else if (nc->_nparamscheck > 0)
    v->RaiseError("wrong number of parameters passed to native closure '%s' (%d passed, %d required)",
      native_name(nc, "unknown"), int(nargs), int(nc->_nparamscheck));
  else
    v->RaiseError("wrong number of parameters passed to native closure '%s' (%d passed, at least %d required)",
      native_name(nc, "unknown"), int(nargs), int(-nc->_nparamscheck));
  return SQVM::NATIVE_FAILED;
}

SQVM::NativeCallEnd sqnativecall::bad_argument(SQVM *v, SQNativeClosure *nc, SQInteger base, SQInteger i)
{
  SQInteger mask = nc->_typecheck._vals[i];
  v->RaiseParamTypeError(i, mask, sq_type(v->_stack._vals[base + i]), native_name(nc, nullptr));
  return SQVM::NATIVE_FAILED;
}

SQVM::NativeCallEnd sqnativecall::special_end(SQVM *v, SQNativeClosure *nc, SQInteger ret, SQInteger argend,
  SQInt32 target, SQObjectPtr &outres)
{
  // A tail call returns with the native's frame still entered, unlike the other endings here.
  if (ret == SQ_TAILCALL_FLAG)
    return SQVM::NATIVE_TAILCALL;
  if (ret != SQ_SUSPEND_FLAG)
  {
    v->LeaveFrame();
    v->RaiseErrorValue(v->_last_error);
    return SQVM::NATIVE_FAILED;
  }
  SQInteger clean_top;
  // res is a bare SQObject holding a reference that nothing releases automatically, so each path
  // below must either release it or hand it to outres, exactly once.
  SQObject res = take_result(v, ret, argend, clean_top);
  // A target of -1 skips the type check.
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

// Called with a result whose type does not fit. The check is repeated only to raise its message,
// so its return value is ignored, and the reference held by res is dropped last.
SQVM::NativeCallEnd sqnativecall::bad_result(SQVM *v, SQNativeClosure *nc, SQObject res)
{
  v->CheckNativeReturnType(nc, sq_type(res), false);
  v->LeaveFrame();
  __Release(res._type, res._unVal);
  return SQVM::NATIVE_FAILED;
}

SQVM::NativeCallEnd SQVM::CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQInt32 target,
  SQObjectPtr &outres)
{
  return sqnativecall::call<false>(this, nclosure, nargs, newbase, target, outres);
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
  // The name may be null for a type id, hence the fallback in the message.
  const SQChar *tname = GetTypeNameById(type);
  return RaiseError("Function '%s' returned invalid type '%s', expected '%s'", native_name(nclosure, "<unknown>"),
    tname ? tname : "<unknown>", expected);
}
