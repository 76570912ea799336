// Appending to, popping from, resizing and reversing arrays.
#include "sqapiutil.h"
#include "sqarray.h"

// Takes the value from the top of the stack and pops it only on success; after an error it is
// still there for the caller to remove.
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx)
{
  if (!sq_aux_paramscheck(v, 2))
    return SQ_ERROR;
  SQObjectPtr *arr = sq_aux_gettypedarg(v, idx, OT_ARRAY);
  if (!arr)
    return SQ_ERROR;
  _array(*arr)->Append(sq_stackslot(v, -1));
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
  if (!sq_aux_paramscheck(v, 1))
    return SQ_ERROR;
  SQObjectPtr *arr = sq_aux_gettypedarg(v, idx, OT_ARRAY);
  if (!arr)
    return SQ_ERROR;
  SQArray *a = _array(*arr);
  if (a->Size() == 0)
  {
    v->RaiseError("empty array");
    return SQ_ERROR;
  }
  // The pushed value is made from the last element before a->Pop() drops the array's own reference
  // to it.
  if (pushval)
    v->Push(SQObjectPtr(a->Top()));
  a->Pop();
  return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize)
{
  if (!sq_aux_paramscheck(v, 1))
    return SQ_ERROR;
  SQObjectPtr *arr = sq_aux_gettypedarg(v, idx, OT_ARRAY);
  if (!arr)
    return SQ_ERROR;
  if (newsize < 0)
  {
    v->RaiseError("negative size");
    return SQ_ERROR;
  }
  // Both size checks come before Resize, so a refused size leaves the array as it was.
  if (!SQArray::CanHold(newsize))
  {
    v->RaiseError(SQArray::TOO_LARGE_ERROR);
    return SQ_ERROR;
  }
  _array(*arr)->Resize(newsize, true);
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx)
{
  if (!sq_aux_paramscheck(v, 1))
    return SQ_ERROR;
  SQObjectPtr *arr = sq_aux_gettypedarg(v, idx, OT_ARRAY);
  if (!arr)
    return SQ_ERROR;
  sqvector<SQObjectPtr> &vals = _array(*arr)->_values;
  SQInteger n = SQInteger(vals.size());
  // Swaps pairs from the ends inwards. With five elements, 0 swaps with 4 and 1 with 3, while the
  // middle one stays; an empty or one-element array runs no step.
  for (SQInteger i = 0; i < n / 2; i++)
  {
    // A byte swap moves the references along with the values.
    SQObject t = vals[i];
    static_cast<SQObject &>(vals[i]) = vals[n - 1 - i];
    static_cast<SQObject &>(vals[n - 1 - i]) = t;
  }
  return SQ_OK;
}

SQRESULT sq_newarrayfromstack(HSQUIRRELVM v, SQInteger n)
{
  SQObjectPtr *vals = sq_aux_topvalues(v, n);
  if (!vals)
    return SQ_ERROR;
  SQObjectPtr a(SQArray::Create(v->_sharedstate, n));
  // An empty array has no element 0 to take the address of, so dest stays null and the loop does
  // not run.
  SQObjectPtr *dest = n ? &_array(a)->_values[0] : nullptr;
  for (SQInteger i = 0; i < n; i++)
    dest[i] = static_cast<SQObjectPtr &&>(vals[i]);
  v->Pop(n);
  v->Push(a);
  return SQ_OK;
}

SQRESULT sq_arrayappendfromstack(HSQUIRRELVM v, SQInteger idx, SQInteger n)
{
  SQObjectPtr *vals = sq_aux_topvalues(v, n);
  SQObjectPtr *target = vals ? sq_aux_containerbelow(v, idx, OT_ARRAY, n) : nullptr;
  if (!target)
    return SQ_ERROR;
  SQArray *a = _array(*target);
  // Checked before any value is moved, so on failure the array and the n stack values are intact.
  // With 3 elements and n of 2, room for 5 is reserved once instead of growing during the loop.
  if (!SQArray::CanHold(a->Size() + n))
  {
    v->RaiseError(SQArray::TOO_LARGE_ERROR);
    return SQ_ERROR;
  }
  a->Reserve(a->Size() + n);
  for (SQInteger i = 0; i < n; i++)
    a->_values.emplace_back(static_cast<SQObjectPtr &&>(vals[i]));
  v->Pop(n);
  return SQ_OK;
}
