// Pool of fixed-size blocks taken from chunks of doubling size.
//
// Allocations always come from chunk 0; when it is full the first used chunk
// with room is swapped into slot 0, else a chunk twice the size of the
// largest one is added. A chunk whose last block is freed is released at
// once. Blocks never move. Used records of `chunks` come first, unused
// (null) records after them. One thread at a time (the owner's).
#pragma once

#include <memory/kvl_fixedBlockChunk.h>
#include <memory/kvl_memBase.h>
#include <stdint.h>

class FixedBlockAllocator
{
public:
  using Chunk = FixedBlockChunkData;

  FixedBlockAllocator(uint32_t block_size, uint16_t initial_chunk_size) :
    blockSize(block_size), initialChunkSize(initial_chunk_size)
  {}
  FixedBlockAllocator(const FixedBlockAllocator &) = delete;
  FixedBlockAllocator &operator=(const FixedBlockAllocator &) = delete;
  // Frees every chunk; blocks still in use are reported as a leak.
  ~FixedBlockAllocator();
  // Frees every chunk, blocks in use included, and leaves the pool empty:
  // for an owner that ends all its blocks at once without their destructors.
  void freeAll();

  // An uninitialised block of blockSize bytes.
  void *allocateOneBlock();
  // Returns `count` consecutive blocks starting at p. False when p lies in no
  // chunk or count is 0, and when the run is out of range (asserts, frees
  // nothing).
  bool freeContiguousBlocks(void *p, uint32_t count);
  bool freeOneBlock(void *p) { return freeContiguousBlocks(p, 1); }
  // Adds a chunk of n blocks (capped at Chunk::MAX_CHUNK_SIZE) as chunk 0.
  void allocateChunkMemory(uint32_t n);

  uint32_t getBlockSize() const { return blockSize; }
  uint32_t getChunksAllocated() const { return chunksAllocated; }
  // Number of chunks that hold memory.
  uint32_t getChunksUsed() const;
  const Chunk *getChunk(uint32_t i) const { return i < chunksAllocated ? &chunks[i] : nullptr; }

private:
  Chunk *chunks = nullptr;
  uint32_t blockSize = 0;
  uint16_t chunksAllocated = 0;
  uint16_t initialChunkSize = 0;

  Chunk *findChunk(const char *p);
  void removeChunk(Chunk *chunk);
};

inline uint32_t FixedBlockAllocator::getChunksUsed() const
{
  uint32_t n = 0;
  while (n < chunksAllocated && chunks[n].blocks)
    n++;
  return n;
}

inline FixedBlockAllocator::~FixedBlockAllocator()
{
  uint32_t nb = 0;
  for (uint32_t i = 0; i < chunksAllocated; i++)
    nb += chunks[i].usedCount;
  freeAll();
  KVL_ASSERTF(nb == 0, "Memory leak in fixed block size allocator of block %d (leaked %d blocks)", blockSize, nb);
}

inline void FixedBlockAllocator::freeAll()
{
  for (uint32_t i = 0; i < chunksAllocated; i++)
    default_allocator->free(chunks[i].blocks);
  default_allocator->free(chunks);
  chunks = nullptr;
  chunksAllocated = 0;
}

inline void FixedBlockAllocator::allocateChunkMemory(uint32_t n)
{
  if (n > Chunk::MAX_CHUNK_SIZE)
    n = Chunk::MAX_CHUNK_SIZE;
  const uint32_t chunk_size = n;
  KVL_ASSERT_RETURN(chunk_size > 0 && chunk_size <= Chunk::MAX_CHUNK_SIZE);
  uint32_t slot = getChunksUsed();
  if (slot == chunksAllocated)
  {
    const uint32_t newCount = chunksAllocated ? chunksAllocated * 2u : 4u;
    Chunk *grown = static_cast<Chunk *>(default_allocator->alloc(sizeof(Chunk) * newCount));
    for (uint32_t i = 0; i < newCount; i++)
      grown[i] = i < chunksAllocated ? chunks[i] : Chunk();
    default_allocator->free(chunks);
    chunks = grown;
    chunksAllocated = uint16_t(newCount);
  }
  Chunk fresh = chunks[slot];
  chunks[slot] = chunks[0];
  Chunk &c = chunks[0];
  c = fresh;
  c.blocks = static_cast<char *>(default_allocator->alloc(size_t(n) * blockSize));
  c.usedCount = 0;
  c.chunkSize = uint16_t(n); // 32768 fits 16 bits
  c.freeHead = 0;
  for (uint32_t i = 0; i < n; i++)
    Chunk::setNextFree(c.blocks + size_t(i) * blockSize, uint16_t(i + 1));
}

inline void *FixedBlockAllocator::allocateOneBlock()
{
  if (blockSize == 0)
    __builtin_trap();
  if (!chunks || chunks[0].spaceLeft() == 0)
  {
    const uint32_t used = chunks ? getChunksUsed() : 0;
    uint32_t largest = 0, found = used;
    for (uint32_t i = 0; i < used; i++)
    {
      if (chunks[i].spaceLeft() > 0 && found == used)
        found = i;
      if (chunks[i].chunkSize > largest)
        largest = chunks[i].chunkSize;
    }
    if (found < used)
    {
      Chunk t = chunks[found];
      chunks[found] = chunks[0];
      chunks[0] = t;
    }
    else
      allocateChunkMemory(largest ? largest * 2 : initialChunkSize);
  }
  const uint32_t idx = chunks[0].allocateOne(blockSize);
  return chunks[0].blocks + size_t(idx) * blockSize;
}

inline FixedBlockAllocator::Chunk *FixedBlockAllocator::findChunk(const char *p)
{
  for (uint32_t i = 0; i < chunksAllocated && chunks[i].blocks; i++)
    if (p >= chunks[i].blocks && p < chunks[i].blocks + size_t(chunks[i].chunkSize) * blockSize)
      return &chunks[i];
  return nullptr;
}

inline void FixedBlockAllocator::removeChunk(Chunk *chunk)
{
  KVL_ASSERT(chunk >= chunks && chunk < chunks + chunksAllocated);
  KVL_ASSERT(chunk->blocks);
  default_allocator->free(chunk->blocks);
  Chunk *last = chunks + getChunksUsed() - 1;
  *chunk = *last;
  *last = Chunk();
}

inline bool FixedBlockAllocator::freeContiguousBlocks(void *ptr, uint32_t block_cnt)
{
  if (block_cnt == 0)
    return false;
  char *p = static_cast<char *>(ptr);
  Chunk *c = findChunk(p);
  if (!c)
    return false;
  const size_t blockPtr = size_t(p - c->blocks);
  KVL_ASSERT(blockPtr % blockSize == 0);
  KVL_ASSERT(blockPtr + size_t(blockSize) * block_cnt <= size_t(c->getChunkSize()) * blockSize);
  const size_t block = blockPtr / blockSize;
  if (block < c->getChunkSize() && block_cnt <= c->getUsedSize() && block + block_cnt <= c->getChunkSize())
  {
    c->usedCount -= block_cnt;
    for (size_t i = block + block_cnt; i-- > block;)
    {
      Chunk::setNextFree(c->blocks + i * blockSize, c->freeHead);
      c->freeHead = uint16_t(i);
    }
    if (c->usedCount == 0)
      removeChunk(c);
    return true;
  }
  c->reportBadRun(block, block_cnt, this);
  return false; // nothing was freed, so the caller must not believe otherwise
}
