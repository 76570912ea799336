// The array delegate.
#include "sqbaselib_callback.h"

#include "sqarray.h"
#include "sqtable.h"
#include "sqvalueops.h"

// Serves both the global array() and the class constructor, so slot 1 is ignored. Both limits are
// tested before anything is allocated. The default is stored as one shared reference: array(3, [])
// gives three slots that refer to the same inner array.
SQInteger sqbl_array_new(HSQUIRRELVM v)
{
  SQInteger size = sqbl_toindex(sqbl_arg(v, 2));
  if (size < 0)
    return sq_throwerror(v, "array size must be non-negative");
  if (!SQArray::CanHold(size))
    return sq_throwerror(v, SQArray::TOO_LARGE_ERROR);
  SQArray *a = SQArray::Create(_ss(v), size);
  SQObjectPtr res(a);
  if (sqbl_nargs(v) > 2)
    for (SQInteger i = 0; i < size; i++)
      a->_values[i] = sqbl_arg(v, 3);
  return sqbl_push(v, res);
}

namespace
{
SQArray *self_array(HSQUIRRELVM v) { return _array(sqbl_arg(v, 1)); }

// The stored element as callbacks and copies see it: a weak reference
// stands for its object.
SQObjectPtr element(SQArray *a, SQInteger i) { return SQObjectPtr(sq_realval(a->_values[i])); }

// Returns from the method that uses it, so it has to stand before the first change.
#define MUTATING()                \
  if (!sqbl_check_mutable(v))     \
    return sqbl_immutable_error(v)

SQInteger array_append(HSQUIRRELVM v)
{
  MUTATING();
  SQArray *a = self_array(v);
  for (SQInteger i = 2, n = sqbl_nargs(v); i <= n; i++)
    a->Append(sqbl_arg(v, i));
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger array_extend(HSQUIRRELVM v)
{
  MUTATING();
  SQInteger n = sqbl_nargs(v);
  // Every argument is checked before any is added, so [1].extend([2], 3) fails and leaves [1]. The
  // type mask covers only the first of them.
  for (SQInteger i = 2; i <= n; i++)
    if (sq_type(sqbl_arg(v, i)) != OT_ARRAY)
      return sq_throwerror(v, "only arrays can be used to extend array");
  for (SQInteger i = 2; i <= n; i++)
    self_array(v)->Extend(_array(sqbl_arg(v, i)));
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger array_pop(HSQUIRRELVM v)
{
  MUTATING();
  return (sq_arraypop(v, 1, SQTrue) >= 0) ? 1 : SQ_ERROR;
}

SQInteger array_top(HSQUIRRELVM v)
{
  SQArray *a = self_array(v);
  if (a->Size() == 0)
    return sq_throwerror(v, "top() on a empty array");
  return sqbl_push(v, a->Top());
}

SQInteger array_insert(HSQUIRRELVM v)
{
  MUTATING();
  if (!self_array(v)->Insert(sqbl_toindex(sqbl_arg(v, 2)), sqbl_arg(v, 3)))
    return sq_throwerror(v, "index out of range");
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger array_remove(HSQUIRRELVM v)
{
  MUTATING();
  if (!ISNUMERIC(sq_type(sqbl_arg(v, 2))))
    return sq_throwerror(v, "wrong type");
  SQArray *a = self_array(v);
  // A negative index is out of range here; it does not count from the end as in slice.
  SQInteger idx = sqbl_toindex(sqbl_arg(v, 2));
  if (idx < 0 || idx >= a->Size())
    return sq_throwerror(v, "index out of range");
  SQObjectPtr removed = element(a, idx);
  a->Remove(idx);
  return sqbl_push(v, removed);
}

SQInteger array_resize(HSQUIRRELVM v)
{
  MUTATING();
  if (!ISNUMERIC(sq_type(sqbl_arg(v, 2))))
    return sq_throwerror(v, "size must be a number");
  SQInteger size = sqbl_toindex(sqbl_arg(v, 2));
  if (size < 0)
    return sq_throwerror(v, "resizing to negative length");
  if (!SQArray::CanHold(size))
    return sq_throwerror(v, SQArray::TOO_LARGE_ERROR);
  SQArray *a = self_array(v);
  // Only slots past the old length get the fill value: [1, 2].resize(4, 0) gives [1, 2, 0, 0], and
  // shrinking leaves the loop nothing to do.
  SQInteger old = a->Size();
  a->Resize(size, true);
  if (sqbl_nargs(v) > 2)
    for (SQInteger i = old; i < size; i++)
      a->_values[i] = sqbl_arg(v, 3);
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger array_reverse(HSQUIRRELVM v)
{
  MUTATING();
  SQArray *a = self_array(v);
  for (SQInteger i = 0, j = a->Size() - 1; i < j; i++, j--)
  {
    SQObjectPtr t = a->_values[i];
    a->_values[i] = a->_values[j];
    a->_values[j] = t;
  }
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger array_slice(HSQUIRRELVM v)
{
  SQArray *a = self_array(v);
  SQInteger len = a->Size(), n = sqbl_nargs(v);
  // Negative bounds count from the end, then both are clamped to the array, so no bound is out of
  // range. With five elements slice(-3, -1) becomes 2 and 4 and copies elements 2 and 3; slice(3,
  // 1) gives an empty array.
  SQInteger start = n > 1 ? sqbl_toindex(sqbl_arg(v, 2)) : 0;
  SQInteger end = n > 2 ? sqbl_toindex(sqbl_arg(v, 3)) : len;
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  start = start < 0 ? 0 : (start > len ? len : start);
  end = end < 0 ? 0 : (end > len ? len : end);
  SQInteger count = end > start ? end - start : 0;
  SQArray *res = SQArray::Create(_ss(v), count);
  SQObjectPtr hold(res);
  for (SQInteger i = 0; i < count; i++)
    res->_values[i] = element(a, start + i);
  return sqbl_push(v, hold);
}

// map, apply, filter and reduce walk up to the smaller of the length at
// the start and the current length.
SQInteger array_map(HSQUIRRELVM v)
{
  // A counted reference, since the callback runs script code that can change the array; for the
  // same reason size and elements are read afresh on each turn.
  SQObjectPtr self = sqbl_arg(v, 1);
  SQInteger len = _array(self)->Size();
  SQArray *res = SQArray::Create(_ss(v), 0);
  SQObjectPtr hold(res);
  res->Reserve(len ? len : 4);
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  // Each result lands in the next free slot of the room reserved for the
  // results (at most len of them), instead of being moved there; a failed
  // call leaves the slot empty and outside the array.
  sqvector<SQObjectPtr> &results = res->_values;
  // Stopping at the starting length also bounds the writes: results for elements the callback
  // appends would need room that was not reserved.
  for (SQInteger i = 0; i < len && i < _array(self)->Size(); i++)
  {
    SQObjectPtr *out = new (&results._vals[results._size]) SQObjectPtr();
    // An error left by earlier code would make a skipped element look like a real failure.
    cb.clearError();
    if (!cb.call(*out, sq_realval(_array(self)->_values[i]), i, self))
    {
      // A call that fails with a null error, as `throw null` does, skips the element: doubling [1,
      // 2, 3] with 2 skipped yields [2, 6].
      if (sq_type(v->_last_error) != OT_NULL)
        return SQ_ERROR;
      continue;
    }
    results._size++;
  }
  res->ShrinkIfNeeded();
  return cb.push(hold);
}

SQInteger array_apply(HSQUIRRELVM v)
{
  MUTATING();
  SQObjectPtr self = sqbl_arg(v, 1);
  SQInteger len = _array(self)->Size();
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  SQObjectPtr out;
  for (SQInteger i = 0; i < len && i < _array(self)->Size(); i++)
  {
    if (!cb.call(out, sq_realval(_array(self)->_values[i]), i, self))
      return SQ_ERROR;
    // Written in place during the walk: later calls already see the earlier results through the
    // container argument, and when a call fails the elements before it stay replaced. Unlike in
    // map, a null error ends the walk too.
    _array(self)->Set(i, out);
  }
  return cb.push(self);
}

SQInteger array_filter(HSQUIRRELVM v)
{
  SQObjectPtr self = sqbl_arg(v, 1);
  SQInteger len = _array(self)->Size();
  SQArray *res = SQArray::Create(_ss(v), 0);
  SQObjectPtr hold(res);
  SqblCallback cb(v, sqbl_arg(v, 2), 4);
  if (!cb.reserve())
    return SQ_ERROR;
  SQObjectPtr out;
  for (SQInteger i = 0; i < len && i < _array(self)->Size(); i++)
  {
    // The argument is read from the array, not from the copy kept for the
    // result: reading the copy back whole right after its fields were
    // written stalls the load.
    const SQObject &e = sq_realval(_array(self)->_values[i]);
    // Copied before the call, because the callback may overwrite or remove the element; the result
    // gets the value that was tested. The copy also keeps the object alive while `e` is passed
    // uncounted.
    SQObjectPtr val(e);
    if (!cb.call(out, e, i, self))
      return SQ_ERROR;
    if (!IsFalse(out))
      res->_values.emplace_back(static_cast<SQObjectPtr &&>(val));
  }
  return cb.push(hold);
}

SQInteger array_reduce(HSQUIRRELVM v)
{
  SQObjectPtr self = sqbl_arg(v, 1);
  SQInteger len = _array(self)->Size();
  SQInteger i = 0;
  SQObjectPtr acc;
  // Without an initial value the first element takes its place and the walk starts at 1: summing
  // [1, 2, 3] goes 1, 3, 6. A single element then comes back without any call, and an empty array
  // yields null.
  if (sqbl_nargs(v) > 2)
    acc = sqbl_arg(v, 3);
  else if (len == 0)
    return 0;
  else
    acc = element(_array(self), i++);
  SqblCallback cb(v, sqbl_arg(v, 2), 5);
  if (!cb.reserve())
    return SQ_ERROR;
  // The result replaces the accumulator directly: the argument slot holds
  // the old one for the call.
  for (; i < len && i < _array(self)->Size(); i++)
    if (!cb.call(acc, acc, sq_realval(_array(self)->_values[i]), i, self))
      return SQ_ERROR;
  return cb.push(acc);
}

// Linear search for the first match. Weak references are compared as the objects they stand for;
// -1 means no match.
SQInteger find_value(SQArray *a, const SQObjectPtr &value)
{
  for (SQInteger i = 0; i < a->Size(); i++)
    if (IsEqual(element(a, i), value))
      return i;
  return -1;
}

SQInteger array_indexof(HSQUIRRELVM v)
{
  SQInteger i = find_value(self_array(v), sqbl_arg(v, 2));
  return i < 0 ? 0 : sqbl_push(v, SQObjectPtr(i));
}

SQInteger array_contains(HSQUIRRELVM v)
{
  return sqbl_push(v, SQObjectPtr(find_value(self_array(v), sqbl_arg(v, 2)) >= 0));
}

const SQChar totable_pairs_error[] =
  "totable() expected array of pairs [[key, value], ...] or array of simple types [\"key1\", \"key2\", ...]";

SQInteger array_totable(HSQUIRRELVM v)
{
  SQArray *a = self_array(v);
  SQTable *t = SQTable::Create(_ss(v), a->Size());
  SQObjectPtr hold(t);
  // Must return before element 0 is read to pick the form.
  if (a->Size() == 0)
    return sqbl_push(v, hold);
  // The first element decides the form for the whole array, and mixing the two fails. [["a", 1],
  // ["b", 2]] gives {a = 1, b = 2}, while ["x", "y"] makes each value its own key: {x = "x", y =
  // "y"}.
  bool pairs = sq_type(element(a, 0)) == OT_ARRAY;
  for (SQInteger i = 0; i < a->Size(); i++)
  {
    SQObjectPtr e = element(a, i);
    if (pairs)
    {
      if (sq_type(e) != OT_ARRAY)
        return sq_throwerror(v, totable_pairs_error);
      if (_array(e)->Size() != 2)
        return sq_throwerror(v,
          "totable() expected array of pairs [[key, value], ...], size of the each pair array must be exactly 2 "
          "elements");
      // Key and value are taken as stored; unlike the outer elements, a weak reference inside a
      // pair is not followed.
      t->NewSlot(_array(e)->_values[0], _array(e)->_values[1]);
      continue;
    }
    switch (sq_type(e))
    {
      case OT_STRING:
      case OT_INTEGER:
      case OT_FLOAT:
      case OT_BOOL:
      case OT_NULL: t->NewSlot(e, e); break;
      default: return sq_throwerror(v, totable_pairs_error);
    }
  }
  return sqbl_push(v, hold);
}

SQInteger array_replace(HSQUIRRELVM v)
{
  MUTATING();
  SQArray *a = self_array(v), *other = _array(sqbl_arg(v, 2));
  if (a != other)
  {
    a->Resize(other->Size());
    // Slots are copied raw, so weak references stay weak, where slice would store their objects.
    for (SQInteger i = 0; i < other->Size(); i++)
      a->_values[i] = other->_values[i];
    a->ShrinkIfNeeded();
  }
  return sqbl_push(v, sqbl_arg(v, 1));
}

SQInteger array_hasindex(HSQUIRRELVM v)
{
  SQInteger i = sqbl_toindex(sqbl_arg(v, 2));
  return sqbl_push(v, SQObjectPtr(i >= 0 && i < self_array(v)->Size()));
}
} // namespace

SQInteger sqbl_array_sort(HSQUIRRELVM v);
SQInteger sqbl_array_sort_reversed(HSQUIRRELVM v);
SQInteger sqbl_array_sortby(HSQUIRRELVM v);
SQInteger sqbl_array_sortby_reversed(HSQUIRRELVM v);

// The count includes `this`; a negative one is a minimum, so insert takes exactly an index and a
// value, while append needs at least one value. The mask gives one letter per slot: a for array, n
// for number, c for callable, a dot for anything. The entry of nulls ends the list.
const SQRegBuiltinMethod sqbaselib_array_methods[] = {
  {"constructor", sqbl_array_new, -2, ".n.", nullptr, 0, 0},
  {"len", sqbl_len, 1, "a", nullptr, 1, 0},
  {"append", array_append, -2, "a.", nullptr, 0, 0},
  {"extend", array_extend, -2, "aa", nullptr, 0, 0},
  {"pop", array_pop, 1, "a", nullptr, 0, 0},
  {"top", array_top, 1, "a", nullptr, 0, 1},
  {"insert", array_insert, 3, "an.", nullptr, 0, 0},
  {"remove", array_remove, 2, "an", nullptr, 0, 0},
  {"resize", array_resize, -2, "an", nullptr, 0, 0},
  {"reverse", array_reverse, 1, "a", nullptr, 0, 0},
  {"sort", sqbl_array_sort, -1, "ac", nullptr, 0, 0},
  {"sortby", sqbl_array_sortby, 2, "ac", nullptr, 0, 0},
  {"sort_reversed", sqbl_array_sort_reversed, -1, "ac", nullptr, 0, 0},
  {"sortby_reversed", sqbl_array_sortby_reversed, 2, "ac", nullptr, 0, 0},
  {"slice", array_slice, -1, "ann", nullptr, 0, 1},
  {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},
  {"tostring", sqbl_tostring, 1, ".", nullptr, 0, 1},
  {"clear", sqbl_clear, 1, ".", nullptr, 0, 0},
  {"map", array_map, 2, "ac", nullptr, 0, 1},
  {"apply", array_apply, 2, "ac", nullptr, 0, 0},
  {"reduce", array_reduce, -2, "ac.", nullptr, 0, 1},
  {"filter", array_filter, 2, "ac", nullptr, 0, 1},
  {"indexof", array_indexof, 2, "a.", nullptr, 1, 0},
  {"contains", array_contains, 2, "a.", nullptr, 0, 1},
  {"each", sqbl_each, 2, "ac", nullptr, 0, 0},
  {"findindex", sqbl_findindex, 2, "ac", nullptr, 1, 0},
  {"findvalue", sqbl_findvalue, -2, "ac.", nullptr, 1, 0},
  {"totable", array_totable, 1, "a", nullptr, 1, 0},
  {"replace", array_replace, 2, "aa", nullptr, 0, 0},
  {"replace_with", array_replace, 2, "aa", nullptr, 0, 0},
  {"hasindex", array_hasindex, 2, "an", nullptr, 1, 0},
  {"hasvalue", array_contains, 2, "a.", nullptr, 1, 0},
  {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},
  {"is_frozen", sqbl_is_frozen, 1, ".", nullptr, 0, 1},
  {"swap", sqbl_swap, 3, "ann", nullptr, 0, 0},
  {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
