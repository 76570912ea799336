#include "json_test_vm.h"

#include <gtest/gtest.h>

#include <zstd.h>

namespace
{
std::string nested(int n)
{
  std::string s(size_t(n), '[');
  s.append(size_t(n), ']');
  return s;
}
// ["xxx...", then the tail.
std::string longString(size_t n, const char *tail)
{
  std::string s = "[\"";
  s.append(n, 'x');
  s += tail;
  return s;
}

TEST(JsonParse, LenientGrammarWithItsMessagesAndPositions)
{
  JsonVm vm;
  struct Case
  {
    std::string text, expected;
  } cases[] = {
    {"", "error: JSON parse error at line 1, col 1: Unexpected end of JSON"},
    {"   ", "error: JSON parse error at line 1, col 3: Unexpected end of JSON"},
    {"[1,2,]", "[1,2]"},
    {"{\"a\":1,}", "{\"a\":1}"},
    {"[1,,2]", "error: JSON parse error at line 1, col 4: Invalid number"},
    {"[,]", "error: JSON parse error at line 1, col 2: Invalid number"},
    {"{,}", "error: JSON parse error at line 1, col 2: Expected '\"'"},
    {"{\"a\" 1}", "error: JSON parse error at line 1, col 6: Expected ':'"},
    {"[1 2]", "error: JSON parse error at line 1, col 4: Expected ','"},
    {"{\"a\":1,\"a\":[2]}", "{\"a\":[2]}"},
    {"// c\n[1,/* x */2] // end", "[1,2]"},
    {"/*/ 1", "error: JSON parse error at line 1, col 5: Unterminated comment"},
    {"9223372036854775807", "9223372036854775807"},
    {"9223372036854775808", "9.22337204e+18"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"18446744073709551616", "1.84467441e+19"},
    {"007", "7"},
    {"-0", "0"},
    {"-0.0", "-0.0"},
    {".5", "0.5"},
    {"5.", "5.0"},
    {"1e+5", "100000.0"},
    {"1e999", "null"},
    {"-1e-999", "-0.0"},
    {"-", "error: JSON parse error at line 1, col 1: Invalid number"},
    {"+1", "error: JSON parse error at line 1, col 2: Invalid number"},
    {"--1", "error: JSON parse error at line 1, col 3: Invalid number"},
    {"1.2.3", "error: JSON parse error at line 1, col 5: Invalid number"},
    {"1e", "error: JSON parse error at line 1, col 2: Invalid number"},
    {"True", "error: JSON parse error at line 1, col 4: Invalid number"},
    {"NULL", "error: JSON parse error at line 1, col 4: Invalid number"},
    {"nan", "error: JSON parse error at line 1, col 3: Invalid number"},
    {"#", "error: JSON parse error at line 1, col 1: Empty token"},
    {"[1] x", "error: JSON parse error at line 1, col 5: Garbage after end of JSON"},
    {"[1,\n 2 x]", "error: JSON parse error at line 2, col 4: Expected ','"},
    {"\xEF\xBB\xBF[1]", "[1]"},
    {"\xEF\xBB\xBF\n x", "error: JSON parse error at line 2, col 2: Invalid number"},
    {"\"plain\"", "\"plain\""},
    {"{\"k\":\"v\",\"w\":[\"k\",{\"v\":\"k\"}]}", "{\"k\":\"v\",\"w\":[\"k\",{\"v\":\"k\"}]}"},
    {"\"caf\\u00e9\"", "\"caf\xC3\xA9\""},
    {"\"a\\u0000b\"", "\"ab\""},
    {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
    {"\"\\ud83d x\"", "\"\xEF\xBF\xBD x\""},
    {"\"\\ude00\\ud83d\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"\"\\u12\"", "error: JSON parse error at line 1, col 6: Incomplete surrogate, expected 4 hex digits after '\\u'"},
    {"\"\\u12g4\"", "error: JSON parse error at line 1, col 8: Invalid hex char"},
    {"\"a\nb\\q\\/\"", "\"abq/\""},
    {"\"open", "error: JSON parse error at line 1, col 5: Unterminated string"},
    {nested(200), nested(200)},
    {nested(201), "error: JSON parse error at line 1, col 201: Too many nested objects"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vm.parse(c.text), c.expected) << c.text;
}

TEST(JsonParse, ScriptErrorsCarryTheMessageOnly)
{
  JsonVm vm;
  EXPECT_EQ(vm.eval("return json.parse_json(\"{\\\"k\\\": [1, 2.5, true, null, \\\"s\\\"]}\").k.len()"), "5");
  EXPECT_EQ(vm.eval("return json.parse_json(\"[1,\")"),
    "error: Failed to parse json: JSON parse error at line 1, col 3: Unexpected end of JSON");
  EXPECT_EQ(vm.eval("return json.parse_json_from_zstd_stream(blob(0))"), "error: Blob is empty");
  EXPECT_EQ(vm.eval("class C {} return json.parse_json_from_zstd_stream(C())"), "error: Expected Blob");
  EXPECT_EQ(vm.eval("let b = blob(4); return json.parse_json_from_zstd_stream(b)"),
    "error: Failed to parse json from zstd stream: ZSTD decompression error");
  EXPECT_EQ(vm.eval("let b = json.object_to_zstd_json([1]); return json.parse_json_from_zstd_stream(b, -1)"),
    "error: max_out_size must not be negative");
}

// An array of the integers 0..n-1, or an object of the members "k000000"...
// (so that the sorted order of the writer is the order written here).
std::string container(int n, bool object)
{
  std::string s(1, object ? '{' : '[');
  char key[16];
  for (int i = 0; i < n; ++i)
  {
    snprintf(key, sizeof(key), "\"k%06d\":", i);
    s += i ? "," : "";
    s += object ? key : "";
    s += std::to_string(i);
  }
  return s + (object ? '}' : ']');
}

// Values wait on the VM stack in batches: every size around a batch's end,
// and sizes far beyond what the VM stack could hold at once.
TEST(JsonParse, ContainersOfEverySizeHoldAllTheirValuesInOrder)
{
  JsonVm vm;
  for (bool object : {false, true})
    for (int n : {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 150000})
    {
      std::string text = container(n, object);
      EXPECT_EQ(vm.parse(text), text) << n << (object ? " members" : " elements");
    }
  // A later duplicate replaces the earlier member, in another batch too.
  std::string dup = container(100, true);
  dup.insert(1, "\"k000099\":-1,\"k000000\":-2,");
  EXPECT_EQ(vm.parse(dup), container(100, true));
}

TEST(JsonParse, FailureKeepsTheValuesOfEarlierBatches)
{
  JsonVm vm;
  std::string strings = "[\"s\"";
  for (int i = 1; i < 100; ++i)
    strings += ",\"s" + std::to_string(i) + "\"";
  strings += "]";
  for (const std::string &whole : {container(100, false), container(100, true), strings})
  {
    bool object = whole[0] == '{';
    std::string text = whole;
    text.back() = ',';
    text += object ? "\"cut\": x}" : "x]";
    String err;
    SQInteger top = sq_gettop(vm.v);
    EXPECT_FALSE(velorn_json::parse_json_direct(vm.v, text.data(), text.data() + text.size(), err));
    ASSERT_EQ(sq_gettop(vm.v), top + 1);
    EXPECT_EQ(vm.write(-1), whole);
    sq_settop(vm.v, top);
  }
}

// Every open level has a full batch waiting when the next one opens.
TEST(JsonParse, DeepestNestingWithWaitingValuesAtEveryLevel)
{
  JsonVm vm;
  std::string text, tail;
  for (int level = 0; level < velorn_json::MAX_DEPTH; ++level)
  {
    text += "[";
    for (int i = 0; i < velorn_json::PENDING_SLOTS - 1; ++i)
      text += std::to_string(i) + ",";
    tail += "]";
  }
  text.back() = ']'; // the innermost level ends on its last number
  text += tail.substr(1);
  EXPECT_EQ(vm.parse(text), text);
}

// Without room for a batch on the VM stack, values go into their container
// one by one (or pair by pair) and the document still reads whole. A push
// past the stack would crash: the parse runs in a child process.
TEST(JsonParse, NearTheVmStackLimitContainersFillAsTheyGo)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string text = "{\"a\":" + container(100, false) + ",\"b\":" + container(100, true) + "}";
  EXPECT_EXIT(
    {
      JsonVm vm;
      SQInteger fill = SQ_STACK_SIZE_LIMIT - 60 - sq_gettop(vm.v);
      bool reserved = sq_reservestack(vm.v, fill) == SQ_OK;
      for (SQInteger i = 0; i < fill; ++i)
        sq_pushnull(vm.v);
      exit(reserved && vm.parse(text) == text ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
}

std::string zstdFrame(const std::string &text, int level = 3)
{
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level));
  return out;
}

// A document of n numbers in an array, about 8 bytes each.
std::string numbers(int n)
{
  std::string s = "[";
  for (int i = 0; i < n; ++i)
  {
    if (i)
      s += ',';
    s += std::to_string(1000000 + i);
  }
  s += ']';
  return s;
}

TEST(JsonParseZstd, WindowedStreamsReadWholeAcrossFramesAndCuts)
{
  JsonVm vm;
  std::string doc = numbers(100000); // 800 KB: several windows, numbers across every boundary
  EXPECT_EQ(vm.parseZstd(zstdFrame(doc)), doc);
  // Two frames that split the document in the middle of a number.
  size_t half = doc.size() / 2 + 3;
  EXPECT_EQ(vm.parseZstd(zstdFrame(doc.substr(0, half)) + zstdFrame(doc.substr(half))), doc);
  // A string longer than the window, then a number after it.
  std::string big = longString(600000, "\",5]");
  EXPECT_EQ(vm.parseZstd(zstdFrame(big)), big);
  // A frame cut short whose part is a whole document.
  std::string padded = "[1,2,3]";
  padded.append(400000, ' ');
  std::string cut = zstdFrame(padded, 1);
  EXPECT_EQ(vm.parseZstd(cut.substr(0, cut.size() - 4)), "[1,2,3]");
}

TEST(JsonParseZstd, LimitsAndBrokenStreamsFailWithTheirMessages)
{
  JsonVm vm;
  std::string doc = numbers(60000);
  EXPECT_EQ(vm.parseZstd(zstdFrame(doc), 1000), "error: decompressed size exceeds 1000 bytes");
  EXPECT_EQ(vm.parseZstd(zstdFrame(doc), 300000), "error: decompressed size exceeds 300000 bytes");
  EXPECT_EQ(vm.parseZstd(zstdFrame(longString(600000, "\"]")), 400000),
    "error: decompressed size exceeds 400000 bytes");
  EXPECT_EQ(vm.parseZstd("not zstd at all"), "error: ZSTD decompression error");
  // An error past the first window is reported by stream position.
  std::string bad = doc.substr(0, doc.size() - 1) + ",}";
  EXPECT_EQ(vm.parseZstd(zstdFrame(bad)),
    "error: JSON parse error at position " + std::to_string(bad.size()) + ": Invalid number");
  std::string shortBad = zstdFrame("[1,\n2 x]");
  EXPECT_EQ(vm.parseZstd(shortBad), "error: JSON parse error at line 2, col 3: Expected ','");
  std::string truncated = zstdFrame(numbers(100000));
  EXPECT_EQ(vm.parseZstd(truncated.substr(0, truncated.size() * 3 / 4)).substr(0, 35), "error: JSON parse error at position");
}
} // namespace
