// Loading entry points: files by name, text in memory, the valid flag and
// the load flags.
#include "blkTextTestUtil.h"

namespace
{
// The pipe collects nothing by itself: a test has to open a ScopedErrorReporterPipe on it before
// loading.
struct LoadFixture : ::testing::Test
{
  ParseSwitchesGuard guard;
  TempDir dir;
  RecordingPipe pipe;
};

// When the name as given cannot be opened, .blk is added, and the source name kept in the tree is
// that of the file really read.
TEST_F(LoadFixture, FileWithoutExtensionFallsBackToBlk)
{
  dir.write("cfg.blk", "a:i=1");
  DataBlock blk;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  ASSERT_TRUE(dblk::load(blk, dir.file("cfg").c_str()));
  EXPECT_EQ(dump(blk), "a:i=1");
  EXPECT_EQ(std::string(blk.getSrcFilename()), dir.file("cfg.blk"));
  EXPECT_TRUE(blk.getSharedFlags() & dblk::FLAG_VALID);
}

// A failed open does not leave the old tree in place: its params are gone and the valid flag is
// cleared. An empty name gets a message of its own.
TEST_F(LoadFixture, MissingAndInvalidNames)
{
  DataBlock blk;
  blk.addInt("old", 1);
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  LogCapture log;
  EXPECT_FALSE(dblk::load(blk, dir.file("none").c_str()));
  EXPECT_EQ(dump(blk), "");
  EXPECT_FALSE(blk.getSharedFlags() & dblk::FLAG_VALID);
  ASSERT_EQ(pipe.reports.size(), 1u);
  EXPECT_EQ(pipe.reports[0].text, "BLK not found: '" + dir.file("none") + "'");
  EXPECT_TRUE(log.contains("BLK: failed to open file \"" + dir.file("none") + "\" (" + dir.file("none") + ".blk)"));
  EXPECT_FALSE(dblk::load(blk, ""));
  EXPECT_EQ(pipe.reports.back().text, "invalid BLK filename: ''");
}

TEST_F(LoadFixture, EmptyFilesAndTexts)
{
  dir.write("empty.blk", "");
  DataBlock blk;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  EXPECT_TRUE(dblk::load(blk, dir.file("empty.blk").c_str()));
  EXPECT_TRUE(dblk::load_text(blk, "", 0));
  // These three bytes are the UTF-8 byte order mark, which is skipped and leaves an empty text.
  EXPECT_TRUE(dblk::load_text(blk, "\xEF\xBB\xBF", 3));
  EXPECT_TRUE(blk.isEmpty());
  EXPECT_TRUE(pipe.reports.empty());
}

// Loading under the name .patch keeps the existing tree and its source name, so the override finds
// block b from the first text. A load under another name starts from an empty tree, which is why
// only d remains at the end. The lengths are counted by hand and must follow the literals if these
// change.
TEST_F(LoadFixture, PatchAppliesToTheTreeAsItStands)
{
  DataBlock blk;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  ASSERT_TRUE(dblk::load_text(blk, "a:i=1\nb{x:i=1}", 14, "base.blk"));
  ASSERT_TRUE(dblk::load_text(blk, "c:i=3\n\"@override:b\"{y:i=2}", 26, ".patch"));
  EXPECT_EQ(dump(blk), "a:i=1 c:i=3 b{x:i=1 y:i=2}");
  EXPECT_STREQ(blk.getSrcFilename(), "base.blk");
  ASSERT_TRUE(dblk::load_text(blk, "d:i=4", 5, "other.blk"));
  EXPECT_EQ(dump(blk), "d:i=4");
}

// The refusal shows in the return value alone. Nothing reaches the pipe, unlike for a missing file
// or a malformed binary, so a caller setting this flag has to look at the result.
TEST_F(LoadFixture, BinaryOnlyRefusesTextSilently)
{
  dir.write("t.blk", "a:i=1");
  DataBlock blk;
  blk.setSharedFlags(blk.getSharedFlags() | dblk::FLAG_BINARY_ONLY);
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  EXPECT_FALSE(dblk::load_text(blk, "a:i=1", 5));
  EXPECT_FALSE(dblk::load(blk, dir.file("t.blk").c_str()));
  EXPECT_TRUE(blk.isEmpty());
  EXPECT_TRUE(pipe.reports.empty());
}

TEST_F(LoadFixture, MalformedBinaryFilesAreReadErrors)
{
  // The lengths are passed explicitly because some forms contain zero bytes, and a plain C string
  // would end at the first of them.
  const std::string forms[] = {std::string("\x01\x02\x03", 3), std::string("\x06xyz", 4),
    std::string("\0BBF\3\0\0\0\0\0\0\0", 12), std::string("\0BBz\0\0\0\0\0\0\0\0", 12)};
  for (const std::string &f : forms)
  {
    dir.write("bin.blk", f);
    DataBlock blk;
    RecordingPipe p;
    DataBlock::ScopedErrorReporterPipe scope(&p);
    EXPECT_FALSE(dblk::load(blk, dir.file("bin.blk").c_str()));
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.reports[0].text, "BLK read error, '" + dir.file("bin.blk") + "'");
  }
}

TEST_F(LoadFixture, MemoryTextsGetAPseudoName)
{
  std::string long_text = "a:t=\"" + std::string(600, 'x') + "\"";
  DataBlock blk;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  ASSERT_TRUE(dblk::load_text(blk, long_text.data(), int(long_text.size())));
  const std::string name = blk.getSrcFilename();
  // The text is 606 bytes long. The name keeps its first 508, with four bytes of prefix before
  // them and three dots after, 515 in all.
  EXPECT_EQ(name, "BLK\n" + long_text.substr(0, 508) + "...");
  EXPECT_STREQ(blk.reportFileName(true), "unknown");
}
} // namespace

namespace
{
TEST_F(LoadFixture, LoadFlags)
{
  constexpr uint32_t ROBUST = DataBlock::FLAG_ROBUST_LOAD, SILENT = DataBlock::FLAG_SILENT_TYPES;
  struct Case
  {
    unsigned loadFlags;
    // Restoring is not an exact copy of the flags from before: the last row starts with robust
    // alone and ends with robust and silent, the row above it starts with silent alone and ends
    // with neither.
    uint32_t before, during, after;
  } cases[] = {
    {dblk::LOAD_ROBUST, 0, ROBUST | SILENT, ROBUST | SILENT},
    {dblk::LOAD_BINARY_ONLY | dblk::LOAD_INCLUDE_BAN, 0, dblk::FLAG_BINARY_ONLY | dblk::FLAG_INCLUDE_BAN,
      dblk::FLAG_BINARY_ONLY | dblk::FLAG_INCLUDE_BAN},
    // Restoring: the robust and silent bits follow the robust bit from before.
    {dblk::LOAD_ROBUST | dblk::LOAD_RESTORE_FLAGS, 0, ROBUST | SILENT, 0},
    {dblk::LOAD_ROBUST | dblk::LOAD_INCLUDE_BAN | dblk::LOAD_RESTORE_FLAGS, SILENT, ROBUST | SILENT | dblk::FLAG_INCLUDE_BAN, 0},
    {dblk::LOAD_BINARY_ONLY | dblk::LOAD_RESTORE_FLAGS, ROBUST, ROBUST | dblk::FLAG_BINARY_ONLY, ROBUST | SILENT},
  };
  // The resolver runs in the middle of a load, which makes it the place to see the flags then in
  // force. Returning false leaves the name to the usual lookup. The called member tells a load
  // that never got here from one that ran with no flags set.
  struct Probe : DataBlock::IIncludeFileResolver
  {
    DataBlock *blk = nullptr;
    uint32_t seen = 0;
    bool called = false;
    bool resolveIncludeFile(String &) override
    {
      seen = blk->getSharedFlags();
      called = true;
      return false;
    }
  };
  dir.write("inc.blk", "x:i=1");
  dir.write("t.blk", "include inc.blk");
  for (const Case &c : cases)
  {
    DataBlock blk;
    blk.setSharedFlags(c.before);
    Probe probe;
    probe.blk = &blk;
    dblk::load_with_flags(blk, dir.file("t.blk").c_str(), c.loadFlags, &probe);
    // The shared flags hold other bits too, such as FLAG_VALID, which depend on the outcome of the
    // load.
    const uint32_t mask = ROBUST | SILENT | dblk::FLAG_BINARY_ONLY | dblk::FLAG_INCLUDE_BAN;
    // Binary-only and include-ban loads never reach the resolver.
    EXPECT_EQ(probe.called, !(c.during & (dblk::FLAG_BINARY_ONLY | dblk::FLAG_INCLUDE_BAN))) << c.loadFlags;
    if (probe.called)
    {
      EXPECT_EQ(probe.seen & mask, c.during) << c.loadFlags;
    }
    EXPECT_EQ(blk.getSharedFlags() & mask, c.after) << c.loadFlags;
    // The resolver is installed for the one load; a pointer left behind would outlive this turn's
    // probe.
    EXPECT_EQ(dblk::get_include_resolver(), nullptr);
  }

  dir.write("u.blk", "name = value");
  DataBlock blk;
  ASSERT_TRUE(dblk::load_with_flags(blk, dir.file("u.blk").c_str(), dblk::LOAD_UNTYPED_AS_STRING));
  EXPECT_EQ(dump(blk), "name:t=\"value\"");
  // The flag switches the global on for its own load only; left on, it would change how later
  // texts parse.
  EXPECT_FALSE(dblk::parseUntypedAsString);
}
} // namespace
