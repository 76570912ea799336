// Growth of a block's owned byte array: 16 bytes when empty, doubling below
// 4 KiB, then by half; a gap is opened by moving the bytes behind it.
// Reallocation keeps the bytes, so the gap is always opened in place. A
// placed array grows into a heap block of its own.
#include "blk_shared.h"
#include <memory/kvl_memBase.h>
#include <string.h>

void DataBlockOwned::grow(uint32_t need)
{
  uint32_t step = used == 0 ? 16 : used < 4096 ? used * 2 : used + (used + 1) / 2;
  const uint32_t newCap = need > step ? need : step;
  KVL_ASSERT(newCap < (1u << 31));
  if (placed)
  {
    char *heap = static_cast<char *>(default_allocator->alloc(newCap));
    memcpy(heap, ptr, used);
    ptr = heap;
    cap = newCap;
    placed = 0;
    return;
  }
  if (ptr && used)
  {
    ptr = static_cast<char *>(default_allocator->realloc(ptr, newCap < 16 ? 16 : newCap));
    cap = newCap;
    return;
  }
  if (ptr && newCap >= 4096 && default_allocator->resizeInplace(ptr, newCap))
  {
    cap = newCap;
    return;
  }
  // Nothing to keep: the array is empty.
  default_allocator->free(ptr);
  ptr = static_cast<char *>(default_allocator->alloc(newCap));
  cap = newCap;
}

char *DataBlockOwned::openGap(uint32_t at, uint32_t n)
{
  KVL_ASSERTF(used >= at, "sz %d at %d n %d", used, at, n);
  if (at > used)
    at = used;
  if (n == 0)
    return ptr + at;
  if (used + n > cap)
    grow(used + n);
  if (used > at)
    memmove(ptr + at + n, ptr + at, used - at);
  used += n;
  return ptr + at;
}

void DataBlockOwned::erase(uint32_t at, uint32_t n)
{
  KVL_ASSERT(at + n <= used);
  if (n == 0)
    return;
  memmove(ptr + at, ptr + at + n, used - at - n);
  used -= n;
}

void DataBlockOwned::release()
{
  if (!placed)
    default_allocator->free(ptr);
  ptr = nullptr;
  used = cap = 0;
  placed = 0;
}

void DataBlockOwned::adoptPlaced(char *room, uint32_t n)
{
  KVL_ASSERT(!used);
  release();
  ptr = room;
  cap = n;
  placed = 1;
}

// The room a placed array gives back is the storage arena's business.
void DataBlockOwned::shrinkToFit()
{
  if (used == cap || placed)
    return;
  if (!used)
    return release();
  ptr = static_cast<char *>(default_allocator->realloc(ptr, used));
  cap = used;
}
