// The host reference table; see sqreftable.h.
#include "sqreftable.h"
#include "sqstate.h"
#include "sqtable.h"

#include <new>

// Starts at 4 slots and only doubles, so the slot count stays a power of two and a hash can be
// masked with slots - 1.
RefTable::RefTable(SQAllocContext ctx) : _alloc_ctx(ctx) { AllocNodes(4); }

RefTable::~RefTable()
{
  if (!_buckets)
    return;
  for (SQInteger n = 0; n < _numofslots; n++)
    _nodes[n].obj.~SQObjectPtr();
  SQ_FREE(_alloc_ctx, _buckets, BlockSize(_numofslots));
  _buckets = nullptr;
}

// Drops the held objects but leaves chains, counts and memory in place; the destructor frees the
// block.
void RefTable::Finalize()
{
  for (SQInteger n = 0; n < _numofslots; n++)
    _nodes[n].obj.Null();
}

void RefTable::AllocNodes(SQInteger size)
{
  // One block holds the bucket heads followed by the nodes, so freeing _buckets frees both.
  RefNode **bucks = (RefNode **)SQ_MALLOC(_alloc_ctx, BlockSize(size));
  RefNode *nodes = (RefNode *)&bucks[size];
  for (SQInteger n = 0; n < size; n++)
  {
    bucks[n] = nullptr;
    new (&nodes[n].obj) SQObjectPtr;
    nodes[n].refs = 0;
    // Free nodes are chained through the same next field that links a bucket's chain.
    nodes[n].next = n + 1 < size ? &nodes[n + 1] : nullptr;
  }
  _buckets = bucks;
  _nodes = nodes;
  _freelist = nodes;
  _slotused = 0;
  _numofslots = size;
}

// On a hit, prev receives the node before the match, or null when the match heads its bucket;
// Release needs it to unlink.
RefTable::RefNode *RefTable::Get(const SQObject &obj, SQHash &mainpos, RefNode **prev, bool add)
{
  mainpos = HashObj(obj) & SQHash(_numofslots - 1);
  RefNode *p = _buckets[mainpos];
  if (prev)
    *prev = nullptr;
  for (; p; p = p->next)
  {
    if (sq_issame(p->obj, obj))
      return p;
    if (prev)
      *prev = p;
  }
  if (!add)
    return nullptr;
  if (_slotused == _numofslots)
  {
    if (_freelist)
      sq_report_assert(__FILE__, __LINE__, "RefTable::Get", "_freelist == 0");
    Resize(_numofslots * 2);
    // The mask has grown, so the bucket may differ: hash 5 falls in bucket 1 of 4 but bucket 5 of
    // 8.
    mainpos = HashObj(obj) & SQHash(_numofslots - 1);
  }
  return Add(mainpos, obj);
}

RefTable::RefNode *RefTable::Add(SQHash mainpos, const SQObject &obj)
{
  RefNode *newnode = _freelist;
  newnode->obj = obj;
  _freelist = _freelist->next;
  newnode->next = _buckets[mainpos];
  _buckets[mainpos] = newnode;
  if (newnode->refs != 0)
    sq_report_assert(__FILE__, __LINE__, "RefTable::Add", "newnode->refs == 0");
  _slotused++;
  return newnode;
}

// Rehashes into a new block, carrying the counts over. Get calls it only when every slot is used,
// hence the final check.
void RefTable::Resize(SQInteger size)
{
  RefNode **oldbucks = _buckets;
  RefNode *t = _nodes;
  SQInteger oldnumofslots = _numofslots;
  AllocNodes(size);
  SQInteger nfound = 0;
  for (SQInteger n = 0; n < oldnumofslots; n++, t++)
  {
    if (sq_type(t->obj) != OT_NULL)
    {
      if (t->refs == 0)
        sq_report_assert(__FILE__, __LINE__, "RefTable::Resize", "t->refs != 0");
      RefNode *nn = Add(HashObj(t->obj) & SQHash(_numofslots - 1), t->obj);
      nn->refs = t->refs;
      t->obj.Null();
      nfound++;
    }
    // The nodes were built with placement new, so each is destroyed by hand before the raw block
    // is freed.
    t->obj.~SQObjectPtr();
  }
  if (nfound != oldnumofslots)
    sq_report_assert(__FILE__, __LINE__, "RefTable::Resize", "nfound == oldnumofslots");
  SQ_FREE(_alloc_ctx, oldbucks, BlockSize(oldnumofslots));
}

void RefTable::AddRef(const SQObject &obj)
{
  SQHash mainpos;
  RefNode *ref = Get(obj, mainpos, nullptr, true);
  ref->refs++;
}

SQUnsignedInteger RefTable::GetRefCount(const SQObject &obj)
{
  SQHash mainpos;
  RefNode *ref = Get(obj, mainpos, nullptr, false);
  return ref ? ref->refs : 0;
}

// Returns true only when the last reference goes and the entry is removed.
bool RefTable::Release(const SQObject &obj)
{
  SQHash mainpos;
  RefNode *prev;
  RefNode *ref = Get(obj, mainpos, &prev, false);
  if (!ref)
  {
    sq_report_assert(__FILE__, __LINE__, "RefTable::Release", "0");
    return false;
  }
  if (--ref->refs > 0)
    return false;
  if (prev)
    prev->next = ref->next;
  else
    _buckets[mainpos] = ref->next;
  ref->next = _freelist;
  _freelist = ref;
  _slotused--;
  // A null object marks the node as free for Resize and Mark.
  ref->obj.Null();
  return true;
}

void RefTable::Mark(SQCollectable **chain)
{
  for (SQInteger n = 0; n < _numofslots; n++)
    if (sq_type(_nodes[n].obj) != OT_NULL)
      SQSharedState::MarkObject(_nodes[n].obj, chain);
}
