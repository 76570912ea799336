// Script tables: against a std::unordered_map oracle over long random
// operation sequences, and the sizing, key identity, iteration, layout
// signature, clone and raw-equality rules.
#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqtable.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdio.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Oracle key: type word and payload (what makes two keys the same).
struct RawKey
{
  SQUnsignedInteger32 type;
  SQRawObjectVal raw;
  bool operator==(const RawKey &o) const { return type == o.type && raw == o.raw; }
};
struct RawKeyHash
{
  size_t operator()(const RawKey &k) const { return std::hash<uint64_t>()(k.raw * 31 + k.type); }
};
std::string numbered(const char *prefix, int i)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%s%d", prefix, i);
  return buf;
}
RawKey raw_key(const SQObject &o) { return {SQUnsignedInteger32(sq_type(o)), o._unVal.raw}; }

class TableTest : public SharedStateTest
{
protected:
  SQObjectPtr newTable(SQInteger n = 0) { return SQObjectPtr(SQTable::Create(ss, n)); }

  // Every key once, every value right, and nothing else.
  static void expectSameContents(SQTable *t, const std::unordered_map<RawKey, SQInteger, RawKeyHash> &oracle)
  {
    ASSERT_EQ(t->CountUsed(), SQInteger(oracle.size()));
    std::unordered_map<RawKey, int, RawKeyHash> seen;
    SQObjectPtr it, k, v;
    SQInteger pos = t->Next(false, SQObjectPtr(), k, v);
    while (pos != -1)
    {
      RawKey rk = raw_key(k);
      ASSERT_EQ(++seen[rk], 1) << "key visited twice";
      auto f = oracle.find(rk);
      ASSERT_NE(f, oracle.end()) << "key not in the oracle";
      ASSERT_EQ(sq_type(v), OT_INTEGER);
      ASSERT_EQ(_integer(v), f->second);
      pos = t->Next(false, SQObjectPtr(pos), k, v);
    }
    ASSERT_EQ(seen.size(), oracle.size());
  }
};

// A pool of keys of every hashable kind, with their owning values.
std::vector<SQObjectPtr> make_key_pool(SharedStateHolder &state, SQUserPointer up_base, std::vector<SQObjectPtr> &objects)
{
  std::vector<SQObjectPtr> keys;
  for (SQInteger i = -40; i < 260; i++)
    keys.push_back(SQObjectPtr(i * 7919));
  keys.push_back(SQObjectPtr(SQInteger(INT64_MIN)));
  keys.push_back(SQObjectPtr(SQInteger(INT64_MAX)));
  for (int i = 0; i < 60; i++)
    keys.push_back(SQObjectPtr(SQFloat(i) * 0.25f - 3.0f));
  keys.push_back(SQObjectPtr(SQFloat(-0.0f)));
  keys.push_back(SQObjectPtr(true));
  keys.push_back(SQObjectPtr(false));
  for (int i = 0; i < 300; i++)
    keys.push_back(state.str(numbered("key", i).c_str()));
  keys.push_back(state.str(""));
  for (int i = 0; i < 20; i++)
    keys.push_back(SQObjectPtr(SQUserPointer((char *)up_base + i * 16)));
  for (int i = 0; i < 20; i++)
  {
    objects.push_back(SQObjectPtr(SQArray::Create(state.ss, 0)));
    keys.push_back(objects.back());
    objects.push_back(SQObjectPtr(SQTable::Create(state.ss, 0)));
    keys.push_back(objects.back());
  }
  return keys;
}
} // namespace

TEST_F(TableTest, RandomOperationsMatchUnorderedMap)
{
  std::vector<SQObjectPtr> objects;
  static char up_area[1024];
  std::vector<SQObjectPtr> keys = make_key_pool(state, up_area, objects);
  for (unsigned seed : {1u, 2u, 3u, 4u})
  {
    std::mt19937 rng(seed);
    SQObjectPtr tv = newTable(rng() % 40);
    SQTable *t = _table(tv);
    std::unordered_map<RawKey, SQInteger, RawKeyHash> oracle;
    // Phases that favour inserts, then removals, so the array grows and shrinks.
    for (int phase = 0; phase < 6; phase++)
    {
      unsigned insert_weight = phase % 2 == 0 ? 70 : 25;
      for (int step = 0; step < 4000; step++)
      {
        const SQObjectPtr &key = keys[rng() % keys.size()];
        unsigned op = rng() % 100;
        SQInteger val = SQInteger(rng());
        if (op < insert_weight)
        {
          bool existed = oracle.count(raw_key(key)) != 0;
          bool fresh = t->NewSlot(key, SQObjectPtr(val));
          if (existed)
          {
            ASSERT_FALSE(fresh);
          }
          oracle[raw_key(key)] = val;
        }
        else if (op < insert_weight + 10)
        {
          bool existed = oracle.count(raw_key(key)) != 0;
          ASSERT_EQ(t->Set(key, SQObjectPtr(val)), existed);
          if (existed)
            oracle[raw_key(key)] = val;
        }
        else if (op < 90)
        {
          t->Remove(key);
          oracle.erase(raw_key(key));
        }
        else if (op < 97)
        {
          SQObjectPtr old(str("untouched"));
          auto f = oracle.find(raw_key(key));
          ASSERT_EQ(t->Take(key, old), f != oracle.end());
          if (f != oracle.end())
          {
            ASSERT_EQ(sq_type(old), OT_INTEGER);
            ASSERT_EQ(_integer(old), f->second);
            oracle.erase(f);
          }
          else
            ASSERT_EQ(sq_type(old), OT_STRING);
        }
        else
        {
          SQObjectPtr got;
          auto f = oracle.find(raw_key(key));
          ASSERT_EQ(t->Get(key, got), f != oracle.end());
          if (f != oracle.end())
          {
            ASSERT_EQ(_integer(got), f->second);
          }
        }
        ASSERT_EQ(t->CountUsed(), SQInteger(oracle.size()));
        SQInteger nodes = t->AllocatedNodes();
        ASSERT_EQ(nodes & (nodes - 1), 0);
        ASSERT_LE(t->CountUsed(), nodes);
      }
      expectSameContents(t, oracle);
      for (const auto &k : keys)
      {
        SQObjectPtr got;
        ASSERT_EQ(t->Get(k, got), oracle.count(raw_key(k)) != 0);
      }
    }
    SQObjectPtr clone(t->Clone());
    expectSameContents(_table(clone), oracle);
    EXPECT_TRUE(t->IsRawEqual(t));
    auto before_clear = oracle;
    t->Clear(1);
    oracle.clear();
    expectSameContents(t, oracle);
    expectSameContents(_table(clone), before_clear); // the clone owns its own nodes
  }
}

// Every node holds a key: a table made for four keys, as a literal of four
// members is, takes four nodes and keeps them as the four go in.
TEST_F(TableTest, NodeCountIsSmallestPowerOfTwoHoldingTheKeys)
{
  const struct
  {
    SQInteger initial;
    SQInteger nodes;
  } sizes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {17, 32}, {32, 32}, {33, 64}};
  for (const auto &s : sizes)
    EXPECT_EQ(_table(newTable(s.initial))->AllocatedNodes(), s.nodes) << s.initial;

  SQObjectPtr tv = newTable(0);
  SQTable *t = _table(tv);
  const SQInteger expected_nodes[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (SQInteger k = 1; k <= 9; k++)
  {
    t->NewSlot(SQObjectPtr(k * 1000003), SQObjectPtr(k));
    EXPECT_EQ(t->AllocatedNodes(), expected_nodes[k - 1]) << k << " keys";
  }

  // Four nodes place an integer at its value modulo 3: keys 3 apart share
  // one main position, so the full table's one chain runs through every
  // node, the first one included.
  SQObjectPtr fullv = newTable(4);
  SQTable *full = _table(fullv);
  auto key = [](SQInteger k) { return SQObjectPtr(1 + 3 * k); };
  for (SQInteger k = 0; k < 4; k++)
    EXPECT_TRUE(full->NewSlot(key(k), SQObjectPtr(k))) << k + 1 << " keys placed without a rebuild";
  EXPECT_EQ(full->AllocatedNodes(), 4);
  SQObjectPtr clone(full->Clone());
  EXPECT_FALSE(full->NewSlot(key(4), SQObjectPtr(SQInteger(4)))) << "the fifth rebuilds";
  EXPECT_EQ(full->AllocatedNodes(), 8);
  SQObjectPtr got;
  for (SQInteger k = 0; k < 5; k++)
  {
    ASSERT_TRUE(full->Get(key(k), got)) << k;
    EXPECT_EQ(_integer(got), k);
    EXPECT_EQ(_table(clone)->Get(key(k), got), k < 4) << k;
  }
}

// A removal from a table three quarters full or more once doubled its nodes,
// so deleting from a big table allocated twice its size and, further on,
// shrank it back: two rebuilds of the whole table for nothing.
TEST_F(TableTest, RemovalsNeverGrowATableAndShrinkItAtAQuarter)
{
  for (SQInteger keys : {3, 7, 12, 800, 1000})
  {
    SQObjectPtr tv = newTable(0);
    SQTable *t = _table(tv);
    for (SQInteger k = 0; k < keys; k++)
      t->NewSlot(SQObjectPtr(k * 3), SQObjectPtr(k));
    SQInteger nodes = t->AllocatedNodes();
    for (SQInteger k = 0; k < keys; k++)
    {
      t->Remove(SQObjectPtr(k * 3));
      SQInteger now = t->AllocatedNodes();
      ASSERT_LE(now, nodes) << keys << " keys, " << k + 1 << " removed";
      if (now < nodes)
      {
        ASSERT_LT(t->CountUsed(), nodes / 4) << keys << " keys, " << k + 1 << " removed";
      }
      nodes = now;
    }
    EXPECT_EQ(t->AllocatedNodes(), 2) << keys << " keys, all removed";
  }
}

TEST_F(TableTest, KeysAreTheSameOnlyWithTheSameTypeAndPayload)
{
  SQObjectPtr tv = newTable();
  SQTable *t = _table(tv);
  t->NewSlot(SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(10)));
  t->NewSlot(SQObjectPtr(SQFloat(1.0f)), SQObjectPtr(SQInteger(20)));
  t->NewSlot(SQObjectPtr(SQFloat(0.0f)), SQObjectPtr(SQInteger(30)));
  t->NewSlot(SQObjectPtr(SQFloat(-0.0f)), SQObjectPtr(SQInteger(40)));
  t->NewSlot(SQObjectPtr(true), SQObjectPtr(SQInteger(50)));
  EXPECT_EQ(t->CountUsed(), 5);
  SQObjectPtr got;
  ASSERT_TRUE(t->Get(SQObjectPtr(SQFloat(1.0f)), got));
  EXPECT_EQ(_integer(got), 20);
  // A frozen handle of a key is the same key.
  SQObjectPtr frozen = str("name");
  t->NewSlot(frozen, SQObjectPtr(SQInteger(60)));
  SQObjectPtr plain = str("name");
  frozen._flags |= SQOBJ_FLAG_IMMUTABLE;
  EXPECT_FALSE(t->NewSlot(frozen, SQObjectPtr(SQInteger(61))));
  ASSERT_TRUE(t->Get(plain, got));
  EXPECT_EQ(_integer(got), 61);
  EXPECT_EQ(t->CountUsed(), 6);
}

TEST_F(TableTest, SetOfAbsentKeyStoresNothingAndWeakValuesReadAsTarget)
{
  SQObjectPtr tv = newTable();
  SQTable *t = _table(tv);
  EXPECT_FALSE(t->Set(str("absent"), SQObjectPtr(SQInteger(1))));
  EXPECT_EQ(t->CountUsed(), 0);

  SQObjectPtr target(SQArray::Create(ss, 0));
  SQObjectPtr weak(_array(target)->GetWeakRef(ss->_alloc_ctx, OT_ARRAY, 0));
  t->NewSlot(str("w"), weak);
  SQObjectPtr got;
  ASSERT_TRUE(t->Get(str("w"), got));
  EXPECT_EQ(sq_type(got), OT_ARRAY);
  EXPECT_EQ(_array(got), _array(target));
  SQObjectPtr k, v;
  t->Next(true, SQObjectPtr(), k, v);
  EXPECT_EQ(sq_type(v), OT_WEAKREF);
  got.Null();
  t->NewSlot(str("w2"), weak);
  ASSERT_TRUE(t->Take(str("w2"), got));
  EXPECT_EQ(sq_type(got), OT_ARRAY);
  EXPECT_EQ(_array(got), _array(target));
  EXPECT_FALSE(t->Take(str("w2"), got));
  got.Null();
  target.Null();
  ASSERT_TRUE(t->Get(str("w"), got));
  EXPECT_EQ(sq_type(got), OT_NULL);
}

TEST_F(TableTest, IteratorOutsideTheNodeArrayEndsAtOnce)
{
  SQObjectPtr tv = newTable();
  SQTable *t = _table(tv);
  t->NewSlot(str("a"), SQObjectPtr(SQInteger(1)));
  SQObjectPtr k, v;
  EXPECT_EQ(t->Next(false, SQObjectPtr(SQInteger(t->AllocatedNodes())), k, v), -1);
  EXPECT_EQ(t->Next(false, SQObjectPtr(SQInteger(-1)), k, v), -1);
}

TEST_F(TableTest, IterationOrderIsTheSameForTablesOfOneShapeInOneState)
{
  auto order = [&](SQTable *t) {
    std::vector<SQInteger> keys;
    SQObjectPtr k, v;
    for (SQInteger pos = t->Next(false, SQObjectPtr(), k, v); pos != -1; pos = t->Next(false, SQObjectPtr(pos), k, v))
      keys.push_back(_integer(k));
    return keys;
  };
  SQObjectPtr a = newTable(), b = newTable();
  for (SQInteger i = 0; i < 20; i++)
  {
    _table(a)->NewSlot(SQObjectPtr(i), SQObjectPtr(i));
    _table(b)->NewSlot(SQObjectPtr(i), SQObjectPtr(i));
  }
  EXPECT_EQ(order(_table(a)), order(_table(b)));
  EXPECT_EQ(order(_table(a)).size(), 20u);
}

// Filling or probing a run of neighbouring integer keys (indices, counted
// ids) walks memory in order instead of touching a cache line per key.
TEST_F(TableTest, AlignedRunOfIntegerKeysFillsOneWindowOfNeighbouringNodes)
{
  const SQInteger run = 1024;
  for (SQInteger base : {SQInteger(0), SQInteger(1) << 20, -run, (SQInteger(1) << 40) + 2 * run, SQInteger(INT64_MIN),
         SQInteger(INT64_MAX) - (run - 1)})
  {
    SQObjectPtr tv = newTable(4 * run);
    SQTable *t = _table(tv);
    for (SQInteger i = 0; i < run; i++)
      t->NewSlot(SQObjectPtr(SQInteger(base + i)), SQObjectPtr(i));
    ASSERT_EQ(t->AllocatedNodes(), 4 * run);
    std::vector<SQInteger> nodes;
    for (SQInteger i = 0; i < run; i++)
      nodes.push_back(t->_Get(SQObjectPtr(SQInteger(base + i))) - t->_nodes);
    std::sort(nodes.begin(), nodes.end());
    // The window is what the largest gap between occupied nodes, counted
    // round the end of the array, leaves over; a run that wraps round
    // steps over the few last nodes, which are no integer's main position.
    SQInteger largest_gap = nodes.front() + t->AllocatedNodes() - nodes.back();
    for (size_t i = 1; i < nodes.size(); i++)
      largest_gap = std::max(largest_gap, nodes[i] - nodes[i - 1]);
    EXPECT_LE(t->AllocatedNodes() - largest_gap + 1, run + 8) << "run from " << base;
  }
}

// Keys a fixed step apart, a power of two included, land a fixed number of
// nodes apart: filling or probing them in order walks the node array in a
// few ascending streams instead of jumping to a new cache line at random.
TEST_F(TableTest, StridedIntegerKeysLandAFixedStepOfNodesApart)
{
  const SQInteger count = 4000;
  for (SQInteger step : {SQInteger(3), SQInteger(7), SQInteger(255), SQInteger(1000), SQInteger(1) << 15,
         SQInteger(1) << 16, SQInteger(1) << 32, -(SQInteger(1) << 20)})
  {
    SQObjectPtr tv = newTable(4 * count);
    SQTable *t = _table(tv);
    auto key = [step](SQInteger i) { return SQObjectPtr(SQInteger(SQUnsignedInteger(i + 1) * SQUnsignedInteger(step))); };
    for (SQInteger i = 0; i < count; i++)
      t->NewSlot(key(i), SQObjectPtr(i));
    // Steps between the nodes of successive keys: one, and another where
    // the walk wraps round the end of the array.
    std::set<SQInteger> steps;
    SQInteger last = t->_Get(key(0)) - t->_nodes;
    for (SQInteger i = 1; i < count; i++)
    {
      SQInteger node = t->_Get(key(i)) - t->_nodes;
      steps.insert(node - last);
      last = node;
    }
    EXPECT_LE(steps.size(), 2u) << "step " << step;
  }
}

// Keys that agree in their low bits, or differ only in their high word,
// must not pile into a few chains (a hash that keeps or plainly folds the
// low bits chains all multiples of 65536 at one node).
TEST_F(TableTest, StridedIntegerKeysSpreadOverTheNodes)
{
  struct Family
  {
    const char *name;
    SQInteger first, step, count;
  };
  const Family families[] = {
    {"multiples of 65536", 0, SQInteger(1) << 16, 40000},
    {"multiples of 1024", 0, SQInteger(1) << 10, 40000},
    {"negative multiples of 4096", -1, -(SQInteger(1) << 12), 40000},
    {"multiples of 2^32", 0, SQInteger(1) << 32, 40000},
    {"multiples of 2^42 + 2^10", 0, (SQInteger(1) << 42) + (SQInteger(1) << 10), 4000},
    {"multiples of 2^53", 0, SQInteger(1) << 53, 1000},
    {"from INT64_MIN by 2^48", SQInteger(INT64_MIN), SQInteger(1) << 48, 30000},
  };
  for (const Family &f : families)
  {
    SQObjectPtr tv = newTable();
    SQTable *t = _table(tv);
    for (SQInteger i = 0; i < f.count; i++)
      t->NewSlot(SQObjectPtr(SQInteger(SQUnsignedInteger(f.first) + SQUnsignedInteger(i) * SQUnsignedInteger(f.step))),
        SQObjectPtr(i));
    ASSERT_EQ(t->CountUsed(), f.count) << f.name;
    SQInteger longest_chain = 0;
    for (SQInteger i = 0; i < t->AllocatedNodes(); i++)
    {
      if (sq_type(t->_nodes[i].key) != OT_INTEGER)
        continue;
      SQInteger len = 0;
      for (SQTable::_HashNode *n = t->MainPosition(t->_nodes[i].key); n; n = n->next)
        len++;
      longest_chain = std::max(longest_chain, len);
    }
    EXPECT_LE(longest_chain, 12) << f.name;
  }
}

TEST_F(TableTest, LayoutSignatureFollowsStringInsertsIntoSmallTables)
{
  std::vector<SQObjectPtr> names;
  for (int i = 0; i < 40; i++)
    names.push_back(str(numbered("m", i).c_str()));
  SQObjectPtr a = newTable(), b = newTable();
  for (int i = 0; i < 16; i++)
  {
    _table(a)->NewSlot(names[i], SQObjectPtr(SQInteger(i)));
    _table(b)->NewSlot(names[i], SQObjectPtr(SQInteger(i)));
  }
  EXPECT_NE(_table(a)->_layout_hash, 0u);
  EXPECT_EQ(_table(a)->_layout_hash, _table(b)->_layout_hash);
  EXPECT_EQ(_table(a)->AllocatedNodes(), 16);

  // A different sequence gives another signature.
  SQObjectPtr c = newTable();
  for (int i = 15; i >= 0; i--)
    _table(c)->NewSlot(names[i], SQObjectPtr(SQInteger(i)));
  EXPECT_NE(_table(c)->_layout_hash, _table(a)->_layout_hash);

  // Growing past 32 nodes drops the signature.
  for (int i = 16; i < 33; i++)
    _table(a)->NewSlot(names[i], SQObjectPtr(SQInteger(i)));
  EXPECT_EQ(_table(a)->AllocatedNodes(), 64);
  EXPECT_EQ(_table(a)->_layout_hash, 0u);

  // Removal clears it; so does a non-string key, until the table is emptied.
  _table(b)->Remove(names[0]);
  EXPECT_EQ(_table(b)->_layout_hash, 0u);
  SQObjectPtr d = newTable();
  _table(d)->NewSlot(SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(1)));
  _table(d)->NewSlot(names[0], SQObjectPtr(SQInteger(1)));
  EXPECT_EQ(_table(d)->_layout_hash, 0u);
  _table(d)->Clear(0);
  _table(d)->NewSlot(names[0], SQObjectPtr(SQInteger(1)));
  EXPECT_NE(_table(d)->_layout_hash, 0u);
}

TEST_F(TableTest, TypeHintFindsTheLiteralKeyNode)
{
  SQObjectPtr tv = newTable();
  SQTable *t = _table(tv);
  SQObjectPtr key = str("x");
  t->NewSlot(key, SQObjectPtr(SQInteger(5)));
  SQTable::_HashNode *n = t->_Get(key);
  ASSERT_NE(n, nullptr);
  SQUnsignedInteger hint = (t->_layout_hash & ~SQUnsignedInteger(0x1F)) | SQUnsignedInteger(n - t->_nodes);
  EXPECT_EQ(t->GetNodeFromTypeHint(hint, key), n);
  SQInt32 out = 0;
  EXPECT_TRUE(t->GetStrToInt(key, out));
  EXPECT_EQ(out, 5);
  EXPECT_FALSE(t->GetStrToInt(str("y"), out));
}

TEST_F(TableTest, ClearWithShrinkResizesAsRebuildRules)
{
  const struct
  {
    SQInteger nodes;
    SQInteger after;
  } cases[] = {{8, 4}, {2, 4}, {1, 2}, {4, 2}};
  for (const auto &c : cases)
  {
    SQObjectPtr tv = newTable(c.nodes);
    _table(tv)->Clear(1);
    EXPECT_EQ(_table(tv)->AllocatedNodes(), c.after) << c.nodes;
  }
}

TEST_F(TableTest, RawEqualityNeedsIdenticalNodes)
{
  SQObjectPtr a = newTable(4), b = newTable(4);
  EXPECT_TRUE(_table(a)->IsRawEqual(_table(b)));
  _table(a)->NewSlot(str("k"), SQObjectPtr(SQInteger(1)));
  _table(b)->NewSlot(str("k"), SQObjectPtr(SQInteger(1)));
  EXPECT_TRUE(_table(a)->IsRawEqual(_table(b)));
  _table(b)->Set(str("k"), SQObjectPtr(SQInteger(2)));
  EXPECT_FALSE(_table(a)->IsRawEqual(_table(b)));

  // Keys that share a main position form a chain: clones then differ in links.
  SQObjectPtr c = newTable(8);
  for (SQInteger i = 0; i < 5; i++)
    _table(c)->NewSlot(SQObjectPtr(SQUserPointer(uintptr_t(0x1000 + i * 0x80))), SQObjectPtr(i));
  SQObjectPtr cl(_table(c)->Clone());
  EXPECT_FALSE(_table(c)->IsRawEqual(_table(cl)));
  EXPECT_TRUE(_table(c)->IsRawEqual(_table(c)));
}

TEST_F(TableTest, CloneResolvedDereferencesWeakValuesAndSpreadsFlags)
{
  SQObjectPtr target(SQArray::Create(ss, 0));
  SQObjectPtr tv = newTable();
  _table(tv)->NewSlot(str("w"), SQObjectPtr(_array(target)->GetWeakRef(ss->_alloc_ctx, OT_ARRAY, 0)));
  SQObjectPtr cl(_table(tv)->CloneResolved(SQOBJ_FLAG_IMMUTABLE));
  SQObjectPtr k, v;
  ASSERT_NE(_table(cl)->Next(true, SQObjectPtr(), k, v), -1);
  EXPECT_EQ(sq_type(v), OT_ARRAY);
  EXPECT_TRUE(sq_isimmutable(v));
  EXPECT_TRUE(sq_isimmutable(k));
  EXPECT_EQ(_table(cl)->_uiRef, 1u);
}

TEST_F(TableTest, ReleasingATableReleasesItsKeysAndValues)
{
  SQObjectPtr arr(SQArray::Create(ss, 0));
  SQObjectPtr key = str("held");
  {
    SQObjectPtr tv = newTable();
    _table(tv)->NewSlot(key, arr);
    _table(tv)->NewSlot(arr, key);
    EXPECT_EQ(_array(arr)->_uiRef, 3u);
    EXPECT_EQ(_string(key)->_uiRef, 3u);
  }
  EXPECT_EQ(_array(arr)->_uiRef, 1u);
  EXPECT_EQ(_string(key)->_uiRef, 1u);
}

TEST_F(TableTest, RebuildsMoveKeysAndValuesWithTheirReferences)
{
  SQObjectPtr arr(SQArray::Create(ss, 0));
  SQObjectPtr key = str("moved");
  SQObjectPtr tv = newTable();
  SQTable *t = _table(tv);
  t->NewSlot(key, arr);
  t->NewSlot(arr, key);
  // Growth rebuilds the array several times, removals shrink it again.
  for (SQInteger i = 0; i < 600; i++)
    t->NewSlot(SQObjectPtr(i), SQObjectPtr(i));
  EXPECT_EQ(t->AllocatedNodes(), 1024);
  for (SQInteger i = 0; i < 600; i++)
    t->Remove(SQObjectPtr(i));
  EXPECT_LT(t->AllocatedNodes(), 16);
  EXPECT_EQ(_array(arr)->_uiRef, 3u);
  EXPECT_EQ(_string(key)->_uiRef, 3u);
  SQObjectPtr got;
  ASSERT_TRUE(t->Get(key, got));
  EXPECT_EQ(_rawval(got), _rawval(arr));
  ASSERT_TRUE(t->Get(arr, got));
  EXPECT_EQ(_rawval(got), _rawval(key));
}
