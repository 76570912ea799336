// Size-class caches of the VM allocator; see sqmem.h for the contract.
#include "sqmem.h"

#include <memory/kvl_hugePages.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
#include <string.h>

static SQUnsignedInteger huge_alloc_threshold = 8u << 20;
static SQHugeAllocCallback huge_alloc_callback = nullptr;

static inline SQUnsignedInteger round8(SQUnsignedInteger size) { return (size + 7) & ~SQUnsignedInteger(7); }

// Size class of a rounded size, or -1 when it has none.
static inline int size_class(SQUnsignedInteger rounded)
{
  if (rounded == 0 || rounded > SQ_ALLOC_SIZE_CLASSES * 8)
    return -1;
  return int(rounded / 8) - 1;
}

static inline bool is_reported_huge(SQAllocContext ctx, SQUnsignedInteger rounded)
{
  return ctx->vm && huge_alloc_callback && rounded >= huge_alloc_threshold;
}

static void report_huge(SQAllocContext ctx, SQUnsignedInteger rounded)
{
  huge_alloc_callback(rounded, SQUnsignedInteger32(huge_alloc_threshold), ctx->vm);
}

static inline void check_huge(SQAllocContext ctx, SQUnsignedInteger rounded)
{
  if (is_reported_huge(ctx, rounded))
    report_huge(ctx, rounded);
}

#if defined(KV_SANITIZED)
// The sanitizers check VM objects only while each is a heap block of its own.
static const bool pool_enabled = false;
#else
static const bool pool_enabled = true;
#endif

static inline int pool_class(SQAllocContext ctx, SQUnsignedInteger rounded)
{
  return pool_enabled && ctx ? sq_pool_class(rounded) : -1;
}

// Out of line, so that the paths served by a cache or the pool need no
// stack frame.
__attribute__((noinline)) static void *engine_block(SQUnsignedInteger rounded)
{
  void *p = default_allocator->alloc(rounded);
  kvl_advise_huge_pages(p, rounded);
  return p;
}

// A block that does not come from a cache.
static inline void *fresh_block(SQAllocContext ctx, SQUnsignedInteger rounded)
{
  int pc = pool_class(ctx, rounded);
  if (pc >= 0)
    if (void *p = sq_pool_alloc(&ctx->pool, pc))
      return p;
  return engine_block(rounded);
}

// Gives back a block that does not go to a cache; blocks that came from
// elsewhere than the pool go to the engine allocator.
static inline void release_block(SQAllocContext ctx, void *p, SQUnsignedInteger rounded)
{
  int pc = pool_class(ctx, rounded);
  if (pc >= 0 && sq_pool_release(&ctx->pool, p, pc))
    return;
  default_allocator->free(p);
}

static inline void *take_cached(SQAllocContext ctx, int c)
{
  if (c < 0 || ctx->counts[c] == 0)
    return nullptr;
  ctx->counts[c]--;
  return ctx->cache[c * SQ_ALLOC_CACHED_PER_CLASS + ctx->counts[c]];
}

static inline void dispose(SQAllocContext ctx, void *p, SQUnsignedInteger rounded)
{
  int c = size_class(rounded);
  if (ctx && p && c >= 0 && ctx->counts[c] < SQ_ALLOC_CACHED_PER_CLASS)
  {
    ctx->cache[c * SQ_ALLOC_CACHED_PER_CLASS + ctx->counts[c]] = p;
    ctx->counts[c]++;
    return;
  }
  release_block(ctx, p, rounded);
}

void sq_vm_create_alloc_context(SQAllocContext *out_ctx)
{
  SQAllocContext ctx = (SQAllocContext)default_allocator->alloc(sizeof(SQAllocContextT));
  memset(ctx, 0, sizeof(SQAllocContextT));
  *out_ctx = ctx;
}

void sq_vm_destroy_alloc_context(SQAllocContext *pctx)
{
  KVL_ASSERT_RETURN(pctx && *pctx);
  SQAllocContext ctx = *pctx;
  for (int c = 0; c < SQ_ALLOC_SIZE_CLASSES; c++)
  {
    for (SQUnsignedInteger32 i = 0; i < ctx->counts[c]; i++)
    {
      void *p = ctx->cache[c * SQ_ALLOC_CACHED_PER_CLASS + i];
      if (!sq_pool_owns(&ctx->pool, p))
        default_allocator->free(p);
    }
    ctx->counts[c] = 0;
  }
  sq_pool_destroy(&ctx->pool);
  default_allocator->free(ctx);
  *pctx = nullptr;
}

void sq_vm_assign_to_alloc_context(SQAllocContext ctx, HSQUIRRELVM vm)
{
  KVL_ASSERT_RETURN(ctx);
  KVL_ASSERT_RETURN(!ctx->vm);
  ctx->vm = vm;
}

static inline void *malloc_block(SQAllocContext ctx, SQUnsignedInteger rounded)
{
  if (ctx)
    if (void *p = take_cached(ctx, size_class(rounded)))
      return p;
  return fresh_block(ctx, rounded);
}

__attribute__((noinline)) static void *malloc_reporting_huge(SQAllocContext ctx, SQUnsignedInteger rounded)
{
  report_huge(ctx, rounded);
  return malloc_block(ctx, rounded);
}

void *sq_vm_malloc(SQAllocContext ctx, SQUnsignedInteger size)
{
  SQUnsignedInteger r = round8(size);
  if (ctx && is_reported_huge(ctx, r))
    return malloc_reporting_huge(ctx, r);
  return malloc_block(ctx, r);
}

void sq_vm_free(SQAllocContext ctx, void *p, SQUnsignedInteger size)
{
  if (!p)
    return;
  dispose(ctx, p, round8(size));
}

void *sq_vm_realloc(SQAllocContext ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size)
{
  SQUnsignedInteger ro = round8(oldsize), rn = round8(size);
  if (ro == rn)
    return p;
  if (ctx)
  {
    check_huge(ctx, rn);
    if (void *np = take_cached(ctx, size_class(rn)))
    {
      if (p)
        memcpy(np, p, ro < rn ? ro : rn);
      dispose(ctx, p, ro);
      return np;
    }
  }
  // The pool cannot resize in place; as on the engine allocator's path, the
  // old block does not go to a cache.
  if (pool_class(ctx, ro) >= 0 || pool_class(ctx, rn) >= 0)
  {
    if (rn == 0)
    {
      release_block(ctx, p, ro);
      return nullptr;
    }
    void *np = fresh_block(ctx, rn);
    if (p)
    {
      memcpy(np, p, ro < rn ? ro : rn);
      release_block(ctx, p, ro);
    }
    return np;
  }
  void *np = default_allocator->realloc(p, rn);
  kvl_advise_huge_pages(np, rn);
  return np;
}

SQInt32 sqmem_set_huge_alloc_threshold(SQInt32 threshold)
{
  SQInt32 prev = SQInt32(huge_alloc_threshold);
  huge_alloc_threshold = SQUnsignedInteger(SQInteger(threshold));
  return prev;
}

void sqmem_set_huge_alloc_callback(SQHugeAllocCallback cb) { huge_alloc_callback = cb; }
