// The serializer against an independent decoder in Python, at its limits,
// on failing streams and on forged counts; the saved fuzz corpus replayed.
#include "serializationFuzzEntry.h"
#include "stdio_script_runner.h"
#include <fuzzCorpus.h>
#include <tempDir.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#ifndef KV_FUZZ_CORPUS_DIR
#error KV_FUZZ_CORPUS_DIR names the folder of the corpora
#endif

namespace
{
// A stream that takes only its first `capacity` bytes.
struct ShortStream final : SQStream
{
  explicit ShortStream(SQInteger capacity) : capacity(capacity) {}
  SQInteger Read(void *, SQInteger) override { return 0; }
  SQInteger Write(const void *, SQInteger size) override
  {
    // Accepts only the part that still fits and reports that count: with capacity 30 and 28 bytes
    // already taken, a 5-byte write counts 2 and returns 2. The short count is the one sign of
    // trouble the writer gets.
    SQInteger n = size < capacity - written ? size : capacity - written;
    written += n;
    return n;
  }
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return written; }
  SQInteger Len() override { return written; }
  SQInteger Seek(SQInteger, SQInteger) override { return -1; }
  bool IsValid() override { return true; }
  bool EOS() override { return true; }
  SQInteger capacity, written = 0;
};

std::string last_error(HSQUIRRELVM v)
{
  sq_getlasterror(v);
  const SQChar *text = "<none>";
  sq_getstring(v, -1, &text);
  std::string error = text;
  sq_poptop(v);
  return error;
}

// Decodes the bytes with the library's reader: the error text, or "ok".
std::string read_bytes(const std::vector<uint8_t> &bytes)
{
  HSQUIRRELVM v = sq_open(256);
  std::string result;
  {
    // The blob allocates through the VM's context, so the inner scope destroys it before sq_close.
    // Copying straight into its buffer leaves the stream position at the start, where the reader
    // begins.
    SQBlob in(sq_getallocctx(v), SQInteger(bytes.size()));
    memcpy(in.GetBuf(), bytes.data(), bytes.size());
    HSQOBJECT classes = sq_nullhandle();
    result = sqstd_readobject(v, &in, classes) < 0 ? last_error(v) : "ok";
  }
  sq_close(v);
  return result;
}

// The callback gets no user pointer, so its count lives at file level and each case has to reset
// it.
SQInteger huge_allocations = 0;
void count_huge(SQUnsignedInteger, SQUnsignedInteger32, HSQUIRRELVM) { huge_allocations++; }
} // namespace

// A script writes one value to a file, then a separate Python process decodes that file and
// compares it with a literal. A mistake made alike in the library's writer and reader would
// therefore still show up.
TEST(Serialization, PythonDecoderReadsWhatWeWrite)
{
  const TempDir dir("sqstdser_test");
  ASSERT_FALSE(dir.path.empty());
  const std::string out = dir.file("value.bin");
  // Every form of the format: each integer width, special and plain floats,
  // strings of 1-, 2- and 4-byte lengths, string references of 1 and 2
  // bytes, 1- and 4-byte counts, instances of two classes met twice each.
  std::string script = "class P { v = 0; constructor(v = 0) { this.v = v }\n"
                       "  function __getstate() { return {v = this.v} }\n"
                       "  function __setstate(s) { this.v = s.v } }\n"
                       "class Q { function __getstate() { return \"q\" }\n"
                       "  function __setstate(s) {} }\n"
                       "let names = []\n"
                       "for (local i = 0; i < 300; i++) names.append(\"n\" + i)\n"
                       "let value = {\n"
                       "  ints = [-1, 0, 1, 2, 3, -128, 127, 128, -32769, 32767, 2147483647, -2147483648, 1 << 40, -(1 << 62)],\n"
                       "  floats = [-1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 0.1, -3.75, 1e30],\n"
                       "  strings = [\"\", \"x\".join(array(300, \"ab\")), \"y\".join(array(40000, \"cd\"))],\n"
                       "  names, again = names, flags = [true, false, null],\n"
                       "  objects = [P(5), Q(), P(-7), Q()], empty = [{}, []]\n"
                       "}\n"
                       "let f = file(\"" + out + "\", \"wb\")\n"
                       "f.writeobject(value, {P, Q})\n"
                       "println(f.tell() > 0)\n";
  ASSERT_EQ(run_stdio_script(script), "true\n");
  // NAMES stands twice because the script stores the same 300-element array under two keys. The
  // joined strings are 300 * 2 + 299 = 899 and 40000 * 2 + 39999 = 119999 bytes long, which need 2
  // and 4 bytes for their length. Only 0.1 and 1e30 are wrapped in F: they are the floats here
  // whose single and double precision values differ.
  std::string expected =
    "{'again': NAMES, 'empty': [{}, []], 'flags': [True, False, None], "
    "'floats': [-1.0, -0.5, 0.0, 0.5, 1.0, 2.0, F(0.1), -3.75, F(1e30)], "
    "'ints': [-1, 0, 1, 2, 3, -128, 127, 128, -32769, 32767, 2147483647, -2147483648, 1 << 40, -(1 << 62)], "
    "'names': NAMES, "
    "'objects': [('instance', 'P', {'v': 5}), ('instance', 'Q', 'q'), ('instance', 'P', {'v': -7}), "
    "('instance', 'Q', 'q')], "
    "'strings': ['', 'x'.join(['ab'] * 300), 'y'.join(['cd'] * 40000)]}";
  std::string decoder = std::string(KV_TEST_DATA_DIR) + "/serialized_decoder.py";
  // The paths stand in single quotes and the expected text in double quotes, because that text is
  // itself full of single quotes. It must stay free of double quotes, dollar signs and backticks,
  // which the shell would interpret.
  EXPECT_EQ(command_output("python3 '" + decoder + "' '" + out + "' --expect \"" + expected + "\""), "match\n");
}

TEST(Serialization, NestingStopsAtTheDepthLimitBothWays)
{
  struct Case
  {
    int levels;
    const char *write, *read;
  } cases[] = {
    {200, "ok", "ok"},
    {201, "Maximum serialization depth exceeded", "Maximum deserialization depth exceeded"},
    {5000, "Maximum serialization depth exceeded", "Maximum deserialization depth exceeded"},
  };
  for (const Case &c : cases)
  {
    // The innermost array is level 1 and the loop adds levels - 1 wrappers, so 200 gives exactly
    // 200 nested arrays. The script catches the error and prints it, which lets one comparison
    // cover both outcomes.
    std::string script = "local a = []\n"
                         "for (local i = 1; i < " + std::to_string(c.levels) + "; i++) a = [a]\n"
                         "let b = blob()\n"
                         "try { b.writeobject(a); println(\"ok\") } catch (e) { println(e) }\n";
    EXPECT_EQ(run_stdio_script(script), std::string(c.write) + "\n") << c.levels;
    // The input is built by hand because the writer refuses to produce anything deeper than 200.
    // The pair is added levels - 1 times, matching the loop in the script.
    std::vector<uint8_t> bytes = {0xEA};
    for (int i = 1; i < c.levels; i++)
      bytes.insert(bytes.end(), {0x51, 0x01});
    bytes.insert(bytes.end(), {0x50, 0xFA});
    EXPECT_EQ(read_bytes(bytes), c.read) << c.levels;
  }
}

TEST(Serialization, ShortWritesRaiseAndKeepWhatWasWritten)
{
  HSQUIRRELVM v = sq_open(256);
  const char *src = "return [\"" "abcdefghijklmnopqrstuvwxyz" "\", 1, 2.5, {k = [1, 2, 3]}]";
  ASSERT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "value.nut", SQFalse, nullptr), SQ_OK);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  HSQOBJECT value, classes = sq_nullhandle();
  // The handle takes no reference of its own. The value stays alive because it remains on the
  // stack until sq_close, so nothing below may pop it.
  sq_getstackobj(v, -1, &value);
  ShortStream unlimited(1 << 20);
  ASSERT_EQ(sqstd_writeobject(v, &unlimited, value, classes), SQ_OK);
  // The full length comes from a run with ample room, so full - 1 tests a stream one byte short
  // and full an exact fit.
  const SQInteger full = unlimited.written;
  for (SQInteger capacity : {SQInteger(0), SQInteger(1), SQInteger(30), full - 1, full})
  {
    ShortStream s(capacity);
    // Clears the message of the previous capacity, so that a stale error cannot satisfy the
    // comparison below.
    sq_reseterror(v);
    SQRESULT r = sqstd_writeobject(v, &s, value, classes);
    EXPECT_EQ(r < 0 ? last_error(v) : "ok", capacity < full ? "Serialization write failed" : "ok") << capacity;
    EXPECT_EQ(s.written, capacity) << capacity;
  }
  sq_close(v);
}

TEST(Serialization, ForgedCountsAllocateNothingLarge)
{
  // The callback and the threshold take no VM, so they act beyond the one that read_bytes opens.
  // The first three inputs run out of data, the next three are refused for their size, and in no
  // case may an allocation reach the 1 MiB threshold.
  sq_sethugealloccallback(count_huge);
  SQInt32 old = sq_sethugeallocthreshold(1 << 20);
  struct Case
  {
    std::vector<uint8_t> bytes;
    const char *error;
  } cases[] = {
    {{0xEA, 0x52, 0xFF, 0xFF, 0xFF, 0x04, 0x01}, "Unexpected end of data during deserialization"},
    {{0xEA, 0x62, 0xFF, 0xFF, 0xFF, 0x04, 0x22, 0x01}, "Unexpected end of data during deserialization"},
    {{0xEA, 0x43, 0xFF, 0xFF, 0xFF, 0x04, 'a', 'b'}, "Unexpected end of data during deserialization"},
    {{0xEA, 0x52, 0x00, 0x00, 0x00, 0x05}, "Array too large during deserialization"},
    {{0xEA, 0x62, 0x00, 0x00, 0x00, 0x05}, "Table too large during deserialization"},
    {{0xEA, 0x43, 0x00, 0x00, 0x00, 0x05}, "String too large during deserialization"},
    {{0xEA, 0x61, 0x01, 0x01, 0x21, 0xFA}, "Null table key during deserialization"},
  };
  for (const Case &c : cases)
  {
    huge_allocations = 0;
    EXPECT_EQ(read_bytes(c.bytes), c.error);
    EXPECT_EQ(huge_allocations, 0);
  }
  // Restores the settings for later tests in the process. The loop uses EXPECT rather than ASSERT,
  // so a failed case still gets here.
  sq_sethugeallocthreshold(old);
  sq_sethugealloccallback(nullptr);
}

TEST(Serialization, FuzzCorpusReplaysWithoutFault)
{
  replay_corpora(KV_FUZZ_CORPUS_DIR, {{"readobject", fuzz_readobject}});
}
