// SQTable: the script hash table.
//
// A chained scatter table inside one power-of-two node array: a key lives at
// its main position (MainPosition) or in a free node chained from it; a key
// that sits in another key's main position is moved out when that key
// arrives. One free-node pointer scans downwards, so inserting allocates only
// when the array is rebuilt, and every node can hold a key. Iteration visits
// node i ^ seed (the shared state's iteration seed), so the order changes
// from run to run. Small tables whose keys are all strings carry a layout
// signature that lets the interpreter's member caches jump straight to a
// node.
#pragma once

#include "sqobject.h"
#include "sqstring.h"

// 64-bit hash of a key. A table places a key at its low 32 bits & mask,
// except an integer key, whose hash is its value (SQTable::MainPosition).
inline SQHash HashObj(const SQObject &key)
{
  switch (sq_type(key))
  {
    case OT_STRING: return _string(key)->_hash;
    case OT_BOOL: return SQHash(key._unVal.raw);
    case OT_INTEGER: return SQHash(_integer(key));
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

  _HashNode *_firstfree; // just above the next node the free-node scan looks at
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
  bool NewSlot(const SQObject &key, const SQObject &val);
  void Remove(const SQObjectPtr &key);
  // Removes the key and hands its value (a weak reference read as its
  // target) to old in the same lookup; false, nothing changed, when absent.
  bool Take(const SQObjectPtr &key, SQObjectPtr &old);
  void Clear(SQInteger shrink);
  // The next iterator position (or -1 at the end) with the key and value.
  SQInteger Next(bool getweakrefs, const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
  // The used node at iteration position pos or after it, with pos moved to
  // the position after it; null at the end.
  const _HashNode *UsedNodeFrom(SQUnsignedInteger &pos) const;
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

  _HashNode *_Get(const SQObject &key) const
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

  // The node a key's chain starts at. An integer key goes to its value
  // modulo the largest prime below the node count: the placement is
  // linear, so keys a fixed step apart (indices, ids counted by any stride)
  // land a fixed number of nodes apart and filling or probing them walks
  // memory in a few ascending streams; a prime shares no factor with a
  // step (7, 255, a power of two) unless the step is a multiple of it, so
  // strided keys, keys that agree in their low bits and keys that differ
  // only in their high word all spread over the whole array.
  _HashNode *MainPosition(const SQObject &key) const
  {
    if (sq_type(key) == OT_INTEGER)
      return &_nodes[IntegerPosition(SQUnsignedInteger(_integer(key)))];
    return &_nodes[SQUnsignedInteger32(HashObj(key)) & _numofnodes_minus_one];
  }

private:
  SQTable(SQSharedState *ss, SQTable *src); // Clone's constructor
  // The largest prime below 2^k, by k (1 for one or two nodes).
  static constexpr SQUnsignedInteger32 kPrimeBelowPowerOfTwo[32] = {1, 1, 3, 7, 13, 31, 61, 127, 251, 509, 1021, 2039,
    4093, 8191, 16381, 32749, 65521, 131071, 262139, 524287, 1048573, 2097143, 4194301, 8388593, 16777213, 33554393,
    67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647};
  // A 32-bit division where the key allows it: it is the faster one.
  SQUnsignedInteger32 IntegerPosition(SQUnsignedInteger key) const
  {
    SQUnsignedInteger32 cycle = kPrimeBelowPowerOfTwo[__builtin_ctz(_numofnodes_minus_one + 1)];
    if (key <= 0xFFFFFFFFu)
      return SQUnsignedInteger32(key) % cycle;
    return SQUnsignedInteger32(key % cycle);
  }
  void UpdateLayoutHash(_HashNode *mp, const SQObject &key);
  void RemoveNode(_HashNode *n);
  _HashNode *TakeFreeNode();
  template <typename Obj> bool InsertAbsent(_HashNode *mp, Obj &&key, Obj &&val);
  static bool IsFree(const _HashNode *n) { return (sq_type(n->key) & SQOBJECT_FREE_NODE) != 0; }
  static void MakeFree(_HashNode *n)
  {
    n->key.Null();
    n->key._type = SQObjectType(SQOBJECT_FREE_NODE);
  }
};
