// Values converted and compared through the VM: truth, string conversion,
// type names, three-way comparison, raw equality, member reads and writes
// of handles, and the stable hash of texts.
#include "sqapiutil.h"
#include "sqstring.h"
#include "sqvalueops.h"

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b) { *b = IsFalse(sq_stackslot(v, idx)) ? SQFalse : SQTrue; }

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr self = sq_stackslot(v, idx), res;
  if (!v->ToString(self, res))
    return SQ_ERROR;
  v->Push(res);
  return SQ_OK;
}

SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr self = sq_stackslot(v, idx), res;
  if (!v->TypeOf(self, res))
    return SQ_ERROR;
  v->Push(res);
  return SQ_OK;
}

SQBool sq_cmp(HSQUIRRELVM v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res)
{
  SQInteger r = 0;
  if (!v->ObjCmp(SQObjectPtr(*a), SQObjectPtr(*b), r))
    return SQFalse;
  *res = r;
  return SQTrue;
}

SQBool sq_obj_is_equal(HSQUIRRELVM, const HSQOBJECT *a, const HSQOBJECT *b) { return IsEqual(*a, *b) ? SQTrue : SQFalse; }

SQBool sq_obj_is_true(const HSQOBJECT *o) { return IsFalse(*o) ? SQFalse : SQTrue; }

SQRESULT sq_obj_get(HSQUIRRELVM v, const HSQOBJECT *self, const HSQOBJECT *key, HSQOBJECT *out, SQBool raw)
{
  SQObjectPtr value;
  SQUnsignedInteger flags = SQ_LOOKUP_NO_ERROR | (raw == 1 ? SQUnsignedInteger(SQ_LOOKUP_RAW) : 0);
  if (!v->Get(SQObjectPtr(*self), SQObjectPtr(*key), value, flags))
    return SQ_ERROR;
  // The stack slot keeps what the handle refers to alive.
  v->Push(value);
  *out = value;
  return SQ_OK;
}

SQRESULT sq_obj_newslot(HSQUIRRELVM v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val,
  SQBool bstatic)
{
  return v->NewSlot(SQObjectPtr(*self), SQObjectPtr(*key), SQObjectPtr(*val), bstatic != 0) ? SQ_OK : SQ_ERROR;
}

SQHash sq_stablehash(const SQChar *s, SQInteger len) { return HashString(s, len); }
