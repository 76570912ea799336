/*
 * Checks dyn_array_insert, which opens a gap in a raw array and updates its count and capacity.
 * The caller fills the gap, so IntArray::insert copies the values to the index returned through
 * at, not to the requested position, which may have been clamped. The tests then compare
 * capacities and the final item order.
 */
#include <memory/kvl_dynArrayInsert.h>

#include <gtest/gtest.h>
#include <vector>

namespace
{
struct IntArray
{
  int *p = nullptr;
  uint32_t count = 0, cap = 0;
  ~IntArray() { default_allocator->free(p); }
  uint32_t insert(uint32_t pos, std::vector<int> values, uint32_t step = 0)
  {
    uint32_t at = 0;
    p = static_cast<int *>(dyn_array_insert(p, count, cap, default_allocator, pos, uint32_t(values.size()), sizeof(int), step, at));
    for (size_t i = 0; i < values.size(); i++)
      p[at + i] = values[i];
    return at;
  }
  std::vector<int> items() const { return std::vector<int>(p, p + count); }
};
} // namespace

TEST(DynArrayInsert, GapsOpenAnywhereAndCapacityFollowsTheGrowthRule)
{
  IntArray a;
  EXPECT_EQ(a.insert(0, {1}), 0u);
  EXPECT_EQ(a.cap, 4u); // 16 bytes of ints
  a.insert(1, {2, 3, 4});
  EXPECT_EQ(a.cap, 4u);
  a.insert(0, {0}); // growth in the middle: 4 * 1.5 = 6
  EXPECT_EQ(a.cap, 6u);
  EXPECT_EQ(a.insert(99, {5}), 5u); // clamped to the end
  a.insert(2, {9, 9, 9, 9}); // the new count wins over 1.5x: 10 > 9
  EXPECT_EQ(a.cap, 10u);
  EXPECT_EQ(a.items(), (std::vector<int>{0, 1, 9, 9, 9, 9, 2, 3, 4, 5}));
}

TEST(DynArrayInsert, AStepRoundsTheCapacity)
{
  IntArray a;
  a.insert(0, {1, 2, 3}, 8);
  EXPECT_EQ(a.cap, 8u);
  // Nine items no longer fit into 8, and the next multiple of the step is 16.
  a.insert(1, {7, 7, 7, 7, 7, 7}, 8);
  EXPECT_EQ(a.cap, 16u);
  EXPECT_EQ(a.items(), (std::vector<int>{1, 7, 7, 7, 7, 7, 7, 2, 3}));
}
