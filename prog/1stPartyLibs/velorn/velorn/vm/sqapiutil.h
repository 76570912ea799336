// What every family of the script API shares: stack addressing, the
// value-count check, the typed fetch and the invalid-type report.
#pragma once

#include "sqstate.h"
#include "sqvm.h"
#include "velorn.h"

#ifdef NDEBUG
inline void sq_aux_assertindex(HSQUIRRELVM, SQInteger) {}
#else
// Stack indices are unchecked: a host's index is its own to get right.
// Debug builds report an index that leads outside the stack, with the
// index, the frame and the stack's size, so that the mistake shows in a
// host's sanitizer build instead of as a stray read or write.
void sq_aux_assertindex(HSQUIRRELVM v, SQInteger idx);
#endif

// idx >= 1 counts from the frame base, idx < 0 from the top.
inline SQObjectPtr &sq_stackslot(HSQUIRRELVM v, SQInteger idx)
{
  sq_aux_assertindex(v, idx);
  return idx >= 0 ? v->_stack[v->_stackbase + idx - 1] : v->_stack[v->_top + idx];
}

// A float truncated toward zero; NaN gives 0 and floats beyond the 64-bit
// integers the nearest one, where a plain conversion would be undefined.
inline SQInteger sq_aux_floattointeger(SQFloat f)
{
  if (f != f)
    return 0;
  if (f >= 9.2233720e18f)
    return INT64_MAX;
  if (f <= -9.2233720e18f)
    return INT64_MIN;
  return SQInteger(f);
}

// False, with "not enough params in the stack", when the frame holds fewer
// than n values.
inline bool sq_aux_paramscheck(HSQUIRRELVM v, SQInteger n)
{
  if (v->_top - v->_stackbase >= n)
    return true;
  v->RaiseError("not enough params in the stack");
  return false;
}

// The value at idx when it carries exactly `type`; otherwise null with the
// wrong-argument-type error.
SQObjectPtr *sq_aux_gettypedarg(HSQUIRRELVM v, SQInteger idx, SQObjectType type);
// The first of the n topmost values, for the calls that move a run of
// them; null with "negative size" or "not enough params in the stack".
SQObjectPtr *sq_aux_topvalues(HSQUIRRELVM v, SQInteger n);
// The container at idx that a run of the n topmost values goes into: one
// of `type` that may change and lies below them; null with the error.
SQObjectPtr *sq_aux_containerbelow(HSQUIRRELVM v, SQInteger idx, SQObjectType type, SQInteger n);
// "unexpected type %s" as the last error; returns -1.
SQRESULT sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type);

class SQClass;
// True when the class or one of its bases carries the type tag.
bool sq_class_has_typetag(const SQClass *cls, SQUserPointer typetag);

class SQNativeClosure;
// A native closure whose outer values are popped from the stack, the top
// value becoming outer value 0; no parameter-count check.
SQNativeClosure *sq_aux_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars);
