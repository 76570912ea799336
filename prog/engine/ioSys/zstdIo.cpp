// zstd decoding streams. ZstdLoadFromMemCB decodes input already in memory;
// ZstdLoadCB refills the same input descriptor from its source in pieces of
// 32 KiB through fetchInput. A decoding error is logged and thrown as a load
// error instead of ending the program.
#include "zstdMem.h"
#include <ioSys/kvl_zstdIo.h>
#include <zstd_errors.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

// Decodes zstd data for callers that read it as a forward-only stream, and wraps one-shot
// compression and decompression of whole buffers. A read ends up in tryReadImpl, which feeds inBuf
// to the decoder and calls fetchInput once that input is used up; read repeats this until the full
// size has arrived. Both stream classes share the decoder setup and release, and a null dstrm
// means that no decoding is active. A source must be closed before another one is opened.
ZstdLoadFromMemCB::ZstdLoadFromMemCB(const void *data, size_t size, const ZSTD_DDict *dict, bool tmp_alloc)
{
  initDecoder(data, size, dict, tmp_alloc);
}

ZstdLoadFromMemCB::~ZstdLoadFromMemCB() { freeDecoder(); }

void ZstdLoadFromMemCB::initDecoder(const void *data, size_t size, const ZSTD_DDict *dict, bool tmp_alloc)
{
  // The input is referenced, not copied, so the caller's bytes must stay in place while decoding
  // goes on.
  inBuf = ZSTD_inBuffer{data, size, 0};
  frameComplete = false;
  freeDecoder();
  dstrm = ZSTD_createDStream_advanced(tmp_alloc ? zstd_thread_mem() : zstd_default_mem());
  KVL_ASSERT(ZSTD_initDStream(dstrm) != 0);
  // ZSTD_initDStream drops any dictionary reference, so the dictionary is attached after it. The
  // decoder only refers to it, so it must outlive the decoding.
  if (dict)
    ZSTD_DCtx_refDDict(dstrm, dict);
}

void ZstdLoadFromMemCB::freeDecoder()
{
  if (dstrm)
    ZSTD_freeDStream(dstrm);
  dstrm = nullptr;
}

int ZstdLoadFromMemCB::tryReadImpl(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  if (!dstrm)
  {
    KVL_ASSERT(dstrm);
    return 0;
  }
  if (inBuf.pos >= inBuf.size && !fetchInput())
    return 0;
  frameComplete = false;
  ZSTD_outBuffer out{ptr, size_t(size), 0};
  for (;;)
  {
    size_t r = ZSTD_decompressStream(dstrm, &out, &inBuf);
    if (ZSTD_isError(r))
    {
      logerr("zstd error %d (%s) in %s\nsource: '%s'\n", int(ZSTD_getErrorCode(r)), ZSTD_getErrorName(r),
        "ZSTD_decompressStream", getTargetName() ? getTargetName() : "");
      freeDecoder();
      throw LoadException("Zstd read error", -1);
    }
    // 0 means that the frame is decoded and fully flushed. The loop stops even with output room
    // left; a frame that follows is started by the next call.
    if (r == 0)
    {
      frameComplete = true;
      break;
    }
    if (out.pos == out.size)
      break;
    if (inBuf.pos >= inBuf.size && !fetchInput())
      break;
  }
  return int(out.pos);
}

void ZstdLoadFromMemCB::read(void *ptr, int size)
{
  char *dst = static_cast<char *>(ptr);
  int left = size, last = 0;
  while (left > 0)
  {
    last = tryReadImpl(dst, left);
    if (last <= 0)
      break;
    dst += last;
    left -= last;
  }
  if (left > 0)
  {
    logerr("Zstd read error: rd_sz=%d != size=%d, encDataBuf=%p,%d encDataPos=%d", last, left, inBuf.src,
      int(inBuf.size), int(inBuf.pos));
    freeDecoder();
    throw LoadException("Zstd read error", -1);
  }
}

// Decoded data can only be passed over by decoding it, so a skip of 10000 reads and discards 4096,
// 4096 and 1808 bytes.
void ZstdLoadFromMemCB::seekrel(int32_t delta)
{
  if (delta < 0)
    return issueFatal();
  char scratch[4096];
  while (delta > 0)
  {
    int piece = delta < int(sizeof(scratch)) ? delta : int(sizeof(scratch));
    read(scratch, piece);
    delta -= piece;
  }
}

void ZstdLoadFromMemCB::issueFatal() { KVL_ASSERT(0 && "restricted by design"); }

int32_t ZstdLoadFromMemCB::tell()
{
  issueFatal();
  return 0;
}
void ZstdLoadFromMemCB::seekto(int32_t) { issueFatal(); }
int ZstdLoadFromMemCB::beginBlock(unsigned *)
{
  issueFatal();
  return 0;
}
void ZstdLoadFromMemCB::endBlock() { issueFatal(); }
int ZstdLoadFromMemCB::getBlockLength()
{
  issueFatal();
  return 0;
}
int ZstdLoadFromMemCB::getBlockRest()
{
  issueFatal();
  return 0;
}
int ZstdLoadFromMemCB::getBlockLevel()
{
  issueFatal();
  return 0;
}

ZstdLoadCB::ZstdLoadCB(IGenLoad &source, int compressed_size, const ZSTD_DDict *dict, bool tmp_alloc,
  bool keep_in_memory) :
  keepInMemory(keep_in_memory)
{
  open(source, compressed_size, dict, tmp_alloc);
}

ZstdLoadCB::~ZstdLoadCB()
{
  close();
  freeDecoder();
}

void ZstdLoadCB::open(IGenLoad &source, int compressed_size, const ZSTD_DDict *dict, bool tmp_alloc)
{
  KVL_ASSERT(!loadCb && "already opened?");
  KVL_ASSERT(compressed_size > 0);
  loadCb = &source;
  in_size = compressed_size;
  initDecoder(buffer, 0, dict, tmp_alloc);
}

bool ZstdLoadCB::fetchInput()
{
  if (loadCb && in_size > 0)
  {
    // in_size counts the bytes not yet taken from the source. With 40000 left the requests are
    // 32768 and then 7232, so data behind the compressed block stays unread.
    int want = runsToSourceEnd() ? IN_BUF_SIZE : (in_size < IN_BUF_SIZE ? in_size : IN_BUF_SIZE);
    int got = loadCb->tryRead(buffer, want);
    if (got < 0)
      got = 0;
    inBuf = ZSTD_inBuffer{buffer, size_t(got), 0};
    in_size -= got;
    // A source that fails or yields nothing ends the input for good: the zeroed in_size stops
    // later calls from asking again.
    if (got == 0)
    {
      frameComplete = false;
      in_size = 0;
    }
  }
  return inBuf.pos < inBuf.size;
}

bool ZstdLoadCB::finishReading()
{
  if (!dstrm)
    return true;
  // Both distances are taken before the state is reset. Without a known end, surplus input is
  // handed back: 32768 bytes fetched and 30000 decoded seeks by -2768. With a known size, only the
  // part never fetched is skipped, as the source already stands behind the buffered bytes.
  int32_t back = runsToSourceEnd() ? int32_t(inBuf.size - inBuf.pos) : 0;
  int32_t skip = runsToSourceEnd() ? 0 : in_size;
  freeDecoder();
  in_size = 0;
  inBuf = ZSTD_inBuffer{buffer, 0, 0};
  if (back > 0)
    loadCb->seekrel(-back);
  else if (skip > 0)
    loadCb->seekrel(skip);
  return true;
}

void ZstdLoadCB::close()
{
  // Finishes by itself only when all input was fetched and consumed. After a partial read
  // finishReading must come first, or the assertion below fires.
  if (dstrm && in_size <= 0 && inBuf.pos >= inBuf.size)
    finishReading();
  KVL_ASSERT(!dstrm);
  loadCb = nullptr;
}

size_t zstd_compress_bound(size_t src_size) { return ZSTD_compressBound(src_size); }

ZSTD_CCtx *zstd_create_cctx() { return ZSTD_createCCtx_advanced(zstd_default_mem()); }

void zstd_destroy_cctx(ZSTD_CCtx *ctx) { ZSTD_freeCCtx(ctx); }

size_t zstd_compress_cctx(ZSTD_CCtx *ctx, void *dst, size_t dst_capacity, const void *src, size_t src_size, int level,
  int window_log)
{
  // A context can be reused, and without the reset a window size set earlier would carry over.
  ZSTD_CCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  if (window_log)
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  size_t r = ZSTD_compress2(ctx, dst, dst_capacity, src, src_size);
  if (ZSTD_isError(r))
    logerr("%s err=%08X %s srcSz=%d", "zstd_compress", unsigned(r), ZSTD_getErrorName(r), int(src_size));
  return r;
}

size_t zstd_compress_buf(void *dst, size_t dst_capacity, const void *src, size_t src_size, int level, int window_log)
{
  ZSTD_CCtx *ctx = zstd_create_cctx();
  const size_t r = zstd_compress_cctx(ctx, dst, dst_capacity, src, src_size, level, window_log);
  zstd_destroy_cctx(ctx);
  return r;
}

size_t zstd_decompress_buf(void *dst, size_t dst_capacity, const void *src, size_t src_size)
{
  ZSTD_DCtx *ctx = ZSTD_createDCtx_advanced(zstd_default_mem());
  size_t r = ZSTD_decompressDCtx(ctx, dst, dst_capacity, src, src_size);
  ZSTD_freeDCtx(ctx);
  if (ZSTD_isError(r))
    logerr("%s err=%08X %s srcSz=%d", "zstd_decompress", unsigned(r), ZSTD_getErrorName(r), int(src_size));
  return r;
}

// An empty dictionary gives null, which initDecoder takes as none. With by_reference the
// dictionary bytes must outlive the returned object.
ZSTD_DDict *zstd_create_ddict(const void *dict, size_t size, bool by_reference)
{
  if (!size)
    return nullptr;
  return ZSTD_createDDict_advanced(dict, size, by_reference ? ZSTD_dlm_byRef : ZSTD_dlm_byCopy, ZSTD_dct_auto,
    zstd_default_mem());
}

void zstd_destroy_ddict(ZSTD_DDict *dict) { ZSTD_freeDDict(dict); }
