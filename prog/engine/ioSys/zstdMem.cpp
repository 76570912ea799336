// Large requests (window buffers of 512 KiB and more) try the non-fatal
// allocation first, the fatal one last, as every other request does.
#include "zstdMem.h"
#include <memory/kvl_framemem.h>

static constexpr size_t LARGE_REQUEST = 512 << 10;

static void *zstd_alloc(void *opaque, size_t size)
{
  IMemAlloc *a = static_cast<IMemAlloc *>(opaque);
  void *p = size >= LARGE_REQUEST ? a->tryAlloc(size) : nullptr;
  return p ? p : a->alloc(size);
}

static void zstd_free(void *opaque, void *p)
{
  if (p)
    static_cast<IMemAlloc *>(opaque)->free(p);
}

ZSTD_customMem zstd_default_mem() { return ZSTD_customMem{zstd_alloc, zstd_free, default_allocator}; }
ZSTD_customMem zstd_thread_mem() { return ZSTD_customMem{zstd_alloc, zstd_free, thread_framemem()}; }
