// The process heap's tuning, the counterpart here of a low-fragmentation heap.
//
// The programs' heaps hold millions of small script objects that are read
// all over the heap, so on small pages the TLB misses as often as the cache.
// With transparent huge pages in "madvise" mode only advised memory gets huge
// pages, and the C library advises nothing unless a tunable in the
// environment asks for it. So the heap grows in large steps (few extensions,
// each one advised before the program touches it) and keeps its free top
// instead of giving it back and faulting it in again on the next growth.
//
// The sanitizers bring their own allocator; there nothing is tuned.
#include "lowFragmentationHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Every extension of the heap reserves this much beyond the request; only
// touched pages cost memory.
constexpr int HEAP_GROWTH_PAD = 64 << 20;
// A free top up to this size stays with the process: giving it back would
// cost page faults on the next growth.
constexpr int HEAP_TRIM_THRESHOLD = 128 << 20;
constexpr uintptr_t SMALL_PAGE = 4096;
} // namespace

// The highest value until the heap is tuned: no block reaches it.
constinit std::atomic<uintptr_t> heap_advised_end{UINTPTR_MAX};

void enable_low_fragmentation_heaps()
{
#if !defined(KV_SANITIZED)
  static bool done = false;
  if (done)
    return;
  done = true;
  mallopt(M_TOP_PAD, HEAP_GROWTH_PAD);
  mallopt(M_TRIM_THRESHOLD, HEAP_TRIM_THRESHOLD);
  heap_advised_end.store(uintptr_t(sbrk(0)), std::memory_order_relaxed);
#endif
}

// Threads may race here; the worst outcome is a range advised twice or one
// extension left on small pages, never a wrong block.
void advise_heap_growth()
{
  uintptr_t from = heap_advised_end.load(std::memory_order_relaxed);
  uintptr_t end = uintptr_t(sbrk(0));
  if (end == from || from == UINTPTR_MAX)
    return;
  heap_advised_end.store(end, std::memory_order_relaxed);
  if (end < from) // the heap was trimmed: its next growth is advised from here
    return;
#ifdef MADV_HUGEPAGE
  uintptr_t begin = from & ~(SMALL_PAGE - 1);
  madvise((void *)begin, end - begin, MADV_HUGEPAGE);
#endif
}

// Before static constructors, like the allocator pointers themselves.
__attribute__((constructor(101))) static void tune_heap_at_start() { enable_low_fragmentation_heaps(); }
