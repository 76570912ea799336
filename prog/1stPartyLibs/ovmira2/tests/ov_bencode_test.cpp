#include "ov_bencode.h"
#include "ov_log.h"
#include "ov_value_dump.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace
{
const char *const FAILS = "FAILS";

// The dump of what the document reads as, or FAILS.
std::string read_bencode(const std::string &doc)
{
  OvBencode b;
  return b.parseString(doc) ? ov_value_dump(b.root) : FAILS;
}

std::string nested(int depth, const char *open, const char *close, const char *inner)
{
  std::string s;
  for (int i = 0; i < depth; i++)
    s += open;
  s += inner;
  for (int i = 0; i < depth; i++)
    s += close;
  return s;
}

std::vector<uint8_t> sha1(const std::string &bytes)
{
  std::vector<uint8_t> md(20);
  EVP_Digest(bytes.data(), bytes.size(), md.data(), nullptr, EVP_sha1(), nullptr);
  return md;
}

std::vector<std::string> logged;
void record(const char *text)
{
  if (text[0] != '\n')
    logged.emplace_back(text);
}
} // namespace

TEST(OvBencode, ReadsEachFormAndRefusesMalformedOnes)
{
  struct Case
  {
    std::string doc, expected;
  } cases[] = {
    {"i42e", "42"},
    {"i-42e", "-42"},
    {"ie", "0"},
    {"i-e", "0"},
    {"i-0e", "0"},
    {"i03e", "3"},
    {"i12", FAILS},
    {"i", FAILS},
    {"i-", FAILS},
    {"i1xe", FAILS},
    {"i9223372036854775807e", "9223372036854775807"},
    {"i-9223372036854775808e", "-9223372036854775808"},
    // Wrapped around to a negative value before; now refused.
    {"i9223372036854775808e", FAILS},
    {"i-9223372036854775809e", FAILS},
    {"i99999999999999999999999e", FAILS},
    {"i9999999999999999999e", FAILS}, // 19 digits fit in 64 bits unsigned, not signed
    {"i-9999999999999999999e", FAILS},
    {"i000000000000000000009223372036854775807e", "9223372036854775807"},
    {"i000000000000000000009223372036854775808e", FAILS},
    {"3:abc", "\"abc\""},
    {"03:abc", "\"abc\""},
    {"0:", "\"\""},
    {"4:abc", FAILS},
    {":abc", FAILS},
    {"-1:a", FAILS},
    {"3abc", FAILS},
    {"12", FAILS},
    {std::string("3:a\0c", 5), "\"a\\u0000c\""},
    // A length beyond 32 bits used to wrap to a small one that fit.
    {"4294967299:abc", FAILS},
    {"18446744073709551619:abc", FAILS},
    {"le", "[]"},
    {"de", "{}"},
    {"l", FAILS},
    {"d", FAILS},
    {"li1e3:abce", "[1,\"abc\"]"},
    {"li1e", FAILS},
    {"d1:bi2e1:ai1ee", "{\"a\":1,\"b\":2}"},
    {"d1:ai1e1:ai2ee", "{\"a\":2}"},
    // Values of keys out of order, and of repeated keys, are containers
    // read aside before they go to their place.
    {"d1:bli1ei2ee1:ad1:xli3eeee", "{\"a\":{\"x\":[3]},\"b\":[1,2]}"},
    {"d1:ali1ee1:ali2ei3ee1:ble1:blee", "{\"a\":[2,3],\"b\":[]}"},
    {"lli1eeli2ei3eeldeee", "[[1],[2,3],[{}]]"},
    {"di1ei2ee", FAILS},
    {"d1:ae", FAILS},
    {"d1:a", FAILS},
    {"i1etrailing", "1"},
    {"x", FAILS},
    {"", FAILS},
  };
  for (const Case &c : cases)
    EXPECT_EQ(read_bencode(c.doc), c.expected) << c.doc;
}

TEST(OvBencode, NestingIsLimitedAtOneHundredLevels)
{
  const int max = OvBencode::MAX_DEPTH;
  EXPECT_NE(read_bencode(nested(max, "l", "e", "")), FAILS);
  EXPECT_EQ(read_bencode(nested(max + 1, "l", "e", "")), FAILS);
  EXPECT_NE(read_bencode(nested(max - 1, "l", "e", "de")), FAILS);
  EXPECT_EQ(read_bencode(nested(max, "l", "e", "de")), FAILS);
  EXPECT_EQ(read_bencode(nested(100000, "l", "", "")), FAILS); // would overflow the stack unbounded
}

TEST(OvBencode, AFailedReadLeavesTheRootAsItWas)
{
  OvBencode b;
  ASSERT_TRUE(b.parseString("d1:ai1ee"));
  EXPECT_FALSE(b.parseString("d1:ai1ei2ei3ee"));
  EXPECT_EQ(ov_value_dump(b.root), "{\"a\":1}");
}

// What a read makes shares one store that goes with the last handle using
// it; the sanitizer build catches a store freed too early or never.
TEST(OvBencode, ReadValuesOutliveTheReaderAndGoOnAnyThread)
{
  std::vector<OvParserVal> kept;
  {
    OvBencode b;
    ASSERT_TRUE(b.parseString("d5:filesld4:pathl1:a1:beeld1:xi7eeee4:name4:gamee"));
    const OvParserVal &files = b.root.getMember("files");
    for (int i = 0; i < 8; i++)
      kept.push_back(files.getArray()[0].getMember("path"));
    kept.push_back(b.root.getMember("name"));
    ASSERT_FALSE(b.parseString("d1:al1:b1:ci1e")); // discarded half-way
    b.root.member("name").setInt(1); // a read node replaced by a heap one
    b.root = OvParserVal();
  }
  OvParserVal name = kept.back();
  name.setString("tank"); // in place, on bytes that came from the read
  EXPECT_EQ(kept.back().getStr(), "tank");
  kept.pop_back();
  std::vector<std::thread> threads;
  for (OvParserVal &path : kept)
    threads.emplace_back([held = std::move(path)]() mutable {
      EXPECT_EQ(held.getArray().at(1).getStr(), "b");
      held.reset();
    });
  for (std::thread &t : threads)
    t.join();
}

TEST(OvBencode, KeepInfoDigestsTheRawBytesOfTheTopLevelInfoOnly)
{
  struct Case
  {
    std::string doc, digested; // empty: no digest
  } cases[] = {
    {"d4:infod4:name1:xee", "d4:name1:xe"},
    {"d1:zi1e4:infod4:name1:xe1:ai2ee", "d4:name1:xe"},
    {"d4:infoi1e4:infol1:yee", "l1:ye"}, // the later member wins
    {"d1:dd4:infod1:ai1eeee", ""},       // nested
    {"l4:infoe", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.doc);
    OvBencode b;
    std::vector<uint8_t> digest;
    EXPECT_TRUE(b.parseKeepInfo(std::vector<uint8_t>(c.doc.begin(), c.doc.end()), digest));
    EXPECT_EQ(digest, c.digested.empty() ? std::vector<uint8_t>() : sha1(c.digested));
  }
  OvBencode b;
  std::vector<uint8_t> digest;
  EXPECT_FALSE(b.parseKeepInfo({}, digest));
}

TEST(OvBencoder, WritesKeysInByteOrderAndRefusesFloatsAndNull)
{
  OvBencoder b;
  ASSERT_TRUE(b.parseString("d1:bli-3ei0e0:e1:a3:x\0ye"s));
  std::string out;
  EXPECT_TRUE(b.encode(out, b.root));
  EXPECT_EQ(out, "d1:a3:x\0y1:bli-3ei0e0:ee"s);

  OvBencoder w;
  w.root.member("t").setBool(true);
  w.root.member("f").setBool(false);
  out.clear();
  EXPECT_TRUE(w.encode(out, w.root));
  EXPECT_EQ(out, "d1:fi0e1:ti1ee");

  OvLogSink previous = ov_log_set_sink(record);
  logged.clear();
  w.root.member("g").setFloat(1.5);
  w.root.member("n");
  out.clear();
  EXPECT_FALSE(w.encode(out, w.root));
  EXPECT_EQ(out, "d1:fi0e1:g");
  ov_log_set_sink(previous);
  EXPECT_EQ(logged, (std::vector<std::string>{"Value type incompatible with bencode"}));
}

TEST(OvBencoder, SaveToFileWritesNothingWhenTheTreeCannotBeEncoded)
{
  std::string path = testing::TempDir() + "ov_bencoder_save.bin";
  remove(path.c_str());
  OvBencoder w;
  w.root.member("a").setInt(1);
  ASSERT_TRUE(w.saveToFile(path.c_str()));
  OvBencoder r;
  ASSERT_TRUE(r.parseFile(path.c_str()));
  EXPECT_EQ(ov_value_dump(r.root), "{\"a\":1}");

  OvLogSink previous = ov_log_set_sink(nullptr);
  w.root.member("b").setFloat(2);
  EXPECT_FALSE(w.saveToFile(path.c_str()));
  ov_log_set_sink(previous);
  ASSERT_TRUE(r.parseFile(path.c_str()));
  EXPECT_EQ(ov_value_dump(r.root), "{\"a\":1}");
  remove(path.c_str());
  EXPECT_FALSE(r.parseFile(path.c_str()));
}

// The bytes and entries of a read value sit in the read's store; what they
// grow into once the read has ended is on the heap and must be told apart
// when freed (the sanitizer build catches a wrong free or a leak).
TEST(OvBencode, ReadStringsAndDictionariesGrowAfterTheRead)
{
  OvParserVal doc, name;
  {
    OvBencode b;
    ASSERT_TRUE(b.parseString("d4:name2:ab4:sizei3ee"));
    doc = b.root;
    name = b.root.getMember("name");
  }
  name.setString(std::string(300, 'x')); // every sharer sees the longer text
  EXPECT_EQ(doc.getMember("name").getBytes().size(), 300u);
  for (int i = 0; i < 40; i++)
    doc.member("key" + std::to_string(i)).setInt(i);
  doc.removeMember("size");
  EXPECT_EQ(doc.getDict().size(), 41u);
  EXPECT_EQ(doc.getMember("key39").getInt64(), 39);
  OvParserVal::Dict copy = doc.getDict(); // a copy is a value of its own
  doc.reset();
  name.reset();
  EXPECT_EQ(copy.front().first, "key0");
  EXPECT_EQ(copy.back().second.getBytes().size(), 300u);
}

// Two reads' trees mixed after the reads: one store's values hang in the
// other's containers, each tree is copied and shared, and the handles go in
// every order. Nodes and data find their store from their own address and a
// tree gives its counts back in one step, so a value of one store freed
// inside the other's tree, or a store freed while a sharer still reads it,
// would show here (the sanitizer build catches the wrong free or the leak).
TEST(OvBencode, MixedReadTreesGoInEveryOrder)
{
  const std::string long_key(40, 'k'), long_text(20000, 'p'); // both past the read's store
  const std::string first_doc = "d5:filesld4:pathl1:aeee" + std::to_string(long_key.size()) + ":" + long_key +
    "i1e6:pieces" + std::to_string(long_text.size()) + ":" + long_text + "e";
  enum Step
  {
    FREE_FIRST,
    FREE_SECOND,
    FREE_COPY,
    FREE_SHARER,
  };
  std::vector<Step> order = {FREE_FIRST, FREE_SECOND, FREE_COPY, FREE_SHARER};
  do
  {
    OvBencode first, second;
    ASSERT_TRUE(first.parseString(first_doc));
    ASSERT_TRUE(second.parseString("d4:name4:game4:sizeli7ei8eee"));
    // The second's list is shared into the first's tree, the first's path
    // into the second's; a heap value goes into a read container too.
    first.root.member("size") = second.root.getMember("size");
    second.root.member("path") = first.root.getMember("files").getArray()[0].getMember("path");
    first.root.member("files").setArray({first.root.getMember("files").getArray()[0], second.root});
    second.root.member("name").setString("tank"); // in place, for every sharer
    OvParserVal::Dict copy = first.root.getDict();
    OvParserVal sharer = second.root.getMember("path");

    for (Step step : order)
    {
      switch (step)
      {
        case FREE_FIRST: first.root.reset(); break;
        case FREE_SECOND: second.root.reset(); break;
        case FREE_COPY: copy.clear(); break;
        case FREE_SHARER: sharer.reset(); break;
      }
      if (!sharer.isNull())
      {
        EXPECT_EQ(sharer.getArray().at(0).getStr(), "a");
      }
      if (!copy.empty())
      {
        auto files = OvParserVal::findEntry(copy, "files");
        ASSERT_NE(files, copy.end());
        EXPECT_EQ(files->second.getArray().at(1).getMember("name").getStr(), "tank");
        EXPECT_EQ(OvParserVal::findEntry(copy, "pieces")->second.getBytes().size(), long_text.size());
        EXPECT_EQ(OvParserVal::findEntry(copy, long_key)->second.getInt64(), 1);
      }
      if (!first.root.isNull())
      {
        EXPECT_EQ(first.root.getMember("size").getArray().at(1).getInt64(), 8);
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// Keys wait on the reader's stack as views into the document until their
// dictionary is made, out of order and repeated ones too: the tree keeps
// copies of its own and outlives its input (the sanitizer build catches a
// key still reading the freed document).
TEST(OvBencode, ReadTreesOutliveTheirInput)
{
  OvBencode b;
  {
    auto doc = std::make_unique<std::string>("d4:zetai1e5:alphal3:onee4:zetai2e3:mid3:twoe");
    ASSERT_TRUE(b.parseString(*doc));
    doc->assign(doc->size(), 'x');
  }
  EXPECT_EQ(ov_value_dump(b.root), "{\"alpha\":[\"one\"],\"mid\":\"two\",\"zeta\":2}");
}

// An untouched read tree goes with its store in one step; each way of
// sharing or changing it, or a tree owning heap bytes of its own, makes its
// objects go one by one instead. Each case touches a fresh tree, keeps a
// value, then the tree goes first: the sanitizer build catches a store freed
// under a value still using it, or heap bytes the one-step drop would lose.
TEST(OvBencode, ReadTreesGoWholeOnlyWhileUntouched)
{
  const std::string doc = "d4:listli1ei2ee4:name4:game4:sizei3ee";
  const std::string long_text(40, 't');
  std::string big_list = "l";
  for (int i = 0; i < 3000; i++) // elements past a shared block chunk
    big_list.append("i").append(std::to_string(i)).append("e");
  big_list += "e";
  OvParserVal built;
  built.member("x").setString(long_text);
  struct Case
  {
    const char *name;
    std::string doc;
    std::function<void(OvParserVal &root, OvParserVal &kept)> touch;
    std::string kept_dump;
  } cases[] = {
    {"untouched", doc, [](OvParserVal &, OvParserVal &) {}, "null"},
    {"a member copied", doc, [](OvParserVal &root, OvParserVal &kept) { kept = root.getMember("list"); }, "[1,2]"},
    {"a member copied on another thread", doc,
      [](OvParserVal &root, OvParserVal &kept) { std::thread([&] { kept = root.getMember("list"); }).join(); },
      "[1,2]"},
    {"the tree copied", doc, [](OvParserVal &root, OvParserVal &kept) { kept = root; },
      "{\"list\":[1,2],\"name\":\"game\",\"size\":3}"},
    {"a shared string grown in place", doc,
      [&](OvParserVal &root, OvParserVal &kept) {
        kept = root.getMember("name");
        kept.setString(long_text);
      },
      ov_value_dump(built.getMember("x"))},
    {"a member added", doc, [&](OvParserVal &root, OvParserVal &) { root.member("more").setString(long_text); },
      "null"},
    {"a member removed", doc, [](OvParserVal &root, OvParserVal &) { root.removeMember("list"); }, "null"},
    {"the top assigned a built value", doc, [&](OvParserVal &root, OvParserVal &) { root = built; }, "null"},
    {"the top given built entries", doc, [&](OvParserVal &root, OvParserVal &) { root.setDict(built.getDict()); },
      "null"},
    {"the top sharing built data", doc,
      [&](OvParserVal &root, OvParserVal &) { root.setDictData(std::make_shared<OvParserVal::Dict>(built.getDict())); },
      "null"},
    {"a top string grown in place", "4:game", [&](OvParserVal &root, OvParserVal &) { root.setString(long_text); },
      "null"},
    {"a top string sharing built bytes", "4:game",
      [&](OvParserVal &root, OvParserVal &) {
        root.setStringData(std::make_shared<OvParserVal::Bytes>(long_text.begin(), long_text.end()));
      },
      "null"},
    {"a key longer than a string holds in itself", "d40:" + long_text + "i1ee",
      [](OvParserVal &, OvParserVal &) {}, "null"},
    {"a large list", "d4:listl" + big_list + "ee",
      [](OvParserVal &root, OvParserVal &kept) { kept = root.getMember("list").getArray()[0].getArray()[2999]; },
      "2999"},
    {"a large list replaced by a repeated key", "d1:a" + big_list + "1:ai1ee", [](OvParserVal &, OvParserVal &) {},
      "null"},
  };
  for (const Case &c : cases)
  {
    OvParserVal kept;
    {
      OvBencode b;
      ASSERT_TRUE(b.parseString(c.doc)) << c.name;
      c.touch(b.root, kept);
    }
    EXPECT_EQ(ov_value_dump(kept), c.kept_dump) << c.name;
  }
}

// A read's store takes the containers of the values it makes, only while
// it runs: what the reading thread builds afterwards is a heap value of its
// own and outlives every read.
TEST(OvBencode, ValuesBuiltAfterAReadAreNotInItsStore)
{
  OvParserVal built;
  {
    OvBencode b;
    ASSERT_TRUE(b.parseString("l1:ae"));
    built.setString("built after the read");
    built = OvParserVal();
    built.member("list").setArray({b.root});
    built.member("text").setString("x");
  }
  OvBencode later;
  ASSERT_TRUE(later.parseString("l1:be"));
  later.root.reset();
  EXPECT_EQ(built.getMember("list").getArray().at(0).getArray().at(0).getStr(), "a");
  EXPECT_EQ(built.getMember("text").getStr(), "x");
}
