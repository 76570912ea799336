/*
 * Tests the codec directly and the script module through small scripts. The codec is held against
 * a table of lenient inputs and against coreutils as an independent reference. The module tests
 * run a script in a VM, compare its printed output or error text, and load encoded datablocks back
 * with the engine. The last test replays the saved fuzz corpus through the same entry the fuzz
 * target uses.
 */
#include "base64FuzzEntry.h"

#include <base64Module.h>
#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_memIo.h>
#include <vbindDataBlock.h>
#include <vbindKorvelMath.h>

#include <fuzzCorpus.h>
#include <sysmodReference.h>
#include <sysmodScriptRun.h>

#include <random>

namespace
{
std::string decode(const std::string &text)
{
  std::string out;
  base64::decode(text.data(), text.size(), out);
  return out;
}

std::string decode_url(const std::string &text)
{
  std::string out;
  base64::decode_url(text.data(), text.size(), out);
  return out;
}

TEST(Base64Codec, LenientDecoding)
{
  // Each text goes through both decoders. "-_-_" tells them apart: the URL alphabet reads 62, 63,
  // 62, 63, which packs to fb ff bf, while the standard one counts each character as 0 and gives
  // three zero bytes. Expected values with zero bytes need an explicit length, or the std::string
  // would stop at the first one.
  struct Case
  {
    std::string text, standard, url;
  } cases[] = {
    {"QUJD", "ABC", "ABC"},
    {"QQ==", "A", "A"},
    {"QQ", "A", "A"},
    {"QUI", "AB", "AB"},
    {"Q", "", ""},
    {"Q U\nJ D", "ABC", "ABC"},
    {"QUJDRA\n", "ABC", "ABC"}, // a line feed after an unpadded group drops it
    {"QUJDRA ", "ABC", "ABC"},
    {"QQ==QUJD", "A", "A"},     // stops at the first "="
    {"-_-_", std::string("\x00\x00\x00", 3), "\xfb\xff\xbf"},
    {"+/+/", "\xfb\xff\xbf", "\xfb\xff\xbf"},
    {"*!#$", std::string("\x00\x00\x00", 3), std::string("\x00\x00\x00", 3)},
    {std::string("QU\0JD", 5), "A", "A"}, // up to the zero byte
    {"", "", ""},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(decode(c.text), c.standard) << c.text;
    EXPECT_EQ(decode_url(c.text), c.url) << c.text;
  }
}

// Random byte strings of every length up to a few groups, encoded here and
// by coreutils base64 and basenc, and decoded by coreutils from our text.
TEST(Base64Codec, AgreesWithCoreutils)
{
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  std::string inputs;
  // Lengths 0 to 39 cover the empty input and each remainder modulo 3, so every padding case
  // occurs.
  for (int len = 0; len < 40; len++)
  {
    std::string bytes;
    for (int i = 0; i < len; i++)
      bytes.push_back(char(rng()));
    std::string ours, ours_url;
    base64::encode(bytes.data(), bytes.size(), ours);
    base64::encode_url(bytes.data(), bytes.size(), ours_url);
    // The bytes travel as hex digits, which need no shell quoting; xxd turns them back into raw
    // bytes.
    const std::string hex = [&] {
      std::string h;
      // Two hex digits and the closing zero.
      char b[3];
      for (unsigned char c : bytes)
        snprintf(b, sizeof(b), "%02x", c), h += b;
      return h;
    }();
    const std::string feed = "printf '" + hex + "' | xxd -r -p | ";
    EXPECT_EQ(ours + "\n", run_reference(feed + "base64 -w0; echo")) << len;
    std::string url_ref = run_reference(feed + "basenc --base64url -w0; echo");
    // basenc pads its output while encode_url does not, so each "=" before the final line feed is
    // erased: "YQ==\n" becomes "YQ\n".
    while (url_ref.size() > 1 && url_ref[url_ref.size() - 2] == '=')
      url_ref.erase(url_ref.size() - 2, 1);
    EXPECT_EQ(ours_url + "\n", url_ref) << len;
    EXPECT_EQ(decode(ours), bytes);
    EXPECT_EQ(decode_url(ours_url), bytes);
  }
  // coreutils' own wrapped output decodes here: line feeds are skipped.
  std::string wrapped = run_reference("head -c 300 " KV_TEST_SOURCE_DIR "/base64_test.cpp | base64 -w 76");
  // 300 bytes make 400 characters, which the 76-column wrapping spreads over six lines.
  EXPECT_EQ(decode(wrapped), run_reference("head -c 300 " KV_TEST_SOURCE_DIR "/base64_test.cpp"));
}

// Runs a script body with the module and `blob` already imported, and returns what it printed or
// its error text.
std::string run_base64(const std::string &body)
{
  SysmodScriptRun run([](SqModules *m) { bindvelorn::bind_base64(m); });
  return run("let base64 = require(\"base64\")\nlet { blob } = require(\"iostream\")\n" + body);
}

TEST(Base64Module, ScriptInterface)
{
  // These cases fix the zero-byte rules at script level: a string stops at one, while a blob is
  // encoded whole, so "ab\0c" gives "YWIAYw==". In the blank cases "Y Q = =" yields nothing,
  // because a space and not "=" follows the "Q" of the unfinished group.
  struct Case
  {
    const char *script, *expected;
  } cases[] = {
    {"println(base64.encodeString(\"\").len(), base64.encodeString(\"a\"), base64.encodeUrlString(\"a\"))",
      "0 YQ== YQ\n"},
    {"println(base64.encodeString(\"ab\\x00cd\"))", "YWI=\n"},
    {"let b = blob(); b.writen('a', 'b'); b.writen('b', 'b'); b.writen(0, 'b'); b.writen('c', 'b')\n"
     "println(base64.encodeBlob(b))",
      "YWIAYw==\n"},
    {"println(base64.decodeString(\"YWIAYw==\").len(), base64.decodeString(\"AGE=\").len(), "
     "base64.decodeUrlString(\"_-8\"), base64.decodeUrlString(\"YQ==\"))",
      "2 0 \xff\xef a\n"},
    // The blob holds the decoded bytes only, however many blanks the text had.
    {"foreach (t in [\"YQ==\", \"YQ\", \"Y Q = =\", \"YW  JjZA\\n\\n==\"]) { let b = base64.decodeBlob(t)\n"
     "  print($\"{b.len()}:{b.as_string()} \") }\nprintln()",
      "1:a 1:a 0: 3:abc \n"},
    {"base64.encodeString(1)", "runtime error: Wrong argument type, expected 'string', got 'integer'\n"},
    {"class X {}\nbase64.encodeBlob(X())", "runtime error: Invalid blob\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run_base64(c.script), c.expected) << c.script;
}

// Like run_base64, but with the DataBlock module and the math types bound as well.
std::string run_with_datablock(const std::string &body)
{
  SysmodScriptRun run([](SqModules *m) {
    bindvelorn::bind_base64(m);
    bindvelorn::vbind_bind_korvel_math(m);
    bindvelorn::vbind_bind_datablock(m, false);
  });
  return run("let base64 = require(\"base64\")\nlet DataBlock = require(\"DataBlock\")\n" + body);
}

TEST(Base64Module, EncodesCompactJsonAndRefusesWhatJsonCannotHold)
{
  struct Case
  {
    const char *script, *expected;
  } cases[] = {
    // '{"a":null,"b":[1,2.5,"x"]}': compact, keys sorted.
    {"println(base64.encodeJson({ b = [1, 2.5, \"x\"], a = null }))", "eyJhIjpudWxsLCJiIjpbMSwyLjUsIngiXX0=\n"},
    {"println(base64.encodeJson(\"\\u00e9\"))", "IsOpIg==\n"},
    {"println(base64.encodeJson(7))", "Nw==\n"},
    {"let t = {}; t.self <- t\ntry base64.encodeJson(t) catch (e) println(e.len() > 0)", "true\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run_with_datablock(c.script), c.expected) << c.script;
}

// The text decodes to the block's binary form: the engine's loader reads
// the same params and children back.
TEST(Base64Module, EncodesDataBlocksInTheirBinaryForm)
{
  // An ASSERT inside the lambda leaves the lambda alone; the test goes on to its own expectations
  // after it.
  auto load = [](const std::string &script, DataBlock &blk) {
    std::string text = run_with_datablock(script);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n') << text;
    // Takes off the line feed that println added, leaving the bare base64 text.
    text.pop_back();
    const std::string bytes = decode(text);
    ASSERT_FALSE(bytes.empty()) << text;
    // The stream reads from `bytes` in place, so the string must outlive the load.
    InPlaceMemLoadCB stream(bytes.data(), int(bytes.size()));
    ASSERT_TRUE(blk.loadFromStream(stream)) << text;
  };
  DataBlock full;
  load("let b = DataBlock(); b.addStr(\"name\", \"kv\"); b.addInt(\"n\", -3); b.addNewBlock(\"child\").addReal(\"r\", 0.5)\n"
       "println(base64.encodeBlk(b))",
    full);
  EXPECT_STREQ(full.getStr("name", ""), "kv");
  EXPECT_EQ(full.getInt("n", 0), -3);
  ASSERT_NE(full.getBlockByNameIdConst(full.getNameId("child")), nullptr);
  EXPECT_EQ(full.getBlockByNameIdConst(full.getNameId("child"))->getReal("r", 0), 0.5f);
  // Two params, "name" and "n", and one child block; "r" belongs to the child and is not counted.
  EXPECT_EQ(full.paramCount() + full.blockCount(), 3u);

  DataBlock empty;
  // A leftover param shows that loading an empty block clears the target and does not merge into
  // it.
  empty.addInt("stale", 1);
  load("println(base64.encodeBlk(DataBlock()))", empty);
  EXPECT_EQ(empty.paramCount() + empty.blockCount(), 0u);

  // A table, a string and null must each be refused by the argument check.
  for (const char *arg : {"{}", "\"text\"", "null"})
    EXPECT_NE(run_with_datablock(std::string("base64.encodeBlk(") + arg + ")").find("expected 'DataBlock'"),
      std::string::npos)
      << arg;
}

TEST(Base64FuzzCorpus, ReplaysWithoutFault)
{
  // The name in each pair picks the corpus entry and the function is run on its saved inputs, so
  // old findings are checked without libFuzzer.
  replay_corpora(KV_TEST_SOURCE_DIR "/../fuzz/corpus", {{"base64_decode", fuzz_base64_decode}});
}
} // namespace
