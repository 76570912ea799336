// String interning, the two string hashes and the host reference table.
#include <assert_recorder.h>
#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqtable.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

TEST_F(SharedStateTest, EqualTextsAreOneStringAndLengthsAreExact)
{
  SQObjectPtr a = str("hello"), b = str("hello"), c = str("hello world", 5);
  EXPECT_EQ(_string(a), _string(b));
  EXPECT_EQ(_string(a), _string(c));
  SQObjectPtr z1 = str("ab\0cd", 5), z2 = str("ab");
  EXPECT_NE(_string(z1), _string(z2));
  EXPECT_EQ(_string(z1)->_len, 5);
  // Six bytes are compared for a length of 5, so the terminator after the text is checked too; the
  // zero inside does not end the string.
  EXPECT_EQ(memcmp(_stringval(z1), "ab\0cd", 6), 0);
  SQObjectPtr e1 = str(""), e2 = str("", 0);
  EXPECT_EQ(_string(e1), _string(e2));
  EXPECT_EQ(_stringval(e1)[0], 0);
}

TEST_F(SharedStateTest, StringLeavesTheTableWithItsLastReference)
{
  SQInteger used = ss->_string_table->_slotused;
  SQString *s;
  {
    SQObjectPtr v = str("short-lived");
    s = _string(v);
    EXPECT_EQ(ss->_string_table->_slotused, used + 1);
  }
  EXPECT_EQ(ss->_string_table->_slotused, used);
  SQObjectPtr again = str("short-lived");
  // The handle is the one counted reference. The string table adds none of its own, or a string
  // would never reach zero and leave.
  EXPECT_EQ(_string(again)->_uiRef, 1u);
  (void)s;
}

TEST(StringTable, BucketsDoubleWhenStringsOutnumberThem)
{
  SQAllocContext ctx;
  sq_vm_create_alloc_context(&ctx);
  {
    SQSharedState *ss = sq_vm_new<SQSharedState>(ctx, ctx); // no Init: an empty table of our own
    SQStringTable *st = sq_vm_new<SQStringTable>(ctx, ss, SQHash(42));
    EXPECT_EQ(st->_numofslots, 4);
    SQString *strs[5];
    for (int i = 0; i < 4; i++)
      strs[i] = st->Add(std::string(1, char('a' + i)).c_str(), -1);
    EXPECT_EQ(st->_numofslots, 4);
    strs[4] = st->Add("e", -1);
    EXPECT_EQ(st->_numofslots, 8);
    // Rehashing relinks the strings without moving them, so adding a text again returns the
    // pointer from before the growth.
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(st->Add(std::string(1, char('a' + i)).c_str(), 1), strs[i]);
    // No counted handle holds these strings, so each is removed by hand, once although it was
    // added twice.
    for (SQString *s : strs)
      st->Remove(s);
    EXPECT_EQ(st->_slotused, 0);
    sq_vm_delete(ctx, st);
    sq_vm_delete(ctx, ss);
  }
  sq_vm_destroy_alloc_context(&ctx);
}

// Chains are walked by the tags their links carry; removing strings from
// the middle and the end of chains must leave every other string reachable,
// so interning its text again gives the same object, and no removed text.
TEST(StringTable, StringsStayFoundWhileOthersOfTheirChainLeave)
{
  SQAllocContext ctx;
  sq_vm_create_alloc_context(&ctx);
  {
    SQSharedState *ss = sq_vm_new<SQSharedState>(ctx, ctx);
    SQStringTable *st = sq_vm_new<SQStringTable>(ctx, ss, SQHash(7));
    std::vector<std::string> texts;
    std::vector<SQString *> live;
    for (int i = 0; i < 300; i++)
    {
      // 7919 shares no factor with 1000, so the 300 texts are all different and each has its own
      // string.
      texts.push_back(std::to_string(i * 7919 % 1000).append("s"));
      live.push_back(st->Add(texts.back().c_str(), -1));
    }
    SQInteger chained = 0;
    for (SQInteger b = 0; b < st->_numofslots; b++)
      chained += st->BucketLength(b) > 2;
    // Without a bucket of three or more strings, no removal could take one from the middle of a
    // chain and the loop below would prove little.
    EXPECT_GT(chained, 0);
    std::vector<bool> gone(texts.size());
    for (size_t step = 0; step < texts.size(); step++)
    {
      // 37 shares no factor with 300, so the walk reaches each index once in scattered order: 11,
      // 48, 85 and so on.
      size_t victim = (step * 37 + 11) % texts.size();
      while (gone[victim])
        victim = (victim + 1) % texts.size();
      st->Remove(live[victim]);
      gone[victim] = true;
      for (size_t i = 0; i < texts.size(); i++)
        if (gone[i])
          EXPECT_EQ(st->Find(texts[i].c_str(), -1), nullptr) << texts[i];
        else
          EXPECT_EQ(st->Find(texts[i].c_str(), -1), live[i]) << texts[i] << " after removing " << texts[victim];
    }
    EXPECT_EQ(st->_slotused, 0);
    sq_vm_delete(ctx, st);
    sq_vm_delete(ctx, ss);
  }
  sq_vm_destroy_alloc_context(&ctx);
}

TEST_F(SharedStateTest, ReservedTextInternsAsTheStringOfThatText)
{
  SQStringTable *st = ss->_string_table;
  SQObjectPtr held = str("built");
  SQInteger used = st->_slotused;
  // Reserve hands out a string of the given length, not in the table yet, to be filled in place.
  // Intern then returns the string to use: the one already there if the text exists, otherwise the
  // reserved one.
  SQString *again = st->Reserve(5);
  memcpy(again->_val, "built", 5);
  EXPECT_EQ(st->Intern(again), _string(held));
  EXPECT_EQ(st->_slotused, used);
  SQString *fresh = st->Reserve(6);
  memcpy(fresh->_val, "bu\0ilt", 6);
  SQObjectPtr made(st->Intern(fresh));
  EXPECT_EQ(_string(made), fresh);
  EXPECT_EQ(st->_slotused, used + 1);
  const SQChar *text = _stringval(made);
  EXPECT_EQ(text[6], 0);
  EXPECT_EQ(_string(str("bu\0ilt", 6)), fresh);
}

TEST(StringHash, StableScriptHashSamplesTheEnd)
{
  EXPECT_EQ(HashString("", 0), 0xCBF29CE484222325ull);
  // FNV-1a of one byte.
  EXPECT_EQ(HashString("a", 1), (0xCBF29CE484222325ull ^ 'a') * 0x100000001B3ull);
  // 64 bytes: the step is 3, so byte 61 is not sampled.
  std::string a(64, 'x'), b = a;
  // Counting back from the last byte by 3 reads 63, 60, 57 and so on; 61 lies between two samples,
  // while 60 is one.
  b[61] = 'y';
  EXPECT_EQ(HashString(a.data(), 64), HashString(b.data(), 64));
  b[60] = 'y';
  EXPECT_NE(HashString(a.data(), 64), HashString(b.data(), 64));
}

TEST_F(SharedStateTest, TableHashUsesEveryByteAndTheStateSeed)
{
  // Texts that the sampled hash cannot tell apart still get distinct keyed
  // hashes, and both intern as separate strings.
  std::string a(64, 'x'), b = a;
  b[61] = 'y';
  SQObjectPtr sa = str(a.c_str(), 64), sb = str(b.c_str(), 64);
  EXPECT_NE(_string(sa), _string(sb));
  EXPECT_NE(_string(sa)->_hash, _string(sb)->_hash);
  // Every single-byte change of a key changes its hash, at every length
  // where the hash reads the text differently.
  for (size_t len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 95, 97, 300})
  {
    std::string base(len, 'k');
    SQHash h0 = sq_hash_bytes(base.data(), base.size(), 7);
    std::set<SQHash> seen{h0};
    for (size_t i = 0; i < base.size(); i++)
    {
      std::string v = base;
      v[i] ^= 1;
      seen.insert(sq_hash_bytes(v.data(), v.size(), 7));
    }
    // The set holds the base hash and one per changed byte, so len + 1 entries mean that no two of
    // them collide: 6 for a length of 5.
    EXPECT_EQ(seen.size(), base.size() + 1) << len;
    EXPECT_NE(sq_hash_bytes(base.data(), base.size(), 8), h0) << len;
    EXPECT_NE(sq_hash_bytes(base.data(), len - 1, 7), h0) << len;
  }
  // Texts that are zeros of different lengths differ too.
  static const char zeros[16] = {};
  std::set<SQHash> lengths;
  for (size_t len = 0; len <= 16; len++)
    lengths.insert(sq_hash_bytes(zeros, len, 7));
  // All bytes read are zero, so the 17 lengths from 0 to 16 can only be told apart if the length
  // itself enters the hash.
  EXPECT_EQ(lengths.size(), 17u);
  EXPECT_EQ(sq_hash_bytes("", 0, 7), sq_hash_bytes("", 0, 7));
}

TEST_F(SharedStateTest, StringIterationYieldsPositionsAndBytes)
{
  SQObjectPtr s = str("a\xff", 2);
  SQObjectPtr k, v;
  SQInteger pos = _string(s)->Next(SQObjectPtr(), k, v);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(_integer(k), 0);
  EXPECT_EQ(_integer(v), 'a');
  pos = _string(s)->Next(SQObjectPtr(pos), k, v);
  EXPECT_EQ(pos, 2);
  // Bytes come out unsigned: 0xFF is 255, not the -1 that a signed char would give.
  EXPECT_EQ(_integer(v), 255);
  EXPECT_EQ(_string(s)->Next(SQObjectPtr(pos), k, v), -1);
  // A position of the wrong type is reported as an assertion, which the recorder collects, and
  // iteration then goes on as from index 0, hence the result 1.
  AssertRecorder rec;
  EXPECT_EQ(_string(s)->Next(str("bad"), k, v), 1);
  ASSERT_EQ(AssertRecorder::reports.size(), 1u);
  EXPECT_EQ(AssertRecorder::reports[0], "TranslateIndex: 0");
}

TEST_F(SharedStateTest, RefTableCountsHostReferences)
{
  RefTable &rt = ss->_refs_table;
  SQObjectPtr t(SQTable::Create(ss, 0));
  rt.AddRef(t);
  rt.AddRef(t);
  EXPECT_EQ(_table(t)->_uiRef, 2u); // the table's node holds one reference
  // Two AddRef calls share one node with a count of 2. Release returns true just when the last
  // host reference goes and the node lets go of the value.
  EXPECT_FALSE(rt.Release(t));
  EXPECT_TRUE(rt.Release(t));
  EXPECT_EQ(_table(t)->_uiRef, 1u);
  AssertRecorder rec;
  EXPECT_FALSE(rt.Release(t));
  ASSERT_EQ(AssertRecorder::reports.size(), 1u);
  EXPECT_EQ(AssertRecorder::reports[0], "RefTable::Release: 0");
}

TEST_F(SharedStateTest, RefTableDoublesOnTheFifthValueAndKeepsCounts)
{
  RefTable &rt = ss->_refs_table;
  EXPECT_EQ(rt._numofslots, 4);
  SQObjectPtr vals[5];
  for (int i = 0; i < 5; i++)
  {
    vals[i] = SQObjectPtr(SQArray::Create(ss, 0));
    // Value i gets i + 1 references, so a count lost or swapped between values when the table
    // doubles shows up: vals[2] must release false, false, true.
    for (int r = 0; r <= i; r++)
      rt.AddRef(vals[i]);
    EXPECT_EQ(rt._numofslots, i < 4 ? 4 : 8);
  }
  for (int i = 0; i < 5; i++)
  {
    EXPECT_EQ(rt.GetRefCount(vals[i]), SQUnsignedInteger(i + 1));
    for (int r = 0; r < i; r++)
      EXPECT_FALSE(rt.Release(vals[i]));
    EXPECT_TRUE(rt.Release(vals[i]));
    EXPECT_EQ(_array(vals[i])->_uiRef, 1u);
  }
  EXPECT_EQ(rt._slotused, 0);
}

TEST_F(SharedStateTest, KeysCraftedAgainstTheSampledHashDoNotShareChains)
{
  // 64-byte texts that differ only in bytes the sampled hash skips: all of
  // them have one HashString value, yet they must spread over the buckets.
  std::vector<SQObjectPtr> keys;
  std::string text(64, 'q');
  for (int a = 0; a < 64; a++)
    for (int b = 0; b < 32; b++)
    {
      // Sampled positions in a 64-byte text are multiples of 3, so bytes 1 and 2 are never read;
      // 64 * 32 values give 2048 distinct keys.
      text[1] = char('0' + a);
      text[2] = char('0' + b);
      keys.push_back(str(text.c_str(), 64));
    }
  EXPECT_EQ(HashString(_stringval(keys[0]), 64), HashString(_stringval(keys.back()), 64));

  auto longest_bucket = [&]() {
    SQInteger longest = 0;
    for (SQInteger i = 0; i < ss->_string_table->_numofslots; i++)
      longest = std::max(longest, ss->_string_table->BucketLength(i));
    return longest;
  };
  // Placing the strings by HashString would put all of them in one bucket; the keyed hash may
  // leave only short chance chains.
  EXPECT_LE(longest_bucket(), 12);

  SQObjectPtr tv(SQTable::Create(ss, 0));
  SQTable *t = _table(tv);
  for (const SQObjectPtr &k : keys)
    t->NewSlot(k, SQObjectPtr(SQInteger(1)));
  SQInteger longest_chain = 0;
  for (SQInteger i = 0; i < t->AllocatedNodes(); i++)
  {
    // Each node's key leads to its main position, the head of its chain, so the count covers the
    // full chain even when node i sits in its middle.
    SQTable::_HashNode *n = &t->_nodes[SQUnsignedInteger32(HashObj(t->_nodes[i].key)) & t->_numofnodes_minus_one];
    SQInteger len = 0;
    for (; n; n = n->next)
      len++;
    longest_chain = std::max(longest_chain, len);
  }
  EXPECT_LE(longest_chain, 12);
}
