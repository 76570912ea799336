// Blocks that live in a read-only area, as a binary loader leaves them.
#include "blk_shared.h"
#include "blkTestHelpers.h"
#include <memory/kvl_memBase.h>

#include <gtest/gtest.h>
#include <new>
#include <string.h>

namespace
{
// Area: "rotext\0" at 0, a point3 at 8, three root params at 20, one child
// param at 44, one child record at 56.
constexpr uint32_t kBlocksOfs = 56;

// Builds the shared header, the values and the child record in one allocation. The caller owns it
// and has to end it with DataBlockShared::destroy, after the blocks that use it are gone.
DataBlockShared *make_loaded_area()
{
  const size_t size = sizeof(DataBlockShared) + kBlocksOfs + sizeof(DataBlock);
  DataBlockShared *s = new (default_allocator->alloc(size)) DataBlockShared();
  s->roBlocksOfs = kBlocksOfs;
  s->roDataBlocks = 1;
  // The order matters: the ids become s 0, p 1, n 2, kid 3 and k 4, and the records below are
  // written with those numbers.
  for (const char *n : {"s", "p", "n", "kid", "k"})
    s->nameMap.addNameId(n);
  char *ro = s->roData();
  memcpy(ro, "rotext", 7);
  const Point3 p3{1, 2, 3};
  memcpy(ro + 8, &p3, sizeof(p3));
  // A record takes eight bytes. The root's three start at 20, so the fourth, which belongs to the
  // child, lies at 20 + 3 * 8 = 44.
  const DataBlock::Param params[4] = {
    {(uint32_t(DataBlock::TYPE_STRING) << 24) | 0u, 0},
    {(uint32_t(DataBlock::TYPE_POINT3) << 24) | 1u, 8},
    {(uint32_t(DataBlock::TYPE_STRING) << 24) | 2u, DataBlock::STRING_IS_NAME_ID | 3u},
    {(uint32_t(DataBlock::TYPE_INT) << 24) | 4u, 9},
  };
  memcpy(ro + 20, params, sizeof(params));
  // The child is named by id 3, "kid", and has one param at offset 44 and no children.
  new (ro + kBlocksOfs) DataBlock(s, 3, 1, 0, 0, 44);
  return s;
}

bool filled_with(const char *p, size_t n, char byte)
{
  for (size_t i = 0; i < n; i++)
    if (p[i] != byte)
      return false;
  return true;
}
} // namespace

TEST(DataBlockReadOnly, ReadersWorkInPlaceAndConversionKeepsEveryValue)
{
  DataBlockShared *s = make_loaded_area();
  {
    // An unnamed root over the area, with three params at offset 20 and one child. The inner scope
    // ends it before the shared data is destroyed.
    DataBlock b(s, -1, 3, 1, 0, 20);
    const char *inPlace = b.getStr("s", nullptr);
    EXPECT_EQ(inPlace, s->roData());
    EXPECT_EQ(b.getPoint3("p", Point3{}).z, 3);
    EXPECT_STREQ(b.getStr("n", nullptr), "kid");
    DataBlock *kid = b.getBlock(0);
    EXPECT_STREQ(kid->getBlockName(), "kid");
    EXPECT_EQ(kid->getInt("k", 0), 9);

    b.addInt("k", 5); // converts the params only
    EXPECT_TRUE(b.isOwned());
    EXPECT_FALSE(b.isBlocksOwned());
    EXPECT_STREQ(b.getStr("s", nullptr), "rotext");
    EXPECT_NE(b.getStr("s", nullptr), inPlace); // copied into the heap
    // A reference to a name needs no copy, so its record keeps the same value after the
    // conversion.
    EXPECT_EQ(b.getParamsPtr()[2].v, DataBlock::STRING_IS_NAME_ID | 3u);
    EXPECT_STREQ(b.getStr("n", nullptr), "kid");
    EXPECT_EQ(b.getPoint3("p", Point3{}).y, 2);
    EXPECT_EQ(b.getParamsPtr()[1].v, 0u); // first value of the fresh complex area

    b.convertBlocksToOwned();
    // Conversion takes over pointers to the read-only children, so addresses handed out before
    // stay valid.
    EXPECT_EQ(b.getBlock(0), kid);
    b.addNewBlock("later")->addInt("x", 1);
    kid->setInt("k", 10);
    EXPECT_EQ(b.getBlock(0)->getInt("k", 0), 10);
    EXPECT_TRUE(b.removeBlock(0u));
    // The record is part of the big allocation and cannot be freed by itself. Its bytes are filled
    // with 0x7E instead.
    EXPECT_TRUE(filled_with(s->roData() + kBlocksOfs, sizeof(DataBlock), 0x7E));
    EXPECT_EQ(b.getBlock(0)->getInt("x", 0), 1);
  }
  DataBlockShared::destroy(s);
}

TEST(DataBlockReadOnly, DestroyingATreeMarksReadOnlyChildrenInsteadOfFreeingThem)
{
  DataBlockShared *s = make_loaded_area();
  {
    DataBlock b(s, -1, 3, 1, 0, 20);
    b.getBlock(0)->addInt("y", 1); // the read-only child gets owned storage of its own
    b.addNewBlock("pooled");
  }
  // Ending the whole tree leaves another fill byte than removing a single block does, 0x7F instead
  // of 0x7E.
  EXPECT_TRUE(filled_with(s->roData() + kBlocksOfs, sizeof(DataBlock), 0x7F));
  // Both allocators must be empty: the pooled child is gone, and so is the storage that the
  // read-only child had gained.
  EXPECT_EQ(s->blocksAllocator.getChunksUsed(), 0u);
  EXPECT_EQ(s->ownedAllocator.getChunksUsed(), 0u);
  DataBlockShared::destroy(s);
}

TEST(DataBlockReadOnly, ClearingReadOnlyParamsAndCopyingFromThem)
{
  DataBlockShared *s = make_loaded_area();
  {
    DataBlock b(s, -1, 3, 1, 0, 20);
    DataBlock copy(b);
    EXPECT_STREQ(copy.getStr("s", nullptr), "rotext");
    EXPECT_STREQ(copy.getStr("n", nullptr), "kid");
    EXPECT_EQ(copy.getBlock(0)->getInt("k", 0), 9);
    b.clearParams();
    // Clearing does not convert the block, so no owned storage is made just to hold nothing.
    EXPECT_FALSE(b.isOwned());
    EXPECT_EQ(b.paramCount(), 0u);
    EXPECT_EQ(b.getStr("s", "gone"), std::string("gone"));
  }
  DataBlockShared::destroy(s);
}
