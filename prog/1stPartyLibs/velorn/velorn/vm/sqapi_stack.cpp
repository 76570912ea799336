// Stack manipulation, pushing values and reading them back.
#include "sqapiutil.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "squserdata.h"

#include <stdio.h>
#include <string.h>

// Values move between native variables and the VM stack, where positive indices count from 1 at
// _stackbase and negative ones run back from _top. The pushes and pops shown here write slots in
// place and keep the reference counts in step. Slot pointers returned by the sq_aux helpers last
// only until the stack buffer moves, which a resize, or a release that runs code, can cause.
// sq_getbool, sq_getinteger and sq_getfloat fail without raising an error, whereas the getters
// built on sq_aux_gettypedarg raise a type error.
SQObjectPtr *sq_aux_topvalues(HSQUIRRELVM v, SQInteger n)
{
  if (n < 0)
  {
    v->RaiseError("negative size");
    return nullptr;
  }
  if (!sq_aux_paramscheck(v, n))
    return nullptr;
  return &v->_stack._vals[v->_top - n];
}

SQObjectPtr *sq_aux_containerbelow(HSQUIRRELVM v, SQInteger idx, SQObjectType type, SQInteger n)
{
  SQObjectPtr *target = sq_aux_gettypedarg(v, idx, type);
  if (!target)
    return nullptr;
  if (sq_isimmutable(*target))
  {
    v->RaiseError("trying to modify immutable '%s'", GetTypeName(*target));
    return nullptr;
  }
  // The block to be moved is the top n slots: with _top 10 and n 4 it is slots 6 to 9. A container
  // in there would be popped along with the pairs.
  if (target >= &v->_stack._vals[v->_top - n])
  {
    v->RaiseError("the container is among the values moved into it");
    return nullptr;
  }
  return target;
}

SQObjectPtr *sq_aux_gettypedarg(HSQUIRRELVM v, SQInteger idx, SQObjectType type)
{
  SQObjectPtr &o = sq_stackslot(v, idx);
  if (sq_type(o) == type)
    return &o;
  // Held in a local so that the text outlives the formatting in RaiseError.
  SQObjectPtr got = v->ErrorValueText(o);
  v->RaiseError("wrong argument type, expected '%s' got '%s'", GetTypeNameById(type), _stringval(got));
  return nullptr;
}

SQRESULT sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type)
{
  enum
  {
    MESSAGE_SIZE = 100
  };
  SQChar *buf = v->_sharedstate->GetScratchPad(MESSAGE_SIZE);
  snprintf(buf, MESSAGE_SIZE, "unexpected type %s", sq_objtypestr(type));
  v->_last_error = SQObjectPtr::FromString(v->_sharedstate, buf);
  return SQ_ERROR;
}

// _top is one past the last value, so with base 9 and _top 12 the frame holds 3 values.
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }

void sq_settop(HSQUIRRELVM v, SQInteger newtop)
{
  SQInteger top = sq_gettop(v);
  if (newtop > top)
  {
    for (SQInteger i = top; i < newtop; i++)
      v->Push(SQObjectPtr());
  }
  else
    sq_pop(v, top - newtop);
}

namespace
{
// The rest of a pop whose slot at `top` held the last reference to `held`:
// the release may call back into the VM, which is why it is not run where
// the pop keeps the stack buffer in a register.
__attribute__((noinline)) void pop_after_release(HSQUIRRELVM v, SQRefCounted *held, SQInteger top,
  SQInteger newtop)
{
  // The slot is already cleared and _top lowered. With _top 10, 4 values to pop and the last
  // reference in slot 8, top is 8 and newtop 6, so the loop clears slots 7 and 6. It reads _vals
  // anew each time, since the release may have moved the buffer.
  held->Release();
  while (top > newtop)
    SQVM::NullSlot(v->_stack._vals[--top]);
}

__attribute__((noinline)) void pop_underflow(HSQUIRRELVM v, SQInteger filled)
{
  KVL_ASSERTF(false, "sq_pop: stack underflow");
  // Pops just what the frame holds, so slots below its base stay untouched; a count equal to
  // filled does not lead back here.
  sq_pop(v, filled);
}
} // namespace

// Every call on the way is its last step: the pop needs no saved registers,
// and it reads the stack buffer once, as nothing but a release can move it.
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop)
{
  SQInteger top = v->_top;
  SQInteger filled = top - v->_stackbase;
  if (nelemstopop > filled) [[unlikely]]
    return pop_underflow(v, filled);
  if (nelemstopop <= 0)
    return;
  SQInteger newtop = top - nelemstopop;
  // Lowered before any value is released, so code run by a release sees the shorter stack.
  v->_top = newtop;
  SQObjectPtr *vals = v->_stack._vals;
  SQObjectPtr *o = vals + top, *end = vals + newtop;
  do
  {
    o--;
    SQObjectType type = sq_type(*o);
    // Read before the slot is cleared. For a number these are just its bits, so the pointer may be
    // followed only once ISREFCOUNTED holds.
    SQRefCounted *held = o->_unVal.pRefCounted;
    memset(static_cast<void *>(o), 0, sizeof(SQObject));
    if (ISREFCOUNTED(type) && --held->_uiRef == 0) [[unlikely]]
      return pop_after_release(v, held, o - vals, newtop);
  } while (o != end);
}

void sq_poptop(HSQUIRRELVM v)
{
  bool filled = sq_gettop(v) >= 1;
  KVL_ASSERTF(filled, "sq_poptop: stack underflow");
  if (filled)
    v->Pop(1);
}

void sq_remove(HSQUIRRELVM v, SQInteger idx) { v->RemoveStackItem(idx); }

namespace
{
// Pushes write the top slot in place: no temporary value, the value's 16
// bytes in one copy, and a number takes no reference-count step. The old
// value of the slot (normally none) is released after the new one is held.
__attribute__((always_inline)) inline void push_copy(HSQUIRRELVM v, const SQObject &o)
{
  static_assert(sizeof(SQObject) == 16);
  v->AssertPushRoom();
  SQObjectPtr &slot = v->_stack._vals[v->_top++];
  // A raw copy that takes no reference: it carries the one the slot had, which the release at the
  // end gives back.
  SQObject old = slot;
  SQObject value;
  memcpy(static_cast<void *>(&value), &o, sizeof(SQObject));
  memcpy(static_cast<void *>(&slot), &value, sizeof(SQObject));
  __AddRef(value._type, value._unVal);
  __Release(old._type, old._unVal);
}

// A number or bool: the type word and the clear flags byte and padding are
// one 8-byte store.
__attribute__((always_inline)) inline void push_uncounted(HSQUIRRELVM v, SQObjectType type, SQRawObjectVal raw)
{
  static_assert(offsetof(SQObject, _unVal) == 8);
  v->AssertPushRoom();
  SQObjectPtr &slot = v->_stack._vals[v->_top++];
  SQObject old = slot;
  // The cast to 32 bits keeps the type from being sign-extended into the upper half, so on a
  // little-endian target the four bytes after the type word become 0.
  uint64_t header = uint32_t(type);
  memcpy(static_cast<void *>(&slot), &header, sizeof(header));
  // No reference is taken for the new value, so callers may pass only types that are not counted.
  slot._unVal.raw = raw;
  __Release(old._type, old._unVal);
}
} // namespace

void sq_push(HSQUIRRELVM v, SQInteger idx) { push_copy(v, sq_stackslot(v, idx)); }

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) { dest->Push(SQObjectPtr(sq_stackslot(src, idx))); }

SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize)
{
  if (nsize < 0)
  {
    v->RaiseError("stack reservation size must not be negative");
    return SQ_ERROR;
  }
  // Compared as a difference: the sum overflows for a size near the type's
  // maximum.
  if (nsize > v->StackLimit() - v->_top)
  {
    v->RaiseError("stack overflow, cannot resize stack");
    return SQ_ERROR;
  }
  SQInteger needed = v->_top + nsize;
  if (SQInteger(v->_stack.size()) >= needed)
    return SQ_OK;
  // Open outers and the frames of running metamethods point into the stack.
  if (v->_metamethod_call_depth)
  {
    v->RaiseError("cannot resize stack while in a metamethod");
    return SQ_ERROR;
  }
  v->_stack.resize(SQUnsignedInteger(needed));
  // Open outers hold addresses of slots, so they must be repointed right after the resize, before
  // anything reads through them.
  v->RelocateOuters();
  return SQ_OK;
}

#ifndef NDEBUG
void sq_aux_assertindex(HSQUIRRELVM v, SQInteger idx)
{
  // With base 10, idx 1 is slot 10; with _top 15, idx -1 is slot 14. Index 0 gives the slot just
  // below the base, which passes as long as that slot exists.
  SQInteger slot = idx >= 0 ? v->_stackbase + idx - 1 : v->_top + idx;
  KVL_ASSERTF(slot >= 0 && slot < SQInteger(v->_stack.size()),
    "stack index %d outside the stack: slot %d, frame from slot %d to top %d, stack of %d slots", idx, slot,
    v->_stackbase, v->_top, SQInteger(v->_stack.size()));
}
#endif

// The handle takes no reference: it is good only while the slot or another holder keeps the
// object.
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT *po)
{
  *po = sq_stackslot(v, idx);
  return SQ_OK;
}

void sq_pushnull(HSQUIRRELVM v)
{
  v->AssertPushRoom();
  v->_stack._vals[v->_top++].Null();
}
void sq_pushbool(HSQUIRRELVM v, SQBool b) { push_uncounted(v, OT_BOOL, b != 0 ? 1 : 0); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { push_uncounted(v, OT_INTEGER, SQRawObjectVal(n)); }
void sq_pushfloat(HSQUIRRELVM v, SQFloat f)
{
  v->AssertPushRoom();
  v->_stack._vals[v->_top++].AssignFloat(f);
}
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr(p)); }
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(SQObjectPtr(obj)); }
void sq_pushroottable(HSQUIRRELVM v) { push_copy(v, v->_root_table); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->_sharedstate->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->_sharedstate->_consts); }
void sq_getregistrytable(HSQUIRRELVM v, HSQOBJECT *out) { *out = v->_sharedstate->_registry; }

void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len)
{
  // Null text with length 0 becomes the empty string; with any other length, -1 included, null is
  // pushed.
  if (!s && len != 0)
    v->Push(SQObjectPtr());
  else
    v->Push(SQObjectPtr(SQString::Create(v->_sharedstate, s ? s : "", s ? len : 0)));
}

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return sq_type(sq_stackslot(v, idx)); }

namespace
{
// The slot of idx as sq_stackslot finds it, with the base's -1 folded into
// the address: natives read their arguments by positive index, once per
// argument.
__attribute__((always_inline)) inline const SQObjectPtr &read_slot(HSQUIRRELVM v, SQInteger idx)
{
  sq_aux_assertindex(v, idx);
  const SQObjectPtr *vals = v->_stack._vals;
  // Adding first and stepping back by one gives the 1-based slot: base 10 and idx 1 make vals +
  // 11, then slot 10.
  return idx >= 0 ? (vals + v->_stackbase + idx)[-1] : vals[v->_top + idx];
}
} // namespace

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b)
{
  const SQObjectPtr &o = read_slot(v, idx);
  if (sq_type(o) != OT_BOOL)
    return SQ_ERROR;
  *b = _integer(o) ? SQTrue : SQFalse;
  return SQ_OK;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i)
{
  const SQObjectPtr &o = read_slot(v, idx);
  switch (sq_type(o))
  {
  case OT_INTEGER: *i = _integer(o); return SQ_OK;
  case OT_FLOAT: *i = sq_aux_floattointeger(_float(o)); return SQ_OK;
  // A bool reads as 0 or 1 here, though sq_getfloat refuses it.
  case OT_BOOL: *i = _integer(o) ? 1 : 0; return SQ_OK;
  default: return SQ_ERROR;
  }
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f)
{
  const SQObjectPtr &o = read_slot(v, idx);
  switch (sq_type(o))
  {
  case OT_INTEGER: *f = SQFloat(_integer(o)); return SQ_OK;
  case OT_FLOAT: *f = _float(o); return SQ_OK;
  default: return SQ_ERROR;
  }
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c)
{
  SQObjectPtr *o = sq_aux_gettypedarg(v, idx, OT_STRING);
  if (!o)
    return SQ_ERROR;
  *c = _stringval(*o);
  return SQ_OK;
}

SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar **c, SQInteger *size)
{
  SQObjectPtr *o = sq_aux_gettypedarg(v, idx, OT_STRING);
  if (!o)
    return SQ_ERROR;
  *c = _stringval(*o);
  *size = _string(*o)->_len;
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p)
{
  SQObjectPtr *o = sq_aux_gettypedarg(v, idx, OT_USERPOINTER);
  if (!o)
    return SQ_ERROR;
  *p = _userpointer(*o);
  return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag)
{
  SQObjectPtr *o = sq_aux_gettypedarg(v, idx, OT_USERDATA);
  if (!o)
    return SQ_ERROR;
  *p = _userdata(*o)->Data();
  if (typetag)
    *typetag = _userdata(*o)->_typetag;
  return SQ_OK;
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx)
{
  const SQObjectPtr &o = sq_stackslot(v, idx);
  SQInteger size = sq_obj_getsize(&o);
  // -1 stands for a type without a size, which here becomes an error naming that type.
  if (size == -1)
    return sq_aux_invalidtype(v, sq_type(o));
  return size;
}

SQInteger sq_obj_getsize(const HSQOBJECT *o)
{
  switch (sq_type(*o))
  {
  case OT_STRING: return _string(*o)->_len;
  case OT_TABLE: return _table(*o)->CountUsed();
  case OT_ARRAY: return _array(*o)->Size();
  case OT_USERDATA: return _userdata(*o)->_size;
  case OT_CLASS: return _class(*o)->_udsize;
  case OT_INSTANCE: return _instance(*o)->_class->_udsize;
  default: return -1;
  }
}

namespace
{
// Containers with more entries than this are never compared entry by entry.
constexpr SQInteger DEEP_EQUAL_MAX_ENTRIES = 1024;

bool arrays_deep_equal(SQArray *a, SQArray *b, SQInteger depth)
{
  SQInteger n = a->Size();
  // Sizes are settled first, so b is not read past its end. Arrays of 1024 elements are still
  // compared; two separate arrays of 1025 count as unequal even if their elements match.
  if (n != b->Size() || n > DEEP_EQUAL_MAX_ENTRIES)
    return false;
  for (SQInteger i = 0; i < n; i++)
    if (!sq_equal_deep(&a->_values[i], &b->_values[i], depth))
      return false;
  return true;
}

bool tables_deep_equal(SQTable *a, SQTable *b, SQInteger depth)
{
  // Equal counts make a one-way walk enough: once each key of a is found in b with an equal value,
  // b has no room for another key.
  if (a->CountUsed() != b->CountUsed() || a->CountUsed() > DEEP_EQUAL_MAX_ENTRIES)
    return false;
  SQObjectPtr iter, key, val, other;
  SQInteger pos;
  while ((pos = a->Next(false, iter, key, val)) != -1)
  {
    if (!b->Get(key, other) || !sq_equal_deep(&val, &other, depth))
      return false;
    iter = pos;
  }
  return true;
}
} // namespace

SQBool sq_equal_deep(const HSQOBJECT *a, const HSQOBJECT *b, SQInteger depth)
{
  // Same type and same bits settle it without recursion, so a container equals itself at any depth
  // and size.
  if (sq_type(*a) == sq_type(*b) && _rawval(*a) == _rawval(*b))
    return SQTrue;
  if (sq_type(*a) == OT_INTEGER && sq_type(*b) == OT_FLOAT)
    return SQFloat(_integer(*a)) == _float(*b);
  if (sq_type(*a) == OT_FLOAT && sq_type(*b) == OT_INTEGER)
    return _float(*a) == SQFloat(_integer(*b));
  // Each nesting level uses up one step: with depth 1, two arrays of numbers can be equal, but two
  // arrays that hold separate, alike arrays are not. The bound also ends the walk for containers
  // that contain themselves.
  if (depth <= 0 || sq_type(*a) != sq_type(*b))
    return SQFalse;
  if (sq_type(*a) == OT_ARRAY)
    return arrays_deep_equal(_array(*a), _array(*b), depth - 1);
  if (sq_type(*a) == OT_TABLE)
    return tables_deep_equal(_table(*a), _table(*b), depth - 1);
  return SQFalse;
}

void sq_setstackstrings(HSQUIRRELVM v, const SQStackString *strings, SQInteger n)
{
  SQSharedState *ss = v->_sharedstate;
  for (SQInteger i = 0; i < n; i++)
  {
    const SQStackString &s = strings[i];
    // Read afresh: the release of the slot's old value may move the stack.
    sq_stackslot(v, s.idx) = SQObjectPtr(SQString::Create(ss, s.text, s.len));
  }
}

void sq_prefetchstring(HSQUIRRELVM v, const SQChar *s, SQInteger len)
{
  const SQStringTable *st = v->_sharedstate->_string_table;
  if (len < 0)
    len = SQInteger(strlen(s));
  // The mask reaches the whole table only when _numofslots is a power of two: with 256 slots it is
  // h & 255. The slot is merely asked for ahead of use; no string is created.
  SQHash h = sq_hash_bytes(s, SQUnsignedInteger(len), st->_hash_seed);
  __builtin_prefetch(&st->_strings[h & SQHash(st->_numofslots - 1)]);
}
