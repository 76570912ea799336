// The heap grows in large steps advised for huge pages and keeps its free top.
#include <mappingFlags.h>
#include <memory/kvl_memBase.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

TEST(LowFragmentationHeap, GrowthIsLargeAdvisedAndKept)
{
#if defined(KV_SANITIZED)
  GTEST_SKIP() << "the sanitizer's allocator owns the heap";
#else
  const size_t block = 64 << 10; // served from the heap, not mapped on its own
  const uintptr_t start_break = uintptr_t(sbrk(0));
  std::vector<void *> blocks;
  void *grown = nullptr;
  while (!grown && blocks.size() < 4096)
  {
    void *p = default_allocator->alloc(block);
    memset(p, 1, block);
    blocks.push_back(p);
    if (uintptr_t(p) + block > start_break)
      grown = p;
  }
  ASSERT_NE(grown, nullptr);
  const uintptr_t grown_break = uintptr_t(sbrk(0));
  EXPECT_GE(grown_break - start_break, uintptr_t(64) << 20) << "the heap grew in small steps";
  EXPECT_NE(mapping_flags(grown).find(" hg"), std::string::npos) << "growth not advised for huge pages";

  for (void *p : blocks)
    default_allocator->free(p);
  EXPECT_EQ(uintptr_t(sbrk(0)), grown_break) << "the free top went back to the system";
#endif
}
