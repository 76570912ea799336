/*
 * Covers blocks as a tree: adding, finding and removing children, copying whole trees, resetting,
 * compacting and reloading them. The main tool is a text form of a tree, taken before and after an
 * operation, so a lost or changed name, value or child shows as a difference between two strings.
 * Copies must be independent of their source, even when one lies inside the other or the two use
 * different name maps. Calls that must be refused run under an AssertRecorder, which collects the
 * failed assertions so that the test can go on.
 */
#include "blkTestHelpers.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <string>

namespace
{
// A compact text of a tree: name{params;children}, for comparing copies.
std::string tree_text(const DataBlock &b)
{
  std::string s = b.getBlockName() ? b.getBlockName() : "";
  s += "{";
  for (uint32_t i = 0; i < b.paramCount(); i++)
  {
    // A param reads as name:tag=value, such as a:i=1.
    s += std::string(b.getName(b.getParamNameId(i))) + ":" + DataBlock::typeTag(b.getParamType(i)) + "=";
    switch (b.getParamType(i))
    {
      case DataBlock::TYPE_STRING: s += b.getStrAt(i); break;
      case DataBlock::TYPE_INT: s += std::to_string(b.getIntAt(i)); break;
      // Only z is written, with the six decimals of std::to_string, so a z of 3 reads 3.000000.
      case DataBlock::TYPE_POINT3: s += std::to_string(b.getPoint3At(i).z); break;
      // Values of other types do not appear, so a test that relies on this text should stay with
      // strings, ints and point3.
      default: s += "?";
    }
    s += ";";
  }
  for (uint32_t i = 0; i < b.blockCount(); i++)
    s += tree_text(*b.getBlock(i));
  return s + "}";
}

// Gives {a:i=1;a:i=2;s:t=hello;t:t=a;child{p:p3=3.000000;grand{g:t=deep;}}child{second:i=2;}{}}.
// It has a repeated param, two children of one name and an unnamed child, and the tests below
// count on these positions.
void fill(DataBlock &root)
{
  root.addInt("a", 1);
  root.addInt("a", 2);
  root.addStr("s", "hello");
  root.addStr("t", "a"); // a name reference
  DataBlock *c = root.addNewBlock("child");
  c->addPoint3("p", Point3{1, 2, 3});
  c->addNewBlock("grand")->addStr("g", "deep");
  root.addNewBlock("child")->addInt("second", 2);
  // The cast picks the overload that takes a name, as a bare nullptr would also match the one that
  // takes a source block.
  root.addNewBlock(static_cast<const char *>(nullptr));
}
} // namespace

TEST(DataBlockTree, AConstructedBlockIsEmptyAndBecomesOwnedOnItsFirstChange)
{
  DataBlock b;
  EXPECT_TRUE(b.topMost());
  EXPECT_EQ(b.paramCount(), 0u);
  EXPECT_EQ(b.blockCount(), 0u);
  EXPECT_FALSE(b.isOwned());
  EXPECT_FALSE(b.isBlocksOwned());
  EXPECT_EQ(b.getParamsPtr(), nullptr);
  b.addInt("x", 1);
  EXPECT_TRUE(b.isOwned());
  // Params and children become owned separately. Adding a param must not touch the child list.
  EXPECT_FALSE(b.isBlocksOwned());
  // One int costs exactly one param record of eight bytes.
  EXPECT_EQ(b.getUsedSize(), 8u);
  DataBlock *c = b.addNewBlock("c");
  EXPECT_TRUE(b.isBlocksOwned());
  EXPECT_FALSE(c->topMost());
  EXPECT_STREQ(c->getBlockName(), "c");
}

TEST(DataBlockTree, AddBlockFindsAnExistingChildAndAddNewBlockAlwaysAdds)
{
  DataBlock b;
  DataBlock *x = b.addBlock("x");
  EXPECT_EQ(b.addBlock("x"), x);
  DataBlock *x2 = b.addNewBlock("x");
  EXPECT_NE(x2, x);
  EXPECT_EQ(b.blockCount(), 2u);
  const int id = b.getNameId("x");
  EXPECT_EQ(b.getBlockByNameId(id), x);
  // The search starts behind the given index, so after 0 it finds the second "x", and after 1
  // nothing.
  EXPECT_EQ(b.getBlockByNameId(id, 0), x2);
  EXPECT_EQ(b.getBlockByNameId(id, 1), nullptr);
  EXPECT_EQ(b.getBlockByNameIdConst(-1), nullptr);
  EXPECT_EQ(b.getBlock(2), nullptr);
}

TEST(DataBlockTree, RemoveBlockByIndexAndByNameAtTheEdges)
{
  struct Case
  {
    const char *what;
    bool (*edit)(DataBlock &);
    bool expectResult;
    const char *expect;
  };
  // The suffix in 0u selects removal by index, because a plain 0 could also be taken for a null
  // name. Removal by name takes out both children called "a"; a call that returns false leaves the
  // list as it was.
  const Case cases[] = {
    {"first", [](DataBlock &b) { return b.removeBlock(0u); }, true, "{{b}{a}{c}}"},
    {"last", [](DataBlock &b) { return b.removeBlock(3u); }, true, "{{a}{b}{a}}"},
    {"beyond", [](DataBlock &b) { return b.removeBlock(4u); }, false, "{{a}{b}{a}{c}}"},
    {"every a", [](DataBlock &b) { return b.removeBlock("a"); }, true, "{{b}{c}}"},
    {"unknown name", [](DataBlock &b) { return b.removeBlock("zz"); }, false, "{{a}{b}{a}{c}}"},
    {"null name", [](DataBlock &b) { return b.removeBlock(nullptr); }, false, "{{a}{b}{a}{c}}"},
  };
  for (const Case &c : cases)
  {
    DataBlock b;
    for (const char *n : {"a", "b", "a", "c"})
      b.addNewBlock(n)->addNewBlock(n); // a grandchild each, so removal frees a subtree
    EXPECT_EQ(c.edit(b), c.expectResult) << c.what;
    std::string got = "{";
    for (uint32_t i = 0; i < b.blockCount(); i++)
      got += std::string("{") + b.getBlock(i)->getBlockName() + "}";
    EXPECT_EQ(got + "}", c.expect) << c.what;
  }
  DataBlock none;
  EXPECT_FALSE(none.removeBlock(0u));
  EXPECT_FALSE(none.removeBlock("a"));
}

TEST(DataBlockTree, TheChildrenLimitRefusesWithNullAndTheLimitMessage)
{
  DataBlock b;
  // Unnamed children are enough to fill the list up to its limit.
  for (uint32_t i = 0; i < DataBlock::maxBlocksCount; i++)
    ASSERT_NE(b.addNewBlock(static_cast<const char *>(nullptr)), nullptr);
  // Set up only after the fill, so the single message it must hold comes from the refused call.
  AssertRecorder rec;
  EXPECT_EQ(b.addNewBlock("over"), nullptr);
  EXPECT_EQ(b.blockCount(), DataBlock::maxBlocksCount);
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0], "DataBlock::addNewBlock(over) blockCount=65535 reaches limit of 65535 max blocks");
}

TEST(DataBlockTree, CopiesAreDeepAndKeepTextsAcrossNameMaps)
{
  DataBlock src;
  src.changeBlockName("root");
  fill(src);
  const std::string expect = tree_text(src);
  // The copy constructor takes over the root's name as well, so the texts match in full.
  DataBlock copy(src);
  EXPECT_EQ(tree_text(copy), expect);

  DataBlock other;
  other.addNameId("unrelated"); // the copy's ids differ from the source's
  other.setFrom(&src, "file.blk");
  // Cutting four characters drops "root" from the expected text.
  EXPECT_EQ(tree_text(other), expect.substr(4)); // setFrom copies content, not the root's name
  EXPECT_STREQ(other.getSrcFilename(), "file.blk");
  EXPECT_EQ(other.getBlock(0)->getStr("none", "d"), std::string("d"));
  EXPECT_STREQ(other.getBlock(0)->getBlock(0)->getStr("g", nullptr), "deep");
  // setFrom adds the source's names to the target's own map; a name that was there before keeps
  // its id.
  EXPECT_EQ(other.getNameId("unrelated"), 0);

  DataBlock into;
  DataBlock *sub = into.addNewBlock(&src, "renamed");
  EXPECT_STREQ(sub->getBlockName(), "renamed");
  // "renamed" is seven characters long and "root" four, so both sides start at the opening brace.
  EXPECT_EQ(tree_text(*sub).substr(7), expect.substr(4));
  EXPECT_EQ(into.addNewBlock(nullptr, "x"), nullptr);

  src.getBlock(0)->setInt("extra", 1);
  EXPECT_EQ(tree_text(copy), expect); // the copy owns its own children
  const std::string edited = tree_text(src);
  src.setFrom(&src); // onto itself: nothing happens
  EXPECT_EQ(tree_text(src), edited);
}

TEST(DataBlockTree, CopyingParamsIntoABlockOfTheSameTree)
{
  DataBlock root;
  fill(root);
  DataBlock *c = root.addNewBlock("dest");
  root.appendParamsTo(*c);
  root.appendParamsTo(root); // onto itself: each param once more
  // The four params were copied before the root doubled its own.
  EXPECT_EQ(c->paramCount(), 4u);
  EXPECT_EQ(root.paramCount(), 8u);
  // Indices 4 to 7 repeat 0 to 3, so 6 is the string "s" again and 5 the second "a".
  EXPECT_STREQ(root.getStrAt(6), "hello");
  EXPECT_EQ(root.getIntAt(5), 2);
  // Unlike appendParamsTo, this replaces: the four copied params are gone and only the child's
  // point3 is left.
  c->setParamsFrom(root.getBlock(0));
  EXPECT_EQ(c->paramCount(), 1u);
  EXPECT_EQ(c->getPoint3("p", Point3{}).z, 3);
}

// A source above or below the target in the same tree is copied as it
// stood before the call (the target's old content is freed, and the copy
// does not see what it adds).
TEST(DataBlockTree, CopyingWithinItsOwnSubtree)
{
  // The expected texts are put together from pieces of the tree that fill makes. For "grandchild
  // from the root" the target keeps its name "grand" and receives the whole text, in which the
  // inner "grand" still holds only g=deep, as it did before the call.
  const std::string child = "child{p:p3=3.000000;grand{g:t=deep;}}";
  const std::string tail = "child{second:i=2;}{}";
  const std::string whole = "a:i=1;a:i=2;s:t=hello;t:t=a;" + child + tail;
  const struct
  {
    const char *what;
    void (*copy)(DataBlock &root);
    std::string expected;
  } cases[] = {
    {"root from its child", [](DataBlock &r) { r.setFrom(r.getBlock(0)); }, "{p:p3=3.000000;grand{g:t=deep;}}"},
    {"child from its child", [](DataBlock &r) { r.getBlock(0)->setFrom(r.getBlock(0)->getBlock(0)); },
      "{a:i=1;a:i=2;s:t=hello;t:t=a;child{g:t=deep;}" + tail + "}"},
    {"grandchild from the root", [](DataBlock &r) { r.getBlock(0)->getBlock(0)->setFrom(&r); },
      "{a:i=1;a:i=2;s:t=hello;t:t=a;child{p:p3=3.000000;grand{" + whole + "}}" + tail + "}"},
    {"child into itself", [](DataBlock &r) { r.getBlock(0)->addNewBlock(r.getBlock(0), "copy"); },
      "{a:i=1;a:i=2;s:t=hello;t:t=a;child{p:p3=3.000000;grand{g:t=deep;}copy{p:p3=3.000000;grand{g:t=deep;}}}" + tail +
        "}"},
    {"root into its grandchild", [](DataBlock &r) { r.getBlock(0)->getBlock(0)->addNewBlock(&r, "up"); },
      "{a:i=1;a:i=2;s:t=hello;t:t=a;child{p:p3=3.000000;grand{g:t=deep;up{" + whole + "}}}" + tail + "}"},
    {"grandchild into the root", [](DataBlock &r) { r.addNewBlock(r.getBlock(0)->getBlock(0)); },
      "{" + whole + "grand{g:t=deep;}}"},
  };
  // Each in a child process: a copy that reads freed memory or never ends
  // would take the runner down.
  for (const auto &c : cases)
    EXPECT_EXIT(
      {
        DataBlock root;
        fill(root);
        c.copy(root);
        const std::string got = tree_text(root);
        fprintf(stderr, "%s", got.c_str());
        _exit(got == c.expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << c.what << "\nexpected: " << c.expected;
}

TEST(DataBlockTree, ResetEmptiesARootAndItsNamesButRefusesANamedChild)
{
  DataBlock root;
  root.changeBlockName("r");
  fill(root);
  DataBlock *named = root.getBlock(0);
  {
    AssertRecorder rec;
    // A named child refuses the reset with one failed assertion and keeps its content.
    named->reset();
    EXPECT_EQ(rec.failures.size(), 1u);
  }
  EXPECT_EQ(named->paramCount(), 1u);
  // The third child that fill adds has no name, and such a child may be reset.
  DataBlock *unnamed = root.getBlock(2);
  unnamed->addInt("q", 1);
  unnamed->reset();
  EXPECT_EQ(unnamed->paramCount(), 0u);

  // Removes all children, so named and unnamed must not be used after this.
  root.reset();
  EXPECT_TRUE(root.topMost());
  EXPECT_TRUE(root.hasNoNameId());
  EXPECT_EQ(root.paramCount(), 0u);
  EXPECT_EQ(root.blockCount(), 0u);
  // The name map is emptied too: old names are unknown and ids start from 0 again.
  EXPECT_EQ(root.getNameId("a"), -1);
  EXPECT_EQ(root.addNameId("new"), 0);
  fill(root); // usable again
  EXPECT_EQ(root.blockCount(), 3u);
}

TEST(DataBlockTree, CompactKeepsEveryValueAndDropsGaps)
{
  DataBlock root;
  fill(root);
  // Two points make 24 bytes of complex values. Removing the first leaves 12 bytes that nothing
  // refers to, lying in front of the one that stays.
  root.addPoint3("gap", Point3{4, 5, 6});
  root.addPoint3("keep", Point3{7, 8, 9});
  root.removeParam("gap");
  // The new text is longer than the old one, so it cannot be written over it and the old text
  // becomes a gap as well.
  root.setStr("s", "replaced, and longer than before");
  const std::string before = tree_text(root);
  root.compact();
  EXPECT_EQ(tree_text(root), before);
  // Only the 12 bytes of "keep" are left. The child's own point3 is not counted in the root.
  EXPECT_EQ(root.complexParamsSize(), 12u);
  EXPECT_EQ(root.getBlock(0)->getPoint3("p", Point3{}).y, 2);
}

TEST(DataBlockTree, ReservedStorageKeepsTheContentAndTrimmingGivesBackOnlyTheRest)
{
  DataBlock root;
  fill(root);
  DataBlock *c = root.addNewBlock("reserved");
  c->reserveStorage(4096);
  // Reserved room does not count as used, so the size is still 0.
  EXPECT_EQ(c->storageBytes(), 0u);
  c->addInt("i", 1);
  c->addPoint3("p", Point3{1, 2, 3});
  c->addNewBlock("g")->addStr("s", "x");
  // Two param records, the 12 bytes of the point3 and one child pointer. The string of "g" belongs
  // to that child and is not part of this sum.
  const uint32_t used = 2 * uint32_t(sizeof(DataBlock::Param)) + 12 + uint32_t(sizeof(DataBlock *));
  EXPECT_EQ(c->storageBytes(), used);
  const std::string before = tree_text(root);
  c->trimStorage();
  // This block reserved nothing beforehand, and trimming it must leave its content alone.
  root.getBlock(0)->trimStorage();
  EXPECT_EQ(c->storageBytes(), used);
  EXPECT_EQ(tree_text(root), before);
  // After trimming there may be no spare room, so this checks that the block can still grow.
  c->addInt("after", 2);
  c->reserveStorage(1); // never shrinks
  EXPECT_EQ(c->getInt("after", 0), 2);
  EXPECT_EQ(c->getPoint3("p", Point3{}).z, 3);
  EXPECT_STREQ(c->getBlock(0)->getStr("s", ""), "x");
}

// The loader sizes the storage of a block by the last block of its name, so
// the later blocks of a name live in the tree's arena: every kind of change
// to them, a compaction, a copy and a reload into the same root keep the tree
// as a fresh tree of the same content.
TEST(DataBlockTree, BlocksLoadedFromTextSurviveChangesCopiesAndReloads)
{
  const std::string text = "item{a:i=1; p:p3=1,2,3; sub{s:t=\"x\"}}\n"
                           "item{a:i=2; p:p3=4,5,6; sub{s:t=\"y\"}}\n"
                           "item{a:i=3; p:p3=7,8,9; sub{s:t=\"z\"}}\n"
                           "item{a:i=4; p:p3=1,1,1; sub{s:t=\"w\"}}\n";
  DataBlock root;
  ASSERT_TRUE(root.loadText(text.c_str(), int(text.size())));
  const std::string loaded = tree_text(root);
  EXPECT_EQ(loaded, "{item{a:i=1;p:p3=3.000000;sub{s:t=x;}}item{a:i=2;p:p3=6.000000;sub{s:t=y;}}"
                    "item{a:i=3;p:p3=9.000000;sub{s:t=z;}}item{a:i=4;p:p3=1.000000;sub{s:t=w;}}}");

  // The 40 records of eight bytes take 320 bytes, far more than the two params the block was
  // loaded with.
  for (int i = 0; i < 40; i++) // grows the block out of its room
    root.getBlock(1)->addInt("b", i);
  // All 40 share one name, so a single call removes them and the block reads as it did after
  // loading.
  root.getBlock(1)->removeParam("b");
  root.getBlock(2)->removeBlock(0u);
  root.getBlock(2)->setInt("a", 30);
  root.getBlock(3)->getBlock(0)->addNewBlock("deeper")->addStr("d", "v");
  // Done last, because it moves the other items down by one and the indices used above count the
  // list as loaded.
  root.removeBlock(0u);
  const std::string changed = "{item{a:i=2;p:p3=6.000000;sub{s:t=y;}}item{a:i=30;p:p3=9.000000;}"
                              "item{a:i=4;p:p3=1.000000;sub{s:t=w;deeper{d:t=v;}}}}";
  EXPECT_EQ(tree_text(root), changed);
  root.compact();
  EXPECT_EQ(tree_text(root), changed);
  const DataBlock copy(root);
  EXPECT_EQ(tree_text(copy), changed);

  // Loading into a root that has content replaces it: the four items appear once, and nothing of
  // the changed tree is left.
  ASSERT_TRUE(root.loadText(text.c_str(), int(text.size())));
  EXPECT_EQ(tree_text(root), loaded);
  // The copy holds its own storage, so a reload of its source must not alter it.
  EXPECT_EQ(tree_text(copy), changed);
}

TEST(DataBlockTree, BlockNamesAndTheEmptyBlock)
{
  EXPECT_STREQ(DataBlock::emptyBlock.reportFileName(), "empty");
  // Reading from the empty block works like reading from any block without the param and gives the
  // default.
  EXPECT_EQ(DataBlock::emptyBlock.getInt("x", 3), 3);
  AssertRecorder rec;
  EXPECT_EQ(DataBlock::emptyBlock.addNewBlock("x"), nullptr);
  EXPECT_EQ(DataBlock::emptyBlock.addBlock("x"), nullptr);
  DataBlock::emptyBlock.changeBlockName("x");
  DataBlock::emptyBlock.setFrom(nullptr);
  // One failed assertion for each of the four attempts to change it. The block is a static object,
  // so a change that got through would show up in other tests.
  EXPECT_EQ(rec.failures.size(), 4u);
  EXPECT_EQ(DataBlock::emptyBlock.blockCount(), 0u);
  EXPECT_TRUE(DataBlock::emptyBlock.hasNoNameId());

  DataBlock b;
  b.changeBlockName("first");
  b.changeBlockName("second");
  EXPECT_STREQ(b.getBlockName(), "second");
  // Having a name does not turn a root into a child.
  EXPECT_TRUE(b.topMost());
  EXPECT_EQ(b.getName(-1), nullptr);
  EXPECT_EQ(b.getName(99), nullptr);
}

TEST(DataBlockTree, TypeTablesCoverUnknownCodes)
{
  EXPECT_STREQ(DataBlock::typeName(DataBlock::TYPE_E3DCOLOR), "e3dcolor");
  EXPECT_STREQ(DataBlock::typeTag(DataBlock::TYPE_IPOINT4), "ip4");
  // A matrix has 12 floats of four bytes.
  EXPECT_EQ(DataBlock::typeSize(DataBlock::TYPE_TM), 48u);
  // Codes that have no type, negative ones included, give a fixed word instead of reading past the
  // table.
  EXPECT_STREQ(DataBlock::typeName(14), "unknown");
  EXPECT_STREQ(DataBlock::typeTag(200), "err");
  EXPECT_STREQ(DataBlock::typeName(-1), "unknown");
}

TEST(GenericRootIncludeFileResolver, ResolvesRootNamesAndMountPaths)
{
  struct Case
  {
    const char *in;
    bool handled;
    const char *out;
  };
  // A leading # is replaced by the root directory and a slash. A leading % counts as handled but
  // the name stays as it is, and a relative or empty name is left to others with false.
  const Case cases[] = {{"#a.blk", true, "cfg/a.blk"}, {"%mnt/x.blk", true, "%mnt/x.blk"}, {"rel/b.blk", false, "rel/b.blk"},
    {"", false, ""}};
  GenericRootIncludeFileResolver r;
  r.rootDir = "cfg";
  for (const Case &c : cases)
  {
    String name(c.in);
    EXPECT_EQ(r.resolveIncludeFile(name), c.handled) << c.in;
    EXPECT_STREQ(name.c_str(), c.out) << c.in;
  }
  // With no root directory set, the slash is still put in, so "#x" turns into "/x".
  GenericRootIncludeFileResolver unsetRoot;
  String unset("#x");
  EXPECT_TRUE(unsetRoot.resolveIncludeFile(unset));
  EXPECT_STREQ(unset.c_str(), "/x");
}
