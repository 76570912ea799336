/*
 * Checks that the hash reacts to a changed bit at every byte position and to its first argument,
 * and that it ignores where the data lies in memory. Each test builds its own bytes and compares
 * results with one another, not with stored values.
 */
#include <util/kvl_mumHash.h>

#include <gtest/gtest.h>
#include <set>
#include <vector>

TEST(MumHash, EveryByteAndLengthCountsOnEveryPath)
{
  // Lengths around the word and block boundaries, one byte changed at every
  // position: every variant must hash differently from the original.
  for (size_t len : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(63), size_t(64), size_t(65), size_t(130)})
  {
    std::vector<uint8_t> data(len);
    for (size_t i = 0; i < len; i++)
      data[i] = uint8_t(i * 37 + 11);
    std::set<uint64_t> seen{mum_hash_finish(mum_hash_aligned(len, data.data(), len))};
    for (size_t i = 0; i < len; i++)
    {
      // Flips one bit; the same XOR below restores the byte, so each variant differs from the
      // original in one place.
      data[i] ^= 0x40;
      EXPECT_TRUE(seen.insert(mum_hash_finish(mum_hash_aligned(len, data.data(), len))).second) << len << " " << i;
      data[i] ^= 0x40;
    }
    EXPECT_NE(mum_hash_aligned(len, data.data(), len), mum_hash_aligned(len + 1, data.data(), len));
  }
}

TEST(MumHash, ResultDoesNotDependOnAlignment)
{
  uint8_t buf[80];
  for (int i = 0; i < 80; i++)
    buf[i] = uint8_t(i);
  uint64_t aligned = mum_hash_aligned(70, buf, 70);
  uint8_t shifted[81];
  memcpy(shifted + 1, buf, 80);
  EXPECT_EQ(mum_hash_aligned(70, shifted + 1, 70), aligned);
}
