// Reading, writing, creating and deleting keyed members of values, with the
// instance metamethods _get, _set, _newslot and _delslot and the default
// delegates (the built-in type classes).
//
// A value read out of an immutable container is marked immutable, so that
// freezing reaches everything read through the frozen value.
#include "sqarray.h"
#include "sqclass.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqvalueops.h"
#include "sqvm.h"

#include <stdint.h>
#include <utility>

// A numeric key as an index: floats truncate toward zero. A float beyond
// the integers (or NaN) gives the minimum, which is out of range of every
// container even after counting a string index from its end.
static SQInteger key_index(const SQObject &key)
{
  if (sq_type(key) == OT_INTEGER)
    return _integer(key);
  SQFloat f = _float(key);
  if (!(f > -9.2233720e18f && f < 9.2233720e18f))
    return INT64_MIN;
  return SQInteger(f);
}

SQInteger SQVM::GetImpl(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &dest, SQUnsignedInteger flags)
{
  // dest may be the slot of o or key: read what is needed of them first.
  SQObjectType type = sq_type(o);
  bool immutable = sq_isimmutable(o);
  bool found = false;
  if (flags & SQ_LOOKUP_DELEGATE_ONLY)
  {
    found = GetFromDefaultDelegate(o, key, dest);
    goto done;
  }
  switch (type)
  {
    case OT_STRING:
      if (ISNUMERIC(sq_type(key)))
      {
        SQInteger len = _string(o)->_len, idx = key_index(key);
        if (idx < 0)
          idx += len;
        if (idx < 0 || idx >= len)
          goto done;
        dest = SQInteger((unsigned char)_stringval(o)[idx]);
        found = true;
        goto done;
      }
      break;
    case OT_TABLE: found = _table(o)->Get(key, dest); break;
    case OT_ARRAY:
      if (ISNUMERIC(sq_type(key)))
      {
        SQInteger idx = key_index(key);
        if (idx < 0 || idx >= _array(o)->Size())
          goto done;
        dest = sq_realval(_array(o)->_values[idx]);
        found = true;
        goto done;
      }
      break;
    case OT_CLASS: found = _class(o)->Get(key, dest); break;
    case OT_INSTANCE: found = _instance(o)->Get(key, dest); break;
    default: break;
  }
  if (!found && !(flags & SQ_LOOKUP_RAW) && type == OT_INSTANCE)
  {
    SQInteger r = CallGetMetamethod(o, key, dest);
    if (r == SQ_LOOKUP_FAILED)
      return SQ_LOOKUP_FAILED;
    found = r == SQ_LOOKUP_FOUND;
  }
  if (!found && !(flags & (SQ_LOOKUP_RAW | SQ_LOOKUP_NO_DELEGATE)))
    found = GetFromDefaultDelegate(o, key, dest);
done:
  if (!found)
  {
    if (!(flags & SQ_LOOKUP_NO_ERROR))
      RaiseIdxError(key);
    return SQ_LOOKUP_MISSING;
  }
  if (immutable)
    dest._flags |= SQOBJ_FLAG_IMMUTABLE;
  return SQ_LOOKUP_FOUND;
}

bool SQVM::Get(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &dest, SQUnsignedInteger flags)
{
  return GetImpl(o, key, dest, flags) == SQ_LOOKUP_FOUND;
}

// Calls the _get or _set metamethod with the values pushed; a metamethod
// that throws null declines (the member does not exist).
static SQInteger call_fallback(SQVM *v, SQObjectPtr &closure, SQInteger nargs, SQObjectPtr &dest, const SQChar *name)
{
  v->_metamethod_call_depth++;
  DepthCounterGuard guard(v->_metamethod_call_depth);
  bool ok = v->Call(closure, nargs, v->_top - nargs, dest, SQFalse);
  v->Pop(nargs);
  if (ok)
    return SQ_LOOKUP_FOUND;
  if (sq_type(v->_last_error) == OT_NULL)
    return SQ_LOOKUP_MISSING;
  // Only the outermost call wraps the error, so nested fallbacks name one metamethod.
  if (v->_metamethod_call_depth < 2)
    v->RaiseMetamethodError(name);
  return SQ_LOOKUP_FAILED;
}

SQInteger SQVM::CallGetMetamethod(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &dest)
{
  SQObjectPtr closure;
  if (sq_type(o) != OT_INSTANCE || !_instance(o)->GetMetaMethod(MT_GET, closure))
    return SQ_LOOKUP_MISSING;
  Push(o);
  Push(key);
  return call_fallback(this, closure, 2, dest, "_get");
}

SQInteger SQVM::CallSetMetamethod(const SQObjectPtr &o, const SQObjectPtr &key, const SQObjectPtr &value)
{
  SQObjectPtr closure;
  if (sq_type(o) != OT_INSTANCE || !_instance(o)->GetMetaMethod(MT_SET, closure))
    return SQ_LOOKUP_MISSING;
  Push(o);
  Push(key);
  Push(value);
  SQObjectPtr ignored;
  return call_fallback(this, closure, 3, ignored, "_set");
}

SQClass *SQVM::GetDefaultDelegate(SQObjectType type)
{
  SQInteger idx;
  switch (type)
  {
    case OT_NULL: idx = SQ_BTC_NULL; break;
    case OT_INTEGER: idx = SQ_BTC_INTEGER; break;
    case OT_FLOAT: idx = SQ_BTC_FLOAT; break;
    case OT_BOOL: idx = SQ_BTC_BOOL; break;
    case OT_STRING: idx = SQ_BTC_STRING; break;
    case OT_ARRAY: idx = SQ_BTC_ARRAY; break;
    case OT_TABLE: idx = SQ_BTC_TABLE; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: idx = SQ_BTC_FUNCTION; break;
    case OT_GENERATOR: idx = SQ_BTC_GENERATOR; break;
    case OT_THREAD: idx = SQ_BTC_THREAD; break;
    case OT_CLASS: idx = SQ_BTC_CLASS; break;
    case OT_INSTANCE: idx = SQ_BTC_INSTANCE; break;
    case OT_WEAKREF: idx = SQ_BTC_WEAKREF; break;
    case OT_USERDATA: idx = SQ_BTC_USERDATA; break;
    default: return nullptr;
  }
  const SQObjectPtr &cls = _sharedstate->_type_classes[idx];
  return sq_type(cls) == OT_CLASS ? _class(cls) : nullptr;
}

bool SQVM::GetFromDefaultDelegate(const SQObjectPtr &v, const SQObjectPtr &key, SQObjectPtr &dest)
{
  SQClass *cls = GetDefaultDelegate(sq_type(v));
  return cls && cls->Get(key, dest);
}

bool SQVM::Set(const SQObjectPtr &o, const SQObjectPtr &key, const SQObjectPtr &value)
{
  if (sq_isimmutable(o))
    return RaiseError("trying to modify immutable '%s'", GetTypeName(o));
  switch (sq_type(o))
  {
    case OT_TABLE:
      if (_table(o)->Set(key, value))
        return true;
      return RaiseIdxError(key);
    case OT_ARRAY:
      if (!ISNUMERIC(sq_type(key)))
        return RaiseError("indexing %s with %s", GetTypeName(o), GetTypeName(key));
      if (_array(o)->Set(key_index(key), value))
        return true;
      return RaiseIdxError(key);
    case OT_INSTANCE:
    {
      SQInstance *inst = _instance(o);
      SQObjectPtr member;
      if (inst->_class->_members->Get(key, member) && !_ismethod(member))
      {
        if (inst->SetMemberValue(member, value))
          return true;
        return RaiseError("type mismatch in native field assignment");
      }
      SQInteger r = CallSetMetamethod(o, key, value);
      if (r == SQ_LOOKUP_FOUND)
        return true;
      if (r == SQ_LOOKUP_FAILED)
        return false;
      return RaiseIdxError(key);
    }
    default: return RaiseError("trying to set '%s'", GetTypeName(o));
  }
}

bool SQVM::NewSlot(const SQObjectPtr &o, const SQObjectPtr &key, const SQObjectPtr &value, bool bstatic)
{
  if (sq_isimmutable(o))
    return RaiseError("trying to modify immutable '%s'", GetTypeName(o));
  switch (sq_type(o))
  {
    case OT_TABLE: _table(o)->NewSlot(key, value); return true;
    case OT_CLASS:
      if (_class(o)->NewSlot(_sharedstate, key, value, bstatic))
        return true;
      if (_class(o)->IsLocked())
        return RaiseError("trying to modify a class that has already been instantiated, inherited or is locked manually");
      else
      {
        SQObjectPtr text = ErrorValueText(key);
        return RaiseError("the property %s already exists", _stringval(text));
      }
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (!_instance(o)->GetMetaMethod(MT_NEWSLOT, closure))
        return RaiseError("class instances do not support the new slot operator");
      SQObjectPtr ignored;
      Push(o);
      Push(key);
      Push(value);
      return CallMetaMethod(closure, 3, ignored);
    }
    default: return RaiseError("indexing %s with %s", GetTypeName(o), GetTypeName(key));
  }
}

bool SQVM::DeleteSlot(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &removed)
{
  if (sq_isimmutable(o))
    return RaiseError("trying to modify immutable '%s'", GetTypeName(o));
  switch (sq_type(o))
  {
    case OT_TABLE:
    {
      SQObjectPtr old;
      if (!_table(o)->Take(key, old))
        return RaiseIdxError(key);
      removed = std::move(old); // last: removed may be the slot of o or key
      return true;
    }
    case OT_INSTANCE:
    {
      SQObjectPtr closure;
      if (!_instance(o)->GetMetaMethod(MT_DELSLOT, closure))
        return RaiseError("cannot delete a slot from %s", GetTypeName(o));
      Push(o);
      Push(key);
      return CallMetaMethod(closure, 2, removed);
    }
    default: return RaiseError("attempt to delete a slot from a %s", GetTypeName(o));
  }
}

bool SQVM::CompoundMemberOp(SQInteger op, SQObjectPtr &target, const SQObjectPtr &o, const SQObjectPtr &key,
  const SQObjectPtr &operand, bool postfix)
{
  if (sq_isimmutable(o))
    return RaiseError("trying to modify immutable '%s'", GetTypeName(o));
  // The operation may run metamethods that rebuild the container, so the
  // result is stored by looking the slot up again, never through a pointer
  // taken before it.
  SQObjectPtr cur, res;
  switch (sq_type(o))
  {
    case OT_INSTANCE:
    {
      SQInstance *inst = _instance(o);
      SQObjectPtr member;
      if (!inst->_class->_members->Get(key, member) || _ismethod(member))
        break;
      inst->GetMemberValue(member, cur);
      if (!ARITH_OP(op, res, cur, operand))
        return false;
      if (!inst->SetMemberValue(member, res))
        return RaiseError("type mismatch in native field assignment");
      target = postfix ? cur : res;
      return true;
    }
    case OT_TABLE:
    {
      SQTable::_HashNode *n = _table(o)->_Get(key);
      if (!n)
        break;
      cur = sq_realval(n->val);
      // Numbers are combined without running script, so the node still
      // holds the key; anything else may have changed the table meanwhile.
      bool in_place = ISNUMERIC(sq_type(cur)) && ISNUMERIC(sq_type(operand));
      if (!ARITH_OP(op, res, cur, operand))
        return false;
      if (in_place)
        n->val = res;
      else if (!_table(o)->Set(key, res))
        return RaiseIdxError(key);
      target = postfix ? cur : res;
      return true;
    }
    case OT_ARRAY:
      if (!ISNUMERIC(sq_type(key)) || !_array(o)->Get(key_index(key), cur))
        break;
      cur = SQObjectPtr(sq_realval(cur));
      if (!ARITH_OP(op, res, cur, operand))
        return false;
      if (!_array(o)->Set(key_index(key), res))
        return RaiseIdxError(key);
      target = postfix ? cur : res;
      return true;
    default: break;
  }
  if (GetImpl(o, key, cur, 0) != SQ_LOOKUP_FOUND)
    return false;
  if (!ARITH_OP(op, res, cur, operand) || !Set(o, key, res))
    return false;
  target = postfix ? cur : res;
  return true;
}
