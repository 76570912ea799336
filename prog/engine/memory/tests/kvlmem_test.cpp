#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_dbgStr.h>

#include <gtest/gtest.h>
#include <stdlib.h>

TEST(StdAllocator, BlocksAreAlignedAndSized)
{
  void *p = default_allocator->alloc(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(uintptr_t(p) % 16, 0u);
  void *q = default_allocator->alloc(0);
  EXPECT_NE(p, q);
  EXPECT_GE(default_allocator->getSize(q), 1u);
  default_allocator->free(p);
  default_allocator->free(q);
  default_allocator->free(nullptr);
  for (size_t al : {size_t(0), size_t(8), size_t(64), size_t(4096)})
  {
    void *a = default_allocator->allocAligned(100, al);
    EXPECT_EQ(uintptr_t(a) % (al ? al : 4096), 0u) << al;
    default_allocator->freeAligned(a);
  }
}

TEST(StdAllocatorDeathTest, AlignmentAbove4096IsFatal)
{
  debug_set_console_handle(2);
  EXPECT_EXIT(default_allocator->allocAligned(16, 8192), testing::ExitedWithCode(1), "alignment: 8192");
}

TEST(StdAllocator, CallocBlocksFreeThroughTheAllocator)
{
  void *p = calloc(4, 4);
  default_allocator->free(p);
  char *s = str_dup("abc", default_allocator);
  EXPECT_STREQ(s, "abc");
  EXPECT_TRUE(default_allocator->resizeInplace(s, 2));
  s = static_cast<char *>(default_allocator->realloc(s, 1000));
  EXPECT_STREQ(s, "abc");
  default_allocator->free(s);
}
