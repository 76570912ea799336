// The block pool behind the allocation contexts, driven directly so that it
// is checked in the sanitizer builds too, where the contexts leave it out.
#include <sqpool.h>

#include <gtest/gtest.h>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <vector>

TEST(BlockPool, RoundedSizesMapToTheSmallestClassThatHoldsThem)
{
  struct Case
  {
    SQUnsignedInteger rounded;
    int cls;
    SQUnsignedInteger block;
  } cases[] = {
    {8, 0, 8}, {160, 19, 160}, {256, 31, 256}, {264, 32, 320}, {320, 32, 320},
    {328, 33, 384}, {448, 34, 448}, {456, 35, 512}, {512, 35, 512},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(sq_pool_class(c.rounded), c.cls) << c.rounded;
    EXPECT_EQ(sq_pool_block_size(c.cls), c.block) << c.rounded;
  }
  EXPECT_EQ(sq_pool_class(0), -1);
  EXPECT_EQ(sq_pool_class(520), -1);
}

class BlockPoolTest : public ::testing::Test
{
protected:
  SQBlockPool pool = {};
  void TearDown() override
  {
    sq_pool_destroy(&pool);
    EXPECT_EQ(pool.chunk_count, 0u);
    EXPECT_EQ(pool.chunk_set, nullptr);
  }
};

TEST_F(BlockPoolTest, FreedBlocksAreReusedWithinTheirClassOnly)
{
  void *a = sq_pool_alloc(&pool, 2);
  void *b = sq_pool_alloc(&pool, 2);
  EXPECT_NE(a, b);
  ASSERT_TRUE(sq_pool_release(&pool, a, 2));
  ASSERT_TRUE(sq_pool_release(&pool, b, 2));
  void *other = sq_pool_alloc(&pool, 3);
  EXPECT_NE(other, a);
  EXPECT_NE(other, b);
  EXPECT_EQ(sq_pool_alloc(&pool, 2), b); // last freed, first reused
  EXPECT_EQ(sq_pool_alloc(&pool, 2), a);
}

TEST_F(BlockPoolTest, ForeignBlocksAreRefused)
{
  int on_stack = 0;
  void *heap = malloc(64);
  EXPECT_FALSE(sq_pool_owns(&pool, heap)); // no chunk yet
  void *own = sq_pool_alloc(&pool, 7);
  EXPECT_TRUE(sq_pool_owns(&pool, own));
  EXPECT_FALSE(sq_pool_owns(&pool, heap));
  EXPECT_FALSE(sq_pool_owns(&pool, &on_stack));
  EXPECT_FALSE(sq_pool_release(&pool, heap, 7));
  EXPECT_EQ(pool.free_lists[7], nullptr);
  free(heap);
}

// Blocks of every class over many chunks: each keeps its own bytes, each is
// owned, and a block released and taken again keeps its class's size.
TEST_F(BlockPoolTest, BlocksOverManyChunksNeverOverlap)
{
  struct Block
  {
    unsigned char *p;
    int cls;
  };
  std::vector<Block> blocks;
  SQUnsignedInteger total = 0;
  for (int i = 0; total < (SQUnsignedInteger(5) << SQ_POOL_CHUNK_SHIFT); i++)
  {
    int cls = (i * 7) % SQ_POOL_CLASSES;
    auto *p = (unsigned char *)sq_pool_alloc(&pool, cls);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(uintptr_t(p) % 8, 0u);
    memset(p, i & 0xFF, sq_pool_block_size(cls));
    blocks.push_back({p, cls});
    total += sq_pool_block_size(cls);
  }
  EXPECT_GE(pool.chunk_count, 5u);
  // Every other block goes back and is taken again by the same class.
  for (size_t i = 0; i < blocks.size(); i += 2)
    ASSERT_TRUE(sq_pool_release(&pool, blocks[i].p, blocks[i].cls));
  std::set<void *> retaken;
  for (size_t i = 0; i < blocks.size(); i += 2)
  {
    auto *p = (unsigned char *)sq_pool_alloc(&pool, blocks[i].cls);
    ASSERT_TRUE(retaken.insert(p).second);
    memset(p, int(i & 0xFF), sq_pool_block_size(blocks[i].cls));
    blocks[i].p = p;
  }
  for (size_t i = 0; i < blocks.size(); i++)
  {
    ASSERT_TRUE(sq_pool_owns(&pool, blocks[i].p)) << i;
    for (SQUnsignedInteger k = 0; k < sq_pool_block_size(blocks[i].cls); k++)
      ASSERT_EQ(blocks[i].p[k], i & 0xFF) << i;
  }
}
