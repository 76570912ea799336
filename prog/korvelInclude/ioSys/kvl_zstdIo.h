// zstd decompression streams and one-shot helpers.
//
// ZstdLoadFromMemCB decodes a zstd stream lying in memory, ZstdLoadCB one
// read from another stream, both optionally with a prepared dictionary. They
// are forward-only: tell, backward seeks and blocks are refused through the
// assertion path. A decoding error throws IGenLoad::LoadException.
#pragma once

#include <ioSys/kvl_genIo.h>
#include <zstd.h>
#include <stddef.h>

class ZstdLoadFromMemCB : public IGenLoad
{
public:
  // `dict` is used by reference and must outlive the stream; null for none.
  // `tmp_alloc` takes the decoder's memory from the thread's frame allocator.
  ZstdLoadFromMemCB(const void *data, size_t size, const ZSTD_DDict *dict = nullptr, bool tmp_alloc = false);
  ~ZstdLoadFromMemCB() override;

  void initDecoder(const void *data, size_t size, const ZSTD_DDict *dict, bool tmp_alloc);
  void freeDecoder();
  // Decodes up to `size` bytes; 0 at the end of the input.
  int tryReadImpl(void *ptr, int size);

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override { return tryReadImpl(ptr, size); }
  int32_t tell() override;
  void seekto(int32_t pos) override;
  void seekrel(int32_t delta) override;
  const char *getTargetName() override { return nullptr; }

  int beginBlock(unsigned *flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override;

  // Makes more input available; true when there is some.
  virtual bool fetchInput() { return false; }

  bool isFrameComplete() const { return frameComplete; }

protected:
  ZstdLoadFromMemCB() = default;
  void issueFatal();

  bool frameComplete = false;
  ZSTD_DStream *dstrm = nullptr;
  ZSTD_inBuffer inBuf = {nullptr, 0, 0};
};

class alignas(16) ZstdLoadCB : public ZstdLoadFromMemCB
{
public:
  // `compressed_size` above 0x70000000 means the data run to the source's end.
  ZstdLoadCB(IGenLoad &source, int compressed_size, const ZSTD_DDict *dict = nullptr, bool tmp_alloc = false,
    bool keep_in_memory = false);
  ~ZstdLoadCB() override;

  void open(IGenLoad &source, int compressed_size, const ZSTD_DDict *dict = nullptr, bool tmp_alloc = false);
  void close();

  bool fetchInput() override;
  // Frees the decoder and leaves the source right after the compressed data.
  bool finishReading() override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }

private:
  static constexpr int IN_BUF_SIZE = 32768;
  bool runsToSourceEnd() const { return in_size > 0x70000000; }

  int32_t in_size = 0;
  IGenLoad *loadCb = nullptr;
  bool keepInMemory = false;  // kept for callers; the stream does not consult it
  uint8_t buffer[IN_BUF_SIZE];
};

// Compresses into dst; the size or a zstd error code (test with ZSTD_isError).
// `window_log` 0 keeps zstd's default window.
size_t zstd_compress_buf(void *dst, size_t dst_capacity, const void *src, size_t src_size, int level, int window_log = 0);
size_t zstd_compress_bound(size_t src_size);
// A compression context from the engine allocator, for many compressions on
// one thread without a context set up each time; null when out of memory.
ZSTD_CCtx *zstd_create_cctx();
void zstd_destroy_cctx(ZSTD_CCtx *ctx);
// zstd_compress_buf on a context of zstd_create_cctx (its parameters are
// set afresh for each call).
size_t zstd_compress_cctx(ZSTD_CCtx *ctx, void *dst, size_t dst_capacity, const void *src, size_t src_size, int level,
  int window_log = 0);
// Decompresses one whole frame; the size or a zstd error code.
size_t zstd_decompress_buf(void *dst, size_t dst_capacity, const void *src, size_t src_size);
// A prepared decoding dictionary; null for size 0 or bad data. By reference the
// bytes must outlive the dictionary.
ZSTD_DDict *zstd_create_ddict(const void *dict, size_t size, bool by_reference);
void zstd_destroy_ddict(ZSTD_DDict *dict);
