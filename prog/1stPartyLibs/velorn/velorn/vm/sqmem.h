// The VM allocator: one allocation context per VM family, with small-block
// caches in front of the engine's default allocator.
//
// Blocks carry no header: every caller frees (and reallocates) a block with
// the same size it asked for. Sizes are rounded up to 8 bytes; rounded sizes
// of 8 to 160 bytes form 20 size classes, each caching up to 8 freed blocks.
// A context belongs to the thread of its VM family and takes no lock.
//
// Blocks of up to 512 bytes that the caches cannot serve come from the
// context's block pool (sqpool.h) instead of the engine allocator, so a block
// allocated through a context must be freed and reallocated through that
// same context. Under the sanitizers the pool is
// left out and every block is a heap block of its own.
#pragma once

#include "sqconfig.h"
#include "sqpool.h"

enum
{
  SQ_ALLOC_SIZE_CLASSES = 20,   // classes of 8, 16, ... 160 bytes
  SQ_ALLOC_CACHED_PER_CLASS = 8, // keeps the caches small: at most 160 blocks in all
};

struct SQAllocContextT
{
  SQUnsignedInteger32 counts[SQ_ALLOC_SIZE_CLASSES];
  void *cache[SQ_ALLOC_SIZE_CLASSES * SQ_ALLOC_CACHED_PER_CLASS];
  HSQUIRRELVM vm; // attached VM (for the huge-allocation callback), or null
  SQBlockPool pool;
};

void sq_vm_create_alloc_context(SQAllocContext *out_ctx);
// Returns every cached block and the pool, frees the context and clears *ctx.
void sq_vm_destroy_alloc_context(SQAllocContext *ctx);
// Attaches the context to its VM once (asserts when already attached).
void sq_vm_assign_to_alloc_context(SQAllocContext ctx, HSQUIRRELVM vm);

// The context may be null in these three: then no cache is used.
void *sq_vm_malloc(SQAllocContext ctx, SQUnsignedInteger size);
void *sq_vm_realloc(SQAllocContext ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size);
void sq_vm_free(SQAllocContext ctx, void *p, SQUnsignedInteger size);

// Allocations of at least the threshold (8 MiB at start) are reported to the
// callback (sqconfig.h), when one is installed. Both are process-wide.
// Returns the previous threshold's low 32 bits.
SQInt32 sqmem_set_huge_alloc_threshold(SQInt32 threshold);
void sqmem_set_huge_alloc_callback(SQHugeAllocCallback cb);

#define SQ_MALLOC(ctx, size) sq_vm_malloc((ctx), (size))
#define SQ_FREE(ctx, p, size) sq_vm_free((ctx), (p), (size))
#define SQ_REALLOC(ctx, p, oldsize, size) sq_vm_realloc((ctx), (p), (oldsize), (size))
