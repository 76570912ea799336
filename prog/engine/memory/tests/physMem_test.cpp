/*
 * Checks that physical memory blocks can be switched between read-only and writable without
 * touching their neighbours, and can be freed in either state.
 */
#include <memory/kvl_physMem.h>

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

using namespace korvel_phys_memory;

TEST(PhysMem, ReadOnlyBlocksFaultOnWriteAndLeaveNeighboursWritable)
{
  const size_t size = 10000;
  char *a = static_cast<char *>(alloc_phys_mem(size));
  char *b = static_cast<char *>(alloc_phys_mem(100));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(uintptr_t(a) % 64, 0u);
  memset(a, 7, size);
  ASSERT_TRUE(set_read_only(a, size, true));
  EXPECT_EQ(a[size - 1], 7);
  b[0] = 1; // another block is never on a protected page
  b[99] = 2;
  // The faulting write happens in a child process, so the parent's block keeps its contents and
  // its protection.
  EXPECT_DEATH(a[size / 2] = 1, "");
  EXPECT_DEATH(a[0] = 1, "");
  ASSERT_TRUE(set_read_only(a, size, false));
  a[size / 2] = 1;
  EXPECT_EQ(a[size / 2], 1);
  ASSERT_TRUE(set_read_only(a, size, true));
  EXPECT_TRUE(free_phys_mem(a)); // a protected block can be freed
  EXPECT_TRUE(free_phys_mem(b));
  EXPECT_TRUE(free_phys_mem(nullptr));
}

TEST(PhysMem, BlocksOfEveryPageBoundarySize)
{
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  // With 64 bytes added, page - 64 fills exactly one page and page - 63 runs one byte over; 3 *
  // page + 1 just spills into a fourth.
  for (size_t size : {size_t(1), page - 64, page - 63, page, 3 * page + 1})
  {
    char *p = static_cast<char *>(alloc_phys_mem(size));
    ASSERT_NE(p, nullptr) << size;
    memset(p, 0x5A, size);
    EXPECT_TRUE(set_read_only(p, size, true));
    EXPECT_EQ(p[size - 1], 0x5A);
    free_phys_mem(p);
  }
}
