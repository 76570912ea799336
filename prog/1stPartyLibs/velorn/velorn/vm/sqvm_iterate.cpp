// foreach steps over every iterable type, the spread operator, and class
// creation from a base.
//
// An element produced from an immutable container is marked immutable, key
// and value both, as every read through a frozen value is.
#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqvalueops.h"
#include "sqvm.h"

// FOREACH_OP reports its outcome through jump: either the caller's exitjump or one of these
// values. SPREAD_OP passes -1 as exitjump, so the end cannot be mistaken for an element.
enum
{
  FOREACH_ELEMENT = 1,
  FOREACH_RESUMED = 0,
};

// Steps an instance with _nexti: its result is the next key and iterator.
static bool step_with_nexti(SQVM *v, SQObjectPtr &closure, const SQObjectPtr &o, SQObjectPtr &key, SQObjectPtr &value,
  SQObjectPtr &iterator, bool &done)
{
  v->Push(o);
  v->Push(iterator);
  // The result goes to a local first, so key and iterator keep their old contents if the call
  // fails.
  SQObjectPtr next;
  if (!v->CallMetaMethod(closure, 2, next))
    return false;
  key = next;
  iterator = next;
  // A null result is the end marker, so _nexti cannot offer null as a key.
  done = sq_type(next) == OT_NULL;
  if (done)
    return true;
  // This is the full lookup, so _get or the default delegate may also supply the value. The flag
  // keeps the index error from being raised, since the message below replaces it.
  if (!v->Get(o, next, value, SQ_LOOKUP_NO_ERROR))
    return v->RaiseError("_nexti returned an invalid idx");
  return true;
}

// Advances the iteration by one step. Containers give their next position, or -1 at the end, and
// the second switch turns that into jump; _nexti instances and resumed generators return from the
// first switch. Reaching the end is a success with jump set to exitjump, while false means the
// step failed.
bool SQVM::FOREACH_OP(const SQObjectPtr &o, SQObjectPtr &key, SQObjectPtr &value, SQObjectPtr &iterator,
  SQInt32 exitjump, SQInt32 &jump)
{
  SQInteger next = -1;
  switch (sq_type(o))
  {
    case OT_STRING: next = _string(o)->Next(iterator, key, value); break;
    case OT_TABLE: next = _table(o)->Next(false, iterator, key, value); break;
    case OT_ARRAY: next = _array(o)->Next(iterator, key, value); break;
    case OT_CLASS: next = _class(o)->Next(iterator, key, value); break;
    case OT_INSTANCE:
    {
      SQInstance *inst = _instance(o);
      SQObjectPtr closure;
      if (inst->GetMetaMethod(MT_NEXTI, closure))
      {
        bool done = false;
        if (!step_with_nexti(this, closure, o, key, value, iterator, done))
          return false;
        if (done)
        {
          jump = exitjump;
          return true;
        }
        if (sq_isimmutable(o))
        {
          key._flags |= SQOBJ_FLAG_IMMUTABLE;
          value._flags |= SQOBJ_FLAG_IMMUTABLE;
        }
        jump = FOREACH_ELEMENT;
        return true;
      }
      SQObjectPtr member;
      // The class's member table yields a member descriptor rather than a value, so the instance
      // has to resolve it, and only when there was a next member.
      next = inst->_class->_members->Next(false, iterator, key, member);
      if (next != -1)
        inst->GetMemberValue(member, value);
      break;
    }
    case OT_GENERATOR:
    {
      SQGenerator *gen = _generator(o);
      if (gen->_state == eDead)
      {
        jump = exitjump;
        return true;
      }
      // A generator that is neither dead nor suspended leaves with next still -1 and ends in the
      // "cannot iterate" error, not in a normal exit.
      if (gen->_state != eSuspended)
        break;
      // Any iterator that is not an integer means the first step, so successive resumptions get
      // the keys 0, 1, 2.
      SQInteger idx = sq_type(iterator) == OT_INTEGER ? _integer(iterator) + 1 : 0;
      key = idx;
      iterator = idx;
      // Resuming may move the stack: no slot reference is used after it.
      if (!gen->Resume(this, value))
        return false;
      jump = FOREACH_RESUMED;
      return true;
    }
    default: break;
  }
  switch (sq_type(o))
  {
    case OT_STRING:
    case OT_TABLE:
    case OT_ARRAY:
    case OT_CLASS:
    case OT_INSTANCE:
      if (next == -1)
      {
        jump = exitjump;
        return true;
      }
      iterator = next;
      if (sq_isimmutable(o) && sq_type(o) != OT_STRING)
      {
        key._flags |= SQOBJ_FLAG_IMMUTABLE;
        value._flags |= SQOBJ_FLAG_IMMUTABLE;
      }
      jump = FOREACH_ELEMENT;
      return true;
    default: return RaiseError("cannot iterate %s", GetTypeName(o));
  }
}

// Appends the elements of src to dest; more is extra room to reserve beyond them. With 3 elements
// in dest, 5 in src and more = 2, need is 10.
static bool spread_into_array(SQVM *v, SQArray *dest, const SQObjectPtr &src, SQInteger more)
{
  if (sq_type(src) != OT_ARRAY)
    return v->RaiseError("only an array can be spread into an array, got %s", GetTypeName(src));
  SQArray *s = _array(src);
  SQInteger n = s->Size(), need = dest->Size() + n + more;
  if (need == 0)
    need = 4;
  // Reserving up front means the appends below need not move the storage that e refers to when an
  // array is spread into itself.
  if (dest->_values.capacity() < SQUnsignedInteger(need))
    dest->Reserve(need);
  bool immutable = sq_isimmutable(src);
  // By index up to the size at the start: the source may be the destination.
  for (SQInteger i = 0; i < n; i++)
  {
    const SQObjectPtr &e = s->_values[i];
    // Weak references are resolved to what they refer to, and the immutable flag is set on a copy
    // so that the source element stays unmarked.
    if (immutable || sq_type(e) == OT_WEAKREF)
    {
      SQObjectPtr copy(sq_realval(e));
      if (immutable)
        copy._flags |= SQOBJ_FLAG_IMMUTABLE;
      dest->Append(copy);
    }
    else
      dest->Append(e);
  }
  return true;
}

bool SQVM::SPREAD_OP(SQObjectPtr &dest, const SQObjectPtr &src, SQInteger more)
{
  // A null source counts as empty, whatever dest is.
  if (sq_type(src) == OT_NULL)
    return true;
  if (sq_type(dest) == OT_ARRAY)
    return spread_into_array(this, _array(dest), src, more);
  if (sq_type(dest) != OT_TABLE)
  {
    sq_report_assert(__FILE__, __LINE__, "SQVM::SPREAD_OP", "sq_type(dest) == OT_TABLE");
    return RaiseError("trying to set '%s'", GetTypeName(dest));
  }
  SQObjectType st = sq_type(src);
  if (st != OT_TABLE && st != OT_CLASS && st != OT_INSTANCE)
    return RaiseError("only a table, a class or an instance can be spread into a table, got %s", GetTypeName(src));
  // An empty destination is replaced by a clone instead of being filled slot by slot, so dest then
  // holds a different table object.
  if (st == OT_TABLE && _table(dest)->CountUsed() == 0)
  {
    dest = _table(src)->CloneResolved(sq_isimmutable(src) ? SQOBJ_FLAG_IMMUTABLE : 0);
    return true;
  }
  SQObjectPtr self = src, iterator, key, value; // src may be a slot that NewSlot's metamethods reach
  for (;;)
  {
    SQInt32 jump = 0;
    if (!FOREACH_OP(self, key, value, iterator, -1, jump))
      return false;
    // Only tables, classes and instances get this far, so a jump other than FOREACH_ELEMENT is the
    // end.
    if (jump != FOREACH_ELEMENT)
      return true;
    if (!NewSlot(dest, key, value, false))
      return false;
  }
}

// baseslot is relative to the current frame's stack base, and -1 means there is no base class.
// target is written only once the class exists, so a failure leaves it unchanged.
bool SQVM::CLASS_OP(SQObjectPtr &target, SQInteger baseslot)
{
  SQClass *base = nullptr;
  if (baseslot != -1)
  {
    const SQObjectPtr &b = _stack[_stackbase + baseslot];
    if (sq_type(b) != OT_CLASS)
      return RaiseError("trying to inherit from a %s", GetTypeName(b));
    base = _class(b);
  }
  SQClass *cls = SQClass::Create(this, base);
  if (!cls)
    return false;
  target = cls;
  return true;
}
