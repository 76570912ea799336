// The process heap's tuning: fewer, larger heap extensions backed by huge
// pages (see lowFragmentationHeap.cpp for why).
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

// Sets the C library's heap parameters and remembers where the heap ends, so
// that later growth can be advised. Runs once, before static constructors.
void enable_low_fragmentation_heaps();

// Asks for huge pages over the part of the heap that grew since the last call.
void advise_heap_growth();

extern std::atomic<uintptr_t> heap_advised_end;

// Called with every block the heap hands out: a block ending beyond the part
// of the heap already advised means the heap has grown. Blocks of mapped
// regions lie above the heap and only cost one look at the break.
inline void note_heap_block(void *p, size_t sz)
{
#if !defined(KV_SANITIZED)
  if (uintptr_t(p) + sz > heap_advised_end.load(std::memory_order_relaxed))
    advise_heap_growth();
#else
  (void)p;
  (void)sz;
#endif
}
