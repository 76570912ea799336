// One chunk of a fixed-block allocator: `chunkSize` blocks of one size in a
// single allocation, with a free list threaded through the free blocks
// themselves (a free block holds the 16-bit index of the next free block in
// its first two bytes; `freeHead` == `chunkSize` ends the list).
#pragma once

#include <util/kvl_fatal.h>
#include <stdint.h>
#include <string.h>

struct FixedBlockChunkData
{
  // Chunk indices are 16-bit, and the value chunkSize itself ends the list.
  static constexpr uint32_t MAX_CHUNK_SIZE = 32768;

  char *blocks = nullptr;
  uint32_t usedCount = 0;
  uint16_t chunkSize = 0;
  uint16_t freeHead = 0;

  uint32_t getChunkSize() const { return chunkSize; }
  uint32_t getUsedSize() const { return usedCount; }
  uint32_t spaceLeft() const { return chunkSize - usedCount; }

  static uint16_t nextFree(const char *block)
  {
    uint16_t v;
    memcpy(&v, block, sizeof(v));
    return v;
  }
  static void setNextFree(char *block, uint16_t v) { memcpy(block, &v, sizeof(v)); }

  // Reports a run to free that this chunk cannot hold.
  void reportBadRun(size_t block, uint32_t block_cnt, const void *owner) const
  {
    KVL_ASSERTF(block < getChunkSize() && block_cnt <= getUsedSize(), "FixedAllocator %p: block is out of range", owner);
  }

  // Takes the head of the free list; the chunk must have room.
  uint32_t allocateOne(uint32_t block_size)
  {
    const uint32_t chunkSz = chunkSize;
    KVL_ASSERTF(spaceLeft() > 0, "FixedAllocator %p: chunk is full!", (const void *)this);
    usedCount++;
    const uint32_t head = freeHead;
    KVL_ASSERTF(head < chunkSz, "FixedAllocator %p:free linked list block in chunk is invalid (%d>=%d)", (const void *)this,
      head, chunkSz);
    if (head == chunkSz)
    {
      KVL_ASSERTF(head != chunkSz, "FixedAllocator %p:no free blocks in chunk, while chunk is not full", (const void *)this);
      return 65535;
    }
    const uint16_t freeBlock = nextFree(blocks + size_t(head) * block_size);
    KVL_ASSERT(freeBlock < chunkSz || getUsedSize() == chunkSz);
    freeHead = freeBlock;
    return head;
  }
};
