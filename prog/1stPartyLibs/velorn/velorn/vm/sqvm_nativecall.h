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
SQVM::NativeCallEnd bad_result(SQVM *v, SQNativeClosure *nc, SQObject res);

// Whether a value of type word `type` fits an argument mask. An "any" mask
// has every bit set, so it needs no test of its own. Null, type word 0,
// answers to bit 0: a word that meets its mask is never null, so only a
// miss asks about null.
__attribute__((always_inline)) inline bool argument_fits(SQObjectType type, SQInteger mask)
{
  static_assert(OT_NULL == 0);
  SQInteger bits = SQInteger(SQUnsignedInteger32(type));
  if (bits & mask) [[likely]]
    return true;
  return bits == 0 && (mask & _RT_NULL);
}

// The index of the first argument from `base` that does not fit its mask,
// or -1. The first two checked ones are tested without the loop: most
// natives check no more.
__attribute__((always_inline)) inline SQInteger first_bad_argument(const SQVM *v, const SQNativeClosure *nc,
  SQInteger base, SQInteger nargs)
{
  SQInteger n = SQInteger(nc->_typecheck.size());
  if (nargs < n)
    n = nargs;
  SQInteger first = nc->_first_checked_type;
  if (first >= n)
    return -1;
  const SQInteger *masks = nc->_typecheck._vals;
  const SQObjectPtr *args = v->_stack._vals + base;
  if (!argument_fits(sq_type(args[first]), masks[first])) [[unlikely]]
    return first;
  if (first + 1 >= n)
    return -1;
  if (!argument_fits(sq_type(args[first + 1]), masks[first + 1])) [[unlikely]]
    return first + 1;
  for (SQInteger i = first + 2; i < n; i++)
    if (!argument_fits(sq_type(args[i]), masks[i])) [[unlikely]]
      return i;
  return -1;
}

// Whether a result of type `type` fits the declared mask, as
// sq_type_fits_mask decides, with the null test only on a miss.
__attribute__((always_inline)) inline bool result_fits(const SQNativeClosure *nc, SQObjectType type)
{
  SQUnsignedInteger32 mask = nc->_result_type_mask;
  if (SQUnsignedInteger32(type) & mask) [[likely]]
    return true;
  return type == OT_NULL && (mask & _RT_NULL);
}

// The value a native returned: the top slot, or null for none. It is taken
// without a reference step where it can be: a value the native pushed (or
// an outer's copy) would be left behind with the frame, so it moves out; an
// argument or a slot below stays where it is and is copied. `clean_top`
// gets the native's top, less the slot the value moved out of.
__attribute__((always_inline)) inline SQObject take_result(SQVM *v, SQInteger ret, SQInteger argend,
  SQInteger &clean_top)
{
  SQObject res;
  SQInteger top = v->_top;
  clean_top = top;
  if (ret == 0)
  {
    res._type = OT_NULL;
    res._flags = 0;
    res._unVal.raw = 0;
    return res;
  }
  SQObjectPtr &slot = v->_stack._vals[top - 1];
  memcpy(static_cast<void *>(&res), &slot, sizeof(SQObject));
  if (top - 1 >= argend)
  {
    memset(static_cast<void *>(&slot), 0, sizeof(SQObject));
    clean_top = top - 1;
  }
  else
    __AddRef(res._type, res._unVal);
  return res;
}

// Hands a taken value to `dest`; the old value goes last, as an assignment
// releases it.
__attribute__((always_inline)) inline void store_taken(SQObjectPtr &dest, const SQObject &res)
{
  SQObjectType oldtype = dest._type;
  SQObjectValue oldval = dest._unVal;
  memcpy(static_cast<void *>(&dest), &res, sizeof(SQObject));
  __Release(oldtype, oldval);
}

// Opens the frame record of a native call on the nargs values at newbase,
// up to newtop. The record is written in three 8-byte words and the
// closure's header, instead of a store per field: the trap count (0) with
// the base offset, the caller's top with the target, the call count (1)
// with the root and borrow flags. The record holds the native, counted or
// borrowed; records above the current one hold no closure, so nothing is
// released.
__attribute__((always_inline)) inline void open_frame(SQVM *v, SQNativeClosure *nc, SQInteger newbase,
  SQInteger newtop, SQInt32 target, bool borrowed)
{
  using CF = SQVM::CallFrame;
  static_assert(offsetof(CF, _prev_base) == offsetof(CF, _trap_count) + 4 && offsetof(CF, _trap_count) % 8 == 0);
  static_assert(offsetof(CF, _target) == offsetof(CF, _prev_top) + 4 && offsetof(CF, _prev_top) % 8 == 0);
  static_assert(offsetof(CF, _is_root) == offsetof(CF, _call_count) + 4 &&
                offsetof(CF, _closure_borrowed) == offsetof(CF, _call_count) + 5 && sizeof(CF) % 8 == 0 &&
                offsetof(CF, _call_count) + 8 <= sizeof(CF) && offsetof(CF, _call_count) % 8 == 0);
  static_assert(offsetof(CF, _literals) == offsetof(CF, _ip) + 8 && offsetof(SQObject, _unVal) == 8);
  SQInteger base = v->_stackbase;
  CF *ci = &v->_frames[v->_frame_count++];
  uint64_t traps_and_base = uint64_t(uint32_t(SQInt32(newbase - base))) << 32;
  uint64_t top_and_target = uint64_t(uint32_t(SQInt32(v->_top - base))) | uint64_t(uint32_t(target)) << 32;
  uint64_t calls_and_flags = 1 | uint64_t(borrowed) << 40;
  uint64_t closure_header = uint32_t(OT_NATIVECLOSURE);
  char *rec = reinterpret_cast<char *>(ci);
  memcpy(rec + offsetof(CF, _trap_count), &traps_and_base, 8);
  memcpy(rec + offsetof(CF, _prev_top), &top_and_target, 8);
  memcpy(rec + offsetof(CF, _call_count), &calls_and_flags, 8);
  memset(rec + offsetof(CF, _ip), 0, 16);
  memcpy(rec + offsetof(CF, _closure), &closure_header, 8);
  ci->_closure._unVal.pNativeClosure = nc;
  ci->_generator = nullptr;
  if (!borrowed)
    nc->_uiRef++;
  v->_current_frame = ci;
  v->_stackbase = newbase;
  v->_top = newtop;
}

// Leaves a native's frame as LeaveFrame does, for a call from a script
// frame, whose record is below this one, with its closure borrowed.
// `clean_top` is take_result's: the slots from there up that lie above the
// caller's top hold nothing (every frame exit nulls what it leaves above the
// new top), so only those below it and above the caller's top are nulled.
__attribute__((always_inline)) inline void leave_borrowed_frame(SQVM *v, SQVM::CallFrame *ci, SQInteger clean_top)
{
  SQInteger last_base = v->_stackbase;
  // The borrow flag stays: every frame entry writes it.
  memset(static_cast<void *>(&ci->_closure), 0, sizeof(SQObject));
  SQInteger base = last_base - ci->_prev_base;
  SQInteger top = base + ci->_prev_top;
  v->_stackbase = base;
  v->_top = top;
  v->_frame_count--;
  v->_current_frame = ci - 1;
  if (v->_open_outer_top >= last_base) [[unlikely]]
    v->CloseOuters(last_base);
  if (clean_top > top) [[unlikely]]
    v->NullSlotsDown(v->_stack._vals + clean_top - 1, v->_stack._vals + top);
}

// A native call. From a script (`from_script`), the interpreter's call of a
// native held by a register of the running frame with the result going to
// register `target`: the interpreter has made sure that the register is
// below the new frame and that no open outer reaches it, so nothing can
// overwrite it while the native runs and the record borrows the native
// from it. Otherwise what SQVM::CallNative does.
template <bool from_script>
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
  SQInteger newtop = argend + nouters;
  if (!v->HasFrameRoom(newtop, false)) [[unlikely]]
  {
    if (!v->MakeFrameRoom(newtop, false))
      return SQVM::NATIVE_FAILED;
  }
  open_frame(v, nc, newbase, newtop, target, from_script);
  // Outer values and an environment are rare: one test for both.
  if ((uintptr_t(nouters) | reinterpret_cast<uintptr_t>(nc->_env)) != 0) [[unlikely]]
  {
    for (SQUnsignedInteger32 i = 0; i < nouters; i++)
      v->_stack._vals[argend + i] = nc->_outervalues[i];
    if (nc->_env)
      v->_stack._vals[newbase] = nc->_env->_obj;
  }

  v->_native_call_depth++;
  SQInteger ret = nc->_function(v);
  v->_native_call_depth--;

  if (ret < 0) [[unlikely]]
    return special_end(v, nc, ret, argend, target, outres);
  SQInteger clean_top;
  SQObject res = take_result(v, ret, argend, clean_top);
  if ((from_script || target != -1) && !result_fits(nc, sq_type(res))) [[unlikely]]
    return bad_result(v, nc, res);
  if (from_script)
  {
    leave_borrowed_frame(v, v->_current_frame, clean_top);
    store_taken(v->_stack._vals[v->_stackbase + target], res);
  }
  else
  {
    v->LeaveFrame();
    store_taken(target != -1 ? v->_stack._vals[v->_stackbase + target] : outres, res);
  }
  return SQVM::NATIVE_RETURNED;
}
} // namespace sqnativecall
