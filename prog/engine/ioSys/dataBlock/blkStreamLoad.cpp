// Loading a tree from any stream: the first byte names a binary form, else
// the first twelve bytes tell the headed forms (BBF3, zlib-packed, obsolete
// ones) from text.
//
// Nothing here trusts a size it reads: a packed size must fit in what the
// stream still holds, a zlib-packed body is inflated into a buffer grown with
// what really decodes (so a claimed 4 GiB costs nothing until it arrives),
// and a zlib-packed body may not hold another zlib-packed body. Every failure
// of a stream is caught and reported as a read error.
#include <ioSys/kvl_dataBlockArkfs.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_genIo.h>
#include <ioSys/kvl_hashNameMap.h>
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zlibIo.h>
#include <ioSys/kvl_zstdIo.h>
#include <memory/kvl_memBase.h>
#include <string.h>

namespace
{
// Text is read in chunks of this size until a chunk comes back short.
constexpr int TEXT_CHUNK = 16384;
// How much of a text read from a stream names it when no file name is given.
constexpr size_t STREAM_NAME_PREFIX = 512;
// Deflate cannot expand beyond about 1032:1, so a larger claim is a lie.
constexpr uint64_t ZLIB_MAX_RATIO = 1032;
// Sizes at and above this mean "to the source's end" to the inflater.
constexpr uint32_t MAX_PACKED_SIZE = 0x70000000;
// A zlib-packed body grows its buffer in steps no larger than this.
constexpr uint32_t INFLATE_STEP = 1 << 20;

const char *const OBSOLETE_BINARY = "obsolete binary BLK: format 1.1";
const char *const OBSOLETE_TEXT = "obsolete text BLK in stream";
const char *const NO_SHARED_NAMEMAP = "failed to load shared namemap for binary format (\\3, \\4, \\5)";

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void set_valid(DataBlock &blk, bool valid)
{
  const uint32_t f = blk.getSharedFlags();
  blk.setSharedFlags(valid ? f | dblk::FLAG_VALID : f & ~dblk::FLAG_VALID);
}

// Bytes the stream still holds, or -1 when it does not know its size.
int64_t bytes_left(IGenLoad &crd)
{
  const int64_t size = crd.getTargetDataSize();
  return size < 0 ? -1 : size - crd.tell();
}

// Reads until `n` bytes arrived or the stream has no more; the count.
int read_up_to(IGenLoad &crd, void *dst, int n)
{
  int got = 0;
  while (got < n)
  {
    const int r = crd.tryRead(static_cast<char *>(dst) + got, n - got);
    if (r <= 0)
      break;
    got += r;
  }
  return got;
}

// A buffer from framemem_fallback that lives for one load.
struct FallbackBuffer
{
  char *ptr = nullptr;
  uint32_t size = 0, cap = 0;
  ~FallbackBuffer() { framemem_fallback->free(ptr); }
  void reserve(uint32_t n)
  {
    if (n <= cap)
      return;
    ptr = static_cast<char *>(framemem_fallback->realloc(ptr, n));
    cap = n;
  }
};

// The decompressing streams insist on being finished before they go, which a
// reader that stops early (or fails) does not do by itself.
struct FinishOnExit
{
  IGenLoad &crd;
  ~FinishOnExit()
  {
    try
    {
      crd.finishReading();
    }
    catch (const KorvelException &)
    {}
  }
};

// Inflates exactly `unpacked` bytes of the zlib stream of `packed` bytes.
bool inflate_body(IGenLoad &crd, uint32_t packed, uint32_t unpacked, FallbackBuffer &out)
{
  ZlibLoadCB zcrd(crd, int(packed), false, false);
  FinishOnExit finish{zcrd};
  bool ok = true;
  while (ok && out.size < unpacked)
  {
    const uint32_t step = out.size < INFLATE_STEP ? (out.size > 65536 ? out.size : 65536) : INFLATE_STEP;
    out.reserve(out.size + (unpacked - out.size < step ? unpacked - out.size : step));
    const int got = read_up_to(zcrd, out.ptr + out.size, int(out.cap - out.size));
    ok = got > 0;
    out.size += got > 0 ? uint32_t(got) : 0;
  }
  return ok;
}

struct StreamLoader
{
  DataBlock &blk;
  IGenLoad &crd;
  const char *fname;
  dblk::IFileNotify *notify;
  int64_t sizeHint;
  bool insidePacked;  // reading the body of a zlib-packed form
  uint32_t keptFlags;
  SharedHashNameMap *sharedMap = nullptr;
  ZSTD_DDict *ddict = nullptr;

  const char *source() const { return fname ? fname : ""; }
  bool binaryOnly() const { return keptFlags & dblk::FLAG_BINARY_ONLY; }

  void releaseRefs()
  {
    if (ddict)
      dblk::release_arkfs_blk_ddict(ddict);
    if (sharedMap)
      dblk::release_shared_namemap(sharedMap);
    ddict = nullptr;
    sharedMap = nullptr;
  }

  // The tree after a failure: empty, with the flags it came with.
  bool fail(const char *msg)
  {
    releaseRefs();
    blk.reset();
    blk.setSharedFlags(keptFlags & ~dblk::FLAG_VALID);
    blk.reportReadError(msg, source());
    return false;
  }

  bool binaryDone(bool ok)
  {
    releaseRefs();
    if (!ok)
      return fail(nullptr);
    if (fname)
      blk.setSrcFilename(fname);
    set_valid(blk, true);
    blk.compact();
    return true;
  }

  bool load()
  {
    keptFlags = blk.getSharedFlags();
    try
    {
      return dispatch();
    }
    catch (const KorvelException &)
    {
      return fail(nullptr);
    }
  }

  bool dispatch()
  {
    blk.reset();
    if (fname)
      blk.setSrcFilename(fname);
    uint8_t head[12];
    if (crd.tryRead(head, 1) != 1)
    {
      if (binaryOnly())
        return false;
      set_valid(blk, true);
      return true;
    }
    switch (head[0])
    {
      case 1: return binaryDone(dblk::load_binary_dump(blk, crd, nullptr, false));
      case 6: return binaryDone(dblk::load_binary_dump(blk, crd, nullptr, true));
      case 2: return loadZstdPacked();
      case 3:
      case 4:
      case 5: return loadWithSharedNames(head[0]);
      default: break;
    }
    const int n = 1 + read_up_to(crd, head + 1, 11);
    if (n < 12)
    {
      if (binaryOnly())
        return false;
      return dblk::load_text(blk, reinterpret_cast<const char *>(head), n, fname, notify);
    }
    if (memcmp(head, "blk \0" "1.1", 8) == 0)
      return fail(OBSOLETE_BINARY);
    if (memcmp(head, "\0\0SB", 4) == 0 && memcmp(head + 8, "\0blk", 4) == 0)
      return fail(OBSOLETE_TEXT);
    if (memcmp(head, "\0BBF", 4) == 0)
      return loadBbf3(head);
    if (memcmp(head, "\0BBz", 4) == 0)
      return loadZlibPacked(head);
    return loadText(head);
  }

  bool loadZstdPacked()
  {
    uint8_t size[3];
    crd.read(size, 3);
    const uint32_t packed = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16;
    const int64_t left = bytes_left(crd);
    if (packed == 0 || (left >= 0 && left < int64_t(packed)))
      return fail(nullptr);
    ZstdLoadCB zcrd(crd, int(packed), nullptr, true);
    FinishOnExit finish{zcrd};
    uint8_t form;
    zcrd.read(&form, 1);
    if (form != 1)
      return fail(nullptr);
    return binaryDone(dblk::load_binary_dump(blk, zcrd, nullptr, false));
  }

  bool loadWithSharedNames(uint8_t form)
  {
    ArkfsImage *image = crd.getTargetArkfs();
    const char *why = nullptr;
    if (!dblk::arkfs_namemap_available(image, &why))
      return fail(why);
    const IGenLoad::RomData rom = crd.getTargetRomData();
    const int32_t pos = crd.tell();
    if (!rom.data || pos < 0 || pos > rom.size)
    {
      String msg;
      msg.printf(128, "bad ROM data for file: rom=(%p,%d) crd.tell()=%d)", rom.data, rom.size, pos);
      return fail(msg.c_str());
    }
    sharedMap = dblk::get_arkfs_shared_namemap(image);
    if (!sharedMap)
      return fail(NO_SHARED_NAMEMAP);
    if (form == 3)
      return binaryDone(dblk::load_binary_dump(blk, crd, sharedMap, false));
    if (form == 5)
      ddict = dblk::get_arkfs_blk_ddict(image);
    const uint8_t *bytes = static_cast<const uint8_t *>(rom.data) + pos;
    ZstdLoadFromMemCB zcrd(bytes, size_t(rom.size - pos), ddict, true);
    return binaryDone(dblk::load_binary_dump(blk, zcrd, sharedMap, false));
  }

  bool loadBbf3(const uint8_t *head)
  {
    const int version = head[4] | head[5] << 8;
    if (version != 3)
    {
      blk.reset();
      blk.setSharedFlags(keptFlags & ~dblk::FLAG_VALID);
      blk.reportWrongFormat(version, 3, source());
      return false;
    }
    const int64_t end = int64_t(crd.tell()) + le32(head + 8);
    const bool ok = dblk::load_bbf3(blk, crd) && crd.tell() == end;
    return binaryDone(ok);
  }

  bool loadZlibPacked(const uint8_t *head)
  {
    const uint32_t unpacked = le32(head + 4), packed = le32(head + 8);
    const int64_t left = bytes_left(crd);
    if (insidePacked || packed == 0 || packed >= MAX_PACKED_SIZE || (left >= 0 && left < int64_t(packed)) ||
        unpacked > uint64_t(packed) * ZLIB_MAX_RATIO || unpacked > uint32_t(INT32_MAX))
      return fail(nullptr);
    FallbackBuffer body;
    if (!inflate_body(crd, packed, unpacked, body))
      return fail(nullptr);
    InPlaceMemLoadCB inner(body.ptr, int(body.size));
    StreamLoader nested{blk, inner, fname, notify, body.size, true, keptFlags};
    return nested.load();
  }

  bool loadText(const uint8_t *head)
  {
    if (binaryOnly())
      return false;
    String text;
    const int64_t left = bytes_left(crd);
    int64_t expect = sizeHint > 0 ? sizeHint : 0;
    if (left >= 0 && expect > left + 12)
      expect = left + 12;
    // Room for the header, the hint and the line feed and NULs the parser adds.
    text.reserve(size_t(expect < 16 ? 16 : expect) + 16);
    text.append(reinterpret_cast<const char *>(head), 12);
    if (!memchr(head, 0, 12))
      for (;;)
      {
        const size_t at = text.length();
        text.resize(at + TEXT_CHUNK);
        char *chunk = text.begin() + at;
        const int got = crd.tryRead(chunk, TEXT_CHUNK);
        const bool last = got < TEXT_CHUNK || memchr(chunk, 0, TEXT_CHUNK);
        text.resize(at + size_t(got > 0 ? got : 0));
        if (last)
          break;
      }
    text.resize(strnlen(text.c_str(), text.length()));
    const bool patch = fname && strcmp(fname, ".patch") == 0;
    if (!patch)
    {
      blk.reset();
      if (fname)
        blk.setSrcFilename(fname);
      else
      {
        String pseudo("BLK\n");
        pseudo.append(text.c_str(), text.length() < STREAM_NAME_PREFIX ? text.length() : STREAM_NAME_PREFIX);
        blk.setSrcFilename(pseudo.c_str());
      }
    }
    const uint32_t f = blk.getSharedFlags();
    const bool ok = dblk::parse_text(blk, text, fname, f & DataBlock::FLAG_ROBUST_LOAD, f & dblk::FLAG_INCLUDE_BAN, notify);
    set_valid(blk, ok);
    return ok;
  }
};
} // namespace

namespace dblk
{
bool load_from_stream(DataBlock &blk, IGenLoad &crd, const char *fname, IFileNotify *notify, int64_t size_hint)
{
  StreamLoader loader{blk, crd, fname, notify, size_hint, false, 0};
  return loader.load();
}
} // namespace dblk
