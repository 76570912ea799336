// The table delegate and the methods that other type classes share with it.
#include "sqbaselib_callback.h"

#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqnativeclosure.h"
#include "sqtable.h"
#include "sqvalueops.h"

// Implements the script methods of tables, along with conversions and generic methods that other
// types register as well. Methods that change the receiver check that it is mutable first and then
// hand it back or return what they removed. Walks are driven by a position: Next fills key and
// value and returns the following position, which is fed back until it turns negative. Methods
// that take a function run it through SqblCallback, which must reserve before the first call and
// be left through push or finish before the method's own arguments are read again.
SQInteger sqbl_tointeger(const SQObjectPtr &o)
{
  switch (sq_type(o))
  {
    case OT_INTEGER: return _integer(o);
    case OT_FLOAT: return sq_aux_floattointeger(_float(o));
    case OT_BOOL: return _integer(o) ? 1 : 0;
    // Other types become 0 without an error, so a caller that must tell them apart has to check
    // the type itself, as sqbl_swap does for array indexes.
    default: return 0;
  }
}

SQInteger sqbl_toindex(const SQObjectPtr &o)
{
  // Only NaN differs from itself. It becomes the smallest integer, which stays negative even after
  // an array length is added, so the range check in sqbl_swap rejects it.
  if (sq_type(o) == OT_FLOAT && _float(o) != _float(o))
    return INT64_MIN;
  return sqbl_tointeger(o);
}

SQRESULT sqbl_immutable_error(HSQUIRRELVM v) { return sq_throwerror(v, "Cannot modify immutable object"); }

// On false the caller has to return sqbl_immutable_error before it changes anything.
bool sqbl_check_mutable(HSQUIRRELVM v) { return !sq_isimmutable(sqbl_arg(v, 1)); }

// Tells how many arguments a callback can be given, at most `cap`. A closure that declares two
// parameters gets 2 under a cap of 4, so callbacks may leave out trailing arguments they don't
// need.
SQInteger sqbl_allowed_args(const SQObjectPtr &callback, SQInteger cap)
{
  if (sq_type(callback) == OT_CLOSURE)
  {
    SQFunctionProto *f = _closure(callback)->_function;
    SQInteger n = f->_nparameters + (f->_varparams ? 1 : 0);
    return n < cap ? n : cap;
  }
  if (sq_type(callback) == OT_NATIVECLOSURE)
  {
    // Only a positive count is an exact number of arguments. Zero and negative values set no upper
    // limit, so such a function gets the full cap.
    SQInteger n = _nativeclosure(callback)->_nparamscheck;
    return n > 0 && n < cap ? n : cap;
  }
  return cap;
}

SQInteger sqbl_weakref(HSQUIRRELVM v)
{
  sq_weakref(v, 1);
  return 1;
}

SQInteger sqbl_tostring(HSQUIRRELVM v)
{
  SQObjectPtr res;
  if (!v->ToString(sqbl_arg(v, 1), res))
    return SQ_ERROR;
  return sqbl_push(v, res);
}

SQInteger sqbl_clone(HSQUIRRELVM v)
{
  SQObjectPtr res;
  if (!v->Clone(sqbl_arg(v, 1), res))
    return SQ_ERROR;
  return sqbl_push(v, res);
}

SQInteger sqbl_is_frozen(HSQUIRRELVM v) { return sqbl_push(v, SQObjectPtr(sq_isimmutable(sqbl_arg(v, 1)))); }

SQInteger sqbl_len(HSQUIRRELVM v) { return sqbl_push(v, SQObjectPtr(sq_getsize(v, 1))); }

SQInteger sqbl_clear(HSQUIRRELVM v)
{
  if (!sqbl_check_mutable(v))
    return sqbl_immutable_error(v);
  if ((sq_clear(v, 1, SQFalse)) < 0)
    return SQ_ERROR;
  // The receiver is returned so that calls can be chained.
  return sqbl_push(v, sqbl_arg(v, 1));
}

static bool raw_lookup(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &val);

SQInteger sqbl_rawget(HSQUIRRELVM v)
{
  SQObjectPtr res;
  // A missing key is an error here. A stored null is still found, because the lookup reports
  // success separately from the value.
  if (!raw_lookup(sqbl_arg(v, 1), sqbl_arg(v, 2), res))
    return sq_throwerror(v, "the index doesn't exist");
  return sqbl_push(v, res);
}

SQInteger sqbl_rawset(HSQUIRRELVM v)
{
  if (!sqbl_check_mutable(v))
    return sqbl_immutable_error(v);
  // sq_rawset takes the key and the value from the top of the stack, so both are copied there with
  // the key first.
  sq_push(v, 2);
  sq_push(v, 3);
  if ((sq_rawset(v, 1)) < 0)
    return SQ_ERROR;
  return sqbl_push(v, sqbl_arg(v, 1));
}

// A raw lookup of the key: table slots, or the members of a class or instance.
static bool raw_lookup(const SQObjectPtr &o, const SQObjectPtr &key, SQObjectPtr &val)
{
  switch (sq_type(o))
  {
    case OT_TABLE: return _table(o)->Get(key, val);
    case OT_CLASS: return _class(o)->Get(key, val);
    case OT_INSTANCE: return _instance(o)->Get(key, val);
    // Other types report the key as missing, which sqbl_rawget turns into an error and sqbl_rawin
    // into false.
    default: return false;
  }
}

namespace
{
bool raw_contains(const SQObjectPtr &o, const SQObjectPtr &key)
{
  SQObjectPtr val;
  return raw_lookup(o, key, val);
}

// One step of a walk over the slots of a table or the members of a class
// or instance; -1 at the end.
SQInteger next_slot(const SQObjectPtr &o, const SQObjectPtr &pos, SQObjectPtr &key, SQObjectPtr &val)
{
  switch (sq_type(o))
  {
    case OT_TABLE: return _table(o)->Next(false, pos, key, val);
    case OT_CLASS: return _class(o)->Next(pos, key, val);
    case OT_INSTANCE:
    {
      // The class supplies the member names and the order of the walk, but the value it gives is
      // the class's own. The second lookup replaces it with the value held by this instance.
      SQInteger next = _instance(o)->_class->Next(pos, key, val);
      if (next >= 0)
        _instance(o)->Get(key, val);
      return next;
    }
    default: return -1;
  }
}

// Slots are created through the VM, so the target may be a table or a class. The first failure
// ends the walk, and slots copied before it stay in the target.
bool copy_slots(HSQUIRRELVM v, const SQObjectPtr &dest, const SQObjectPtr &src)
{
  SQObjectPtr pos, key, val;
  // A null position starts the walk. `next` becomes the position only after the body has run,
  // because key and val belong to the current step.
  for (SQInteger next; (next = next_slot(src, pos, key, val)) >= 0; pos = SQObjectPtr(next))
    if (!v->NewSlot(dest, key, val, false))
      return false;
  return true;
}

bool is_slot_source(const SQObjectPtr &o)
{
  return sq_type(o) == OT_TABLE || sq_type(o) == OT_CLASS || sq_type(o) == OT_INSTANCE;
}

SQInteger merge_argument_error(HSQUIRRELVM v, SQInteger i)
{
  // The comma operator raises the error and then yields SQ_ERROR. Slot 1 is the receiver, so slot
  // `i` is reported as argument i - 1.
  return v->RaiseParamTypeError(i - 1, _RT_TABLE | _RT_CLASS | _RT_INSTANCE, sq_type(sqbl_arg(v, i)), nullptr),
         SQ_ERROR;
}
} // namespace

SQInteger sqbl_rawin(HSQUIRRELVM v) { return sqbl_push(v, SQObjectPtr(raw_contains(sqbl_arg(v, 1), sqbl_arg(v, 2)))); }

SQInteger sqbl_hasindex(HSQUIRRELVM v)
{
  if (!is_slot_source(sqbl_arg(v, 1)))
    return sq_throwerror(v, "hasindex not supported for this type");
  return sqbl_rawin(v);
}

SQInteger sqbl_update(HSQUIRRELVM v)
{
  if (!sqbl_check_mutable(v))
    return sqbl_immutable_error(v);
  SQObjectPtr self = sqbl_arg(v, 1);
  // Arguments are applied from left to right, and each is checked only when its turn comes. A
  // wrong type in slot 3 is therefore reported after the slots of slot 2 have been copied.
  for (SQInteger i = 2, n = sqbl_nargs(v); i <= n; i++)
  {
    if (!is_slot_source(sqbl_arg(v, i)))
      return merge_argument_error(v, i);
    // Passing a copy keeps the source referenced for the whole walk, independent of its stack
    // slot.
    if (!copy_slots(v, self, SQObjectPtr(sqbl_arg(v, i))))
      return SQ_ERROR;
  }
  return sqbl_push(v, self);
}

// Builds a new table or class and leaves the receiver as it is, which is why no mutability check
// is needed. The receiver's type alone decides the type of the result; the arguments may be
// tables, classes or instances.
SQInteger sqbl_merge(HSQUIRRELVM v)
{
  SQObjectPtr self = sqbl_arg(v, 1);
  SQObjectPtr res;
  if (sq_type(self) == OT_TABLE)
    res = SQTable::Create(_ss(v), _table(self)->CountUsed());
  else if (sq_type(self) == OT_CLASS)
  {
    SQClass *cls = SQClass::Create(v, nullptr);
    if (!cls)
      return SQ_ERROR;
    res = cls;
  }
  else
    return sq_throwerror(v, "merge() only works on tables and classes");
  // Starts at slot 1, so the receiver's slots are copied first and those of the arguments follow
  // on top.
  for (SQInteger i = 1, n = sqbl_nargs(v); i <= n; i++)
  {
    if (!is_slot_source(sqbl_arg(v, i)))
      return merge_argument_error(v, i);
    if (!copy_slots(v, res, SQObjectPtr(sqbl_arg(v, i))))
      return SQ_ERROR;
  }
  return sqbl_push(v, res);
}

SQInteger sqbl_swap(HSQUIRRELVM v)
{
  SQObjectPtr self = sqbl_arg(v, 1);
  SQObjectPtr a = sqbl_arg(v, 2), b = sqbl_arg(v, 3);
  switch (sq_type(self))
  {
    case OT_TABLE:
    {
      if (!sqbl_check_mutable(v))
        return sqbl_immutable_error(v);
      // Both values are fetched before either is written, so a missing key leaves the table
      // unchanged and the first write cannot spoil the second.
      SQObjectPtr va, vb;
      if (!_table(self)->Get(a, va) || !_table(self)->Get(b, vb))
        return sq_throwerror(v, "the index doesn't exist");
      _table(self)->Set(a, vb);
      _table(self)->Set(b, va);
      break;
    }
    case OT_ARRAY:
    {
      if (!sqbl_check_mutable(v))
        return sqbl_immutable_error(v);
      if (!ISNUMERIC(sq_type(a)) || !ISNUMERIC(sq_type(b)))
        return sq_throwerror(v, "invalid index type for an array");
      SQArray *arr = _array(self);
      // Negative indexes count from the end once: with three elements, -1 becomes 2 and -4 becomes
      // -1, which is out of range. Both indexes are validated before any element moves.
      SQInteger len = arr->Size(), ia = sqbl_toindex(a), ib = sqbl_toindex(b);
      if (ia < 0)
        ia += len;
      if (ib < 0)
        ib += len;
      if (ia < 0 || ia >= len || ib < 0 || ib >= len)
        return sq_throwerror(v, "index out of range");
      SQObjectPtr tmp = arr->_values[ia];
      arr->_values[ia] = arr->_values[ib];
      arr->_values[ib] = tmp;
      break;
    }
    case OT_INSTANCE:
    {
      if (!sqbl_check_mutable(v))
        return sqbl_immutable_error(v);
      SQInstance *inst = _instance(self);
      SQObjectPtr ma, mb;
      // The class's member table maps a name to a member descriptor, and that descriptor is what
      // the instance needs to read or write its own value. Both names are resolved before anything
      // is written.
      if (!inst->_class->_members->Get(a, ma) || !inst->_class->_members->Get(b, mb))
        return sq_throwerror(v, "the index doesn't exist");
      SQObjectPtr va, vb;
      inst->GetMemberValue(ma, va);
      inst->GetMemberValue(mb, vb);
      if (!inst->SetMemberValue(ma, vb) || !inst->SetMemberValue(mb, va))
        return sq_throwerror(v, "the index doesn't exist");
      break;
    }
    default: return sq_throwerror(v, "swap works only on array/table/instance");
  }
  return sqbl_push(v, self);
}

namespace
{
enum FindMode
{
  FIND_EACH,
  FIND_INDEX,
  FIND_VALUE,
};

// each, findindex and findvalue of tables and arrays. Arrays are walked
// against their current length, so elements appended meanwhile are seen.
SQInteger find_walk(HSQUIRRELVM v, FindMode mode)
{
  // Checked here because the method list can only state a minimum for findvalue: the receiver, the
  // function and an optional default make three.
  if (mode == FIND_VALUE && sqbl_nargs(v) > 3)
    return sq_throwerror(v, "Too many arguments for findvalue()");
  SQObjectPtr self = sqbl_arg(v, 1);
  // The callback gets the value, the key or index, and the container. The limit of 4 also counts
  // the callback's own environment.
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  SQObjectPtr key, val, res;
  if (sq_type(self) == OT_ARRAY)
  {
    bool frozen = sq_isimmutable(self);
    for (SQInteger i = 0; i < _array(self)->Size(); i++)
    {
      // A weak element stands for its object, as in map.
      const SQObject &e = sq_realval(_array(self)->_values[i]);
      // Keeps a counted copy, so findvalue can still return the element if the callback removes it
      // from the array.
      val = e;
      // Elements of a frozen array are passed on and returned as immutable too; otherwise a
      // callback could change nested data through them.
      if (frozen)
        val._flags |= SQOBJ_FLAG_IMMUTABLE;
      // Unless flagged, the argument is read from the array rather than from
      // the copy just written field by field, whose whole reading would wait
      // on a failed store forwarding.
      const SQObject &arg = frozen ? static_cast<const SQObject &>(val) : e;
      if (!cb.call(res, arg, i, self))
        return SQ_ERROR;
      // The first true result ends the walk with the index or the value. In `each` mode the result
      // is ignored, so a callback cannot stop early except by failing.
      if (mode != FIND_EACH && !IsFalse(res))
        return cb.push(mode == FIND_INDEX ? SQObjectPtr(i) : val);
    }
  }
  else
  {
    SQObjectPtr pos;
    for (SQInteger next; (next = _table(self)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
    {
      if (!cb.call(res, val, key, self))
        return SQ_ERROR;
      if (mode != FIND_EACH && !IsFalse(res))
        return cb.push(mode == FIND_INDEX ? key : val);
    }
  }
  cb.finish(); // the arguments are read from the method's frame
  // Nothing matched: findvalue returns its third argument if one was given, and in the remaining
  // cases the script sees null.
  if (mode == FIND_VALUE && sqbl_nargs(v) == 3)
    return sqbl_push(v, sqbl_arg(v, 3));
  return 0;
}

SQInteger table_constructor(HSQUIRRELVM v) { return sqbl_push(v, SQObjectPtr(SQTable::Create(_ss(v), 0))); }

SQInteger table_rawdelete(HSQUIRRELVM v)
{
  if (!sqbl_check_mutable(v))
    return sqbl_immutable_error(v);
  SQObjectPtr old;
  SQTable *t = _table(sqbl_arg(v, 1));
  // Take removes the slot and hands over its value in one step. A missing key is not an error and
  // gives null, unlike in rawget.
  if (!t->Take(sqbl_arg(v, 2), old))
    return 0;
  return sqbl_push(v, old);
}

SQInteger table_map(HSQUIRRELVM v)
{
  SQObjectPtr self = sqbl_arg(v, 1);
  SQTable *src = _table(self);
  SQObjectPtr res(SQTable::Create(_ss(v), src->CountUsed()));
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  SQObjectPtr pos, key, val, out;
  for (SQInteger next; (next = src->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
  {
    // The pending error is cleared before each call so that the test below sees only what this
    // call raised.
    cb.clearError();
    if (!cb.call(out, val, key, self))
    {
      // A callback that fails with a null error just leaves its key out, while any other error
      // ends the map. If it throws null for two of five slots, the result has three. The other
      // callback methods here fail on any error.
      if (sq_type(v->_last_error) != OT_NULL)
        return SQ_ERROR;
      continue;
    }
    _table(res)->NewSlot(key, out);
  }
  return cb.push(res);
}

SQInteger table_filter(HSQUIRRELVM v)
{
  SQObjectPtr self = sqbl_arg(v, 1);
  SQObjectPtr res(SQTable::Create(_ss(v), 0));
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  SQObjectPtr pos, key, val, out;
  for (SQInteger next; (next = _table(self)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
  {
    if (!cb.call(out, val, key, self))
      return SQ_ERROR;
    // The original value is stored, not the callback's result, which only decides whether the slot
    // is kept.
    if (!IsFalse(out))
      _table(res)->NewSlot(key, val);
  }
  return cb.push(res);
}

// Without an initial value, the first slot's value becomes the accumulator and the callback is not
// run for it. Adding up 1, 2 and 3 thus takes two calls: 1 with 2, then 3 with 3. An empty table
// gives the initial value, or null if there is none.
SQInteger table_reduce(HSQUIRRELVM v)
{
  SQObjectPtr self = sqbl_arg(v, 1);
  bool have = sqbl_nargs(v) > 2;
  // Read before the callback object exists, since the frame's arguments may not be read between
  // its setup and its finish.
  SQObjectPtr acc = have ? sqbl_arg(v, 3) : SQObjectPtr();
  // One more than in the other methods, because the accumulator is passed ahead of value, key and
  // table.
  SqblCallback cb(v, sqbl_arg(v, 2), 5);
  if (!cb.reserve())
    return SQ_ERROR;
  SQObjectPtr pos, key, val;
  for (SQInteger next; (next = _table(self)->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
  {
    if (!have)
    {
      acc = val;
      have = true;
      continue;
    }
    if (!cb.call(acc, acc, val, key, self))
      return SQ_ERROR;
  }
  return cb.push(acc);
}

// keys, values or [key, value] pairs in table order.
enum ListKind
{
  LIST_KEYS,
  LIST_VALUES,
  LIST_PAIRS,
};

SQInteger table_list(HSQUIRRELVM v, ListKind kind)
{
  SQTable *t = _table(sqbl_arg(v, 1));
  SQObjectPtr res(SQArray::Create(_ss(v), 0));
  // The number of elements is known beforehand, so the array gets its full capacity before the
  // walk. A pair counts as one element.
  _array(res)->Reserve(t->CountUsed());
  SQObjectPtr pos, key, val;
  for (SQInteger next; (next = t->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
  {
    if (kind == LIST_PAIRS)
    {
      SQArray *pair = SQArray::Create(_ss(v), 2);
      pair->Set(0, key);
      pair->Set(1, val);
      _array(res)->Append(SQObjectPtr(pair));
    }
    else
      _array(res)->Append(kind == LIST_KEYS ? key : val);
  }
  return sqbl_push(v, res);
}

SQInteger table_replace_with(HSQUIRRELVM v)
{
  if (!sqbl_check_mutable(v))
    return sqbl_immutable_error(v);
  SQObjectPtr self = sqbl_arg(v, 1), other = sqbl_arg(v, 2);
  // If both arguments are the same table, clearing it would also empty the source, so it is left
  // untouched.
  if (_table(self) != _table(other))
  {
    _table(self)->Clear(0);
    if (!copy_slots(v, self, other))
      return SQ_ERROR;
  }
  return sqbl_push(v, self);
}

SQInteger table_hasvalue(HSQUIRRELVM v)
{
  if (sq_type(sqbl_arg(v, 1)) != OT_TABLE)
    return sq_throwerror(v, "hasvalue not supported for this type");
  SQTable *t = _table(sqbl_arg(v, 1));
  SQObjectPtr pos, key, val;
  // Compares values one by one and stops at the first equal one, so the cost grows with the
  // table's size, unlike a key lookup.
  for (SQInteger next; (next = t->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(next))
    if (IsEqual(val, sqbl_arg(v, 2)))
      return sqbl_push(v, SQObjectPtr(true));
  return sqbl_push(v, SQObjectPtr(false));
}
} // namespace

SQInteger sqbl_each(HSQUIRRELVM v) { return find_walk(v, FIND_EACH); }
SQInteger sqbl_findindex(HSQUIRRELVM v) { return find_walk(v, FIND_INDEX); }
SQInteger sqbl_findvalue(HSQUIRRELVM v) { return find_walk(v, FIND_VALUE); }

// Entries use the same layout as the string methods, with the receiver included in each count.
// Several functions are shared with other types, so they check the receiver's type themselves
// where it matters. The closing null entry must stay last.
const SQRegBuiltinMethod sqbaselib_table_methods[] = {
  {"constructor", table_constructor, 1, nullptr, nullptr, 0, 0},
  {"len", sqbl_len, 1, "t", nullptr, 1, 0},
  {"rawget", sqbl_rawget, 2, "t", nullptr, 1, 0},
  {"rawset", sqbl_rawset, 3, "t", nullptr, 0, 0},
  {"rawdelete", table_rawdelete, 2, "t", nullptr, 0, 0},
  {"rawin", sqbl_rawin, 2, "t", nullptr, 1, 0},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"clear", sqbl_clear, 1, ".", nullptr, 0, 0},
  {"map", table_map, 2, "tc", nullptr, 0, 1},
  {"filter", table_filter, 2, "tc", nullptr, 0, 1},
  {"reduce", table_reduce, -2, "tc", nullptr, 0, 1},
  {"each", sqbl_each, 2, "tc", nullptr, 0, 0},
  {"findindex", sqbl_findindex, 2, "tc", nullptr, 1, 0},
  {"findvalue", sqbl_findvalue, -2, "tc.", nullptr, 1, 0},
  {"keys", [](HSQUIRRELVM v) { return table_list(v, LIST_KEYS); }, 1, "t", nullptr, 1, 0},
  {"values", [](HSQUIRRELVM v) { return table_list(v, LIST_VALUES); }, 1, "t", nullptr, 1, 0},
  {"__update", sqbl_update, -2, "t|yt|y|x", nullptr, 0, 0},
  {"__merge", sqbl_merge, -2, "t|yt|y|x", nullptr, 1, 0},
  {"topairs", [](HSQUIRRELVM v) { return table_list(v, LIST_PAIRS); }, 1, "t", nullptr, 0, 1},
  {"replace_with", table_replace_with, 2, "tt", nullptr, 0, 0},
  {"hasindex", sqbl_hasindex, 2, "t.", nullptr, 1, 0},
  {"hasvalue", table_hasvalue, 2, "t.", nullptr, 1, 0},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  {"is_frozen", sqbl_is_frozen, 1, ".", nullptr, 0, 1},
  {"swap", sqbl_swap, 3, "t..", nullptr, 0, 0},
  {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
