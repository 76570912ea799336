// The block pool behind a VM allocation context's caches.
//
// Script programs free small objects in bursts far larger than the caches
// hold (a whole tree, a solver's plan), and the process heap serves them
// slowly and scatters them over small pages. The pool carves blocks of a few
// size classes from 2 MiB chunks of its own, keeps freed blocks on one free
// list per class (the list link lives in the free block itself) and gives
// the chunks back only when it is destroyed.
//
// Chunks are 2 MiB-aligned, so the chunk of a block is its address with the
// low bits cleared; a small set of chunk numbers tells the pool's blocks from
// any other block. Like its context, a pool is used by one thread and takes
// no lock. A zeroed pool is an empty one.
#pragma once

#include "sqconfig.h"

#include <stdint.h>

enum
{
  SQ_POOL_FINE_CLASSES = 32,   // 8, 16, ... 256 bytes: the objects and strings of scripts
  SQ_POOL_COARSE_CLASSES = 4,  // 320, 384, 448, 512 bytes: small node arrays and vectors
  SQ_POOL_CLASSES = SQ_POOL_FINE_CLASSES + SQ_POOL_COARSE_CLASSES,
  SQ_POOL_MAX_BLOCK = 512,
  SQ_POOL_CHUNK_SHIFT = 21, // 2 MiB: one huge page
};

struct SQBlockPool
{
  void *free_lists[SQ_POOL_CLASSES];
  char *bump;     // next unused byte of the newest chunk
  char *bump_end; // end of the newest chunk
  // Open-addressed chunk numbers, 0 marks an empty slot; a number's first slot
  // is its low bits, as chunks mapped one after another have consecutive
  // numbers and so land in slots of their own.
  uintptr_t *chunk_set;
  uintptr_t chunk_set_mask; // slots - 1
  SQUnsignedInteger32 chunk_count;
};

// Class of a size already rounded to 8, or -1 when the pool does not serve it.
inline int sq_pool_class(SQUnsignedInteger rounded)
{
  if (rounded == 0 || rounded > SQ_POOL_MAX_BLOCK)
    return -1;
  if (rounded <= SQ_POOL_FINE_CLASSES * 8)
    return int(rounded / 8) - 1;
  return SQ_POOL_FINE_CLASSES + int((rounded - SQ_POOL_FINE_CLASSES * 8 - 1) / 64);
}

inline SQUnsignedInteger sq_pool_block_size(int cls)
{
  return cls < SQ_POOL_FINE_CLASSES ? SQUnsignedInteger(cls + 1) * 8
                                    : SQ_POOL_FINE_CLASSES * 8 + SQUnsignedInteger(cls - SQ_POOL_FINE_CLASSES + 1) * 64;
}

// Takes a new chunk and carves the block from it; null when the system has no
// memory left.
void *sq_pool_alloc_from_new_chunk(SQBlockPool *pool, int cls);
// Unmaps every chunk and leaves the pool zeroed; its blocks are gone.
void sq_pool_destroy(SQBlockPool *pool);

inline bool sq_pool_owns(const SQBlockPool *pool, const void *p)
{
  if (!pool->chunk_set)
    return false;
  const uintptr_t number = uintptr_t(p) >> SQ_POOL_CHUNK_SHIFT; // never 0: the lowest 2 MiB are never mapped
  for (uintptr_t i = number & pool->chunk_set_mask;; i = (i + 1) & pool->chunk_set_mask)
  {
    if (pool->chunk_set[i] == number)
      return true;
    if (pool->chunk_set[i] == 0)
      return false;
  }
}
// A block of the class, 8-aligned; null when the system has no memory left.
inline void *sq_pool_alloc(SQBlockPool *pool, int cls)
{
  if (void *p = pool->free_lists[cls])
  {
    pool->free_lists[cls] = *(void **)p;
    return p;
  }
  SQUnsignedInteger size = sq_pool_block_size(cls);
  if (SQUnsignedInteger(pool->bump_end - pool->bump) >= size)
  {
    void *p = pool->bump;
    pool->bump += size;
    return p;
  }
  return sq_pool_alloc_from_new_chunk(pool, cls);
}

// Puts a block of the class on its free list; false, and nothing done, when
// the block is not the pool's.
inline bool sq_pool_release(SQBlockPool *pool, void *p, int cls)
{
  if (!sq_pool_owns(pool, p))
    return false;
  *(void **)p = pool->free_lists[cls];
  pool->free_lists[cls] = p;
  return true;
}
