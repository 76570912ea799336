// Weak references and frozen references.
#include "sqapiutil.h"

// Pushes weak references, their targets and immutable references onto the stack; a value without a
// reference count is pushed as itself, since it has nothing to refer to weakly.
void sq_weakref(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (!ISREFCOUNTED(sq_type(o)))
  {
    v->Push(SQObjectPtr(o));
    return;
  }
  v->Push(SQObjectPtr(_refcounted(o)->GetWeakRef(v->_sharedstate->_alloc_ctx, sq_type(o), o._flags)));
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) != OT_WEAKREF)
  {
    v->RaiseError("the object must be a weakref");
    return SQ_ERROR;
  }
  v->Push(SQObjectPtr(_weakref(o)->_obj));
  return SQ_OK;
}

SQRESULT sq_freeze(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  switch (sq_type(o))
  {
  case OT_TABLE:
  case OT_ARRAY:
  case OT_USERDATA:
  case OT_CLASS:
  case OT_INSTANCE:
  {
    // The flag goes on this new reference only: the value at idx still allows changes to the same
    // object.
    SQObjectPtr frozen(o);
    frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
    v->Push(frozen);
    return SQ_OK;
  }
  default: v->RaiseError("Cannot freeze %s", GetTypeName(o)); return SQ_ERROR;
  }
}
