// Classes and instances: their bases, host pointers, type tags, release
// hooks, inline userdata and native fields.
#include "sqapiutil.h"
#include "sqclass.h"
#include "squserdata.h"

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr *o = sq_aux_gettypedarg(v, idx, OT_INSTANCE);
  if (!o)
    return SQ_ERROR;
  v->Push(SQObjectPtr(_instance(*o)->_class));
  return SQ_OK;
}

// A class without a base is not an error: null is pushed and the call succeeds.
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr *o = sq_aux_gettypedarg(v, idx, OT_CLASS);
  if (!o)
    return SQ_ERROR;
  SQClass *base = _class(*o)->_base;
  v->Push(base ? SQObjectPtr(base) : SQObjectPtr());
  return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) != OT_INSTANCE)
  {
    v->RaiseError("the object is not a class instance");
    return SQ_ERROR;
  }
  *p = _instance(o)->_userpointer;
  // A null typetag skips this check. The pointer is stored before it, so a caller must go by the
  // result and not by whether *p was set.
  if (typetag && !sq_class_has_typetag(_instance(o)->_class, typetag))
  {
    v->RaiseError("invalid type tag");
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) != OT_INSTANCE)
  {
    v->RaiseError("the object is not a class instance");
    return SQ_ERROR;
  }
  _instance(o)->_userpointer = p;
  return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  switch (sq_type(o))
  {
  case OT_USERDATA: _userdata(o)->_typetag = typetag; return SQ_OK;
  case OT_CLASS: _class(o)->_typetag = typetag; return SQ_OK;
  default: v->RaiseError("invalid object type"); return SQ_ERROR;
  }
}

// Reads only the tag set on the object itself, or on an instance's own class, without looking at
// bases. For other types it fails without raising a message, having no VM to raise it on, and
// leaves *typetag unwritten.
SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag)
{
  switch (sq_type(*o))
  {
  case OT_USERDATA: *typetag = _userdata(*o)->_typetag; return SQ_OK;
  case OT_CLASS: *typetag = _class(*o)->_typetag; return SQ_OK;
  case OT_INSTANCE: *typetag = _instance(*o)->_class->_typetag; return SQ_OK;
  default: return SQ_ERROR;
  }
}

// Climbs from the class towards its bases and stops at the first tag that is not null. For an
// untagged class derived from a tagged one it gives the base's tag, where sq_getobjtypetag would
// give null. Values that are neither class nor instance give null.
SQUserPointer sq_obj_getnearesttypetag(const HSQOBJECT *o)
{
  const SQClass *c = sq_type(*o) == OT_INSTANCE ? _instance(*o)->_class : sq_type(*o) == OT_CLASS ? _class(*o) : nullptr;
  for (; c; c = c->_base)
    if (c->_typetag)
      return c->_typetag;
  return nullptr;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag)
{
  return sq_getobjtypetag(&sq_stackslot(v, idx), typetag);
}

// Other types are ignored without an error, and a new hook replaces the former one.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  switch (sq_type(o))
  {
  case OT_USERDATA: _userdata(o)->_hook = hook; break;
  case OT_INSTANCE: _instance(o)->_hook = hook; break;
  case OT_CLASS: _class(o)->_hook = hook; break;
  default: break;
  }
}

// Has to run before sq_registernativefield, which refuses a class whose _udsize is not positive,
// and before the class is locked.
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) != OT_CLASS)
  {
    v->RaiseError("the object is not a class");
    return SQ_ERROR;
  }
  if (_class(o)->IsLocked())
  {
    v->RaiseError("the class is locked");
    return SQ_ERROR;
  }
  _class(o)->_udsize = udsize;
  return SQ_OK;
}

SQRESULT sq_registernativefield(HSQUIRRELVM v, SQInteger idx, const SQChar *name, SQInteger offset,
  SQInteger fieldtype)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  const SQChar *error = nullptr;
  // The order of this chain matters: the type test guards the later uses of _class(o), and
  // NewNativeField, the one step that changes the class, runs only when every check before it has
  // passed. Offsets from 0 to 65535 pass the range test.
  if (sq_type(o) != OT_CLASS)
    error = "the object is not a class";
  else if (fieldtype < 0 || fieldtype >= SQNFT_COUNT)
    error = "invalid native field type";
  else if (offset < 0 || offset > 0xFFFF)
    error = "native field offset out of range";
  else if (_class(o)->IsLocked())
    error = "native field cannot be registered on a locked class";
  else if (_class(o)->_udsize <= 0)
    error = "native field requires inline userdata (call sq_setclassudsize first)";
  // The class also refuses a field that would reach past the end of the
  // userdata block, not only one that starts past it.
  else if (!_class(o)->NewNativeField(v->_sharedstate, SQObjectPtr::FromString(v->_sharedstate, name), offset, fieldtype))
    error = "failed to register native field";
  if (error)
  {
    v->RaiseError("%s", error);
    return SQ_ERROR;
  }
  return SQ_OK;
}
