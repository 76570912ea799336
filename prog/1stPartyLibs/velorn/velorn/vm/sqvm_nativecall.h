// The common path of a native call, inline: the interpreter's call handler
// runs it in place, without a call of its own, and SQVM::CallNative is the
// same path for every other caller. The rare ends are out of line, in
// sqvm_native.cpp.
#pragma once

#include "sqnativeclosure.h"
#include "sqtypemask.h"
#include "sqvm.h"

namespace sqnativecall
{
// The nesting-limit or parameter-count error of a call that cannot start.
SQVM::NativeCallEnd refuse(SQVM *v, SQNativeClosure *nc, SQInteger nargs);
// The type error of argument i of those from `base`.
SQVM::NativeCallEnd bad_argument(SQVM *v, SQNativeClosure *nc, SQInteger base, SQInteger i);
// A native's negative result: a tail call it prepared, a suspension (whose
// value is delivered like a result, but to `outres`), or its error.
SQVM::NativeCallEnd special_end(SQVM *v, SQNativeClosure *nc, SQInteger ret, SQInteger argend, SQInt32 target,
  SQObjectPtr &outres);
// A result that does not fit the declared type: the error, and the value
// and the frame dropped.
SQVM::NativeCallEnd bad_result(SQVM *v, SQNativeClosure *nc, SQObject &res);

// The index of the first argument from `base` that does not fit its mask,
// or -1. An "any" mask has every bit set, so it needs no test of its own;
// null, type word 0, answers to bit 0.
__attribute__((always_inline)) inline SQInteger first_bad_argument(const SQVM *v, const SQNativeClosure *nc,
  SQInteger base, SQInteger nargs)
{
  SQInteger n = SQInteger(nc->_typecheck.size());
  if (nargs < n)
    n = nargs;
  const SQInteger *masks = nc->_typecheck._vals;
  const SQObjectPtr *args = v->_stack._vals + base;
  for (SQInteger i = nc->_first_checked_type; i < n; i++)
  {
    SQObjectType type = sq_type(args[i]);
    SQInteger bits = type == OT_NULL ? _RT_NULL : SQInteger(type);
    if (!(bits & masks[i])) [[unlikely]]
      return i;
  }
  return -1;
}

// The value a native returned: the top slot, or null for none. It is taken
// without a reference step where it can be: a value the native pushed (or
// an outer's copy) would be left behind with the frame, so it moves out; an
// argument or a slot below stays where it is and is copied.
__attribute__((always_inline)) inline SQObject take_result(SQVM *v, SQInteger ret, SQInteger argend)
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

// What SQVM::CallNative does.
__attribute__((always_inline)) inline SQVM::NativeCallEnd call(SQVM *v, SQNativeClosure *nc, SQInteger nargs,
  SQInteger newbase, SQInt32 target, SQObjectPtr &outres)
{
  SQInteger check = nc->_nparamscheck;
  if (v->_native_call_depth >= SQ_MAX_NATIVE_CALL_DEPTH ||
      (check != 0 && (check > 0 ? nargs != check : nargs < -check))) [[unlikely]]
    return refuse(v, nc, nargs);
  if (!nc->_unchecked_types)
  {
    SQInteger bad = first_bad_argument(v, nc, newbase, nargs);
    if (bad >= 0) [[unlikely]]
      return bad_argument(v, nc, newbase, bad);
  }

  SQInteger argend = newbase + nargs;
  SQUnsignedInteger32 nouters = nc->_noutervalues;
  if (!v->EnterFrame(newbase, argend + nouters, false))
    return SQVM::NATIVE_FAILED;
  SQVM::CallFrame *ci = v->_current_frame;
  // A record leaves its frame with its closure nulled, so the native goes
  // in without a release check: one reference taken.
  ci->_closure._type = OT_NATIVECLOSURE;
  ci->_closure._flags = 0;
  ci->_closure._unVal.raw = 0;
  ci->_closure._unVal.pNativeClosure = nc;
  nc->_uiRef++;
  ci->_target = target;
  ci->_ip = nullptr;
  ci->_literals = nullptr;
  if (nouters) [[unlikely]]
    for (SQUnsignedInteger32 i = 0; i < nouters; i++)
      v->_stack._vals[argend + i] = nc->_outervalues[i];
  if (nc->_env) [[unlikely]]
    v->_stack._vals[newbase] = nc->_env->_obj;

  v->_native_call_depth++;
  SQInteger ret = nc->_function(v);
  v->_native_call_depth--;

  if (ret < 0) [[unlikely]]
    return special_end(v, nc, ret, argend, target, outres);
  SQObject res = take_result(v, ret, argend);
  if (target != -1 && !sq_type_fits_mask(nc->_result_type_mask, sq_type(res))) [[unlikely]]
    return bad_result(v, nc, res);
  v->LeaveFrame();
  store_taken(target != -1 ? v->_stack._vals[v->_stackbase + target] : outres, res);
  return SQVM::NATIVE_RETURNED;
}
} // namespace sqnativecall
