// Chunks of the block pool; see sqpool.h for the layout.
#include "sqpool.h"

#include <memory/kvl_memBase.h>
#include <string.h>
#include <sys/mman.h>

static const uintptr_t CHUNK_SIZE = uintptr_t(1) << SQ_POOL_CHUNK_SHIFT;
// The set of chunk numbers starts with this many slots and doubles when half full.
static const uintptr_t FIRST_SET_SLOTS = 16;

// A 2 MiB-aligned chunk: twice the size is mapped and the ends around the
// aligned part are unmapped again.
static char *map_chunk()
{
  void *m = mmap(nullptr, CHUNK_SIZE * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED)
    return nullptr;
  uintptr_t begin = uintptr_t(m), aligned = (begin + CHUNK_SIZE - 1) & ~(CHUNK_SIZE - 1);
  if (aligned > begin)
    munmap(m, aligned - begin);
  if (uintptr_t tail = begin + CHUNK_SIZE * 2 - (aligned + CHUNK_SIZE))
    munmap((void *)(aligned + CHUNK_SIZE), tail);
  return (char *)aligned;
}

static void insert_chunk_number(uintptr_t *set, uintptr_t mask, uintptr_t number)
{
  uintptr_t i = number & mask;
  while (set[i] != 0)
    i = (i + 1) & mask;
  set[i] = number;
}

static void remember_chunk(SQBlockPool *pool, char *chunk)
{
  uintptr_t slots = pool->chunk_set ? pool->chunk_set_mask + 1 : 0;
  if ((uintptr_t(pool->chunk_count) + 1) * 2 > slots)
  {
    uintptr_t new_slots = slots ? slots * 2 : FIRST_SET_SLOTS;
    uintptr_t *set = (uintptr_t *)default_allocator->alloc(new_slots * sizeof(uintptr_t));
    memset(set, 0, new_slots * sizeof(uintptr_t));
    for (uintptr_t i = 0; i < slots; i++)
      if (pool->chunk_set[i])
        insert_chunk_number(set, new_slots - 1, pool->chunk_set[i]);
    default_allocator->free(pool->chunk_set);
    pool->chunk_set = set;
    pool->chunk_set_mask = new_slots - 1;
  }
  insert_chunk_number(pool->chunk_set, pool->chunk_set_mask, uintptr_t(chunk) >> SQ_POOL_CHUNK_SHIFT);
  pool->chunk_count++;
}

void *sq_pool_alloc_from_new_chunk(SQBlockPool *pool, int cls)
{
  char *chunk = map_chunk();
  if (!chunk)
    return nullptr;
  // A VM that allocates little keeps its first chunk on small pages, so only
  // the memory it touches is resident; a busy one gets huge pages, asked for
  // before anything is written so the kernel can map them at the first touch.
#ifdef MADV_HUGEPAGE
  if (pool->chunk_count > 0)
    madvise(chunk, CHUNK_SIZE, MADV_HUGEPAGE);
#endif
  remember_chunk(pool, chunk);
  // The rest of the previous chunk is too small for this block: it stays unused.
  pool->bump = chunk;
  pool->bump_end = chunk + CHUNK_SIZE;
  return sq_pool_alloc(pool, cls);
}

void sq_pool_destroy(SQBlockPool *pool)
{
  if (pool->chunk_set)
  {
    for (uintptr_t i = 0; i <= pool->chunk_set_mask; i++)
      if (pool->chunk_set[i])
        munmap((void *)(pool->chunk_set[i] << SQ_POOL_CHUNK_SHIFT), CHUNK_SIZE);
    default_allocator->free(pool->chunk_set);
  }
  memset(pool, 0, sizeof(*pool));
}
