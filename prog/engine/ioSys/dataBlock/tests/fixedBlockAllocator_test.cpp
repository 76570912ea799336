/*
 * Exercises a pool of equal-sized blocks that takes its memory in chunks. Blocks are allocated and
 * freed in chosen orders, and the tests watch the number of chunks, their sizes and the addresses
 * handed out. Wrong frees and leaks are observed through AssertRecorder, which collects assertion
 * texts so that the test can compare them.
 */
#include "blkTestHelpers.h"
#include <memory/kvl_fixedBlockAllocator.h>

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace
{
std::vector<uint32_t> chunk_sizes(const FixedBlockAllocator &a)
{
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < a.getChunksUsed(); i++)
    sizes.push_back(a.getChunk(i)->getChunkSize());
  return sizes;
}
} // namespace

TEST(FixedBlockAllocator, ChunksDoubleFromTheInitialSizeAndRecordsGrowByTwo)
{
  FixedBlockAllocator a(16, 1);
  std::vector<void *> blocks;
  std::set<void *> distinct;
  for (int i = 0; i < 31; i++) // 1 + 2 + 4 + 8 + 16 blocks fill five chunks
  {
    blocks.push_back(a.allocateOneBlock());
    distinct.insert(blocks.back());
  }
  EXPECT_EQ(distinct.size(), 31u);
  std::vector<uint32_t> sizes = chunk_sizes(a);
  // The chunks are compared as a multiset because their index does not follow creation order:
  // index 0 holds the chunk of 16, which was created last.
  std::multiset<uint32_t> got(sizes.begin(), sizes.end());
  EXPECT_EQ(got, (std::multiset<uint32_t>{1, 2, 4, 8, 16}));
  EXPECT_EQ(a.getChunksAllocated(), 8u); // 4 records, then 8
  EXPECT_EQ(a.getChunk(0)->getChunkSize(), 16u);
  for (void *p : blocks)
    EXPECT_TRUE(a.freeOneBlock(p));
  EXPECT_EQ(a.getChunksUsed(), 0u);
}

TEST(FixedBlockAllocator, ChunkSizeIsCappedAtTheIndexLimit)
{
  FixedBlockAllocator a(2, 40000);
  void *p = a.allocateOneBlock();
  EXPECT_EQ(a.getChunk(0)->getChunkSize(), FixedBlockChunkData::MAX_CHUNK_SIZE);
  EXPECT_TRUE(a.freeOneBlock(p));
}

TEST(FixedBlockAllocator, AnEmptiedChunkIsReleasedAndAChunkWithRoomIsReused)
{
  FixedBlockAllocator a(8, 2);
  void *a0 = a.allocateOneBlock(), *a1 = a.allocateOneBlock(); // chunk of 2
  void *b0 = a.allocateOneBlock();                              // chunk of 4
  EXPECT_EQ(a.getChunksUsed(), 2u);
  EXPECT_TRUE(a.freeOneBlock(a1));
  // Chunk 0 (of 4) still has room; then the chunk of 2 is found again before growing.
  std::vector<void *> more;
  // Three blocks are left in the chunk of 4 and one in the chunk of 2, so exactly four allocations
  // fit without a third chunk.
  for (int i = 0; i < 4; i++)
    more.push_back(a.allocateOneBlock());
  EXPECT_EQ(a.getChunksUsed(), 2u);
  EXPECT_TRUE(a.freeOneBlock(a0));
  EXPECT_TRUE(a.freeOneBlock(b0));
  for (void *p : more)
    EXPECT_TRUE(a.freeOneBlock(p));
  EXPECT_EQ(a.getChunksUsed(), 0u);
}

TEST(FixedBlockAllocator, FreedBlocksAreHandedOutAgainFirstFreedFirst)
{
  FixedBlockAllocator a(4, 8);
  char *first = static_cast<char *>(a.allocateOneBlock());
  std::vector<void *> rest;
  for (int i = 0; i < 5; i++)
    rest.push_back(a.allocateOneBlock());
  // The range free below needs neighbouring blocks, so the test stops here if the second block
  // does not directly follow the first.
  ASSERT_EQ(static_cast<char *>(rest[0]), first + 4);
  EXPECT_TRUE(a.freeContiguousBlocks(first + 4, 3)); // blocks 1, 2, 3
  EXPECT_EQ(a.allocateOneBlock(), first + 4);
  EXPECT_EQ(a.allocateOneBlock(), first + 8);
  EXPECT_EQ(a.allocateOneBlock(), first + 12);
  // Six blocks were taken at offsets 0 to 20, so the first untouched one is at 6 * 4 = 24.
  EXPECT_EQ(a.allocateOneBlock(), first + 24); // the never-used tail follows
  for (int i = 0; i < 7; i++)
    EXPECT_TRUE(a.freeOneBlock(first + i * 4));
}

TEST(FixedBlockAllocator, FailedFreesReportFalse)
{
  FixedBlockAllocator a(8, 4);
  char *p = static_cast<char *>(a.allocateOneBlock());
  int outside = 0;
  EXPECT_FALSE(a.freeContiguousBlocks(&outside, 1));
  EXPECT_FALSE(a.freeContiguousBlocks(p, 0));
  {
    AssertRecorder rec;
    EXPECT_FALSE(a.freeContiguousBlocks(p, 2)); // only one block is in use
    ASSERT_EQ(rec.failures.size(), 1u);
    EXPECT_EQ(rec.failures[0], "block < getChunkSize() && block_cnt <= getUsedSize()");
  }
  // The rejected free must leave the count as it was, or the valid free below would fail.
  EXPECT_EQ(a.getChunk(0)->getUsedSize(), 1u);
  EXPECT_TRUE(a.freeOneBlock(p));
}

TEST(FixedBlockAllocator, DestroyingWithLiveBlocksReportsTheLeak)
{
  // The recorder is declared outside the inner block so that it outlives the allocator, whose
  // destructor raises the assertion.
  AssertRecorder rec;
  {
    FixedBlockAllocator a(24, 1);
    a.allocateOneBlock();
    a.allocateOneBlock();
  }
  // The two blocks lie in different chunks, of 1 and 2 blocks, yet one report gives the total.
  ASSERT_EQ(rec.failures.size(), 1u);
  EXPECT_EQ(rec.failures[0], "nb == 0");
  EXPECT_EQ(rec.messages[0], "Memory leak in fixed block size allocator of block 24 (leaked 2 blocks)");
}
