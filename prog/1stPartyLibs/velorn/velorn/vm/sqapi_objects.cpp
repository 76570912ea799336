// Creating tables, arrays, userdata, classes and instances.
#include "sqapiutil.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "squserdata.h"

// A new object is pushed as soon as it is made, and the stack slot is then its holder: popping it
// without storing it elsewhere lets the object go. Functions that can fail return SQ_ERROR and
// push nothing. sq_newclass takes its base off the stack, while sq_createinstance leaves the class
// where it is.
SQRESULT sq_newtable(HSQUIRRELVM v)
{
  v->Push(SQObjectPtr(SQTable::Create(v->_sharedstate, 0)));
  return SQ_OK;
}

SQRESULT sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity)
{
  if (!SQTable::CanHold(initialcapacity))
  {
    v->RaiseError(SQArray::TOO_LARGE_ERROR);
    return SQ_ERROR;
  }
  v->Push(SQObjectPtr(SQTable::Create(v->_sharedstate, initialcapacity)));
  return SQ_OK;
}

SQRESULT sq_newarray(HSQUIRRELVM v, SQInteger size)
{
  // Tested before CanHold so that a negative size gets its own message.
  if (size < 0)
  {
    v->RaiseError("negative size");
    return SQ_ERROR;
  }
  if (!SQArray::CanHold(size))
  {
    v->RaiseError(SQArray::TOO_LARGE_ERROR);
    return SQ_ERROR;
  }
  v->Push(SQObjectPtr(SQArray::Create(v->_sharedstate, size)));
  return SQ_OK;
}

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size)
{
  SQUserData *ud = SQUserData::Create(v->_sharedstate, SQInteger(size));
  v->Push(SQObjectPtr(ud));
  return ud->Data();
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase)
{
  SQClass *base = nullptr;
  if (hasbase)
  {
    // A top value that is no class is refused and left on the stack; once creation is tried, the
    // base is popped on success and failure alike.
    SQObjectPtr &top = sq_stackslot(v, -1);
    if (sq_type(top) != OT_CLASS)
    {
      v->RaiseError("invalid base type");
      return SQ_ERROR;
    }
    base = _class(top);
  }
  // The base stays on the stack, and so alive, until the attempt is over.
  SQClass *cls = SQClass::Create(v, base);
  if (hasbase)
    v->Pop();
  if (!cls)
    return SQ_ERROR;
  v->Push(SQObjectPtr(cls));
  return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr *o = sq_aux_gettypedarg(v, idx, OT_CLASS);
  if (!o)
    return SQ_ERROR;
  SQInstance *inst = _class(*o)->CreateInstance(v);
  if (!inst)
    return SQ_ERROR;
  v->Push(SQObjectPtr(inst));
  return SQ_OK;
}
