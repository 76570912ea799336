// Slots through the VM's own operations: new slots and members, set and
// get with delegation and metamethods, cloning and iteration.
#include "sqapiutil.h"
#include "sqvalueops.h"

// Operands come from the top of the stack, key below value, and idx is resolved before anything is
// popped or pushed. The container is copied into a local first, because the VM operation may run
// script code that moves the stack, and results are stored through a fresh slot lookup. On failure
// sq_newslot and sq_set leave key and value in place, while sq_newmember and the getters pop their
// operands.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
  if (!sq_aux_paramscheck(v, 3))
    return SQ_ERROR;
  SQObjectPtr self = sq_stackslot(v, idx);
  if (sq_type(self) != OT_TABLE && sq_type(self) != OT_CLASS)
  {
    v->RaiseError("cannot add slot to '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  if (!v->NewSlot(self, sq_stackslot(v, -2), sq_stackslot(v, -1), bstatic != 0))
    return SQ_ERROR;
  v->Pop(2);
  return SQ_OK;
}

SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
  SQObjectPtr self = sq_stackslot(v, idx);
  bool ok = false;
  if (sq_type(self) != OT_CLASS)
    v->RaiseError("new member only works with classes");
  else
    ok = v->NewSlot(self, sq_stackslot(v, -2), sq_stackslot(v, -1), bstatic != 0);
  v->Pop(2);
  return ok ? SQ_OK : SQ_ERROR;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr self = sq_stackslot(v, idx);
  if (!v->Set(self, sq_stackslot(v, -2), sq_stackslot(v, -1)))
    return SQ_ERROR;
  v->Pop(2);
  return SQ_OK;
}

namespace
{
SQRESULT get_with(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger flags)
{
  SQObjectPtr self = sq_stackslot(v, idx);
  SQObjectPtr key = sq_stackslot(v, -1), value;
  // SQ_LOOKUP_NO_ERROR is added for both getters, so a missing key is reported by the return code.
  if (!v->Get(self, key, value, flags | SQ_LOOKUP_NO_ERROR))
  {
    v->Pop();
    return SQ_ERROR;
  }
  sq_stackslot(v, -1) = value;
  return SQ_OK;
}
} // namespace

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) { return get_with(v, idx, 0); }
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) { return get_with(v, idx, SQ_LOOKUP_RAW); }

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr self = sq_stackslot(v, idx), clone;
  // The result slot is pushed before the clone but after idx is resolved, so a negative idx counts
  // without it.
  v->Push(SQObjectPtr());
  if (!v->Clone(self, clone))
  {
    v->Pop();
    return SQ_ERROR;
  }
  sq_stackslot(v, -1) = clone;
  return SQ_OK;
}

SQInteger sq_iterate(HSQUIRRELVM v, SQInteger idx)
{
  enum
  {
    ELEMENT = 1,
    DONE = 2,
  };
  SQObjectPtr self = sq_stackslot(v, idx);
  if (sq_type(self) == OT_GENERATOR)
  {
    v->RaiseError("cannot iterate a generator");
    return -1;
  }
  SQObjectPtr key, value, iterator = sq_stackslot(v, -1);
  // FOREACH_OP answers with a jump: ELEMENT when it produced a pair, or the exit value passed in,
  // here DONE, at the end.
  SQInt32 jump = DONE;
  if (!v->FOREACH_OP(self, key, value, iterator, DONE, jump))
    return -1;
  if (jump != ELEMENT)
    return 0;
  // The iterator is updated beneath the pushed pair, so the caller must pop 2 values before the
  // next call.
  sq_stackslot(v, -1) = iterator;
  v->Push(key);
  v->Push(value);
  return 1;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) { return sq_iterate(v, idx) > 0 ? SQ_OK : SQ_ERROR; }
