// Loading an arkfs dump that lies in memory. Unlike a file, the whole dump is
// visible at once, so every size is checked against the given bytes first.
#include "arkfsDump.h"
#include <memory/kvl_memBase.h>
#include <util/kvl_log.h>
#include <string.h>

ArkfsDumpImage *load_arkfs_dump_from_mem(const void *dump, int size, IMemAlloc *allocator, uint32_t time_lo, int32_t time_hi)
{
  const uint8_t *bytes = static_cast<const uint8_t *>(dump);
  ArkfsDumpHeader h;
  if (!bytes || size < ARKFS_HEADER_SIZE || !arkfs_parse_header(bytes, h))
    return nullptr;

  uint8_t md5[16];
  arkfs_md5(bytes, size_t(size), md5);
  arkfs_log_loaded("mem://", md5);

  if (h.extendedMagic && !arkfs_parse_ext_header(bytes + ARKFS_HEADER_SIZE, size - ARKFS_HEADER_SIZE, h))
    return nullptr;
  const int64_t bodyStart = h.bodyStart(), stored = h.storedSize();
  if (bodyStart + stored > size || !arkfs_body_size_plausible(h))
  {
    logerr("arkfs dump <%s>: body of %lld bytes does not fit the %d bytes given", "mem://", stored, size);
    return nullptr;
  }

  // A packed body is copied and checked before the image is allocated, so the
  // header's size is only trusted once the frame agrees with it.
  ArkfsPackedBuffer packed(h.packedSz);
  if (h.packedSz)
  {
    if (!packed.bytes)
      return nullptr;
    memcpy(packed.bytes, bytes + bodyStart, size_t(stored));
    if (!arkfs_prepare_packed(h, packed.bytes))
      return nullptr;
  }
  int64_t stamp = time_hi < 0 ? -1 : int64_t((uint64_t(uint32_t(time_hi)) << 32) | time_lo);
  uint8_t *body = nullptr;
  ArkfsDumpImage *img = ArkfsImageBuilder::create(allocator, h, stamp, body);
  if (!img)
    return nullptr;
  bool ok = arkfs_unpack_body(body, h, h.packedSz ? packed.bytes : bytes + bodyStart);

  const int64_t digestAt = bodyStart + stored;
  if (ok && size - digestAt >= ARKFS_DIGEST_SIZE)
  {
    uint8_t actual[16];
    arkfs_md5(body, h.fullSz, actual);
    ok = memcmp(actual, bytes + digestAt, 16) == 0;
    if (!ok)
      logerr("arkfs dump <%s>: MD5 of the body does not match its digest", "mem://");
  }
  if (ok)
    ok = ArkfsImageBuilder::finish(img, h);
  if (!ok)
  {
    ArkfsImageBuilder::discard(img);
    return nullptr;
  }
  return img;
}
