// The process-wide heap allocator and the allocator pointers.
//
// On this platform the C library's heap already returns 16-aligned blocks and
// posix_memalign serves aligned ones, so no block carries a header of its own:
// free, getSize and resizeInplace ask the C library about the very pointer.
// The global C++ operator new and delete go through `default_allocator`;
// malloc itself stays the C library's, so the sanitizers see every block.
// Blocks handed out here are checked for heap growth, which is advised for
// huge pages (lowFragmentationHeap.cpp).
#include "lowFragmentationHeap.h"

#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <malloc.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
constexpr size_t PAGE_ALIGNMENT = 4096;
constexpr size_t MALLOC_ALIGNMENT = 16;

void *aligned_block(size_t sz, size_t alignment)
{
  if (alignment == 0)
    alignment = PAGE_ALIGNMENT;
  if (alignment > PAGE_ALIGNMENT || (alignment & (alignment - 1)) != 0)
    return nullptr;
  if (alignment <= MALLOC_ALIGNMENT)
    return malloc(sz ? sz : 1);
  void *p = nullptr;
  return posix_memalign(&p, alignment, sz ? sz : 1) == 0 ? p : nullptr;
}

void *noted(void *p, size_t sz)
{
  if (p)
    note_heap_block(p, sz);
  return p;
}

bool retry_after_oom(size_t sz) { return out_of_memory_hook && out_of_memory_hook(sz); }

class KvlStdMemoryAllocator final : public IMemAlloc
{
public:
  constexpr KvlStdMemoryAllocator() = default;

  void destroy() override {}
  bool isExhausted() override { return false; }
  size_t getSize(void *p) override { return p ? malloc_usable_size(p) : 0; }

  void *alloc(size_t sz) override
  {
    for (;;)
    {
      if (void *p = malloc(sz ? sz : 1))
        return noted(p, sz);
      if (!retry_after_oom(sz))
        break;
    }
    print_memory_report();
    KVL_FATAL("Not enough memory to alloc %llu bytes", (uint64_t)sz);
    return nullptr;
  }

  void *tryAlloc(size_t sz) override { return noted(malloc(sz ? sz : 1), sz); }

  void *allocAligned(size_t sz, size_t alignment) override
  {
    for (;;)
    {
      if (void *p = aligned_block(sz, alignment))
        return noted(p, sz);
      if (alignment > PAGE_ALIGNMENT || !retry_after_oom(sz))
        break;
    }
    print_memory_report();
    KVL_FATAL("Not enough memory to alloc %llu bytes (alignment: %u)", (uint64_t)sz, (unsigned)alignment);
    return nullptr;
  }

  bool resizeInplace(void *p, size_t sz) override
  {
    if (!p || sz == 0)
      return sz == 0;
    return sz <= malloc_usable_size(p);
  }

  void *realloc(void *p, size_t sz) override
  {
    if (sz == 0)
    {
      ::free(p);
      return nullptr;
    }
    for (;;)
    {
      if (void *np = ::realloc(p, sz))
        return noted(np, sz);
      if (!retry_after_oom(sz))
        break;
    }
    print_memory_report();
    KVL_FATAL("Not enough memory in realloc(%p,%llu) call", p, (uint64_t)sz);
    return nullptr;
  }

  void free(void *p) override { ::free(p); }
  void freeAligned(void *p) override { ::free(p); }
};

constinit KvlStdMemoryAllocator std_allocator;
} // namespace

constinit IMemAlloc *default_allocator = &std_allocator;
constinit IMemAlloc *string_allocator = &std_allocator;
constinit IMemAlloc *temp_allocator = &std_allocator;
constinit IMemAlloc *script_allocator = &std_allocator;
constinit IMemAlloc *stream_allocator = &std_allocator;
constinit IMemAlloc *framemem_fallback = &std_allocator;
bool (*out_of_memory_hook)(size_t size) = nullptr;

char *str_dup(const char *s, IMemAlloc *a)
{
  if (!s)
    return nullptr;
  size_t len = strlen(s) + 1;
  char *p = static_cast<char *>(a->alloc(len));
  memcpy(p, s, len);
  return p;
}

void *mem_realloc(void *p, size_t sz) { return default_allocator->realloc(p, sz); }
bool mem_resize_in_place(void *p, size_t sz) { return default_allocator->resizeInplace(p, sz); }

size_t get_working_set_kb()
{
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f)
    return 0;
  unsigned long total = 0, resident = 0;
  int read = fscanf(f, "%lu %lu", &total, &resident);
  fclose(f);
  if (read != 2)
    return 0;
  return resident * size_t(sysconf(_SC_PAGESIZE)) / 1024;
}

void print_memory_report()
{
  static char buf[2048];
  size_t ws1 = get_working_set_kb();
  size_t ws2 = get_working_set_kb();
  int len = kvl_snprintf(buf, sizeof(buf), "--- Mem stats ---\n");
  kvl_snprintf(buf + len, int(sizeof(buf)) - len, "%dK in %d ptrs (+CRT: %dK)\n", ws1, 0, int64_t(ws2) - int64_t(ws1));
  logdbg("on mem finished: %s", buf);
}

void *operator new(size_t sz) { return default_allocator->alloc(sz); }
void *operator new[](size_t sz) { return default_allocator->alloc(sz); }
void *operator new(size_t sz, const std::nothrow_t &) noexcept { return default_allocator->tryAlloc(sz); }
void *operator new[](size_t sz, const std::nothrow_t &) noexcept { return default_allocator->tryAlloc(sz); }
void *operator new(size_t sz, std::align_val_t al) { return default_allocator->allocAligned(sz, size_t(al)); }
void *operator new[](size_t sz, std::align_val_t al) { return default_allocator->allocAligned(sz, size_t(al)); }
void operator delete(void *p) noexcept { default_allocator->free(p); }
void operator delete[](void *p) noexcept { default_allocator->free(p); }
void operator delete(void *p, size_t) noexcept { default_allocator->free(p); }
void operator delete[](void *p, size_t) noexcept { default_allocator->free(p); }
void operator delete(void *p, std::align_val_t) noexcept { default_allocator->freeAligned(p); }
void operator delete[](void *p, std::align_val_t) noexcept { default_allocator->freeAligned(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { default_allocator->freeAligned(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { default_allocator->freeAligned(p); }
