// SQTable: the script hash table.
//
// A chained scatter table inside one power-of-two node array: a key lives at
// its main position (hash & mask) or in a free node chained from it; a key
// that sits in another key's main position is moved out when that key
// arrives. One free-node pointer scans downwards, so inserting allocates only
// when the array is rebuilt. Iteration visits node i ^ seed (the shared
// state's iteration seed), so the order changes from run to run. Small
// tables whose keys are all strings carry a layout signature that lets the
// interpreter's member caches jump straight to a node.
#pragma once

#include "sqobject.h"
#include "sqstring.h"

#include <util/kvl_mumHash.h>

// 64-bit hash of a key; a node position is its low 32 bits & mask.
inline SQHash HashObj(const SQObject &key)
{
  switch (sq_type(key))
  {
    case OT_STRING: return _string(key)->_hash;
    case OT_BOOL: return SQHash(key._unVal.raw);
    case OT_INTEGER:
    {
      // Runs of neighbouring integers (indices, counted ids) land in runs of
      // neighbouring nodes, so filling or probing one walks memory in order:
      // the low kIntHashRunBits bits are added unmixed to a hash of the bits
      // above them. That hash folds the two halves of their 128-bit product
      // with an odd constant (MUM's fold); each low bit of the high half
      // depends on every input bit, so keys that differ only in high bits
      // (multiples of a large power of two, keys apart by a multiple of
      // 2^32) still spread over the whole array instead of chaining at a few
      // nodes.
      constexpr int kIntHashRunBits = 10;
      SQUnsignedInteger u = SQUnsignedInteger(_integer(key));
      SQUnsignedInteger h = mum_detail::fold(u >> kIntHashRunBits, 0x9E3779B97F4A7C15ull);
      return SQUnsignedInteger32(h + (u & ((1u << kIntHashRunBits) - 1)));
    }
    case OT_FLOAT:
    {
      SQUnsignedInteger32 b = SQUnsignedInteger32(key._unVal.raw);
      return b ^ (b >> 23);
    }
    default: return SQHash(SQInteger(SQInt32(SQUnsignedInteger32(key._unVal.raw))) >> 4);
  }
}

class SQTable final : public SQCollectable
{
public:
  struct _HashNode
  {
    SQObjectPtr val;
    SQObjectPtr key;
    _HashNode *next;
    _HashNode() : next(nullptr) { key._type = SQObjectType(SQOBJECT_FREE_NODE); }
  };

  _HashNode *_firstfree;
  _HashNode *_nodes;
  SQUnsignedInteger32 _numofnodes_minus_one;
  SQUnsignedInteger32 _usednodes;
  SQUnsignedInteger _layout_hash;

  // The most nodes a table has: a power of two whose count less one fits the
  // 32-bit node count.
  static constexpr SQInteger MAX_NODES = SQInteger(1) << 31;
  // Whether a table can be made with room for n entries; a host's requested
  // capacity is checked against it.
  static bool CanHold(SQInteger n) { return n <= MAX_NODES; }

  static SQTable *Create(SQSharedState *ss, SQInteger ninitialsize);
  SQTable(SQSharedState *ss, SQInteger ninitialsize);
  ~SQTable() override;

  void Release() override;
  SQObjectType GetType() override { return OT_TABLE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  // False when absent (out unchanged); a weak-reference value reads as its target.
  bool Get(const SQObjectPtr &key, SQObjectPtr &val);
  // Replaces an existing key's value; false (nothing stored) when absent.
  bool Set(const SQObjectPtr &key, const SQObjectPtr &val);
  // Inserts or replaces; true only when a new key went in without a rebuild.
  bool NewSlot(const SQObjectPtr &key, const SQObjectPtr &val);
  void Remove(const SQObjectPtr &key);
  // Removes the key and hands its value (a weak reference read as its
  // target) to old in the same lookup; false, nothing changed, when absent.
  bool Take(const SQObjectPtr &key, SQObjectPtr &old);
  void Clear(SQInteger shrink);
  // The next iterator position (or -1 at the end) with the key and value.
  SQInteger Next(bool getweakrefs, const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
  SQInteger CountUsed() const { return _usednodes; }
  SQInteger AllocatedNodes() const { return SQInteger(_numofnodes_minus_one) + 1; }

  SQTable *Clone();
  SQTable *CloneResolved(SQUnsignedInteger8 flags);
  bool IsRawEqual(SQTable *other);
  // For string -> integer tables (class members): the low 32 bits of the value.
  bool GetStrToInt(const SQObjectPtr &key, SQInt32 &out);
  // The node of the literal string key at (hint & 0x1F), checked; or null.
  _HashNode *GetNodeFromTypeHint(SQUnsignedInteger hint, const SQObject &key);
  // The node of the string key in the chain that starts at `bucket`, or null.
  _HashNode *GetStrNode(const SQObject &key, SQUnsignedInteger bucket) const
  {
    if (bucket > _numofnodes_minus_one)
      return nullptr;
    for (_HashNode *n = &_nodes[bucket]; n; n = n->next)
      if (sq_type(n->key) == OT_STRING && _rawval(n->key) == _rawval(key))
        return n;
    return nullptr;
  }

  _HashNode *_Get(const SQObjectPtr &key) const
  {
    if (sq_type(key) == OT_STRING)
      return GetStrKey(_string(key));
    for (_HashNode *n = MainPosition(key); n; n = n->next)
      if (sq_issame(n->key, key))
        return n;
    return nullptr;
  }
  // The node of a string key. Member names and literal keys take this path
  // on every read, so it is inlined into its callers.
  __attribute__((always_inline)) _HashNode *GetStrKey(const SQString *s) const
  {
    for (_HashNode *n = &_nodes[SQUnsignedInteger32(s->_hash) & _numofnodes_minus_one]; n; n = n->next)
      if (n->key._unVal.pString == s && sq_type(n->key) == OT_STRING)
        return n;
    return nullptr;
  }

  void _ClearNodes();
  void AllocNodes(SQInteger nsize);
  void Rehash(bool force);

private:
  SQTable(SQSharedState *ss, SQTable *src); // Clone's constructor
  void UpdateLayoutHash(_HashNode *mp, const SQObjectPtr &key);
  void RemoveNode(_HashNode *n);
  template <typename Obj> bool InsertAbsent(_HashNode *mp, Obj &&key, Obj &&val);
  _HashNode *MainPosition(const SQObject &key) const { return &_nodes[SQUnsignedInteger32(HashObj(key)) & _numofnodes_minus_one]; }
  static bool IsFree(const _HashNode *n) { return (sq_type(n->key) & SQOBJECT_FREE_NODE) != 0; }
  static void MakeFree(_HashNode *n)
  {
    n->key.Null();
    n->key._type = SQObjectType(SQOBJECT_FREE_NODE);
  }
};
