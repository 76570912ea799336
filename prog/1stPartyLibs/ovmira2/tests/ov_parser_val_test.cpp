/*
 * Pins down the rules of OvParserVal, a handle to a node that may be null, a number, a boolean, a
 * string, a dictionary or an array. The tests go from queries on an empty handle, through
 * conversions and key order, to what copies share: a string written through one handle shows in
 * the others, while a new array stays with the handle that got it. The last tests cover a handle
 * assigned from inside its own tree and copies made and dropped by several threads at once.
 */
#include "ov_parser_val.h"
#include "ov_value_dump.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

TEST(OvParserVal, ANullHandleAnswersEveryQueryWithTheEmptyNode)
{
  OvParserVal v;
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(v.isInt() || v.isFloat() || v.isBool() || v.isString() || v.isDict() || v.isArray());
  EXPECT_EQ(v.getInt64(), 0);
  EXPECT_EQ(v.getDouble(), 0.0);
  EXPECT_EQ(v.getStr(), "");
  EXPECT_TRUE(v.getBytes().empty() && v.getDict().empty() && v.getArray().empty());
  EXPECT_TRUE(v.getMember("a").isNull());
  EXPECT_FALSE(v.hasMember("a"));
  // Removing from a null handle leaves it null, unlike member(), which would turn it into a
  // dictionary.
  v.removeMember("a");
  EXPECT_TRUE(v.isNull());
}

TEST(OvParserVal, KindsAnswerTheirConversions)
{
  struct Case
  {
    const char *name;
    void (*set)(OvParserVal &);
    // Floats are cut toward zero, so 2.75 gives 2 and -2.75 gives -2, and values beyond 64 bits
    // stop at INT64_MAX. A boolean converts to 0 and an empty text even when true, so its value
    // has to be read with getBool().
    int64_t i;
    double d;
    const char *s;
  } cases[] = {
    {"int", [](OvParserVal &v) { v.setInt(-42); }, -42, -42.0, "-42"},
    {"float", [](OvParserVal &v) { v.setFloat(2.75); }, 2, 2.75, "2.75"},
    {"negative float", [](OvParserVal &v) { v.setFloat(-2.75); }, -2, -2.75, "-2.75"},
    {"huge float saturates", [](OvParserVal &v) { v.setFloat(1e300); }, INT64_MAX, 1e300, "1e+300"},
    {"string with a tail", [](OvParserVal &v) { v.setString("12abc"); }, 12, 12.0, "12abc"},
    {"string with blanks and sign", [](OvParserVal &v) { v.setString("  -7x"); }, -7, -7.0, "  -7x"},
    {"string beyond 64 bits saturates", [](OvParserVal &v) { v.setString("99999999999999999999"); }, INT64_MAX, 1e20,
      "99999999999999999999"},
    {"empty string", [](OvParserVal &v) { v.setString(""); }, 0, 0.0, ""},
    {"bool", [](OvParserVal &v) { v.setBool(true); }, 0, 0.0, ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    OvParserVal v;
    c.set(v);
    EXPECT_EQ(v.getInt64(), c.i);
    EXPECT_DOUBLE_EQ(v.getDouble(), c.d);
    EXPECT_EQ(v.getStr(), c.s);
  }
}

TEST(OvParserVal, ABooleanIsAlsoAnIntegerButOnlyABooleanIsABoolean)
{
  OvParserVal b, i;
  b.setBool(true);
  i.setInt(1);
  // Code that tells the kinds apart must ask isBool() before isInt(), or a boolean is taken for a
  // number.
  EXPECT_TRUE(b.isInt() && b.isBool() && b.getBool());
  EXPECT_TRUE(i.isInt() && !i.isBool() && i.getBool());
}

TEST(OvParserVal, FloatsKeepDoublePrecision)
{
  OvParserVal v;
  v.setFloat(0.1);
  // An exact comparison on purpose: 0.1 stored in 32 bits would read back as about 0.1000000015.
  EXPECT_EQ(v.getDouble(), 0.1);
  v.setFloat(16777217.0); // not representable in 32 bits
  EXPECT_EQ(v.getDouble(), 16777217.0);
}

TEST(OvParserVal, MemberTurnsAnyValueIntoADictionaryInKeyOrder)
{
  OvParserVal v;
  v.setInt(5);
  // Merely naming a member drops the 5 and leaves a dictionary with a null entry "a". Use
  // getMember() or hasMember() to look without changing the value.
  v.member("a");
  ASSERT_TRUE(v.isDict());
  ASSERT_EQ(v.getDict().size(), 1u);
  EXPECT_TRUE(v.getMember("a").isNull());
  // Five writes leave four entries, since the second "b" finds the first one. The empty key is
  // valid and sorts first.
  for (const char *key : {"b", "ab", "a", "", "b"})
    v.member(key).setString(key);
  std::vector<std::string> keys;
  for (const auto &e : v.getDict())
    keys.push_back(e.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "ab", "b"}));
  EXPECT_EQ(v.getMember("ab").getStr(), "ab");
  v.removeMember("zz");
  EXPECT_EQ(v.getDict().size(), 4u);
  v.removeMember("a");
  EXPECT_FALSE(v.hasMember("a"));
  EXPECT_TRUE(v.hasMember("ab"));
}

TEST(OvParserVal, KeysSortInByteOrderAndMayHoldNul)
{
  OvParserVal v;
  // The explicit length keeps the bytes after the NUL, which a plain literal would lose. Bytes
  // compare as unsigned, so 0xC3 sorts after "z"; as signed chars it would come first.
  v.member(std::string("a\0b", 3)).setInt(1);
  v.member("\xc3\xa9").setInt(2);
  v.member("a").setInt(3);
  v.member("z").setInt(4);
  std::vector<std::string> keys;
  for (const auto &e : v.getDict())
    keys.push_back(e.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", std::string("a\0b", 3), "z", "\xc3\xa9"}));
}

TEST(OvParserVal, CopiedStringsShareTheirBytes)
{
  OvParserVal a;
  a.setString("one");
  OvParserVal b(a), c;
  c = a;
  // Setting a string on a node that already holds one writes into the shared node, so a and c see
  // "two" as well.
  b.setString("two");
  EXPECT_EQ(a.getStr(), "two");
  EXPECT_EQ(c.getStr(), "two");
  c.setInt(3); // replaces only c's node
  EXPECT_EQ(a.getStr(), "two");
  EXPECT_EQ(c.getInt64(), 3);
}

TEST(OvParserVal, SetArrayGivesTheHandleNewDataAndSharersKeepTheOld)
{
  OvParserVal one;
  one.setInt(1);
  OvParserVal a;
  a.setArray({one});
  OvParserVal b(a);
  OvParserVal two;
  two.setInt(2);
  // Unlike a string, an array is not overwritten in place: b keeps the old list of one.
  a.setArray({two, two});
  ASSERT_EQ(b.getArray().size(), 1u);
  EXPECT_EQ(b.getArray()[0].getInt64(), 1);
  EXPECT_EQ(a.getArray().size(), 2u);
}

TEST(OvParserVal, AssignmentMakesANodeOfTheOthersKind)
{
  OvParserVal b, target;
  b.setBool(true);
  target.setInt(7);
  target = b;
  EXPECT_TRUE(target.isBool() && target.getBool());

  OvParserVal d;
  d.member("k").setString("v");
  target = d;
  EXPECT_EQ(target.getMember("k").getStr(), "v");
  target.assign(OvParserVal());
  EXPECT_TRUE(target.isNull());
}

// A handle given a value from inside its own tree: the old tree, which
// holds the other handle, goes only after the value is taken (the sanitizer
// build catches a read of the freed node).
TEST(OvParserVal, AHandleTakesAValueFromInsideItsOwnTree)
{
  struct Case
  {
    const char *name;
    std::function<void(OvParserVal &tree)> take;
    std::string expected;
  } cases[] = {
    {"a string copied", [](OvParserVal &t) { t = t.getMember("text"); }, "\"inner\""},
    {"an integer copied", [](OvParserVal &t) { t = t.getMember("list").getArray()[0]; }, "5"},
    {"a dictionary copied", [](OvParserVal &t) { t = t.getMember("dict"); }, "{\"x\":\"inner\"}"},
    {"a list moved", [](OvParserVal &t) { t = std::move(t.member("list")); }, "[5]"},
    {"a string moved", [](OvParserVal &t) { t = std::move(t.member("text")); }, "\"inner\""},
  };
  for (const Case &c : cases)
  {
    // Built anew for each case, because take() replaces the tree. It holds "inner" under text and
    // under dict.x, and a list with the one number 5.
    OvParserVal tree;
    OvParserVal text, five;
    text.setString("inner");
    five.setInt(5);
    tree.member("text") = text;
    tree.member("dict").member("x") = text;
    tree.member("list").setArray({five});
    c.take(tree);
    EXPECT_EQ(ov_value_dump(tree), c.expected) << c.name;
  }
}

TEST(OvParserVal, SharedDataSurvivesCopiesDroppedOnOtherThreads)
{
  OvParserVal text, root;
  text.setString("shared");
  root.member("list").setArray(OvParserVal::Array(8, text));
  std::vector<std::thread> threads;
  // The four threads together copy and drop the root 8000 times, so the counts of its shared nodes
  // change concurrently. This thread leaves root alone until the joins.
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&root] {
      for (int i = 0; i < 2000; i++)
      {
        OvParserVal copy(root);
        EXPECT_EQ(copy.getMember("list").getArray().size(), 8u);
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(root.getMember("list").getArray().size(), 8u);
}
