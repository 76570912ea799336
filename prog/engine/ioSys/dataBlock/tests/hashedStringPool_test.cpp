#include <ioSys/kvl_hashedStringPool.h>

#include <gtest/gtest.h>
#include <string.h>
#include <string>

TEST(HashedStringPool, EqualBytesShareOneCopyAndEqualHashesStayApart)
{
  HashedStringPool pool;
  struct Case
  {
    const char *bytes;
    uint32_t hash;
    uint32_t expectOfs;
  };
  const Case cases[] = {
    {"alpha", 5, 0},
    {"beta", 5, 5},   // same hash, other bytes: appended
    {"alpha", 5, 0},  // found again
    {"alph", 5, 9},   // a prefix is another entry
    {"beta", 9, 13},  // same bytes under another hash are not looked up there
    {"", 7, 17},      // an empty value has an offset too
    {"", 7, 17},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pool.add(c.bytes, uint32_t(strlen(c.bytes)), c.hash), c.expectOfs) << c.bytes << " " << c.hash;
  EXPECT_EQ(std::string(pool.data(), pool.size()), "alphabetaalphbeta");
  EXPECT_EQ(pool.entriesCount(), 5u);
}

TEST(HashedStringPool, ManyEntriesKeepTheIndexBelowThreeQuarters)
{
  HashedStringPool pool;
  for (uint32_t i = 0; i < 1000; i++)
  {
    const uint32_t v = i * 2654435761u;
    EXPECT_EQ(pool.add(&v, 4, v | 1), i * 4);
    EXPECT_LE(pool.entriesCount() * 4, pool.indexCapacity() * 3);
  }
  for (uint32_t i = 0; i < 1000; i += 37)
  {
    const uint32_t v = i * 2654435761u;
    EXPECT_EQ(pool.add(&v, 4, v | 1), i * 4);
  }
  EXPECT_EQ(pool.size(), 4000u);
  EXPECT_EQ(pool.entriesCapacity(), 1152u); // 2 ... 512, then 768, 1152
}

TEST(HashedStringPool, PaddingIsNoEntry)
{
  HashedStringPool pool;
  pool.add("ab", 3, 5);
  pool.padTo(4);
  EXPECT_EQ(pool.size(), 4u);
  pool.padTo(4);
  EXPECT_EQ(pool.size(), 4u);
  // Zero bytes of the padding are not handed out for a text of zeros.
  EXPECT_EQ(pool.add("\0", 1, 9), 4u);
  EXPECT_EQ(std::string(pool.data(), pool.size()), std::string("ab\0\0\0", 5));
}
