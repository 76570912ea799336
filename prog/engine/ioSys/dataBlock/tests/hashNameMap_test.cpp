/*
 * Tests a map from names to consecutive ids and the paged heap for zero-terminated texts. The map
 * tests add names, look them up by text or by text with a given hash, and repeat the lookups after
 * growth, shrinking, clearing, moving and merging, since ids must stay valid through index
 * rebuilds. The heap tests add texts of chosen lengths and read page sizes, page shifts and
 * positions to pin down when a new page starts and how large it is.
 */
#include <ioSys/kvl_hashNameMap.h>
#include <util/kvl_wyhash.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
std::string numbered(const char *prefix, int i)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%s%d", prefix, i);
  return buf;
}
} // namespace

TEST(HashNameMap, IdsFollowInsertionOrderAndTextsAreStoredOnce)
{
  HashNameMap m;
  EXPECT_EQ(m.addNameId("alpha"), 0);
  EXPECT_EQ(m.addNameId("beta"), 1);
  EXPECT_EQ(m.addNameId("alpha"), 0);
  EXPECT_EQ(m.nameCount(), 2u);
  EXPECT_EQ(m.getNameId("beta"), 1);
  EXPECT_EQ(m.getNameId("gamma"), -1);
  // A shorter and a longer relative of a stored name must both miss, so the length has to take
  // part in the comparison.
  EXPECT_EQ(m.getNameId("alph"), -1);
  EXPECT_EQ(m.getNameId("alphab"), -1);
  EXPECT_STREQ(m.getName(1), "beta");
  EXPECT_EQ(m.getName(2), nullptr);
  EXPECT_EQ(m.getName(-1), nullptr);
  uint32_t h = 0;
  m.getName(0, h);
  EXPECT_EQ(h, HashNameMap::string_hash("alpha", 5));
  // The stored hash is the low 32 bits of wyhash with seed 1. Callers that pass their own hash
  // must compute it the same way to find names added by text alone.
  EXPECT_EQ(h, uint32_t(wyhash("alpha", 5, 1)));
}

TEST(HashNameMap, IndexGrowsAtThreeQuartersLoad)
{
  HashNameMap m;
  // capacity after each insertion: 4 4 8 8 8 16 ... 16 at 11, 32 at 12
  const uint32_t expect[] = {4, 4, 8, 8, 8, 16, 16, 16, 16, 16, 16, 32};
  for (uint32_t i = 0; i < 12; i++)
  {
    m.addNameId(numbered("n", i).c_str());
    EXPECT_EQ(m.indexCapacity(), expect[i]) << i;
    EXPECT_LE(m.indexCount() * 4, m.indexCapacity() * 3);
  }
  for (uint32_t i = 0; i < 12; i++)
    EXPECT_EQ(m.getNameId(numbered("n", i).c_str()), int(i));
}

TEST(HashNameMap, TextsAreFoundOrAbsentAcrossGrowthShrinkAndClear)
{
  HashNameMap m;
  // Absent names are looked up as well, because a damaged index could return a wrong id as easily
  // as lose a right one.
  auto expect_all = [&m](uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
    {
      EXPECT_EQ(m.getNameId(numbered("n", i).c_str()), int(i)) << i;
      EXPECT_EQ(m.getNameId(numbered("absent", i).c_str()), -1) << i;
    }
  };
  for (uint32_t i = 0; i < 300; i++)
    EXPECT_EQ(m.addNameId(numbered("n", i).c_str()), int(i));
  expect_all(300);
  m.shrink();
  expect_all(300);
  m.clear(true);
  EXPECT_EQ(m.getNameId("n0"), -1);
  EXPECT_EQ(m.addNameId("n0"), 0);
  EXPECT_EQ(m.addNameId("n1"), 1);
  // Old entries left in the index after the clear would show up here as wrong ids, or as a hit for
  // n2 below.
  expect_all(2);
  EXPECT_EQ(m.getNameId("n2"), -1);
}

TEST(HashNameMap, NamesWithEqualHashesGetTheirOwnIds)
{
  HashNameMap m;
  // The explicit hash 77 forces collisions that real texts would rarely give, so names must be
  // told apart by length and bytes.
  EXPECT_EQ(m.addNameId("one", 3, 77), 0);
  EXPECT_FALSE(m.collisionsSeen());
  EXPECT_EQ(m.addNameId("two", 3, 77), 1);
  EXPECT_TRUE(m.collisionsSeen());
  EXPECT_EQ(m.addNameId("three", 5, 77), 2);
  EXPECT_EQ(m.getNameId("one", 3, 77), 0);
  EXPECT_EQ(m.getNameId("two", 3, 77), 1);
  EXPECT_EQ(m.getNameId("three", 5, 77), 2);
  EXPECT_EQ(m.addNameId("two", 3, 77), 1);
  // An equal hash alone is no match: a name that was not added still gives -1.
  EXPECT_EQ(m.getNameId("four", 4, 77), -1);
}

TEST(HashNameMap, ClearForgetsEveryNameAndStartsIdsAgain)
{
  HashNameMap m;
  for (int i = 0; i < 100; i++)
    m.addNameId(numbered("name", i).c_str());
  m.clear();
  EXPECT_EQ(m.nameCount(), 0u);
  EXPECT_EQ(m.getNameId("name5"), -1);
  EXPECT_EQ(m.addNameId("fresh"), 0);
  EXPECT_STREQ(m.getName(0), "fresh");
}

TEST(HashNameMap, ShrinkFitsIndexAndNames)
{
  HashNameMap m;
  for (int i = 0; i < 30; i++)
    m.addNameId(numbered("s", i).c_str());
  m.clear(true);
  for (int i = 0; i < 5; i++)
    m.addNameId(numbered("t", i).c_str());
  // Thirty names took the index to 64 slots, the step from 32 coming at the 24th name. clear(true)
  // kept that capacity, so five new names still sit in 64 slots until shrink.
  EXPECT_EQ(m.indexCapacity(), 64u);
  m.shrink();
  EXPECT_EQ(m.indexCapacity(), 8u); // 5 * 4 / 3 = 6 -> 8
  EXPECT_EQ(m.namesCapacity(), 5u);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(m.getNameId(numbered("t", i).c_str()), i);
}

TEST(HashNameMap, MovedMapKeepsItsNames)
{
  HashNameMap a;
  a.addNameId("x");
  a.addNameId("y");
  HashNameMap b(std::move(a));
  EXPECT_EQ(b.getNameId("y"), 1);
  // The source of a move must still answer lookups, as an empty map.
  EXPECT_EQ(a.getNameId("y"), -1);
  HashNameMap c;
  c.addNameId("z");
  // Move assignment replaces the old contents, so z must be gone afterwards.
  c = std::move(b);
  EXPECT_EQ(c.getNameId("x"), 0);
  EXPECT_EQ(c.getNameId("z"), -1);
}

TEST(PagedStringHeap, PagesDoubleUpToTheMaximumAndPositionsNameThePage)
{
  PagedStringHeap h(8, 8, 13);
  std::string t(100, 'a');
  std::vector<uint32_t> pos;
  for (int i = 0; i < 300; i++)
    pos.push_back(h.addText(t.c_str(), t.size()));
  // 256, 512, 1024, 2048, 4096, then 8192-byte pages
  EXPECT_EQ(h.getCurShift(), 13);
  // A page's used and left bytes add up to its size. Each text takes 101 bytes with its
  // terminator, so the first page retires with 202 used and 54 left.
  EXPECT_EQ(h.retiredPage(0)->used + h.retiredPage(0)->left, 256u);
  EXPECT_EQ(h.retiredPage(1)->used + h.retiredPage(1)->left, 512u);
  EXPECT_EQ(h.retiredPage(4)->used + h.retiredPage(4)->left, 4096u);
  EXPECT_EQ(h.retiredPage(5)->used + h.retiredPage(5)->left, 8192u);
  for (uint32_t p : pos)
    EXPECT_EQ(std::string(h.getText(p)), t);
  EXPECT_EQ(pos[0], 0u);
  // A position is the page index shifted left by the maximum shift, plus the offset in the page.
  // The third text starts page 1 at offset 0, hence 1 << 13.
  EXPECT_EQ(pos[2], (1u << 13) + 0u); // two texts of 101 bytes fill the first page
}

TEST(PagedStringHeap, AHugeTextGetsAPageOfItsOwnSize)
{
  PagedStringHeap h(8, 8, 13);
  std::string small(10, 's'), huge(9000, 'h');
  // The heap must not be empty when the huge text arrives, since a first text raises the shifts to
  // fit itself, as TheFirstTextSizesTheFirstPage shows.
  for (int i = 0; i < 2000; i++) // grow the pages to the maximum
    h.addText(small.c_str(), small.size());
  ASSERT_EQ(h.getCurShift(), 13);
  const uint32_t p = h.addText(huge.c_str(), huge.size());
  // The text needs 9000 + 1 bytes, more than the 8192 of the largest regular page, so its page is
  // exactly that long with nothing left.
  EXPECT_EQ(h.currentUsed(), 9001u);
  EXPECT_EQ(h.currentLeft(), 0u);
  EXPECT_EQ(std::string(h.getText(p)), huge);
}

TEST(PagedStringHeap, TheFirstTextSizesTheFirstPage)
{
  struct Case
  {
    size_t len;
    uint8_t minShift, maxShift;
  };
  // The terminator counts: 255 + 1 bytes just fit shift 8, 301 need 512 bytes or shift 9, and 9001
  // need 16384 or shift 14, which raises the maximum too.
  const Case cases[] = {{0, 8, 13}, {255, 8, 13}, {300, 9, 13}, {9000, 14, 14}};
  for (const Case &c : cases)
  {
    PagedStringHeap h(8, 8, 13);
    std::string t(c.len, 'q');
    const uint32_t p = h.addText(t.c_str(), t.size());
    EXPECT_EQ(h.getMinShift(), c.minShift) << c.len;
    EXPECT_EQ(h.getCurShift(), c.minShift) << c.len;
    EXPECT_EQ(h.getMaxShift(), c.maxShift) << c.len;
    EXPECT_EQ(h.currentUsed() + h.currentLeft(), 1u << c.minShift) << c.len;
    EXPECT_EQ(std::string(h.getText(p)), t);
  }
}

TEST(PagedStringHeap, RetiredPageArrayGrowsOneThenDoubling)
{
  // With both shifts at 8 a page stays at 256 bytes and holds one text of 201, so each add after
  // the first retires a page.
  PagedStringHeap h(8, 8, 8);
  std::vector<uint32_t> caps;
  std::string t(200, 'r');
  for (int i = 0; i < 6; i++)
  {
    h.addText(t.c_str(), t.size());
    caps.push_back(h.retiredCapacity());
  }
  EXPECT_EQ(caps, (std::vector<uint32_t>{0, 1, 2, 4, 4, 8}));
  PagedStringHeap::Page pg{nullptr, 3, 4};
  // retirePage returns the stored record and resets the page passed in, so the caller's copy no
  // longer describes the same page.
  PagedStringHeap::Page &added = h.retirePage(pg);
  EXPECT_EQ(added.left, 3u);
  EXPECT_EQ(pg.used, 0u);
  added.left = 0; // the record holds no memory of its own
}

TEST(HashNameMap, MergeMissingKeepsOnlyNamesTheReferenceLacksSharedNamesFirst)
{
  HashNameMap reference, shared, source, target;
  for (const char *n : {"known", "also"})
    reference.addNameId(n);
  for (const char *n : {"s1", "known"})
    shared.addNameId(n);
  for (const char *n : {"own", "also", "s1"})
    source.addNameId(n);
  target.addNameId("stale");
  // The target is emptied first. From shared, s1 is taken and known is dropped as the reference
  // has it; from source, own is added, also is dropped and s1 is already there.
  HashNameMap::mergeMissing(target, reference, source, &shared);
  ASSERT_EQ(target.nameCount(), 2u);
  EXPECT_STREQ(target.getName(0), "s1");
  EXPECT_STREQ(target.getName(1), "own");
  EXPECT_EQ(target.getNameId("stale"), -1);
  // Without shared names the order is that of source, so own gets id 0 and s1 id 1.
  HashNameMap::mergeMissing(target, reference, source);
  EXPECT_EQ(target.nameCount(), 2u);
  EXPECT_STREQ(target.getName(0), "own");
}
