// ZlibLoadCB against data made by gzip and pigz, and its ends.
#include "ioTestFiles.h"
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zlibIo.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <zlib.h>
#include <string.h>

// Decodes zlib and raw deflate data made by pigz, gzip and the zlib library, and compares it with
// the generated text. The tests also follow the source stream, because after decoding it must
// stand right behind the compressed data for the next reader. Damaged input has to surface as a
// LoadException, or end the program when the stream was opened with fatal errors. This helper
// reads in odd-sized pieces to the end and requires the decoder to have seen the stream's own end,
// not merely to have run out of input.
static std::string inflate_all(IGenLoad &src, int compressed_size, bool raw)
{
  ZlibLoadCB z(src, compressed_size, raw, false);
  std::string out;
  char buf[1000];  // not a divisor of anything in these tests
  for (;;)
  {
    int n = z.tryRead(buf, sizeof(buf));
    if (n <= 0)
    {
      EXPECT_EQ(n, 0);
      break;
    }
    out.append(buf, size_t(n));
  }
  EXPECT_TRUE(z.isFinished);
  return out;
}

// The buffer starts at zlib's worst-case size; compress2 then stores the real length in n, and the
// string is cut to it.
static std::string zlib_compress(const std::string &s)
{
  uLongf n = compressBound(uLong(s.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(s.data()), uLong(s.size()), 6), Z_OK);
  out.resize(n);
  return out;
}

TEST(ZlibLoad, DecodesPigzZlibOutput)
{
  TempDir dir;
  std::string text = sample_text(300000, 1);
  write_file(dir.file("a.txt"), text);
  ASSERT_TRUE(run_tool("pigz -z -k '" + dir.file("a.txt") + "'"));
  std::string packed = read_file(dir.file("a.txt.zz"));
  ASSERT_FALSE(packed.empty());
  InPlaceMemLoadCB src(packed.data(), int(packed.size()));
  EXPECT_TRUE(inflate_all(src, int(packed.size()), false) == text);
  EXPECT_EQ(src.tell(), int(packed.size()));
}

TEST(ZlibLoad, DecodesGzipDeflateBodyRawAndStopsAtItsEnd)
{
  TempDir dir;
  std::string text = sample_text(100000, 2);
  write_file(dir.file("b.txt"), text);
  ASSERT_TRUE(run_tool("gzip -n -9 -k '" + dir.file("b.txt") + "'"));
  std::string gz = read_file(dir.file("b.txt.gz"));
  // A gzip file without optional fields is a 10-byte header, the deflate data and an 8-byte
  // trailer, hence more than 18 bytes and the seek to 10 below.
  ASSERT_GT(gz.size(), 18u);
  ASSERT_EQ(uint8_t(gz[3]), 0);  // no optional header fields with -n
  InPlaceMemLoadCB src(gz.data(), int(gz.size()));
  src.seekto(10);
  // The deflate data run to the source's end here: what the inflater fetched
  // past its end is handed back, so the gzip trailer can be read next.
  EXPECT_TRUE(inflate_all(src, 0x7FFFFFFF, true) == text);
  // The trailer holds the CRC-32 of the text, then its length modulo 2^32, here 100000.
  uint32_t trailer[2];
  src.read(trailer, sizeof(trailer));
  EXPECT_EQ(trailer[0], uint32_t(crc32(0, reinterpret_cast<const Bytef *>(text.data()), uInt(text.size()))));
  EXPECT_EQ(trailer[1], uint32_t(text.size()));
}

TEST(ZlibLoad, ExactEndThenTryReadGivesZeroAndSourceFollowsData)
{
  std::string text = sample_text(50000, 3);
  std::string packed = zlib_compress(text) + "NEXT";
  InPlaceMemLoadCB src(packed.data(), int(packed.size()));
  // The size given leaves out the 4 bytes of "NEXT", which the decoder must not take.
  ZlibLoadCB z(src, int(packed.size()) - 4, false, false);
  std::string out(text.size(), '\0');
  z.read(out.data(), int(out.size()));
  EXPECT_TRUE(out == text);
  char c;
  // Either the exact read already met the stream's end or this one does; both ways it yields 0 and
  // leaves isFinished set.
  EXPECT_EQ(z.tryRead(&c, 1), 0);
  EXPECT_TRUE(z.isFinished);
  char next[4];
  src.read(next, 4);
  EXPECT_EQ(std::string(next, 4), "NEXT");
}

TEST(ZlibLoad, FinishReadingHalfwaySkipsRestOfCompressedRegion)
{
  std::string text = sample_text(200000, 4);
  std::string packed = zlib_compress(text);
  int csize = int(packed.size());
  packed += "TAIL";
  InPlaceMemLoadCB src(packed.data(), int(packed.size()));
  ZlibLoadCB z(src, csize, false, false);
  std::string part(1000, '\0');
  z.read(part.data(), 1000);
  EXPECT_TRUE(part == text.substr(0, 1000));
  // The stream is at 1000, so skipping 10000 lands on 11000 of the text.
  z.seekrel(10000);
  z.read(part.data(), 1000);
  EXPECT_TRUE(part == text.substr(11000, 1000));
  // Most of the text is still undecoded. The unfetched rest of the compressed region is skipped,
  // leaving the source at the start of "TAIL".
  EXPECT_TRUE(z.finishReading());
  EXPECT_EQ(src.tell(), csize);
}

TEST(ZlibLoad, BadInputFailsAsLoadError)
{
  std::string text = sample_text(20000, 5);
  std::string packed = zlib_compress(text);
  struct Case
  {
    const char *what;
    std::string data;
  } cases[] = {
    {"truncated", packed.substr(0, packed.size() / 2)},
    {"bad header", "\x78\x01garbage-garbage-garbage"},
    {"corrupt body", [&] {
       std::string s = packed;
       for (size_t i = 20; i < 60; i++)
         s[i] ^= 0x5A;
       return s;
     }()},
    {"bad checksum", [&] {
       std::string s = packed;
       // The last byte belongs to the Adler-32 checksum that closes a zlib stream, so the text
       // itself still decodes correctly.
       s[s.size() - 1] ^= 1;
       return s;
     }()},
  };
  for (const Case &c : cases)
  {
    InPlaceMemLoadCB src(c.data.data(), int(c.data.size()));
    ZlibLoadCB z(src, int(c.data.size()), false, false);
    std::string out(text.size(), '\0');
    try
    {
      // Truncated data ends in a short count and corrupt data in -1; read turns both into the same
      // exception. Its offset is -1, as this stream keeps no position.
      z.read(out.data(), int(out.size()));
      char extra;
      z.read(&extra, 1);  // the checksum is checked at the stream's end
      ADD_FAILURE() << c.what;
    }
    catch (const IGenLoad::LoadException &e)
    {
      EXPECT_STREQ(e.description, "ZLIB read error") << c.what;
      EXPECT_EQ(e.offset, -1);
    }
  }
}

TEST(ZlibLoad, RefusedOperationsAreFatal)
{
  std::string packed = zlib_compress("abc");
  struct Case
  {
    const char *name;
    void (*op)(ZlibLoadCB &);
  } cases[] = {
    {"tell", [](ZlibLoadCB &z) { z.tell(); }},
    {"seekrel back", [](ZlibLoadCB &z) { z.seekrel(-1); }},
    {"beginBlock", [](ZlibLoadCB &z) { z.beginBlock(); }},
  };
  // Each operation runs in a child process that is expected to die, with the log sent to stderr so
  // that the message can be matched.
  for (const Case &c : cases)
    EXPECT_DEATH(
      {
        debug_set_console_handle(2);
        InPlaceMemLoadCB src(packed.data(), int(packed.size()));
        ZlibLoadCB z(src, int(packed.size()), false, false);
        c.op(z);
      },
      "restricted by design")
      << c.name;
}

TEST(ZlibLoad, FatalErrorsModeEndsProgramOnCorruptData)
{
  std::string bad = "\x78\x9c\xff\xff\xff\xff\xff\xff";
  EXPECT_DEATH(
    {
      debug_set_console_handle(2);
      InPlaceMemLoadCB src(bad.data(), int(bad.size()));
      ZlibLoadCB z(src, int(bad.size()), false, true);
      char buf[16];
      z.tryRead(buf, sizeof(buf));
    },
    "zlib error");
}
