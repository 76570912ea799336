// Slots set, removed and cleared without delegation or metamethods.
#include "sqapiutil.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"

namespace
{
// The class's member table maps a key to an integer that encodes the kind of member and its index;
// the value of a plain field lives in the instance at that index. A key that names neither kind of
// field gives false, so a raw set adds no member to an instance.
bool instance_rawset(SQInstance *inst, const SQObjectPtr &key, const SQObjectPtr &val)
{
  SQObjectPtr member;
  if (!inst->_class->_members->Get(key, member) || sq_type(member) != OT_INTEGER)
    return false;
  if (_isfield(member))
  {
    inst->_values[_member_idx(member)] = val;
    return true;
  }
  if (_isnativefield(member))
    return inst->SetNativeField(_member_idx(member), val);
  return false;
}

void setpairs(SQTable *t, SQObjectPtr *pairs, SQInteger npairs)
{
  for (SQInteger i = 0; i < npairs; i++)
    t->NewSlot(pairs[2 * i], pairs[2 * i + 1]);
}
} // namespace

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx)
{
  SQObjectPtr &self = sq_stackslot(v, idx);
  SQObjectPtr &key = sq_stackslot(v, -2);
  SQObjectPtr &val = sq_stackslot(v, -1);
  // Key and value stay on the stack when self is immutable or when the key is refused at the end;
  // a locked class or an unsupported type pops them.
  if (sq_isimmutable(self))
  {
    v->RaiseError("trying to modify immutable '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  bool done = false;
  switch (sq_type(self))
  {
  case OT_TABLE:
    _table(self)->NewSlot(key, val);
    done = true;
    break;
  case OT_ARRAY:
    if (sq_type(key) == OT_INTEGER)
      done = _array(self)->Set(_integer(key), val);
    else if (sq_type(key) == OT_FLOAT)
      done = _array(self)->Set(sq_aux_floattointeger(_float(key)), val);
    break;
  case OT_CLASS:
    if (_class(self)->IsLocked())
    {
      v->RaiseError("trying to modify a class that has already been instantiated, inherited or is locked manually");
      v->Pop(2);
      return SQ_ERROR;
    }
    done = _class(self)->NewSlot(v->_sharedstate, key, val, false);
    break;
  case OT_INSTANCE: done = instance_rawset(_instance(self), key, val); break;
  default:
    v->RaiseError("rawset works only on array/table/class and instance");
    v->Pop(2);
    return SQ_ERROR;
  }
  if (!done)
  {
    v->RaiseIdxError(key);
    return SQ_ERROR;
  }
  v->Pop(2);
  return SQ_OK;
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
  if (!sq_aux_paramscheck(v, 2))
    return SQ_ERROR;
  SQObjectPtr *self = sq_aux_gettypedarg(v, idx, OT_TABLE);
  if (!self)
    return SQ_ERROR;
  if (sq_isimmutable(*self))
  {
    v->RaiseError("trying to modify immutable '%s'", GetTypeName(*self));
    return SQ_ERROR;
  }
  SQObjectPtr &key = sq_stackslot(v, -1);
  // Holds the value across Remove so that it outlives its slot. For a missing key it stays null,
  // which is no error: pushval then leaves null.
  SQObjectPtr old;
  if (_table(*self)->Get(key, old))
    _table(*self)->Remove(key);
  // The old value takes over the key's slot, so the stack keeps its height with pushval and is one
  // lower without.
  if (pushval)
    key = old;
  else
    v->Pop();
  return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx, SQBool shrink)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  switch (sq_type(o))
  {
  case OT_TABLE: _table(o)->Clear(shrink ? 1 : 0); return SQ_OK;
  case OT_ARRAY: _array(o)->Resize(0, shrink != 0); return SQ_OK;
  default: v->RaiseError("clear only works on table and array"); return SQ_ERROR;
  }
}

SQRESULT sq_newtablefromstack(HSQUIRRELVM v, SQInteger npairs)
{
  // A negative count goes in as -1, which sq_aux_topvalues refuses. For 3 pairs the block is the
  // top 6 slots, each key below its value.
  SQObjectPtr *pairs = sq_aux_topvalues(v, npairs < 0 ? -1 : npairs * 2);
  if (!pairs)
    return SQ_ERROR;
  SQObjectPtr t(SQTable::Create(v->_sharedstate, npairs));
  setpairs(_table(t), pairs, npairs);
  // The pairs stay on the stack until the table holds them, so none loses its last reference on
  // the way.
  v->Pop(npairs * 2);
  v->Push(t);
  return SQ_OK;
}

SQRESULT sq_rawsetfromstack(HSQUIRRELVM v, SQInteger idx, SQInteger npairs)
{
  SQObjectPtr *pairs = sq_aux_topvalues(v, npairs < 0 ? -1 : npairs * 2);
  // idx is resolved with the pairs still on the stack: with 2 pairs on top, a table right beneath
  // them is -5.
  SQObjectPtr *target = pairs ? sq_aux_containerbelow(v, idx, OT_TABLE, npairs * 2) : nullptr;
  if (!target)
    return SQ_ERROR;
  setpairs(_table(*target), pairs, npairs);
  v->Pop(npairs * 2);
  return SQ_OK;
}
