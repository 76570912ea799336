// zstd streams and helpers against data made by the zstd tool, dictionaries
// from `zstd --train`, and hostile frames.
#include "ioTestFiles.h"
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zstdIo.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <string.h>

// Checks zstd decoding and compression in both directions against the zstd command-line tool: its
// frames, multi-frame files and trained dictionaries are decoded here, and frames made here are
// unpacked by it. Decoding is tried from memory and from a source stream, which must end up right
// behind the compressed data. Damaged or oversized frames have to throw, and a dictionary must
// outlive the loaders that use it. This helper reads in fixed pieces until a read gives nothing;
// an error also ends the loop, so callers compare the whole text.
static std::string drain(IGenLoad &z, int piece = 777)
{
  std::string out, buf(size_t(piece), '\0');
  for (int n; (n = z.tryRead(buf.data(), piece)) > 0;)
    out.append(buf.data(), size_t(n));
  return out;
}

// Allocates the worst-case size and cuts the string to the size returned. On failure the result is
// an error code, not a length, so the string is emptied instead of resized to it.
static std::string compress(const std::string &s, int level, int window_log = 0)
{
  std::string out(zstd_compress_bound(s.size()), '\0');
  size_t n = zstd_compress_buf(out.data(), out.size(), s.data(), s.size(), level, window_log);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

TEST(ZstdLoad, DecodesZstdToolOutputFromMemoryAndStream)
{
  TempDir dir;
  std::string text = sample_text(500000, 11);
  write_file(dir.file("a.txt"), text);
  ASSERT_TRUE(run_tool("zstd -q -19 -o '" + dir.file("a.zst") + "' '" + dir.file("a.txt") + "'"));
  std::string packed = read_file(dir.file("a.zst"));
  ASSERT_FALSE(packed.empty());

  ZstdLoadFromMemCB fromMem(packed.data(), packed.size());
  EXPECT_TRUE(drain(fromMem) == text);
  EXPECT_TRUE(fromMem.isFrameComplete());

  // The trailing bytes stand for whatever follows the frame in a larger file; the loader is told
  // the frame's size without them.
  std::string framed = packed + "AFTER";
  InPlaceMemLoadCB src(framed.data(), int(framed.size()));
  {
    ZstdLoadCB z(src, int(packed.size()));
    EXPECT_TRUE(drain(z, 40000) == text);
    // After this the source must be at the first byte behind the frame, which the read of "AFTER"
    // below confirms.
    EXPECT_TRUE(z.finishReading());
  }
  char after[5];
  src.read(after, 5);
  EXPECT_EQ(std::string(after, 5), "AFTER");
}

TEST(ZstdLoad, MultiFrameFileFromToolDecodesWhole)
{
  TempDir dir;
  std::string a = sample_text(70000, 12), b = sample_text(90000, 13);
  write_file(dir.file("a"), a);
  write_file(dir.file("b"), b);
  // Appending one compressed file to another gives a valid zstd file of two frames. The loader
  // therefore has to go on after the first frame's end and produce a followed by b.
  ASSERT_TRUE(run_tool("zstd -q -c '" + dir.file("a") + "' > '" + dir.file("ab.zst") + "' && zstd -q -c '" +
                       dir.file("b") + "' >> '" + dir.file("ab.zst") + "'"));
  std::string packed = read_file(dir.file("ab.zst"));
  InPlaceMemLoadCB src(packed.data(), int(packed.size()));
  ZstdLoadCB z(src, 0x7FFFFFFF);
  EXPECT_TRUE(drain(z) == a + b);
  EXPECT_TRUE(z.finishReading());
}

TEST(ZstdLoad, TrainedDictionaryFromTool)
{
  TempDir dir;
  std::string cmd = "mkdir '" + dir.file("samples") + "'";
  ASSERT_TRUE(run_tool(cmd));
  // The samples range from 600 to 1993 bytes with seeds 100 to 299. The text decoded later uses
  // seed 9999, so it is not one of them.
  for (int i = 0; i < 200; i++)
    write_file(dir.file("samples/s" + std::to_string(i)), sample_text(600 + i * 7, 100 + i));
  ASSERT_TRUE(run_tool("zstd -q --train -r '" + dir.file("samples") + "' --maxdict=8192 -o '" + dir.file("dict") + "'"));
  std::string text = sample_text(3000, 9999);
  write_file(dir.file("t"), text);
  ASSERT_TRUE(run_tool("zstd -q -D '" + dir.file("dict") + "' -o '" + dir.file("t.zst") + "' '" + dir.file("t") + "'"));
  std::string dict = read_file(dir.file("dict")), packed = read_file(dir.file("t.zst"));

  // With byRef the dictionary object points into dict instead of copying it, so that string has to
  // stay unchanged until the object is destroyed.
  for (bool byRef : {true, false})
  {
    ZSTD_DDict *dd = zstd_create_ddict(dict.data(), dict.size(), byRef);
    ASSERT_NE(dd, nullptr);
    {
      InPlaceMemLoadCB src(packed.data(), int(packed.size()));
      ZstdLoadCB z(src, int(packed.size()), dd);
      std::string out(text.size(), '\0');
      z.read(out.data(), int(out.size()));
      EXPECT_TRUE(out == text);
      EXPECT_TRUE(z.finishReading());
    }
    {
      ZstdLoadFromMemCB z(packed.data(), packed.size(), dd, true);
      EXPECT_TRUE(drain(z) == text);
    }
    // Both loaders are gone by the end of their scopes, so nothing uses the dictionary any more.
    zstd_destroy_ddict(dd);
  }

  // Without the dictionary the frame cannot be decoded.
  ZstdLoadFromMemCB noDict(packed.data(), packed.size());
  // The frame header names the trained dictionary it needs, so decoding without it is refused
  // instead of giving wrong text.
  std::string out(text.size(), '\0');
  EXPECT_THROW(noDict.read(out.data(), int(out.size())), IGenLoad::LoadException);
}

TEST(ZstdLoad, EmptyDictionaryIsNoneAndPlainDataStillDecodes)
{
  EXPECT_EQ(zstd_create_ddict("x", 0, true), nullptr);
  std::string text = sample_text(1000, 14);
  std::string packed = compress(text, 3);
  // Size 0 gives a null dictionary whatever the pointer, and a loader given null decodes a plain
  // frame as usual, with nothing to destroy afterwards.
  ZstdLoadFromMemCB z(packed.data(), packed.size(), zstd_create_ddict(nullptr, 0, false));
  EXPECT_TRUE(drain(z) == text);
}

TEST(ZstdSave, OurCompressedOutputDecodesWithTool)
{
  TempDir dir;
  std::string text = sample_text(400000, 15);
  // 0 leaves the window to the compression level, while 17 asks for 2^17 bytes. The tool's -f lets
  // the second pass overwrite the first one's output.
  for (int windowLog : {0, 17})
  {
    std::string packed = compress(text, 5, windowLog);
    DynamicMemGeneralSaveCB cwr(default_allocator);
    cwr.write(packed.data(), int(packed.size()));
    write_file(dir.file("ours.zst"), std::string(reinterpret_cast<const char *>(cwr.getData()), cwr.getSize()));
    ASSERT_TRUE(run_tool("zstd -q -d -f -o '" + dir.file("ours.txt") + "' '" + dir.file("ours.zst") + "'"));
    EXPECT_TRUE(read_file(dir.file("ours.txt")) == text);
    ASSERT_TRUE(run_tool("zstd -lv '" + dir.file("ours.zst") + "' > '" + dir.file("info") + "'"));
    std::string info = read_file(dir.file("info"));
    if (windowLog)
    {
      // 2^17 bytes is 128 KiB. The 400000-byte text is longer than that, so the limit really
      // applies and the tool's listing must show it.
      EXPECT_NE(info.find("128 KiB"), std::string::npos) << info;
    }
  }
}

TEST(ZstdLoad, FinishReadingHalfwayAndSkips)
{
  std::string text = sample_text(300000, 16);
  std::string packed = compress(text, 3);
  std::string framed = packed + "REST";
  // Runs to the source's end: buffered bytes the decoder did not use go back.
  InPlaceMemLoadCB src(framed.data(), int(framed.size()));
  ZstdLoadCB z(src, int(packed.size()));
  std::string buf(500, '\0');
  z.read(buf.data(), 500);
  // After 500 bytes read and 10000 skipped, the next read starts at 10500 of the text.
  z.seekrel(10000);
  z.read(buf.data(), 500);
  EXPECT_TRUE(buf == text.substr(10500, 500));
  EXPECT_TRUE(z.finishReading());
  // Though decoding stopped early, the source stands at the end of the frame, where "REST" begins.
  EXPECT_EQ(src.tell(), int(packed.size()));
}

TEST(ZstdLoad, BadFramesThrowLoadErrors)
{
  std::string text = sample_text(100000, 17);
  TempDir dir;
  // The tool's frames carry a checksum, so any corrupted byte is detected.
  write_file(dir.file("t"), text);
  ASSERT_TRUE(run_tool("zstd -q -o '" + dir.file("t.zst") + "' '" + dir.file("t") + "'"));
  std::string packed = read_file(dir.file("t.zst"));
  // Piped input has no known size, so the frame header asks for the 2 GiB window that --long=31
  // permits. The decoder must refuse that demand, although the compressed file is tiny.
  ASSERT_TRUE(run_tool("head -c 100000000 /dev/zero | zstd -q --long=31 -c > '" + dir.file("bomb.zst") + "'"));
  std::string bomb = read_file(dir.file("bomb.zst"));
  ASSERT_FALSE(bomb.empty());
  struct Case
  {
    const char *what;
    std::string data;
  } cases[] = {
    {"truncated", packed.substr(0, packed.size() - 10)},
    {"bad magic", "\x28\xb5\x2f\xfe" + packed.substr(4)},
    {"corrupt body", [&] {
       std::string s = packed;
       // Bytes 100 to 199 are replaced by their own index, well behind the frame header, so the
       // fault lies in the compressed data.
       for (size_t i = 100; i < 200; i++)
         s[i] = char(i);
       return s;
     }()},
    {"window beyond the decoder's limit", bomb},
  };
  for (const Case &c : cases)
  {
    // The output has room for the full text, so a failure cannot come from the buffer's size.
    std::string out(text.size(), '\0');
    {
      ZstdLoadFromMemCB z(c.data.data(), c.data.size());
      try
      {
        z.read(out.data(), int(out.size()));
        ADD_FAILURE() << c.what;
      }
      catch (const IGenLoad::LoadException &e)
      {
        EXPECT_STREQ(e.description, "Zstd read error") << c.what;
        EXPECT_EQ(e.offset, -1);
      }
    }
    {
      // The same data goes through the stream loader, which must refuse it as the memory loader
      // does.
      InPlaceMemLoadCB src(c.data.data(), int(c.data.size()));
      ZstdLoadCB z(src, int(c.data.size()));
      EXPECT_THROW(z.read(out.data(), int(out.size())), IGenLoad::LoadException) << c.what;
    }
  }
}

TEST(ZstdHelpers, OneShotResultsAreCheckedWithIsError)
{
  std::string text = sample_text(10000, 18);
  std::string packed = compress(text, 1);
  std::string out(text.size(), '\0');
  // The helpers return either a byte count or an error code in the same size_t, so the result has
  // to pass ZSTD_isError before it is used as a length.
  size_t n = zstd_decompress_buf(out.data(), out.size(), packed.data(), packed.size());
  ASSERT_FALSE(ZSTD_isError(n));
  EXPECT_EQ(n, text.size());
  EXPECT_TRUE(out == text);
  // Three refusals follow: 100 bytes of room for a 10000-byte text, half of the compressed input,
  // and a 4-byte destination for compression.
  EXPECT_TRUE(ZSTD_isError(zstd_decompress_buf(out.data(), 100, packed.data(), packed.size())));
  EXPECT_TRUE(ZSTD_isError(zstd_decompress_buf(out.data(), out.size(), packed.data(), packed.size() / 2)));
  char tiny[4];
  EXPECT_TRUE(ZSTD_isError(zstd_compress_buf(tiny, sizeof(tiny), text.data(), text.size(), 3)));
  EXPECT_GE(zstd_compress_bound(1000), 1000u);
}

TEST(ZstdLoad, RefusedOperationsAreFatal)
{
  std::string packed = compress("abc", 1);
  // Moving back and asking for the position end the program. Each runs in a child process whose
  // log goes to stderr for the match.
  EXPECT_DEATH(
    {
      debug_set_console_handle(2);
      ZstdLoadFromMemCB z(packed.data(), packed.size());
      z.seekrel(-1);
    },
    "restricted by design");
  EXPECT_DEATH(
    {
      debug_set_console_handle(2);
      ZstdLoadFromMemCB z(packed.data(), packed.size());
      z.tell();
    },
    "restricted by design");
}
