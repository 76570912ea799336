/*
 * Checks a JSON reader that forgives much and a writer that forgives little, mostly through tables
 * of text and expected result. Small helpers turn each outcome into a string, so one column can
 * hold a value, a failure or a read that changed nothing. Parsed trees are compared through
 * ov_value_dump, which can also show the floats and nulls the writer refuses. Tests that expect a
 * refusal swap the log sink and must put the previous one back, or later tests would log into the
 * wrong place.
 */
#include "ov_json.h"
#include "ov_log.h"
#include "ov_value_dump.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
// A dumped string carries its quotes, so neither bare word can be mistaken for a value that was
// read.
const char *const FAILS = "FAILS";
const char *const NOTHING = "NOTHING";

// The dump of what the text reads as; NOTHING when the read succeeded and
// left the root alone, FAILS when it failed.
std::string read_json(const std::string &text)
{
  OvJson j;
  // The root is seeded so that an untouched one can be recognised. A text that itself reads as
  // "before" would also be reported as NOTHING, so no row may use it.
  j.root.setString("before");
  if (!j.parseString(text))
    return FAILS;
  if (j.root.isString() && j.root.getStr() == "before")
    return NOTHING;
  return ov_value_dump(j.root);
}

std::string write_json(const OvParserVal &v)
{
  OvJsoner w;
  std::string out;
  return w.encode(out, v) ? out : FAILS;
}

std::vector<std::string> logged;
void record(const char *text)
{
  // The line end can reach the sink as a call of its own; skipping it leaves one entry per
  // message.
  if (text[0] != '\n')
    logged.emplace_back(text);
}
} // namespace

TEST(OvJson, ReadsValuesLenientlyAsTheServicesAnswer)
{
  // Blank text or an unknown word succeeds and leaves the root alone, but empty text fails, and so
  // do "nothing", "tru" and "fals", which start like a literal and do not complete it. Commas and
  // colons may be missing or doubled, yet an unclosed bracket or quote and a key that is not a
  // string are failures. Of duplicate keys the last wins.
  struct Case
  {
    // The text is a std::string because some rows hold a zero byte, which a plain C string would
    // end at; the s suffix keeps it. F(...) marks a double. A number ends where it stops making
    // sense: "1e" gives 1 and "1.2.3" gives 1.2.
    std::string text, expected;
  } cases[] = {
    {"", FAILS},
    {"   ", NOTHING},
    {"DONE", NOTHING},
    {"ERROR", NOTHING},
    {"nothing", FAILS},
    {"null", "null"},
    {"true", "true"},
    {"false", "false"},
    {"tru", FAILS},
    {"fals", FAILS},
    {"12", "12"},
    {"-7", "-7"},
    {"-", "0"},
    {"-0", "0"},
    {"012", "12"},
    {"+1", "1"},
    {"12.5", "F(12.5)"},
    {"0.1", "F(0.10000000000000001)"},
    // An exponent or fraction makes a double; so does an integer beyond 64 bits.
    {"1e5", "F(100000)"},
    {"1E+2", "F(100)"},
    {"-2.5e-3", "F(-0.0025000000000000001)"},
    {"[1e5]", "[F(100000)]"},
    {"1e", "1"},
    {"1.2.3", "F(1.2)"},
    {"9223372036854775807", "9223372036854775807"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"9223372036854775808", "F(9.2233720368547758e+18)"},
    {"-99999999999999999999", "F(-1e+20)"},
    {"1e400", "F(inf)"},
    {"[1 2,,3,]", "[1,2,3]"},
    {"[]", "[]"},
    {"[ ]", "[]"},
    {"[", FAILS},
    {"[1", FAILS},
    {"[1,", FAILS},
    {"{\"a\" 1}", "{\"a\":1}"},
    {"{\"a\"::1,,\"b\":2,}", "{\"a\":1,\"b\":2}"},
    {"{\"b\":1,\"a\":2,\"a\":3}", "{\"a\":3,\"b\":1}"},
    {"{1:2}", FAILS},
    {"{null:2}", FAILS},
    {"{\"a\"", FAILS},
    {"{\"a\":1", FAILS},
    {"{}", "{}"},
    {"{", FAILS},
    {"xx[1]yy", "[1]"},
    {"[1] trailing", "[1]"},
    {"\"abc\"", "\"abc\""},
    {"\"abc", FAILS},
    {"\"ab\\", FAILS},
    {"\"\\\"\\'\\/\\\\\"", "\"\\\"'\\/\\\\\""},
    {"\"\\b\\f\\n\\r\\t\\v\"", "\"\\b\\f\\n\\r\\t\\u000b\""},
    {"\"a\\qb\"", "\"ab\""},
    {"\"\\u00e9\\u00C9\"", "\"\xc3\xa9\xc3\x89\""},
    {"\"\\u0000\"", "\"\\u0000\""},
    {"\"\\u20ac\"", "\"\xe2\x82\xac\""},
    {"\"\\u12\"", FAILS},
    {"\"\\u12g4\"", FAILS},
    // A surrogate pair is one 4-byte sequence; a lone half is U+FFFD.
    {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
    {"\"\\ud83d\"", "\"\xef\xbf\xbd\""},
    {"\"\\ude00\\ud83d\"", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"\"\\ud83dx\"", "\"\xef\xbf\xbdx\""},
    {"\"\\ud83d\\u0041\"", "\"\xef\xbf\xbd" "A\""},
    {"\"a\x01\tb\"", "\"a\\u0001\\tb\""},
    {"\"a\0b\""s, "\"a\\u0000b\""},
    {"[\"a\0b\"]"s, "[\"a\\u0000b\"]"},
    {"{\"k\":[true,{\"x\":null}]}", "{\"k\":[true,{\"x\":null}]}"},
  };
  // Each row gets a new reader inside read_json, so no root carries over. For the surrogate pair,
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is f0 9f 98 80 in UTF-8.
  for (const Case &c : cases)
    EXPECT_EQ(read_json(c.text), c.expected) << c.text;
}

TEST(OvJson, NestingIsLimitedAtOneHundredLevels)
{
  const int max = OvJson::MAX_DEPTH;
  // Even levels open an array and odd ones an object, so both kinds count towards the limit:
  // nested(3, "1") is [{"k":[1]}].
  auto nested = [](int depth, const std::string &inner) {
    std::string s;
    for (int i = 0; i < depth; i++)
      s += i % 2 ? "{\"k\":" : "[";
    s += inner;
    // Closers run from the innermost level outwards with the same parity test, otherwise the
    // brackets would not pair up.
    for (int i = depth - 1; i >= 0; i--)
      s += i % 2 ? "}" : "]";
    return s;
  };
  EXPECT_NE(read_json(nested(max, "1")), FAILS);
  EXPECT_EQ(read_json(nested(max + 1, "1")), FAILS);
  // Unclosed brackets fail in any case; what matters here is that the reader returns at all
  // instead of recursing until the stack runs out.
  EXPECT_EQ(read_json(std::string(100000, '[')), FAILS);
}

TEST(OvJson, AFailedReadLeavesTheRootAsItWas)
{
  OvJson j;
  ASSERT_TRUE(j.parseString("{\"a\":1}"));
  // The text breaks off after two array elements were read, so a partial tree must not reach the
  // root.
  EXPECT_FALSE(j.parseString("{\"a\":[1,2"));
  EXPECT_EQ(ov_value_dump(j.root), "{\"a\":1}");
}

TEST(OvJsoner, WritesCompactTextInKeyOrder)
{
  OvParserVal v;
  // Members are added as b, a, c, d and written sorted. Asking for a missing member creates it,
  // which is how d becomes an object holding e.
  v.member("b").setInt(-3);
  v.member("a").setString("x/y");
  OvParserVal t, n;
  t.setBool(true);
  n.setString("");
  v.member("c").setArray({t, n});
  v.member("d").member("e").setBool(false);
  EXPECT_EQ(write_json(v), "{\"a\":\"x\\/y\",\"b\":-3,\"c\":[true,\"\"],\"d\":{\"e\":false}}");
}

TEST(OvJsoner, WritesEveryStringAsValidEscapedUtf8)
{
  // How many U+FFFD appear depends on how far the bytes could still be a valid start: e2 82 could,
  // so it gives one. c0 can never start a sequence, ed allows no a0 after it and f4 no 90, so
  // there each byte is replaced on its own.
  struct Case
  {
    std::string bytes, expected;
  } cases[] = {
    {"\"\\/\b\f\n\r\t", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\""},
    // Other control bytes were written raw, which no JSON reader takes.
    {"\x01\x1f\x0b"s + '\0', "\"\\u0001\\u001f\\u000b\\u0000\""},
    {"\x7f", "\"\x7f\""},
    {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    // Invalid UTF-8: one U+FFFD per maximal invalid part.
    {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
    {"\xc3", "\"\xef\xbf\xbd\""},
    {"\xe2\x82", "\"\xef\xbf\xbd\""},
    {"\xe2\x82x", "\"\xef\xbf\xbdx\""},
    {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},           // overlong
    {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}, // an encoded surrogate
    {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}, // beyond U+10FFFF
  };
  for (const Case &c : cases)
  {
    std::string out;
    OvJsoner::writeString(out, OvParserVal::Bytes(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(out, c.expected) << c.bytes;
  }
}

TEST(OvJsoner, WrittenTextReadsBackToTheSameTree)
{
  OvJson r;
  // Floats and null are left out because the writer refuses them. The big number is the lowest
  // 64-bit integer, whose magnitude does not fit the signed type, so negating it on the way would
  // overflow.
  ASSERT_TRUE(r.parseString("{\"s\":\"\\u0001\\ud83d\\ude00/\\\"\",\"l\":[1,-2,true,{}],\"big\":-9223372036854775808}"));
  std::string text = write_json(r.root);
  OvJson again;
  ASSERT_TRUE(again.parseString(text));
  EXPECT_EQ(ov_value_dump(again.root), ov_value_dump(r.root));
}

TEST(OvJsoner, RefusesFloatsAndNullAndLogsOnce)
{
  OvLogSink previous = ov_log_set_sink(record);
  logged.clear();
  OvJsoner w;
  w.root.member("a").setInt(1);
  w.root.member("b").setFloat(1.5);
  w.root.member("c").setFloat(2.5);
  std::string out;
  // Encoding stops at b, so c is never reached and only one message is logged. The output keeps
  // what was written up to that point, which is why callers must look at the return value before
  // using it.
  EXPECT_FALSE(w.toString(out));
  EXPECT_EQ(out, "{\"a\":1,\"b\":");
  ov_log_set_sink(previous);
  EXPECT_EQ(logged, (std::vector<std::string>{"Value type incompatible with JSON"}));
}

TEST(OvJsoner, SaveToFileWritesNothingWhenTheTreeCannotBeEncoded)
{
  std::string path = testing::TempDir() + "ov_jsoner_save.json";
  remove(path.c_str());
  OvJsoner w;
  w.root.member("a").setString("x");
  ASSERT_TRUE(w.saveToFile(path.c_str()));
  OvLogSink previous = ov_log_set_sink(nullptr);
  // The second save aims at the same file with a tree that cannot be encoded. Encoding has to
  // succeed before the file is opened for writing, or the good content from the first save would
  // be lost.
  w.root.setFloat(1);
  EXPECT_FALSE(w.saveToFile(path.c_str()));
  ov_log_set_sink(previous);
  OvJson r;
  ASSERT_TRUE(r.parseFile(path.c_str()));
  EXPECT_EQ(ov_value_dump(r.root), "{\"a\":\"x\"}");
  remove(path.c_str());
}
