// Loading from streams: every leading-byte form against the tree it gives or
// the exact report, packed bodies that lie about their sizes, and the flags
// a load leaves.
#include "blkTextTestUtil.h"

#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zstdIo.h>
#include <memory/kvl_memBase.h>
#include <zlib.h>

namespace
{
// Passed as the source name by default; the expected reports below quote it.
const char *const NAME = "s.blk";

// The first n bytes of v as they lie in memory, which on a little-endian machine are its low
// bytes: le(5, 3) gives 05 00 00. n may not exceed 4, the size of v.
std::string le(uint32_t v, int n) { return std::string(reinterpret_cast<const char *>(&v), size_t(n)); }

// The tree the binary cases carry.
std::string sample_dump(bool indexed)
{
  // The result carries no form byte; callers put \x01 before the plain dump and \x06 before the
  // indexed one. The two equal "c" blocks must both come back after a load.
  DataBlock blk;
  blk.addStr("title", "x");
  blk.addPoint3("p", Point3{1, 2, 3});
  blk.addNewBlock("c")->addInt("v", 7);
  blk.addNewBlock("c")->addInt("v", 7);
  DynamicMemGeneralSaveCB cwr(default_allocator);
  EXPECT_TRUE(dblk::save_to_bin_stream(blk, cwr, nullptr, indexed));
  return std::string(reinterpret_cast<const char *>(cwr.getData()), size_t(cwr.getSize()));
}
// What dump() prints for that tree, params first and then children, whichever form carried it.
const char *const SAMPLE = "title:t=\"x\" p:p3=1,2,3 c{v:i=7} c{v:i=7}";

std::string zstd_of(const std::string &s)
{
  // Sized for the worst case, then cut to the size the compressor returned.
  std::string out(zstd_compress_bound(s.size()), '\0');
  out.resize(zstd_compress_buf(out.data(), out.size(), s.data(), s.size(), 3));
  return out;
}

std::string zlib_of(const std::string &s)
{
  // In and out: the room in the buffer before the call, the bytes written after it.
  uLongf n = compressBound(uLong(s.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(s.data()), uLong(s.size())), Z_OK);
  out.resize(n);
  return out;
}

// Twelve bytes of header (mark, claimed unpacked size, true packed size), then the zlib data. The
// claim is free so that a case can lie about it.
std::string zlib_packed(const std::string &body, uint32_t claimed_unpacked)
{
  const std::string z = zlib_of(body);
  // The mark starts with a NUL, so its length has to be given or the string would be empty.
  return std::string("\0BBz", 4) + le(claimed_unpacked, 4) + le(uint32_t(z.size()), 4) + z;
}
std::string zlib_packed(const std::string &body) { return zlib_packed(body, uint32_t(body.size())); }

// Form byte, packed size in three bytes, then the zstd data. A positive extra_claim makes the
// header promise bytes that are not there.
std::string zstd_packed(const std::string &body, int extra_claim = 0)
{
  const std::string z = zstd_of(body);
  return std::string(1, '\x02') + le(uint32_t(z.size()) + uint32_t(extra_claim), 3) + z;
}

// An empty root in BBF3: no names, no strings, no params, no children.
std::string bbf3(uint16_t version, uint32_t content_size)
{
  // The content after the 12-byte header is 12 zero bytes, so content_size 12 is true and 13
  // claims one byte too many.
  return std::string("\0BBF", 4) + le(version, 2) + le(0, 2) + le(content_size, 4) + std::string(12, '\0');
}

struct Outcome
{
  bool ok;
  std::string text;  // the dump, or the first report
  size_t reports;
  bool valid;
};

Outcome load_bytes(const std::string &bytes, uint32_t extra_flags = 0, const char *fname = NAME)
{
  DataBlock blk;
  // A load must drop this param; if it stayed, it would show in the dump.
  blk.addInt("stale", 1);
  blk.setSharedFlags(blk.getSharedFlags() | extra_flags);
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
  const bool ok = dblk::load_from_stream(blk, crd, fname, nullptr, int64_t(bytes.size()));
  // A failure without any report yields the dump as well, so a silent refusal can be checked for
  // leaving an empty tree.
  return {ok, ok || pipe.reports.empty() ? dump(blk) : pipe.reports[0].text, pipe.reports.size(),
    (blk.getSharedFlags() & dblk::FLAG_VALID) != 0};
}

TEST(BlkStreamLoad, EveryLeadingForm)
{
  const std::string dump01 = std::string(1, '\x01') + sample_dump(false);
  const std::string longText = "a:i=1\nb{c:t=\"some longer text\"}\n";
  const std::string readError = std::string("BLK read error, '") + NAME + "'";
  // The damaged inputs come from sound ones: cutting a zlib-packed body to 20 bytes leaves its
  // header and 8 bytes of data, while the header still states the full packed size. Literals
  // holding NULs carry explicit lengths, and "blk \0" is split from "1.1" because "\01" would read
  // as a single octal escape.
  struct Case
  {
    const char *what;
    std::string bytes;
    bool ok;
    std::string result;
  } cases[] = {
    {"empty stream", "", true, ""},
    {"short text", "a:i=1", true, "a:i=1"},
    {"text", longText, true, "a:i=1 b{c:t=\"some longer text\"}"},
    {"text ends at its first NUL", longText + std::string("\0zz:i=2", 7), true, "a:i=1 b{c:t=\"some longer text\"}"},
    {"form 01", dump01, true, SAMPLE},
    {"form 06", std::string(1, '\x06') + sample_dump(true), true, SAMPLE},
    {"form 02", zstd_packed(dump01), true, SAMPLE},
    {"form 02 packed size past the end", zstd_packed(dump01, 1), false, readError},
    {"form 02 whose content is not form 01", zstd_packed(std::string(1, '\x06') + sample_dump(true)), false, readError},
    {"form 02 of size 0", std::string("\x02\0\0\0", 4), false, readError},
    {"zlib-packed text", zlib_packed(longText), true, "a:i=1 b{c:t=\"some longer text\"}"},
    {"zlib-packed form 01", zlib_packed(dump01), true, SAMPLE},
    {"zlib-packed form 02", zlib_packed(zstd_packed(dump01)), true, SAMPLE},
    {"zlib-packed inside zlib-packed", zlib_packed(zlib_packed(dump01)), false, readError},
    {"zlib-packed claiming 4 GiB", zlib_packed(dump01, 0xFFFFFFF0u), false, readError},
    {"zlib-packed claiming more than decodes", zlib_packed(dump01, uint32_t(dump01.size()) + 1), false, readError},
    {"zlib-packed packed size past the end", zlib_packed(dump01).substr(0, 20), false, readError},
    {"zlib-packed of size 0", std::string("\0BBz", 4) + le(0, 4) + le(0, 4), false, readError},
    {"BBF3", bbf3(3, 12), true, ""},
    {"BBF3 ending before its content size", bbf3(3, 13), false, readError},
    {"BBF3 of another version", bbf3(2, 12), false, std::string("BLK wrong format: 2, expected 3, '") + NAME + "'"},
    {"obsolete binary", std::string("blk \0" "1.1\0\0\0\0", 12), false,
      std::string("obsolete binary BLK: format 1.1, '") + NAME + "'"},
    {"obsolete text", std::string("\0\0SB\0\0\0\0\0blk", 12), false,
      std::string("obsolete text BLK in stream, '") + NAME + "'"},
    {"form 03 outside an image", std::string(1, '\x03') + sample_dump(false), false,
      std::string("binary format with shared namemap (\\3, \\4, \\5) may be read from arkfs only, '") + NAME + "'"},
    {"form 01 cut short", dump01.substr(0, dump01.size() - 2), false, readError},
  };
  for (const Case &c : cases)
  {
    const Outcome o = load_bytes(c.bytes);
    EXPECT_EQ(o.ok, c.ok) << c.what;
    EXPECT_EQ(o.text, c.result) << c.what;
    EXPECT_EQ(o.valid, c.ok) << c.what;
    // For failures only the first report is compared, through o.text; their number is left open.
    if (c.ok)
    {
      EXPECT_EQ(o.reports, 0u) << c.what;
    }
  }
}

TEST(BlkStreamLoad, BinaryOnlyRefusesTextAndEmptyStreamsSilently)
{
  // Empty, 5 bytes and 18 bytes, so both very short and longer texts are covered.
  for (const std::string &bytes : {std::string(), std::string("a:i=1"), std::string("a:i=1\nb:i=2\nc:i=3\n")})
  {
    const Outcome o = load_bytes(bytes, dblk::FLAG_BINARY_ONLY);
    EXPECT_FALSE(o.ok) << bytes;
    EXPECT_EQ(o.reports, 0u) << bytes;
    // With no report this is the dump, so the stale param is gone although the load failed.
    EXPECT_EQ(o.text, "") << bytes;
  }
  // The flag must not stop a real binary form.
  EXPECT_TRUE(load_bytes(std::string(1, '\x01') + sample_dump(false), dblk::FLAG_BINARY_ONLY).ok);
}

TEST(BlkStreamLoad, SourceNamesAndKeptFlags)
{
  const std::string text = "a:i=1\nb:i=2\nc:i=3\n";
  DataBlock blk;
  blk.setSharedFlags(blk.getSharedFlags() | DataBlock::FLAG_ROBUST_LOAD);
  InPlaceMemLoadCB crd(text.data(), int(text.size()));
  ASSERT_TRUE(dblk::load_from_stream(blk, crd));
  // Without a name given, the source name is "BLK", a newline and the text itself.
  EXPECT_EQ(std::string(blk.getSrcFilename()), "BLK\n" + text);
  EXPECT_TRUE(blk.getSharedFlags() & DataBlock::FLAG_ROBUST_LOAD);

  // A failed binary load keeps the flags the tree came with, less the valid bit.
  const std::string bad = "\x01\x05";
  InPlaceMemLoadCB badCrd(bad.data(), int(bad.size()));
  // The same tree goes in again, still holding the three params and the robust flag from the first
  // load, which gives the checks below something to lose.
  EXPECT_FALSE(dblk::load_from_stream(blk, badCrd, "bad.bin"));
  // The whole flag word is compared, so a stray bit set by the failed load is caught too.
  EXPECT_EQ(blk.getSharedFlags(), (DataBlock::FLAGS_INITIAL | DataBlock::FLAG_ROBUST_LOAD) & ~dblk::FLAG_VALID);
  EXPECT_TRUE(blk.isEmpty());
}

TEST(BlkStreamLoad, BinaryFilesByName)
{
  TempDir dir;
  dir.write("b.bin", std::string(1, '\x01') + sample_dump(false));
  // Packed text in a file: the loader has to unpack it and then parse it as text; "yes" comes back
  // as true.
  dir.write("z.bin", zlib_packed("q:i=5\nr{s:b=yes}\n"));
  DataBlock blk;
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  ASSERT_TRUE(dblk::load(blk, dir.file("b.bin").c_str()));
  EXPECT_EQ(dump(blk), SAMPLE);
  EXPECT_EQ(std::string(blk.getSrcFilename()), dir.file("b.bin"));
  // Loaded into the tree that still holds the sample, so the dump also proves that the old content
  // is replaced.
  ASSERT_TRUE(dblk::load(blk, dir.file("z.bin").c_str()));
  EXPECT_EQ(dump(blk), "q:i=5 r{s:b=true}");
  // One pipe spans both loads, so neither may have reported.
  EXPECT_TRUE(pipe.reports.empty());
}
} // namespace
