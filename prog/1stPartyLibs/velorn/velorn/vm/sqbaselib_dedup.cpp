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

class Deduplicator
{
public:
  explicit Deduplicator(SQSharedState *ss) : _tables(ss->_alloc_ctx), _arrays(ss->_alloc_ctx), _path(ss->_alloc_ctx)
  {
    _tables.resize(CACHE_SIZE);
    _arrays.resize(CACHE_SIZE);
  }

  void visit(SQObjectPtr &slot)
  {
    if (sq_type(slot) == OT_TABLE)
      visitTable(slot);
    else if (sq_type(slot) == OT_ARRAY)
      visitArray(slot);
  }

private:
  sqvector<SQObjectPtr> _tables;
  sqvector<SQObjectPtr> _arrays;
  sqvector<SQCollectable *> _path; // tables and arrays being walked

  bool onPath(SQCollectable *o) const
  {
    for (SQUnsignedInteger i = 0; i < _path.size(); i++)
      if (_path[i] == o)
        return true;
    return false;
  }

  void visitTable(SQObjectPtr &slot)
  {
    slot._flags |= SQOBJ_FLAG_IMMUTABLE;
    SQTable *t = _table(slot);
    bool small = t->CountUsed() <= SIMPLE_MAX;
    SQInteger idx = small ? table_index(t) : -1;
    if (small && sq_type(_tables[idx]) == OT_TABLE && _table(_tables[idx])->IsRawEqual(t))
    {
      slot = _tables[idx];
      return;
    }
    if (onPath(t))
      return;
    _path.push_back(t);
    bool simple = small;
    for (SQUnsignedInteger32 i = 0; i <= t->_numofnodes_minus_one; i++)
    {
      SQTable::_HashNode &n = t->_nodes[i];
      if (sq_type(n.key) & SQOBJECT_FREE_NODE)
        continue;
      if (sq_type(n.key) != OT_STRING || !is_leaf_value(n.val))
        simple = false;
      visit(n.val);
    }
    _path.pop_back();
    if (simple)
      _tables[idx] = slot;
  }

  void visitArray(SQObjectPtr &slot)
  {
    SQArray *a = _array(slot);
    a->ShrinkIfNeeded();
    slot._flags |= SQOBJ_FLAG_IMMUTABLE;
    bool small = a->Size() <= SIMPLE_MAX;
    SQInteger idx = small ? array_index(a) : -1;
    if (small && sq_type(_arrays[idx]) == OT_ARRAY && _array(_arrays[idx])->_values.IsRawEqual(a->_values))
    {
      slot = _arrays[idx];
      return;
    }
    if (onPath(a))
      return;
    _path.push_back(a);
    bool simple = small;
    for (SQInteger i = 0; i < a->Size(); i++)
    {
      if (!is_leaf_value(a->_values[i]))
        simple = false;
      visit(a->_values[i]);
    }
    _path.pop_back();
    if (simple)
      _arrays[idx] = slot;
  }
};
} // namespace

SQRESULT sq_deduplicate_object(HSQUIRRELVM v, SQInteger idx)
{
  Deduplicator d(_ss(v));
  d.visit(sq_stackslot(v, idx));
  return SQ_OK;
}

SQInteger sqbl_deduplicate_object(HSQUIRRELVM v)
{
  sq_deduplicate_object(v, 2);
  return sqbl_push(v, sqbl_arg(v, 2));
}
