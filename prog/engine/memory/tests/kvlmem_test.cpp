/*
 * Checks what default_allocator promises about alignment, block size and release, and that calloc,
 * operator delete and the allocator can release one another's blocks. Ordinary tests run in the
 * test process. Those that expect the allocator to end the program use EXPECT_EXIT, which runs the
 * statement in a child process and matches its exit code and stderr text.
 */
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_dbgStr.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

TEST(StdAllocator, BlocksAreAlignedAndSized)
{
  // A request for 0 bytes must still give a real block: not null, aligned to 16, distinct from the
  // next one and at least 1 byte long.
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
    // Alignment 0 is expected to act as 4096; the replacement also keeps the remainder from
    // dividing by zero.
    EXPECT_EQ(uintptr_t(a) % (al ? al : 4096), 0u) << al;
    default_allocator->freeAligned(a);
  }
}

TEST(StdAllocator, AnyAlignmentUpTo4096IsServed)
{
  for (size_t al : {size_t(3), size_t(24), size_t(48), size_t(100), size_t(1000), size_t(4095)})
  {
    std::vector<char *> blocks;
    for (int i = 0; i < 8; i++) // several, so that some lie inside a larger heap block
    {
      char *p = static_cast<char *>(default_allocator->allocAligned(200, al));
      ASSERT_NE(p, nullptr) << al;
      EXPECT_EQ(uintptr_t(p) % al, 0u) << al;
      EXPECT_GE(default_allocator->getSize(p), 200u) << al;
      EXPECT_TRUE(default_allocator->resizeInplace(p, 200)) << al;
      // Each block gets its own letter, so blocks[2] holds 200 times 'c'; overlapping blocks or a
      // bad copy in realloc would show as a wrong letter.
      memset(p, 'a' + i, 200);
      blocks.push_back(p);
    }
    // Each way of releasing such a block hands the whole heap block back.
    default_allocator->freeAligned(blocks[0]);
    default_allocator->free(blocks[1]);
    char *moved = static_cast<char *>(default_allocator->realloc(blocks[2], 5000));
    EXPECT_EQ(std::string(moved, 200), std::string(200, 'c')) << al;
    default_allocator->free(moved);
    EXPECT_EQ(default_allocator->realloc(blocks[3], 0), nullptr);
    for (size_t i = 4; i < blocks.size(); i++)
    {
      EXPECT_EQ(std::string(blocks[i], 200), std::string(200, char('a' + i))) << al;
      delete[] blocks[i] ; // operator delete ends in the same release
    }
  }
}

TEST(StdAllocatorDeathTest, AlignmentAbove4096IsFatal)
{
  // Handle 2 is stderr, the stream whose text EXPECT_EXIT compares.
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

#if defined(KV_SANITIZED)
// The sanitizer's allocator must hand a failed allocation back to the engine
// instead of ending the process itself.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace
{
int hook_calls = 0;
// True asks for another attempt: call 1 gives 1 < 2 and the allocation is retried, call 2 gives 2
// < 2 and it fails for good.
bool refuse_after_one_try(size_t) { return ++hook_calls < 2; }
} // namespace

TEST(StdAllocatorDeathTest, OutOfMemoryAsksTheHookThenFails)
{
  EXPECT_EXIT(
    {
      debug_set_console_handle(2);
      out_of_memory_hook = refuse_after_one_try;
      default_allocator->alloc(size_t(1) << 62);
    },
    testing::ExitedWithCode(1), "on mem finished: --- Mem stats ---(.|\n)*Not enough memory to alloc 4611686018427387904 bytes");
}

TEST(StdAllocator, WorkingSetIsReported) { EXPECT_GT(get_working_set_kb(), 0u); }
