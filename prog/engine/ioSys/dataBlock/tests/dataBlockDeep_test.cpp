// Trees nested deeper than the loaders read: built in memory, they are
// copied, compared, compacted and freed without recursion; the writers
// refuse them rather than write a form that does not load, and the display
// stops at that depth.
#include "blkTextTestUtil.h"

#include <algorithm>
#include <functional>

namespace
{
// The depth at which the recursive walks overflowed the stack.
constexpr uint32_t FAR_TOO_DEEP = 200000;

// A chain of `depth` children named "x" below root, the last holding
// "leaf" = depth; returns the last.
DataBlock *grow_deep_chain(DataBlock &root, uint32_t depth)
{
  DataBlock *b = &root;
  for (uint32_t i = 0; i < depth; i++)
    b = b->addNewBlock("x");
  b->addInt("leaf", int(depth));
  return b;
}

// The levels down to the first childless block, and that block's "leaf".
std::string deep_chain_shape(const DataBlock &root)
{
  const DataBlock *b = &root;
  uint32_t levels = 0;
  for (; b->blockCount(); levels++)
    b = b->getBlock(0);
  return std::to_string(levels) + " levels, leaf " + std::to_string(b->getInt("leaf", -1));
}

std::string stream_text(const DynamicMemGeneralSaveCB &cwr)
{
  return std::string(reinterpret_cast<const char *>(cwr.getData()), size_t(cwr.getSize()));
}

struct DeepTextSink final : dblk::ITextSink
{
  std::string text;
  bool write(const void *p, int n) override
  {
    text.append(static_cast<const char *>(p), size_t(n));
    return true;
  }
};

struct DeepCase
{
  const char *what;
  // Works on a fresh chain of FAR_TOO_DEEP levels; the text it returns must
  // equal `expected`.
  std::function<std::string(DataBlock &root, DataBlock &leaf)> run;
  std::string expected;
};

TEST(DataBlockDeep, TreesFarDeeperThanTheLoadersReadAreWalkedWithoutRecursion)
{
  const std::string whole = std::to_string(FAR_TOO_DEEP) + " levels, leaf " + std::to_string(FAR_TOO_DEEP);
  const DeepCase cases[] = {
    {"measured", [](DataBlock &root, DataBlock &) { return std::to_string(root.nestingDepth()); },
      std::to_string(FAR_TOO_DEEP)},
    {"copied by the copy constructor", [](DataBlock &root, DataBlock &) { return deep_chain_shape(DataBlock(root)); }, whole},
    {"copied into a child of another tree",
      [](DataBlock &root, DataBlock &) {
        DataBlock other;
        other.addNewBlock(&root, "x");
        return deep_chain_shape(other);
      },
      std::to_string(FAR_TOO_DEEP + 1) + " levels, leaf " + std::to_string(FAR_TOO_DEEP)},
    {"copied over its own descendant",
      [](DataBlock &root, DataBlock &) {
        root.getBlock(0)->getBlock(0)->setFrom(&root);
        return deep_chain_shape(root);
      },
      std::to_string(FAR_TOO_DEEP + 2) + " levels, leaf " + std::to_string(FAR_TOO_DEEP)},
    {"copied from its own descendant",
      [](DataBlock &root, DataBlock &) {
        root.setFrom(root.getBlock(0)->getBlock(0));
        return deep_chain_shape(root);
      },
      std::to_string(FAR_TOO_DEEP - 2) + " levels, leaf " + std::to_string(FAR_TOO_DEEP)},
    {"compacted",
      [](DataBlock &root, DataBlock &leaf) {
        leaf.addPoint3("gap", Point3{1, 2, 3});
        leaf.removeParam("gap");
        root.compact();
        return deep_chain_shape(root) + ", " + std::to_string(leaf.complexParamsSize());
      },
      whole + ", 0"},
    {"freed from the root's first child", [](DataBlock &root, DataBlock &) { return std::to_string(root.removeBlock(0u)); }, "1"},
    {"refused by the text writer",
      [](DataBlock &root, DataBlock &) {
        LogCapture log;
        DeepTextSink sink;
        const bool written = root.writeText(sink);
        return std::to_string(written) + " '" + sink.text + "' " + std::to_string(log.contains("blocks nesting depth exceeds maximum value"));
      },
      "0 '' 1"},
    {"refused by the binary writer",
      [](DataBlock &root, DataBlock &) {
        LogCapture log;
        DynamicMemGeneralSaveCB cwr(default_allocator);
        const bool written = root.saveToStream(cwr);
        return std::to_string(written) + " " + std::to_string(cwr.getSize());
      },
      "0 0"},
    {"shown down to the loaders' depth",
      [](DataBlock &root, DataBlock &) {
        DynamicMemGeneralSaveCB cwr(default_allocator);
        const bool complete = root.printToTextLimited(cwr);
        const std::string text = stream_text(cwr);
        const size_t cut = text.find(" ... }");
        return std::to_string(complete) + " " + std::to_string(std::count(text.begin(), text.begin() + ptrdiff_t(cut), '{')) +
               " " + std::to_string(std::count(text.begin(), text.end(), '\n'));
      },
      // 501 levels open, the last elided; 500 opening lines, one elided line, 500 closing ones.
      "1 501 1001"},
  };
  // Each in a child process: a walk that recursed would end it by
  // overflowing its stack, not the runner.
  for (const DeepCase &c : cases)
    EXPECT_EXIT(
      {
        DataBlock root;
        DataBlock &leaf = *grow_deep_chain(root, FAR_TOO_DEEP);
        const std::string got = c.run(root, leaf);
        fprintf(stderr, "%s", got.c_str());
        _exit(got == c.expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << c.what << "\nexpected: " << c.expected;
}

// 500 levels below the root is what the parser and the binary reader take:
// such a tree round-trips; one level more is refused by every writer before
// anything is written.
TEST(DataBlockDeep, TheWritersStopWhereTheLoadersStop)
{
  const uint32_t deepest = DataBlock::maxNestingDepth;
  DataBlock fits;
  grow_deep_chain(fits, deepest);
  const String text = dblk::to_text(fits);
  DataBlock fromText;
  ASSERT_TRUE(fromText.loadText(text.c_str(), int(text.length()), "deep.blk"));
  EXPECT_EQ(dump(fromText), dump(fits));
  EXPECT_EQ(dump_after_binary_trip(fits), dump(fits));

  DataBlock tooDeep;
  grow_deep_chain(tooDeep, deepest + 1);
  TempDir dir;
  const std::string file = dir.write("deep.blk", "kept:i=1\r\n");
  LogCapture log;
  EXPECT_FALSE(dblk::save_to_text_file(tooDeep, file.c_str()));
  EXPECT_FALSE(dblk::save_to_text_file_compact(tooDeep, file.c_str()));
  EXPECT_EQ(dir.read("deep.blk"), "kept:i=1\r\n");
  DynamicMemGeneralSaveCB text2(default_allocator), bin2(default_allocator);
  EXPECT_FALSE(tooDeep.saveToTextStream(text2));
  EXPECT_FALSE(tooDeep.saveToStream(bin2));
  EXPECT_FALSE(tooDeep.saveToBinStream(bin2));
  EXPECT_FALSE(tooDeep.saveToBinStreamWithoutNames(tooDeep, bin2));
  EXPECT_EQ(text2.getSize() + bin2.getSize(), 0);
  EXPECT_EQ(log.count("blocks nest 501 levels deep, the loaders read 500, not written"), 6);
  EXPECT_EQ(dblk::to_text(tooDeep).length(), 0u);

  // The display shows the 501st level as under a depth limit, and an own
  // smaller limit still applies.
  DynamicMemGeneralSaveCB shown(default_allocator), limited(default_allocator);
  EXPECT_TRUE(tooDeep.printToTextLimited(shown));
  const std::string all = stream_text(shown);
  EXPECT_NE(all.find(std::string(2 * deepest, ' ') + "x{ ... }\n"), std::string::npos);
  EXPECT_EQ(all.find("leaf"), std::string::npos);
  EXPECT_TRUE(tooDeep.printToTextLimited(limited, -1, 2));
  EXPECT_EQ(stream_text(limited), "x{\n  x{ ... }\n}\n");
}
} // namespace
