/*
 * Hands out room by advancing one pointer through the newest chunk; older chunks stay linked only
 * for clear() to free.
 */
#include "blkStorageArena.h"

#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>

namespace
{
uint32_t aligned(uint32_t n, uint32_t a) { return (n + a - 1) & ~(a - 1); }
} // namespace

char *BlkStorageArena::place(uint32_t n)
{
  KVL_ASSERT(n > 0 && n <= MAX_PLACED);
  n = aligned(n, ALIGN);
  if (uint32_t(end - top) < n)
  {
    const uint32_t head = aligned(uint32_t(sizeof(Chunk)), ALIGN);
    // A first request of 4096 bytes does not fit 512, so its chunk is 8 + 4096 bytes.
    const uint32_t size = nextChunk < head + n ? head + n : nextChunk;
    auto *c = static_cast<Chunk *>(default_allocator->tryAlloc(size));
    if (!c)
      return nullptr;
    c->next = chunks;
    chunks = c;
    top = reinterpret_cast<char *>(c) + head;
    end = reinterpret_cast<char *>(c) + size;
    if (nextChunk < MAX_CHUNK)
      nextChunk *= 2;
  }
  char *p = top;
  top += n;
  return p;
}

void BlkStorageArena::shrink(char *p, uint32_t size, uint32_t kept)
{
  // Rounds as place() did: a last room of 20 bytes took 24, and its unrounded end would miss top.
  if (p + aligned(size, ALIGN) == top)
    top = p + aligned(kept, ALIGN);
}

void BlkStorageArena::clear()
{
  while (chunks)
  {
    Chunk *next = chunks->next;
    default_allocator->free(chunks);
    chunks = next;
  }
  top = end = nullptr;
  nextChunk = MIN_CHUNK;
}
