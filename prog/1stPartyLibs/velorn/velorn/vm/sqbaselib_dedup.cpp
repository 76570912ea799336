// Deduplication of plain data: every table and array reached is frozen in
// the slot that refers to it, and small flat ones with an identical twin
// met earlier in the same walk are replaced by that twin.
#include "sqbaselib_shared.h"

#include "sqarray.h"
#include "sqtable.h"

namespace
{
const SQInteger SIMPLE_MAX = 20;
const SQInteger CACHE_SIZE = 4096;

bool is_leaf_value(const SQObject &o)
{
  switch (sq_type(o))
  {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING: return true;
    default: return false;
  }
}

struct Fnv
{
  SQUnsignedInteger32 h = 0x811C9DC5u;
  void word(SQUnsignedInteger32 w) { h = (h ^ w) * 0x01193193u; }
  void value(const SQObject &o)
  {
    word(SQUnsignedInteger32(o._type));
    word(o._flags);
    word(SQUnsignedInteger32(o._unVal.raw));
    word(SQUnsignedInteger32(o._unVal.raw >> 32));
  }
  SQInteger index() const { return SQInteger((h ^ (h >> 19)) & 0xFFF); }
};

// Any deterministic hash over what the identity test compares will do:
// replacement needs identity, so a collision only costs sharing.
SQInteger table_index(SQTable *t)
{
  Fnv f;
  for (SQUnsignedInteger32 i = 0; i <= t->_numofnodes_minus_one; i++)
  {
    f.value(t->_nodes[i].key);
    f.value(t->_nodes[i].val);
    f.word(t->_nodes[i].next ? SQUnsignedInteger32(t->_nodes[i].next - t->_nodes) : 0xFFFFFFFFu);
  }
  return f.index();
}

SQInteger array_index(SQArray *a)
{
  Fnv f;
  for (SQInteger i = 0; i < a->Size(); i++)
    f.value(a->_values[i]);
  return f.index();
}

// Walks on an explicit stack of the tables and arrays being walked (a
// structure can be nested deeper than the C stack reaches). An object on
// that path carries the mark flag, which the collector uses only while it
// runs, so that finding a cycle costs no search of the path.
class Deduplicator
{
public:
  explicit Deduplicator(SQSharedState *ss) : _tables(ss->_alloc_ctx), _arrays(ss->_alloc_ctx), _path(ss->_alloc_ctx)
  {
    _tables.resize(CACHE_SIZE);
    _arrays.resize(CACHE_SIZE);
  }

  void walk(SQObjectPtr &root)
  {
    enter(root);
    while (!_path.empty())
    {
      SQObjectPtr *child = nextChild(_path.top());
      if (child)
        enter(*child);
      else
        leave();
    }
  }

private:
  struct Step
  {
    SQObjectPtr *slot; // where the object being walked is referred to
    SQInteger cacheIdx; // -1: too big to be cached
    SQUnsignedInteger next; // node or element to look at next
    bool simple;
  };

  sqvector<SQObjectPtr> _tables;
  sqvector<SQObjectPtr> _arrays;
  sqvector<Step> _path;

  static SQCollectable *object(const SQObjectPtr &slot) { return static_cast<SQCollectable *>(_refcounted(slot)); }

  // Freezes the slot, shares a cached twin or starts walking the object.
  void enter(SQObjectPtr &slot)
  {
    SQInteger idx = -1;
    if (sq_type(slot) == OT_TABLE)
    {
      slot._flags |= SQOBJ_FLAG_IMMUTABLE;
      SQTable *t = _table(slot);
      if (t->CountUsed() <= SIMPLE_MAX)
      {
        idx = table_index(t);
        if (sq_type(_tables[idx]) == OT_TABLE && _table(_tables[idx])->IsRawEqual(t))
        {
          slot = _tables[idx];
          return;
        }
      }
    }
    else if (sq_type(slot) == OT_ARRAY)
    {
      SQArray *a = _array(slot);
      a->ShrinkIfNeeded();
      slot._flags |= SQOBJ_FLAG_IMMUTABLE;
      if (a->Size() <= SIMPLE_MAX)
      {
        idx = array_index(a);
        if (sq_type(_arrays[idx]) == OT_ARRAY && _array(_arrays[idx])->_values.IsRawEqual(a->_values))
        {
          slot = _arrays[idx];
          return;
        }
      }
    }
    else
      return;
    SQCollectable *o = object(slot);
    if (o->IsMarked())
      return; // a cycle: the object is being walked already
    o->_uiRef |= MARK_FLAG;
    _path.push_back({&slot, idx, 0, idx >= 0});
  }

  // The next table or array held by the object of the step, noting on the
  // way whether the object stays simple; null at its end.
  static SQObjectPtr *nextChild(Step &step)
  {
    if (sq_type(*step.slot) == OT_TABLE)
    {
      SQTable *t = _table(*step.slot);
      while (step.next <= t->_numofnodes_minus_one)
      {
        SQTable::_HashNode &n = t->_nodes[step.next++];
        if (sq_type(n.key) & SQOBJECT_FREE_NODE)
          continue;
        if (sq_type(n.key) != OT_STRING || !is_leaf_value(n.val))
          step.simple = false;
        if (sq_type(n.val) == OT_TABLE || sq_type(n.val) == OT_ARRAY)
          return &n.val;
      }
      return nullptr;
    }
    SQArray *a = _array(*step.slot);
    while (step.next < SQUnsignedInteger(a->Size()))
    {
      SQObjectPtr &e = a->_values[step.next++];
      if (!is_leaf_value(e))
        step.simple = false;
      if (sq_type(e) == OT_TABLE || sq_type(e) == OT_ARRAY)
        return &e;
    }
    return nullptr;
  }

  void leave()
  {
    Step step = _path.top();
    _path.pop_back();
    object(*step.slot)->UnMark();
    if (step.simple)
      (sq_type(*step.slot) == OT_TABLE ? _tables : _arrays)[step.cacheIdx] = *step.slot;
  }
};
} // namespace

SQRESULT sq_deduplicate_object(HSQUIRRELVM v, SQInteger idx)
{
  Deduplicator d(_ss(v));
  d.walk(sq_stackslot(v, idx));
  return SQ_OK;
}

SQInteger sqbl_deduplicate_object(HSQUIRRELVM v)
{
  sq_deduplicate_object(v, 2);
  return sqbl_push(v, sqbl_arg(v, 2));
}
