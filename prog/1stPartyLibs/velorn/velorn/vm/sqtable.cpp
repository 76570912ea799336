// The script hash table; see sqtable.h for the layout and its invariants.
#include "sqtable.h"
#include "sqstate.h"

#include <new>
#include <utility>
#include <util/kvl_fatal.h>

static const SQHash FNV_BASIS = 0xCBF29CE484222325ull;
static const SQHash FNV_PRIME = 0x100000001B3ull;

static inline SQUnsignedInteger32 pow2_at_least(SQInteger n)
{
  SQUnsignedInteger32 p = 1;
  while (SQInteger(p) < n && SQInteger(p) < SQTable::MAX_NODES)
    p <<= 1;
  return p;
}

SQTable *SQTable::Create(SQSharedState *ss, SQInteger ninitialsize)
{
  return new (SQ_MALLOC(ss->_alloc_ctx, sizeof(SQTable))) SQTable(ss, ninitialsize);
}

SQTable::SQTable(SQSharedState *ss, SQInteger ninitialsize) : SQCollectable(ss)
{
  AllocNodes(pow2_at_least(ninitialsize));
  _usednodes = 0;
  _layout_hash = 0;
}

SQTable::~SQTable()
{
  SQUnsignedInteger32 n = _numofnodes_minus_one + 1;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    _nodes[i].~_HashNode();
  SQ_FREE(_sharedstate->_alloc_ctx, _nodes, SQUnsignedInteger(n) * sizeof(_HashNode));
}

void SQTable::Release()
{
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  this->~SQTable();
  SQ_FREE(ss->_alloc_ctx, this, sizeof(SQTable));
  sq_release_end(ss);
}

void SQTable::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  SQUnsignedInteger32 n = _numofnodes_minus_one + 1;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    SQSharedState::MarkObject(_nodes[i].key, chain);
    SQSharedState::MarkObject(_nodes[i].val, chain);
  }
  EndMark(chain);
}

void SQTable::Finalize() { _ClearNodes(); }

void SQTable::AllocNodes(SQInteger nsize)
{
  if ((nsize & (nsize - 1)) != 0)
    sq_report_assert(__FILE__, __LINE__, "SQTable::AllocNodes", "(nSize & (nSize-1)) == 0");
  _HashNode *nodes = (_HashNode *)SQ_MALLOC(_sharedstate->_alloc_ctx, SQUnsignedInteger(nsize) * sizeof(_HashNode));
  for (SQInteger i = 0; i < nsize; i++)
    new (&nodes[i]) _HashNode;
  _numofnodes_minus_one = SQUnsignedInteger32(nsize - 1);
  _nodes = nodes;
  _firstfree = _nodes + _numofnodes_minus_one + 1;
}

void SQTable::_ClearNodes()
{
  SQUnsignedInteger32 n = _numofnodes_minus_one + 1;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    _HashNode &node = _nodes[i];
    MakeFree(&node);
    node.val.Null();
    node.next = nullptr;
  }
}

// The next free node of the downward scan, or null when the scan passed
// the first node. The scan never looks at a node it handed out again: only
// handed-out nodes are linked from another node, so a node below it that
// lost its key is linked from nowhere and free to take, unless it still
// links the rest of its chain.
SQTable::_HashNode *SQTable::TakeFreeNode()
{
  while (_firstfree > _nodes)
  {
    _firstfree--;
    if (IsFree(_firstfree) && _firstfree->next == nullptr)
      return _firstfree;
  }
  return nullptr;
}

// Places a key that the table does not hold, with its value, starting at
// its main position mp; copies or moves the key and value as passed. False,
// nothing stored, when the key collides and no free node is left: the
// caller rebuilds and places it again.
template <typename Obj> bool SQTable::InsertAbsent(_HashNode *mp, Obj &&key, Obj &&val)
{
  if (!IsFree(mp))
  {
    _HashNode *n = TakeFreeNode();
    if (!n)
      return false;
    _HashNode *othern = MainPosition(mp->key);
    if (mp > n && othern != mp)
    {
      // mp's key was moved here from another chain: move it on to n.
      while (othern->next != mp)
      {
        if (!othern->next)
        {
          sq_report_assert(__FILE__, __LINE__, "SQTable::NewSlot", "othern->next != NULL");
          break;
        }
        othern = othern->next;
      }
      othern->next = n;
      n->key = std::move(mp->key);
      n->val = std::move(mp->val);
      n->next = mp->next;
      MakeFree(mp);
      mp->next = nullptr;
    }
    else
    {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = std::forward<Obj>(key);
  mp->val = std::forward<Obj>(val);
  UpdateLayoutHash(mp, mp->key);
  _usednodes++;
  return true;
}

void SQTable::Rehash(bool force)
{
  SQUnsignedInteger32 oldsize = _numofnodes_minus_one + 1;
  SQUnsignedInteger32 nfour = oldsize / 4;
  SQUnsignedInteger32 nsize;
  // Only a table out of free nodes grows: a removal shrinks a table that a
  // quarter of its nodes would hold, and never makes one larger.
  if (_usednodes < nfour && oldsize > 1)
    nsize = oldsize / 2;
  else if (force)
    nsize = oldsize * 2;
  else
    return;
  _HashNode *oldnodes = _nodes;
  AllocNodes(nsize);
  _usednodes = 0;
  // The old keys are distinct, so they go in without a lookup, and their
  // references move over. The main position a few nodes ahead is fetched
  // early: in a big array nearly every one is a cache miss.
  const SQUnsignedInteger32 ahead = 8;
  for (SQUnsignedInteger32 i = 0; i < oldsize; i++)
  {
    if (i + ahead < oldsize && !IsFree(&oldnodes[i + ahead]))
      __builtin_prefetch(MainPosition(oldnodes[i + ahead].key), 1);
    _HashNode *old = &oldnodes[i];
    if (IsFree(old))
      continue;
    // Cannot fail: nothing was removed from the new array and it has at
    // least as many nodes as the old one has keys.
    if (!InsertAbsent(MainPosition(old->key), std::move(old->key), std::move(old->val)))
      sq_report_assert(__FILE__, __LINE__, "SQTable::Rehash", "placed");
  }
  for (SQUnsignedInteger32 i = 0; i < oldsize; i++)
    oldnodes[i].~_HashNode();
  SQ_FREE(_sharedstate->_alloc_ctx, oldnodes, SQUnsignedInteger(oldsize) * sizeof(_HashNode));
}

// The signature folds each new string key's node index and address into an
// FNV-1a hash, so tables built by the same inserts of the same strings agree.
// The address is folded up to bit 50 to cover 64-bit user-space addresses.
void SQTable::UpdateLayoutHash(_HashNode *mp, const SQObject &key)
{
  if (sq_type(key) != OT_STRING || _numofnodes_minus_one >= 32)
  {
    _layout_hash = 0;
    return;
  }
  SQHash h = _layout_hash;
  if (h == 0)
  {
    if (_usednodes != 0)
      return;
    h = FNV_BASIS;
  }
  uintptr_t addr = uintptr_t(_string(key));
  const SQUnsignedInteger8 bytes[] = {SQUnsignedInteger8(SQUnsignedInteger(mp - _nodes) & 0xFF), SQUnsignedInteger8(addr >> 3),
    SQUnsignedInteger8(addr >> 11), SQUnsignedInteger8(addr >> 19), SQUnsignedInteger8(addr >> 27),
    SQUnsignedInteger8(addr >> 35), SQUnsignedInteger8(addr >> 43)};
  for (SQUnsignedInteger8 b : bytes)
    h = (h ^ b) * FNV_PRIME;
  _layout_hash = h;
}

bool SQTable::NewSlot(const SQObject &key, const SQObject &val)
{
  if (_HashNode *n = _Get(key))
  {
    n->val = val;
    return false;
  }
  if (InsertAbsent(MainPosition(key), key, val))
    return true;
  Rehash(true);
  // Cannot fail: the rebuilt array has a free node for it.
  if (!InsertAbsent(MainPosition(key), key, val))
    sq_report_assert(__FILE__, __LINE__, "SQTable::NewSlot", "placed after the rebuild");
  return false;
}

bool SQTable::Get(const SQObjectPtr &key, SQObjectPtr &val)
{
  if (_HashNode *n = _Get(key))
  {
    val = sq_realval(n->val);
    return true;
  }
  return false;
}

bool SQTable::Set(const SQObjectPtr &key, const SQObjectPtr &val)
{
  if (_HashNode *n = _Get(key))
  {
    n->val = val;
    return true;
  }
  return false;
}

void SQTable::Remove(const SQObjectPtr &key)
{
  if (_HashNode *n = _Get(key))
    RemoveNode(n);
}

bool SQTable::Take(const SQObjectPtr &key, SQObjectPtr &old)
{
  _HashNode *n = _Get(key);
  if (!n)
    return false;
  if (sq_type(n->val) == OT_WEAKREF)
    old = sq_realval(n->val);
  else
    old = std::move(n->val);
  RemoveNode(n);
  return true;
}

void SQTable::RemoveNode(_HashNode *n)
{
  n->val.Null();
  MakeFree(n);
  _usednodes--;
  Rehash(false);
  _layout_hash = 0;
}

void SQTable::Clear(SQInteger shrink)
{
  _ClearNodes();
  _usednodes = 0;
  _layout_hash = 0;
  if (shrink)
    Rehash(true);
  else
    _firstfree = _nodes + _numofnodes_minus_one + 1;
}

const SQTable::_HashNode *SQTable::UsedNodeFrom(SQUnsignedInteger &pos) const
{
  SQUnsignedInteger32 mask = _numofnodes_minus_one;
  SQUnsignedInteger32 seed = _sharedstate->_iteration_seed;
  for (; pos <= mask; pos++)
  {
    const _HashNode &n = _nodes[(SQUnsignedInteger32(pos) ^ seed) & mask];
    if (!IsFree(&n))
    {
      pos++;
      return &n;
    }
  }
  return nullptr;
}

SQInteger SQTable::Next(bool getweakrefs, const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
  SQUnsignedInteger pos = 0;
  if (sq_type(refpos) == OT_INTEGER)
    pos = SQUnsignedInteger32(_integer(refpos));
  else if (sq_type(refpos) != OT_NULL)
    sq_report_assert(__FILE__, __LINE__, "TranslateIndex", "0");
  const _HashNode *n = UsedNodeFrom(pos);
  if (!n)
    return -1;
  outkey = n->key;
  outval = getweakrefs ? (const SQObject &)n->val : sq_realval(n->val);
  return SQInteger(pos);
}

SQTable::SQTable(SQSharedState *ss, SQTable *src) : SQCollectable(ss)
{
  SQUnsignedInteger32 n = src->_numofnodes_minus_one + 1;
  AllocNodes(n);
  _HashNode *basesrc = src->_nodes;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    _HashNode *s = &basesrc[i], *d = &_nodes[i];
    d->key = s->key;
    d->val = s->val;
    if (s->next)
    {
      if (!(s->next >= basesrc))
        sq_report_assert(__FILE__, __LINE__, "SQTable::Clone", "src->next >= basesrc");
      d->next = _nodes + (s->next - basesrc);
      if (d == d->next)
        sq_report_assert(__FILE__, __LINE__, "SQTable::Clone", "dst != dst->next");
    }
  }
  if (!(src->_firstfree >= basesrc))
    sq_report_assert(__FILE__, __LINE__, "SQTable::Clone", "_firstfree >= basesrc");
  _firstfree = _nodes + (src->_firstfree - basesrc);
  _usednodes = src->_usednodes;
  _layout_hash = src->_layout_hash;
}

SQTable *SQTable::Clone()
{
  return new (SQ_MALLOC(_sharedstate->_alloc_ctx, sizeof(SQTable))) SQTable(_sharedstate, this);
}

SQTable *SQTable::CloneResolved(SQUnsignedInteger8 flags)
{
  SQTable *t = Clone();
  SQUnsignedInteger32 n = t->_numofnodes_minus_one + 1;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    _HashNode &node = t->_nodes[i];
    if (IsFree(&node))
      continue;
    if (sq_type(node.val) == OT_WEAKREF)
      node.val = SQObjectPtr(sq_realval(node.val));
    if (flags)
    {
      node.key._flags |= flags;
      node.val._flags |= flags;
    }
  }
  return t;
}

bool SQTable::IsRawEqual(SQTable *other)
{
  if (_usednodes != other->_usednodes || _layout_hash != other->_layout_hash ||
      _numofnodes_minus_one != other->_numofnodes_minus_one)
    return false;
  if (other == this || _usednodes == 0)
    return true;
  SQUnsignedInteger32 n = _numofnodes_minus_one + 1;
  for (SQUnsignedInteger32 i = 0; i < n; i++)
  {
    const _HashNode &a = _nodes[i], &b = other->_nodes[i];
    if (a.key._type != b.key._type || a.key._flags != b.key._flags || a.key._unVal.raw != b.key._unVal.raw ||
        a.val._type != b.val._type || a.val._flags != b.val._flags || a.val._unVal.raw != b.val._unVal.raw ||
        a.next != b.next)
      return false;
  }
  return true;
}

bool SQTable::GetStrToInt(const SQObjectPtr &key, SQInt32 &out)
{
  if (sq_type(key) != OT_STRING)
    sq_report_assert(__FILE__, __LINE__, "SQTable::GetStrToInt", "sq_type(key) == OT_STRING");
  for (_HashNode *n = &_nodes[SQUnsignedInteger32(HashObj(key)) & _numofnodes_minus_one]; n; n = n->next)
  {
    if (sq_type(n->key) == OT_STRING && _rawval(n->key) == _rawval(key))
    {
      if (sq_type(n->val) != OT_INTEGER)
        sq_report_assert(__FILE__, __LINE__, "SQTable::GetStrToInt", "sq_type(n->val) == OT_INTEGER");
      out = SQInt32(_integer(n->val));
      return true;
    }
  }
  return false;
}

SQTable::_HashNode *SQTable::GetNodeFromTypeHint(SQUnsignedInteger hint, const SQObject &key)
{
  SQUnsignedInteger idx = hint & 0x1F;
  if (idx > _numofnodes_minus_one)
  {
    sq_report_assert(__FILE__, __LINE__, "SQTable::GetNodeFromTypeHint", "Node index is out of range");
    return nullptr;
  }
  _HashNode *n = &_nodes[idx];
  if (sq_type(n->key) != OT_STRING)
  {
    sq_report_assert(__FILE__, __LINE__, "SQTable::GetNodeFromTypeHint", "Node key is not a string");
    return nullptr;
  }
  if (_rawval(n->key) != _rawval(key))
  {
    sq_report_assert(__FILE__, __LINE__, "SQTable::GetNodeFromTypeHint", "Literal key mismatch");
    return nullptr;
  }
  return n;
}
