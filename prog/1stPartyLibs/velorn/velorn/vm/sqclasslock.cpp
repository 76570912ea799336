// The class operations that may run a _lock metamethod on a VM: creating a
// class from a base, creating an instance, and locking itself.
#include "sqclass.h"
#include "sqstate.h"
#include "sqvm.h"

#include <new>

SQClass *SQClass::Create(SQVM *v, SQClass *base)
{
  if (base && base->IsBuiltinType())
  {
    v->RaiseError("Cannot inherit from built-in type '%s'", GetTypeNameById(base->_builtin_type));
    return nullptr;
  }
  if (base && !base->IsLocked() && !base->Lock(v))
    return nullptr;
  SQSharedState *ss = _ss(v);
  return new (SQ_MALLOC(ss->_alloc_ctx, sizeof(SQClass))) SQClass(ss, base);
}

bool SQClass::Lock(SQVM *v)
{
  if (IsLocked())
    return true;
  if (_base && !_base->Lock(v))
    return false;
  if (sq_type(_metamethods[MT_LOCK]) != OT_NULL)
  {
    SQObjectPtr closure = _metamethods[MT_LOCK]; // the call may replace the slot
    v->Push(SQObjectPtr(this));
    SQObjectPtr res;
    bool ok = v->Call(closure, 1, v->_top - 1, res, SQTrue);
    v->Pop();
    if (!ok)
      return false;
    if (IsLocked())
      return true; // _lock locked the class itself
  }
  AssignLockedTypeId();
  return true;
}

SQInstance *SQClass::CreateInstance(SQVM *v)
{
  if (!IsLocked() && !Lock(v))
    return nullptr;
  return NewInstance();
}
