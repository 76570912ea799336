// The process-wide heap allocator and the allocator pointers.
//
// On this platform the C library's heap already returns 16-aligned blocks and
// posix_memalign serves aligned ones, so no block carries a header of its own:
// free, getSize and resizeInplace ask the C library about the very pointer.
// The one exception is an alignment that is not a power of two, which
// posix_memalign refuses: such a block lies inside a larger heap block, and
// a table (consulted only while it is not empty) maps it to that block.
// The global C++ operator new and delete go through `default_allocator`;
// malloc itself stays the C library's, so the sanitizers see every block.
// Blocks handed out here are checked for heap growth, which is advised for
// huge pages (lowFragmentationHeap.cpp).
#include "lowFragmentationHeap.h"

#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <atomic>
#include <malloc.h>
#include <mutex>
#include <new>
#include <unordered_map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
constexpr size_t PAGE_ALIGNMENT = 4096;
constexpr size_t MALLOC_ALIGNMENT = 16;

// The table's own nodes come straight from the C library: they must not pass
// through the allocator that consults the table.
template <class T>
struct CHeap
{
  typedef T value_type;
  CHeap() = default;
  template <class U>
  CHeap(const CHeap<U> &) {}
  T *allocate(size_t n)
  {
    if (void *p = malloc(n * sizeof(T)))
      return static_cast<T *>(p);
    throw std::bad_alloc();
  }
  void deallocate(T *p, size_t) { ::free(p); }
  template <class U>
  bool operator==(const CHeap<U> &) const { return true; }
};

struct OffsetBlocks
{
  std::mutex lock;
  std::unordered_map<void *, void *, std::hash<void *>, std::equal_to<void *>, CHeap<std::pair<void *const, void *>>> heapBlockOf;
};

// Entries of the table; while 0, a free needs no look-up.
constinit std::atomic<size_t> offset_block_count{0};

OffsetBlocks &offset_blocks()
{
  // Never destroyed: blocks may be freed by other static destructors.
  alignas(OffsetBlocks) static char storage[sizeof(OffsetBlocks)];
  static OffsetBlocks *t = new (storage) OffsetBlocks;
  return *t;
}

// A block at the first multiple of the alignment inside a larger heap block.
void *offset_block(size_t sz, size_t alignment)
{
  char *base = static_cast<char *>(malloc(sz + alignment - 1));
  if (!base)
    return nullptr;
  char *p = base + (alignment - uintptr_t(base) % alignment) % alignment;
  if (p == base)
    return p;
  OffsetBlocks &t = offset_blocks();
  try
  {
    std::lock_guard<std::mutex> guard(t.lock);
    t.heapBlockOf.emplace(p, base);
    offset_block_count.store(t.heapBlockOf.size(), std::memory_order_relaxed);
  }
  catch (const std::bad_alloc &)
  {
    ::free(base);
    return nullptr;
  }
  return p;
}

bool any_offset_block() { return offset_block_count.load(std::memory_order_relaxed) != 0; }

// The heap block that holds an offset block, or null for any other pointer.
// Call only when any_offset_block() holds: every free pays for that test
// alone.
__attribute__((noinline)) char *heap_block_of(void *p, bool forget)
{
  if (!p)
    return nullptr;
  OffsetBlocks &t = offset_blocks();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.heapBlockOf.find(p);
  if (it == t.heapBlockOf.end())
    return nullptr;
  char *base = static_cast<char *>(it->second);
  if (forget)
  {
    t.heapBlockOf.erase(it);
    offset_block_count.store(t.heapBlockOf.size(), std::memory_order_relaxed);
  }
  return base;
}

size_t usable_size(void *p)
{
  if (any_offset_block())
    if (char *base = heap_block_of(p, false))
      return malloc_usable_size(base) - size_t(static_cast<char *>(p) - base);
  return p ? malloc_usable_size(p) : 0;
}

__attribute__((noinline)) void free_possibly_offset(void *p)
{
  char *base = heap_block_of(p, true);
  ::free(base ? base : p);
}

// Kept to a test and a jump on the usual path.
void heap_free(void *p)
{
  if (any_offset_block())
    return free_possibly_offset(p);
  ::free(p);
}

void *aligned_block(size_t sz, size_t alignment)
{
  if (alignment == 0)
    alignment = PAGE_ALIGNMENT;
  if (alignment > PAGE_ALIGNMENT)
    return nullptr;
  if ((alignment & (alignment - 1)) != 0)
    return offset_block(sz ? sz : 1, alignment);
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
  size_t getSize(void *p) override { return usable_size(p); }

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
    return sz <= usable_size(p);
  }

  void *realloc(void *p, size_t sz) override
  {
    if (sz == 0)
    {
      heap_free(p);
      return nullptr;
    }
    for (;;)
    {
      if (any_offset_block() && heap_block_of(p, false))
      {
        // An offset block always moves: the C library cannot resize it.
        if (void *np = malloc(sz))
        {
          size_t old = usable_size(p);
          memcpy(np, p, old < sz ? old : sz);
          heap_free(p);
          return noted(np, sz);
        }
      }
      else if (void *np = ::realloc(p, sz))
        return noted(np, sz);
      if (!retry_after_oom(sz))
        break;
    }
    print_memory_report();
    KVL_FATAL("Not enough memory in realloc(%p,%llu) call", p, (uint64_t)sz);
    return nullptr;
  }

  void free(void *p) override { heap_free(p); }
  void freeAligned(void *p) override { heap_free(p); }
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
  size_t ws1 = get_working_set_kb();
  size_t ws2 = get_working_set_kb();
  logdbg("on mem finished: --- Mem stats ---\n%dK in %d ptrs (+CRT: %dK)\n", ws1, 0, int64_t(ws2) - int64_t(ws1));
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
