// Loading an arkfs dump from a file. Sizes in the header are checked against
// the file's length before anything is allocated; the MD5 logged covers the
// dump as stored, the digest checked covers the unpacked body.
#include "arkfsDump.h"
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_files.h>
#include <util/kvl_log.h>
#include <string.h>

namespace
{
// The open file and the running MD5 of everything read from it.
struct DumpFile
{
  df_handle fh = 0;
  md5_state_t md5;
  DumpFile(const char *name, int flags) : fh(df_open(name, flags)) { md5_init(&md5); }
  ~DumpFile()
  {
    if (fh)
      df_close(fh);
  }
  int64_t read(void *dst, int64_t n)
  {
    int64_t got = n > 0 ? df_read(fh, dst, n) : 0;
    if (got > 0)
      arkfs_md5_append(&md5, dst, size_t(got));
    return got;
  }
  bool readAll(void *dst, int64_t n) { return read(dst, n) == n; }
};
} // namespace

ArkfsDumpImage *load_arkfs_dump(const char *name, IMemAlloc *allocator, int open_flags)
{
  logdbg("%s <%s>", "load_arkfs_dump", name);
  DumpFile f(name, open_flags | DF_READ);
  if (!f.fh)
    return nullptr;
  FileStat st;
  int64_t stamp = df_stat(f.fh, &st) == 0 ? st.mtime : -1;
  const int64_t fileSize = df_length(f.fh);

  uint8_t hdr[ARKFS_HEADER_SIZE];
  ArkfsDumpHeader h;
  if (!f.readAll(hdr, ARKFS_HEADER_SIZE) || !arkfs_parse_header(hdr, h))
    return nullptr;
  if (h.extendedMagic)
  {
    uint8_t ext[0x10000];
    if (!f.readAll(ext, ARKFS_EXT_HEADER_MIN))
      return nullptr;
    uint16_t extSize;
    memcpy(&extSize, ext, 2);
    if (extSize > ARKFS_EXT_HEADER_MIN && !f.readAll(ext + ARKFS_EXT_HEADER_MIN, extSize - ARKFS_EXT_HEADER_MIN))
      return nullptr;
    if (!arkfs_parse_ext_header(ext, extSize > ARKFS_EXT_HEADER_MIN ? extSize : ARKFS_EXT_HEADER_MIN, h))
      return nullptr;
  }
  if (fileSize >= 0 && h.bodyStart() + int64_t(h.storedSize()) > fileSize)
  {
    logerr("arkfs dump <%s>: body of %u bytes does not fit the file of %lld bytes", name, h.storedSize(), fileSize);
    return nullptr;
  }
  if (!arkfs_body_size_plausible(h))
    return nullptr;

  // A packed body is read and checked before the image is allocated, so the
  // header's size is only trusted once the frame agrees with it.
  ArkfsPackedBuffer packed(h.packedSz);
  if (h.packedSz && !(packed.bytes && f.readAll(packed.bytes, h.packedSz) && arkfs_prepare_packed(h, packed.bytes)))
    return nullptr;
  uint8_t *body = nullptr;
  ArkfsDumpImage *img = ArkfsImageBuilder::create(allocator, h, stamp, body);
  if (!img)
    return nullptr;
  bool ok = h.packedSz ? arkfs_unpack_body(body, h, packed.bytes) : f.readAll(body, h.fullSz);

  uint8_t stored[ARKFS_DIGEST_SIZE];
  if (ok && f.read(stored, ARKFS_DIGEST_SIZE) == ARKFS_DIGEST_SIZE)
  {
    uint8_t signature[ARKFS_MAX_SIGNATURE];
    f.read(signature, sizeof(signature));
    uint8_t actual[16];
    arkfs_md5(body, h.fullSz, actual);
    if (memcmp(actual, stored, 16) != 0)
    {
      logerr("arkfs dump <%s>: MD5 of the body does not match its digest", name);
      ok = false;
    }
  }
  if (ok)
  {
    uint8_t dumpMd5[16];
    md5_finish(&f.md5, dumpMd5);
    arkfs_log_loaded(name, dumpMd5);
    ok = ArkfsImageBuilder::finish(img, h);
  }
  if (!ok)
  {
    ArkfsImageBuilder::discard(img);
    return nullptr;
  }
  return img;
}
