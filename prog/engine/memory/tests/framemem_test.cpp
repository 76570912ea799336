/*
 * Exercises the bump allocator by comparing exact addresses and its top pointer as blocks are
 * taken and released. The tests on the main thread share its one buffer, so they measure from the
 * current top and not from a fixed start. Requests the buffer cannot hold, and a thread without a
 * buffer, are followed to the fallback heap.
 */
#include <memory/kvl_framemem.h>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(FrameMem, MainThreadOwnsOneAndTopBlocksAreReleased)
{
  FrameMemAlloc *m = as_framemem();
  ASSERT_NE(m, nullptr);
  char *start = m->state.cur_ptr;
  void *a = m->alloc(100);
  void *b = m->alloc(100);
  // Each 100-byte request takes 128 bytes: a 16-byte header and 112 after rounding. Freeing b
  // later lowers the top only to b's header, so a's space stays taken.
  m->free(a); // not on top: stays
  EXPECT_GT(m->state.cur_ptr, start);
  m->free(b);
  EXPECT_EQ(m->state.cur_ptr, (char *)b - 16);
  EXPECT_GT(m->state.cur_ptr, (char *)a);

  char *again = m->state.cur_ptr;
  void *c = m->alloc(100);
  void *d = m->alloc(100);
  m->free(d);
  m->free(c);
  EXPECT_EQ(m->state.cur_ptr, again);
}

TEST(FrameMem, AlignedBlocksOfAnyAlignment)
{
  FrameMemAlloc *m = as_framemem();
  for (size_t al : {size_t(0), size_t(8), size_t(24), size_t(64), size_t(100), size_t(4096)})
  {
    FrameMemPos pos = save_cur_framemem();
    char *start = m->state.cur_ptr;
    char *p = static_cast<char *>(m->allocAligned(10, al));
    EXPECT_TRUE(m->isOurs(p)) << al;
    EXPECT_EQ(uintptr_t(p) % (al < 16 ? 16 : al), 0u) << al;
    EXPECT_GE(p, start + 16) << al;
    // The allocator aligns to the least common multiple with 16, at most 16 times the alignment:
    // 24 gives 48, 100 gives 400.
    EXPECT_LT(p, start + 16 + (al < 16 ? 16 : al * 16)) << al;
    EXPECT_EQ(uintptr_t(m->state.cur_ptr) % 16, 0u) << al;
    m->free(p);
    // Padding skipped before the block is not given back by free; restoring the position does
    // that.
    EXPECT_EQ(m->state.cur_ptr, p - 16) << al;
    restore_cur_framemem(pos);
  }
}

TEST(FrameMem, OversizedRequestsGoToTheFallback)
{
  FrameMemAlloc *m = as_framemem();
  int misses = m->miss_count;
  void *big = m->alloc(4 << 20);
  EXPECT_FALSE(m->isOurs(big));
  EXPECT_EQ(m->miss_count, misses + 1);
  m->free(big);
}

TEST(FrameMem, RestoreReturnsToTheSavedPosition)
{
  FrameMemAlloc *m = as_framemem();
  void *before = m->alloc(32);
  char *cur = m->state.cur_ptr;
  FrameMemPos pos = save_cur_framemem();
  m->alloc(64);
  m->alloc(64);
  m->free(before); // below the liberator base: logged, nothing released
  EXPECT_NE(m->state.cur_ptr, cur);
  restore_cur_framemem(pos);
  EXPECT_EQ(m->state.cur_ptr, cur);
  EXPECT_EQ(m->liberatorCount, 0);
  // Restoring also made this block the last one again, so only now can freeing it lower the top.
  m->free(before);
}

TEST(FrameMem, OtherThreadsUseTheFallback)
{
  std::thread([] {
    EXPECT_EQ(as_framemem(), nullptr);
    EXPECT_EQ(thread_framemem(), framemem_fallback);
    FrameMemPos pos = save_cur_framemem();
    EXPECT_EQ(pos.cur_ptr, nullptr);
    restore_cur_framemem(pos);
  }).join();
}

TEST(FrameMem, SizesBeyondTheBufferAreRefusedWithoutMovingTheTop)
{
  FrameMemAlloc *m = as_framemem();
  char *top = m->state.cur_ptr;
  // The room above the next block's header; a new block must end below the
  // buffer's end, a resized one at it at most.
  const size_t room = size_t(m->buffer_end - top) - 16;
  // Sizes whose rounding to 16 or whose sum with the block wraps around.
  const size_t wrapping[] = {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX - 15, SIZE_MAX - 16, SIZE_MAX / 2 + 1};
  std::vector<size_t> sizes(std::begin(wrapping), std::end(wrapping));
  sizes.push_back(room);
  for (size_t sz : sizes)
  {
    int misses = m->miss_count;
    // alloc would end in a fatal error when the fallback fails too. SIZE_MAX plus 15 wraps to 14
    // and rounds to 0, so the allocator must test the raw size as well.
    void *p = m->tryAlloc(sz);
    EXPECT_FALSE(p && m->isOurs(p)) << sz;
    EXPECT_EQ(m->state.cur_ptr, top) << sz;
    EXPECT_EQ(m->miss_count, misses + 1) << sz;
    m->free(p);
  }
  void *block = m->alloc(32);
  char *blockTop = m->state.cur_ptr;
  sizes.back() = room + 1;
  for (size_t sz : sizes)
  {
    EXPECT_FALSE(m->resizeInplace(block, sz)) << sz;
    EXPECT_EQ(m->state.cur_ptr, blockTop) << sz;
  }
  m->free(block);
  EXPECT_EQ(m->state.cur_ptr, top);
}
