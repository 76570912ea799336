// Parsing, unpacking and fixing up arkfs dumps. The body's tables are checked
// in full before anything is rewritten: names must end inside the body and lie
// outside both tables (whose bytes are rewritten), entries must lie inside the
// body, and the tables must not overlap.
#include "arkfsDump.h"
#include <ioSys/kvl_zstdIo.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_log.h>
#include <string.h>
#include <zlib.h>
#include <new>

// One mask for each 32-bit word of a 16-byte block.
static constexpr uint32_t SCRAMBLE_MASKS[4] = {0x5B3C91E7u, 0xA4D2073Fu, 0x1E6F8C52u, 0xC7095DB1u};
// The packed size word holds the size in its low 30 bits and the zstd flag in bit 30; bit 31 is
// ignored.
static constexpr uint32_t PACKED_SIZE_MASK = 0x3FFFFFFFu;
static constexpr uint32_t ZSTD_FLAG = 1u << 30;
static constexpr uint32_t BODY_HEADER_SIZE = 32;
// On disk the record starts with a 4-byte name offset; finish() writes a pointer over it, so the
// record must have room for one.
static constexpr uint32_t NAME_REC_SIZE = 8;
// On disk the offset is at 0 and the size at 4. After finish() a pointer is at 0 and the size
// follows it, at sizeof(void *).
static constexpr uint32_t DATA_REC_SIZE = 16;
// deflate cannot expand data by more than about 1032:1.
static constexpr uint64_t ZLIB_MAX_RATIO = 1032;
// zstd frames without a recorded content size are held to this ratio.
static constexpr uint64_t ZSTD_MAX_RATIO = 1u << 16;
// Gives empty entries a pointer that is not null. It must never be dereferenced.
static const uint8_t *const ZERO_SIZE_DATA = reinterpret_cast<const uint8_t *>(1);

// Copying allows any alignment, as offsets in a dump need not be multiples of 4. The bytes are
// taken in the machine's own order.
static uint32_t rd32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static uint16_t rd16(const uint8_t *p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Needs all ARKFS_HEADER_SIZE bytes. The output is reset first, so the extended header's fields
// are zeroed here and must be parsed afterwards.
bool arkfs_parse_header(const uint8_t hdr[ARKFS_HEADER_SIZE], ArkfsDumpHeader &out)
{
  static const uint8_t targets[3][4] = {{0, 0, 0x50, 0x43}, {0, 0, 0x4F, 0x53}, {0, 0, 0x6E, 0x64}};
  out = ArkfsDumpHeader{};
  if (memcmp(hdr, "AKFs", 4) == 0)
    out.extendedMagic = false;
  else if (memcmp(hdr, "AKFx", 4) == 0)
    out.extendedMagic = true;
  else
    return false;
  bool knownTarget = false;
  for (const uint8_t *t : targets)
    knownTarget = knownTarget || memcmp(hdr + 4, t, 4) == 0;
  if (!knownTarget)
    return false;
  out.fullSz = rd32(hdr + 8);
  // For example, 0x40000064 means 100 packed bytes of zstd. A size of 0 means that the body is
  // stored unpacked.
  uint32_t packed = rd32(hdr + 12);
  out.packedSz = packed & PACKED_SIZE_MASK;
  out.zstd = (packed & ZSTD_FLAG) != 0;
  return true;
}

// `size` is the number of bytes available at ext. The header's own extSize may be smaller but not
// larger, and a false result can leave some fields already set.
bool arkfs_parse_ext_header(const uint8_t *ext, int64_t size, ArkfsDumpHeader &out)
{
  if (size < ARKFS_EXT_HEADER_MIN)
    return false;
  out.extSize = rd16(ext);
  out.extFlags = rd16(ext + 2);
  out.extWord = rd32(ext + 4);
  if (out.extSize < ARKFS_EXT_HEADER_MIN || out.extSize > size)
    return false;
  // Flag 2 announces a kind offset at bytes 8 to 11, so the header must then have at least 12
  // bytes.
  if (out.extFlags & 2)
  {
    if (out.extSize < 12)
      return false;
    out.kindOfs = int32_t(rd32(ext + 8));
  }
  return true;
}

// Lets a caller refuse an absurd fullSz before allocating it. With 10 bytes of zlib the limit is
// 10 * 1032 + 1024 = 11344. The product is taken in 64 bits, so it can't wrap.
bool arkfs_body_size_plausible(const ArkfsDumpHeader &h)
{
  if (!h.packedSz)
    return true;
  uint64_t ratio = h.zstd ? ZSTD_MAX_RATIO : ZLIB_MAX_RATIO;
  return h.fullSz <= uint64_t(h.packedSz) * ratio + 1024;
}

// XORs the first 16 bytes and the last 16 before the size rounded down to 4; for 35 bytes these
// are 0 to 15 and 16 to 31. From 32 bytes on the two blocks can't overlap, so a second call
// restores the bytes.
void arkfs_scramble(uint8_t *body, uint32_t size)
{
  auto mix16 = [](uint8_t *p) {
    for (int i = 0; i < 4; i++)
    {
      uint32_t w = rd32(p + i * 4) ^ SCRAMBLE_MASKS[i];
      memcpy(p + i * 4, &w, 4);
    }
  };
  if (size < 16)
    return;
  mix16(body);
  if (size >= 32)
    mix16(body + (size & ~3u) - 16);
}

// Must run exactly once on a zstd buffer before arkfs_unpack_body: it unscrambles in place, and a
// second run would scramble it again. Zlib and unpacked bodies pass through unchanged.
bool arkfs_prepare_packed(const ArkfsDumpHeader &h, uint8_t *packed)
{
  if (!h.packedSz || !h.zstd)
    return true;
  arkfs_scramble(packed, h.packedSz);
  const unsigned long long content = ZSTD_getFrameContentSize(packed, h.packedSz);
  if (content == ZSTD_CONTENTSIZE_ERROR)
  {
    logerr("arkfs dump: zstd body of %u bytes is not a zstd frame", h.packedSz);
    return false;
  }
  // A frame may leave out its content size; arkfs_unpack_body then still compares the real length
  // with fullSz.
  if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != h.fullSz)
  {
    logerr("arkfs dump: zstd body holds %llu bytes, header says %u", content, h.fullSz);
    return false;
  }
  return true;
}

// dst must have room for fullSz bytes. A body that unpacks to fewer bytes is a failure too, as the
// rest of dst would be left unset.
bool arkfs_unpack_body(uint8_t *dst, const ArkfsDumpHeader &h, const uint8_t *stored)
{
  if (!h.packedSz)
  {
    memcpy(dst, stored, h.fullSz);
    return true;
  }
  if (h.zstd)
  {
    size_t sz = zstd_decompress_buf(dst, h.fullSz, stored, h.packedSz);
    return !ZSTD_isError(sz) && sz == h.fullSz;
  }
  // Goes in as the capacity of dst and comes back as the number of bytes written.
  uLongf sz = h.fullSz;
  int err = uncompress(dst, &sz, stored, h.packedSz);
  if (err != Z_OK || sz != h.fullSz)
  {
    logerr("arkfs dump: zlib body does not unpack to %u bytes (err=%d, got %llu)", h.fullSz, err,
      static_cast<unsigned long long>(sz));
    return false;
  }
  return true;
}

// bytes is null for size 0 as well as after a failed allocation, so a null alone doesn't prove a
// lack of memory.
ArkfsPackedBuffer::ArkfsPackedBuffer(uint32_t size) :
  bytes(size ? static_cast<uint8_t *>(default_allocator->tryAlloc(size)) : nullptr)
{}

ArkfsPackedBuffer::~ArkfsPackedBuffer() { default_allocator->free(bytes); }

void arkfs_log_loaded(const char *name, const uint8_t m[16])
{
  logdbg("loaded arkfs dump <%s> MD5=%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", name, m[0], m[1],
    m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

void arkfs_md5_append(md5_state_t *st, const void *data, size_t size)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (size > 0)
  {
    // md5_append takes its length as an int, so larger data goes in pieces of at most 1 GiB; 3 GiB
    // takes three calls.
    int piece = size > (1u << 30) ? (1 << 30) : int(size);
    md5_append(st, p, piece);
    p += piece;
    size -= size_t(piece);
  }
}

void arkfs_md5(const void *data, size_t size, uint8_t out[16])
{
  md5_state_t st;
  md5_init(&st);
  arkfs_md5_append(&st, data, size);
  md5_finish(&st, out);
}

// Rounds the image's size up to a multiple of 16, so the body keeps a 16-byte alignment within the
// block; a size of 72 would give 80.
static size_t body_offset() { return (sizeof(ArkfsDumpImage) + 15) & ~size_t(15); }

// The image and its body share one allocation. The body is returned unfilled: the caller unpacks
// fullSz bytes into it and then calls finish(), which sets the tables. A failed allocation gives
// null and leaves `body` untouched.
ArkfsDumpImage *ArkfsImageBuilder::create(IMemAlloc *a, const ArkfsDumpHeader &h, int64_t stamp, uint8_t *&body)
{
  void *block = a->tryAlloc(body_offset() + h.fullSz);
  if (!block)
    return nullptr;
  ArkfsDumpImage *img = new (block) ArkfsDumpImage(a);
  img->stamp = stamp;
  img->extFlags = h.extFlags;
  img->extWord = h.extWord;
  body = static_cast<uint8_t *>(block) + body_offset();
  return img;
}

void ArkfsDumpImage::destroy()
{
  // Copied out first, because the member may not be read once the destructor has run.
  IMemAlloc *a = alloc;
  this->~ArkfsDumpImage();
  a->free(this);
}

// The ends are exclusive, so ranges that only touch, such as 0 to 8 and 8 to 16, don't overlap.
static bool ranges_overlap(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 < b1 && b0 < a1; }

// Call it once, on a filled body: it replaces offsets by pointers, which a second run would read
// as offsets. Every failure returns before the first write, so a refused body is unchanged.
bool ArkfsImageBuilder::finish(ArkfsDumpImage *img, const ArkfsDumpHeader &h)
{
  uint8_t *body = reinterpret_cast<uint8_t *>(img) + body_offset();
  const uint64_t size = h.fullSz;
  if (size < BODY_HEADER_SIZE)
    return false;
  // Held in 64 bits, so that the table ends computed below can't wrap around and pass the size
  // check.
  const uint64_t ntab = rd32(body), count = rd32(body + 4), dtab = rd32(body + 16);
  if (rd32(body + 20) != count || count > uint64_t(INT32_MAX))
    return false;
  const uint64_t nEnd = ntab + count * NAME_REC_SIZE, dEnd = dtab + count * DATA_REC_SIZE;
  if (nEnd > size || dEnd > size || (count && ranges_overlap(ntab, nEnd, dtab, dEnd)))
    return false;
  for (uint64_t i = 0; i < count; i++)
  {
    int32_t nofs = int32_t(rd32(body + ntab + i * NAME_REC_SIZE));
    // A negative offset marks an entry without a name, which becomes a null pointer below.
    if (nofs >= 0)
    {
      if (uint64_t(nofs) >= size)
        return false;
      const void *zero = memchr(body + nofs, 0, size_t(size - uint64_t(nofs)));
      if (!zero)
        return false;
      // Includes the terminator, as a table rewritten over the NUL would leave the name without an
      // end.
      uint64_t end = uint64_t(static_cast<const uint8_t *>(zero) - body) + 1;
      if (ranges_overlap(uint64_t(nofs), end, ntab, nEnd) || ranges_overlap(uint64_t(nofs), end, dtab, dEnd))
        return false;
    }
    const uint8_t *rec = body + dtab + i * DATA_REC_SIZE;
    uint64_t dofs = rd32(rec);
    int32_t dsz = int32_t(rd32(rec + 4));
    if (dsz < 0 || dofs + uint64_t(dsz) > size)
      return false;
  }

  const uint8_t *kinds = nullptr;
  if (h.kindOfs < 0 || (h.kindOfs > 0 && uint64_t(h.kindOfs) >= size))
    return false;
  // A leading byte of 1 is followed by one kind byte per entry, so 3 entries need 4 bytes. Any
  // other leading byte means no kinds and isn't an error.
  if (h.kindOfs > 0 && body[h.kindOfs] == 1)
  {
    if (size - uint64_t(h.kindOfs) < count + 1)
      return false;
    kinds = body + h.kindOfs + 1;
  }

  for (uint64_t i = 0; i < count; i++)
  {
    uint8_t *nrec = body + ntab + i * NAME_REC_SIZE;
    int32_t nofs = int32_t(rd32(nrec));
    const char *name = nofs >= 0 ? reinterpret_cast<const char *>(body + nofs) : nullptr;
    memcpy(nrec, &name, sizeof(name));
    uint8_t *drec = body + dtab + i * DATA_REC_SIZE;
    uint32_t dofs = rd32(drec);
    // Read before the pointer is stored, which on a 64-bit platform covers the size's old place at
    // 4.
    int32_t dsz = int32_t(rd32(drec + 4));
    const uint8_t *data = dsz ? body + dofs : ZERO_SIZE_DATA;
    memcpy(drec, &data, sizeof(data));
    memcpy(drec + sizeof(data), &dsz, sizeof(dsz));
  }
  img->names = body + ntab;
  img->entries = body + dtab;
  img->count = int(count);
  img->kinds = kinds;
  img->hasKinds = kinds != nullptr;
  return true;
}

// The index isn't checked and must lie in 0 to count - 1. An entry without a name gives null.
const char *ArkfsDumpImage::entryName(int i) const
{
  const char *p;
  memcpy(&p, names + size_t(i) * NAME_REC_SIZE, sizeof(p));
  return p;
}

// For an empty entry this is the ZERO_SIZE_DATA marker, so check entrySize before reading through
// the pointer.
const void *ArkfsDumpImage::entryData(int i) const
{
  const void *p;
  memcpy(&p, entries + size_t(i) * DATA_REC_SIZE, sizeof(p));
  return p;
}

int64_t ArkfsDumpImage::entrySize(int i) const
{
  int32_t sz;
  memcpy(&sz, entries + size_t(i) * DATA_REC_SIZE + sizeof(void *), sizeof(sz));
  return sz;
}
