// The VM allocator: size classes, caches and the pool behind them.
#include <sqmem.h>

#include <gtest/gtest.h>
#include <string.h>
#include <set>
#include <vector>

// Each test gets a fresh context, so the cache counts start at zero. Destroying it must also null
// the caller's pointer, which TearDown checks.
class AllocTest : public ::testing::Test
{
protected:
  SQAllocContext ctx = nullptr;
  void SetUp() override { sq_vm_create_alloc_context(&ctx); }
  void TearDown() override
  {
    sq_vm_destroy_alloc_context(&ctx);
    EXPECT_EQ(ctx, nullptr);
  }
  // How many free blocks a size class holds. Classes are 8 bytes apart and start at 8, so the
  // index is the rounded size / 8 - 1: 24 bytes gives 2, 160 gives 19.
  SQUnsignedInteger32 cached(int cls) const { return ctx->counts[cls]; }
};

TEST_F(AllocTest, SmallBlocksAreRecycledByRoundedSize)
{
  // One byte is rounded up to 8, so this block and the later request for 8 bytes share class 0.
  void *p = sq_vm_malloc(ctx, 1);
  sq_vm_free(ctx, p, 1);
  EXPECT_EQ(cached(0), 1u);
  EXPECT_EQ(sq_vm_malloc(ctx, 8), p);
  EXPECT_EQ(cached(0), 0u);
  sq_vm_free(ctx, p, 8);

  void *q = sq_vm_malloc(ctx, 153); // rounds to 160, the largest class
  sq_vm_free(ctx, q, 160);
  EXPECT_EQ(cached(19), 1u);
  EXPECT_EQ(sq_vm_malloc(ctx, 155), q);
  sq_vm_free(ctx, q, 155);
}

TEST_F(AllocTest, EachClassCachesAtMostEightBlocks)
{
  std::vector<void *> blocks;
  // All nine are held at once, which makes them distinct blocks. On the way back eight fill the
  // class and the ninth has to go elsewhere.
  for (int i = 0; i < 9; i++)
    blocks.push_back(sq_vm_malloc(ctx, 24));
  for (void *b : blocks)
    sq_vm_free(ctx, b, 24);
  EXPECT_EQ(cached(2), 8u);
}

TEST_F(AllocTest, LargeBlocksAndNullsBypassTheCaches)
{
  // 161 rounds to 168, just past the largest class of 160.
  void *p = sq_vm_malloc(ctx, 161);
  sq_vm_free(ctx, p, 161);
  for (int c = 0; c < SQ_ALLOC_SIZE_CLASSES; c++)
    EXPECT_EQ(cached(c), 0u);
  // A null block must not be counted, though its size of 16 belongs to class 1.
  sq_vm_free(ctx, nullptr, 16);
  EXPECT_EQ(cached(1), 0u);
  void *z = sq_vm_malloc(ctx, 0);
  sq_vm_free(ctx, z, 0);
  EXPECT_EQ(cached(0), 0u);
}

TEST_F(AllocTest, ReallocMovesIntoACachedBlockOfTheNewSize)
{
  void *p = sq_vm_malloc(ctx, 20);
  EXPECT_EQ(sq_vm_realloc(ctx, p, 20, 24), p); // same rounded size
  memset(p, 0xAB, 24);
  // Puts one free 40-byte block into class 4, so that the realloc below has a block to move into.
  void *cached40 = sq_vm_malloc(ctx, 40);
  sq_vm_free(ctx, cached40, 40);
  void *moved = sq_vm_realloc(ctx, p, 24, 40);
  EXPECT_EQ(moved, cached40);
  for (int i = 0; i < 24; i++)
    ASSERT_EQ(((unsigned char *)moved)[i], 0xAB);
  EXPECT_EQ(cached(2), 1u); // the old 24-byte block went to its cache
  EXPECT_EQ(cached(4), 0u);
  // No cached block of the new size: the default allocator grows it, data kept.
  void *big = sq_vm_realloc(ctx, moved, 40, 4000);
  for (int i = 0; i < 24; i++)
    ASSERT_EQ(((unsigned char *)big)[i], 0xAB);
  sq_vm_free(ctx, big, 4000);
}

// Without a context the calls fall back to the default allocator; the sizes must still be passed
// correctly.
TEST(AllocNoContext, WorksWithoutCaches)
{
  void *p = sq_vm_malloc(nullptr, 16);
  p = sq_vm_realloc(nullptr, p, 16, 64);
  sq_vm_free(nullptr, p, 64);
}

namespace
{
SQUnsignedInteger reported_size = 0;
SQUnsignedInteger32 reported_threshold = 0;
HSQUIRRELVM reported_vm = nullptr;
void record_huge(SQUnsignedInteger size, SQUnsignedInteger32 threshold, HSQUIRRELVM vm)
{
  reported_size = size;
  reported_threshold = threshold;
  reported_vm = vm;
}
} // namespace

TEST_F(AllocTest, HugeAllocationsOfAnAttachedContextAreReported)
{
  // The setter returns the previous threshold, so this holds only while earlier tests have put the
  // default of 8 MiB back.
  EXPECT_EQ(sqmem_set_huge_alloc_threshold(1000), 8 << 20);
  sqmem_set_huge_alloc_callback(record_huge);
  void *p = sq_vm_malloc(ctx, 2000); // not attached yet: no report
  EXPECT_EQ(reported_size, 0u);
  // Only the address is compared here; it just has to be something other than null.
  HSQUIRRELVM fake_vm = (HSQUIRRELVM)&reported_size;
  sq_vm_assign_to_alloc_context(ctx, fake_vm);
  void *q = sq_vm_malloc(ctx, 992);
  EXPECT_EQ(reported_size, 0u);
  void *r = sq_vm_malloc(ctx, 997); // rounds to 1000
  // The rounded size is reported, and a size equal to the threshold already counts as huge.
  EXPECT_EQ(reported_size, 1000u);
  EXPECT_EQ(reported_threshold, 1000u);
  EXPECT_EQ(reported_vm, fake_vm);
  sq_vm_free(ctx, p, 2000);
  sq_vm_free(ctx, q, 992);
  sq_vm_free(ctx, r, 997);
  // Callback and threshold are shared by all contexts, so both are restored for the tests that
  // follow.
  sqmem_set_huge_alloc_callback(nullptr);
  EXPECT_EQ(sqmem_set_huge_alloc_threshold(8 << 20), 1000);
}

TEST_F(AllocTest, DestroyReturnsEveryCachedBlock)
{
  // LeakSanitizer checks that nothing cached outlives the context.
  for (SQUnsignedInteger size = 8; size <= 160; size += 8)
    for (int i = 0; i < 8; i++)
      sq_vm_free(ctx, sq_vm_malloc(nullptr, size), size);
  // The blocks were allocated without the context on purpose. Taken from it, each request would
  // pick up the block just freed and the count would stay at 1.
  for (int c = 0; c < SQ_ALLOC_SIZE_CLASSES; c++)
    EXPECT_EQ(cached(c), 8u) << c;
}

TEST_F(AllocTest, BlocksTheCachesCannotHoldAreRecycledAcrossBursts)
{
  std::vector<void *> first, second;
  for (int i = 0; i < 40; i++)
    first.push_back(sq_vm_malloc(ctx, 200)); // above every cache class
  for (void *b : first)
    sq_vm_free(ctx, b, 200);
  // 196 rounds to 200, the size of the first burst, so the same forty blocks should serve again.
  for (int i = 0; i < 40; i++)
    second.push_back(sq_vm_malloc(ctx, 196));
#if !defined(KV_SANITIZED) // there every block is a heap block of its own
  // Compared as sets, because the order in which blocks come back does not matter.
  EXPECT_EQ(std::set<void *>(first.begin(), first.end()), std::set<void *>(second.begin(), second.end()));
#endif
  for (void *b : second)
    sq_vm_free(ctx, b, 196);
}

TEST_F(AllocTest, ABlockFromElsewhereIsNeverKeptPastTheCache)
{
  std::vector<void *> own;
  for (int i = 0; i < 8; i++)
    own.push_back(sq_vm_malloc(ctx, 24));
  for (void *b : own)
    sq_vm_free(ctx, b, 24);
  // The class for 24 bytes is full, so the next block freed has to get past the cache.
  ASSERT_EQ(cached(2), 8u);
  sq_vm_free(ctx, sq_vm_malloc(nullptr, 24), 24); // the engine allocator's block
  sq_vm_free(ctx, sq_vm_malloc(nullptr, 300), 300);
  // A block the pool did not hand out must not enter its free lists, whether the cache was full
  // (24) or has no class for it (300, rounded to 304).
  EXPECT_EQ(ctx->pool.free_lists[sq_pool_class(24)], nullptr);
  EXPECT_EQ(ctx->pool.free_lists[sq_pool_class(304)], nullptr);
}

// Growing and shrinking through the cache classes, the pool's coarse classes
// and the engine allocator keeps the bytes both sizes share.
TEST_F(AllocTest, ReallocKeepsTheBytesAcrossEveryKindOfBlock)
{
  // The order jumps up and down between the kinds of block; 512 and 513 differ after rounding, 512
  // against 520.
  const SQUnsignedInteger sizes[] = {24, 300, 2000, 200, 8, 512, 513, 40};
  SQUnsignedInteger cur = 1;
  auto *p = (unsigned char *)sq_vm_malloc(ctx, cur);
  // The first byte of the pattern i * 31 + 1 that the loop checks before each rewrite.
  p[0] = 1;
  for (SQUnsignedInteger next : sizes)
  {
    p = (unsigned char *)sq_vm_realloc(ctx, p, cur, next);
    for (SQUnsignedInteger i = 0; i < cur && i < next; i++)
      ASSERT_EQ(p[i], (unsigned char)(i * 31 + 1)) << cur << " -> " << next << " at " << i;
    // The whole block is refilled, so that the next step can check every byte up to the smaller
    // size. The pattern wraps at 256: byte 10 is 311 - 256 = 55.
    for (SQUnsignedInteger i = 0; i < next; i++)
      p[i] = (unsigned char)(i * 31 + 1);
    cur = next;
  }
  // A new size of zero frees the block and gives null, so no free follows.
  EXPECT_EQ(sq_vm_realloc(ctx, p, cur, 0), nullptr);
}
