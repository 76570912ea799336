// Includes: name resolution, messages that name the included file, the
// switch that keeps them as params, and runaway or unsafe inclusion.
#include "blkTextTestUtil.h"

#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>

namespace
{
struct IncludeFixture : ::testing::Test
{
  ParseSwitchesGuard guard;
  TempDir dir;

  std::string load(const std::string &rel, DataBlock &blk, RecordingPipe &pipe)
  {
    DataBlock::ScopedErrorReporterPipe scope(&pipe);
    if (!dblk::load(blk, dir.file(rel).c_str()))
      return std::string("!").append(pipe.reports.empty() ? std::string("(no report)") : pipe.reports[0].text);
    return dump(blk);
  }
  std::string load(const std::string &rel)
  {
    DataBlock blk;
    RecordingPipe pipe;
    return load(rel, blk, pipe);
  }
};

TEST_F(IncludeFixture, IncludedStatementsJoinTheBlockOfTheDirective)
{
  dir.write("cfg/a.blk", "a:i=1\nblk{\n  include \"sub/b.blk\"\n  c:i=3\n}\nd:i=4\n");
  dir.write("cfg/sub/b.blk", "b:i=2\ninner{include c.blk}\n");
  dir.write("cfg/sub/c.blk", "\xEF\xBB\xBF" "deep:t=yes\n");
  EXPECT_EQ(load("cfg/a.blk"), "a:i=1 d:i=4 blk{b:i=2 c:i=3 inner{deep:t=\"yes\"}}");
}

TEST_F(IncludeFixture, NamesFromTheProcessBaseMountPointsAndTheResolverRoot)
{
  dir.write("data/r.blk", "r:i=1");
  dir.write("top.blk", "include \"#r.blk\"");
  dblk::set_root_include_resolver(dir.file("data").c_str());
  EXPECT_EQ(load("top.blk"), "r:i=1");

  dir.write("abs.blk", "include \"" + dir.file("data/r.blk") + "\"");
  EXPECT_EQ(load("abs.blk"), "r:i=1");
}

TEST_F(IncludeFixture, NamesThatLeaveTheirRootAreRefused)
{
  dblk::set_root_include_resolver(dir.file("data").c_str());
  dir.write("secret.blk", "s:i=1");
  dir.write("data/ok.blk", "o:i=1");
  const struct
  {
    const char *name;
    bool ok;
  } cases[] = {
    {"#ok.blk", true},
    {"#./sub/../ok.blk", true},
    {"#../secret.blk", false},
    {"#sub/../../secret.blk", false},
    {"#/etc/passwd", false},
    {":/../x.blk", false},
  };
  for (const auto &c : cases)
  {
    dir.write("data/sub/keep", "");
    dir.write("t.blk", std::string("include \"") + c.name + "\"");
    const std::string r = load("t.blk");
    if (c.ok)
      EXPECT_EQ(r, "o:i=1") << c.name;
    else
      EXPECT_EQ(r, "!BLK error '" + dir.file("t.blk") + "',1: include file name '" + c.name +
                     "' leaves its root folder:\n\n \n")
        << c.name;
  }
}

TEST_F(IncludeFixture, ErrorsInsideAnIncludeNameTheIncludedFileAndItsLine)
{
  dir.write("a.blk", "x:i=1\ninclude b.blk\ny:i=oops\n");
  dir.write("b.blk", "\n\nz:i=");
  EXPECT_EQ(load("a.blk"), "!BLK error '" + dir.file("b.blk") + "',3: unexpected CR/LF:\n\nz:i=\r\n");
  dir.write("b.blk", "z:i=1\n");
  EXPECT_EQ(load("a.blk"), "!BLK invalid y (type int) value in line 3 of '" + dir.file("a.blk") + "': 'oops'");
}

// A text in memory is read where it is until an include, which copies it:
// statements before and after the include, and a failure after it, come out
// as they do for the same text in a file.
TEST_F(IncludeFixture, ATextInMemoryIncludesAsTheSameTextInAFileDoes)
{
  dir.write("cfg/inc.blk", "i:i=2\nsub{j:t=x}\n");
  for (const std::string tail : {"c:i=3\n", "c:i=3\nopen{\n  x:i=1\n", "c:i=3\nbad:q=1\n"})
  {
    const std::string text = "a:i=1\nblk{\n  include \"inc.blk\"\n  b:t=\"after\"\n}\n" + tail;
    dir.write("cfg/top.blk", text);
    DataBlock from_file;
    RecordingPipe file_pipe;
    const std::string expected = load("cfg/top.blk", from_file, file_pipe);
    DataBlock from_memory;
    RecordingPipe memory_pipe;
    EXPECT_EQ(parse_result(text, from_memory, memory_pipe, dir.file("cfg/top.blk").c_str()), expected) << text;
    EXPECT_EQ(dump(from_memory), dump(from_file)) << text;
  }
}

TEST_F(IncludeFixture, MissingCyclicAndRunawayIncludesFail)
{
  dir.write("missing.blk", "a:i=1\n\ninclude \"nope.blk\"\n");
  EXPECT_EQ(load("missing.blk"),
    "!BLK error '" + dir.file("missing.blk") + "',3: can't open include file '" + dir.file("nope.blk") + "':\n\n \n");

  dir.write("self.blk", "include self.blk\n");
  EXPECT_EQ(load("self.blk"), "!BLK error '" + dir.file("self.blk") + "',1: recursive include of file '" +
                                dir.file("self.blk") + "':\n\n \n");

  dir.write("p.blk", "include q.blk\n");
  dir.write("q.blk", "x{include p.blk}\n");
  EXPECT_EQ(load("p.blk"),
    "!BLK error '" + dir.file("q.blk") + "',1: recursive include of file '" + dir.file("p.blk") + "':\n\n \n");

  // Each level names a different path to the same file, so only the depth
  // limit can stop it.
  dir.write("deep/d.blk", "include \"./d.blk\"\n");
  const std::string r = load("deep/d.blk");
  EXPECT_NE(r.find("include nesting depth exceeds maximum value"), std::string::npos) << r.substr(0, 300);

  dir.write("folder.blk", "include sub\n");
  dir.write("sub/x", "");
  EXPECT_NE(load("folder.blk").find("can't open include file"), std::string::npos);
}

// The bound counts every included byte once, also text already parsed and
// dropped (here an include directive padded with 16 MiB of blanks), and a
// file is measured before it is read (the sparse last file never is).
TEST_F(IncludeFixture, ExpansionIsBoundedAcrossEverythingIncluded)
{
  const std::string main_text = "a:i=1\ninclude \"pad.blk\"\ninclude \"big.blk\"\n";
  const std::string pad = "include \"empty.blk\"" + std::string(16 << 20, ' ') + ";\n";
  dir.write("main.blk", main_text);
  dir.write("pad.blk", pad);
  dir.write("empty.blk", "");
  // Counted: the loaded text with the line feed the driver adds, and each
  // include with its CR LF and end marker; one byte more than the limit.
  const size_t limit = size_t(1) << 30;
  const size_t counted = main_text.size() + 1 + pad.size() + 3;
  dir.write("big.blk", "");
  ASSERT_EQ(truncate(dir.file("big.blk").c_str(), off_t(limit - counted - 3 + 1)), 0);
  EXPECT_EQ(load("main.blk"), "!BLK error '" + dir.file("main.blk") + "',3: included text exceeds maximum size at file '" +
                                dir.file("big.blk") + "':\n\n \n");
}

TEST_F(IncludeFixture, BinaryIncludeIsSplicedAsItsText)
{
  DataBlock bin;
  bin.addInt("x", 2);
  bin.addNewBlock("c")->addStr("y", "v");
  DynamicMemGeneralSaveCB cwr(default_allocator);
  ASSERT_TRUE(bin.saveToStream(cwr));
  dir.write("bin.blk", std::string(reinterpret_cast<const char *>(cwr.getData()), size_t(cwr.getSize())));
  dir.write("t.blk", "a:i=1\ninclude bin.blk\nz:i=9\n");
  LogCapture log;
  EXPECT_EQ(load("t.blk"), "a:i=1 x:i=2 z:i=9 c{y:t=\"v\"}");
  EXPECT_TRUE(log.contains("including binary file '" + dir.file("bin.blk") + "', not fastest codepath"));
}

TEST_F(IncludeFixture, BrokenBinaryIncludeIsAnError)
{
  dir.write("bin.blk", std::string("\x01\x00\x00\x00", 4));
  dir.write("t.blk", "include bin.blk");
  LogCapture log;
  DataBlock blk;
  RecordingPipe pipe;
  EXPECT_EQ(load("t.blk", blk, pipe), "!BLK read error, '" + dir.file("bin.blk") + "'");
  ASSERT_EQ(pipe.reports.size(), 2u);
  EXPECT_EQ(pipe.reports[1].text,
    "BLK error '" + dir.file("t.blk") + "',1: error loading include file '" + dir.file("bin.blk") + "':\n\n \n");
  EXPECT_TRUE(log.contains("including binary file"));
}

TEST_F(IncludeFixture, IncludesAsParamsReadNoFile)
{
  dblk::parseIncludesAsParams = true;
  dir.write("t.blk", "a:i=1\ninclude \"nope.blk\"\n");
  EXPECT_EQ(load("t.blk"), "a:i=1 @include:t=\"nope.blk\"");
}

TEST_F(IncludeFixture, IncludeBanAndNulBytes)
{
  dir.write("t.blk", "include b.blk");
  dir.write("b.blk", std::string("a:i=1\0\nb:i=2", 12));
  EXPECT_EQ(load("t.blk"), "a:i=1 b:i=2");

  DataBlock blk;
  blk.setSharedFlags(blk.getSharedFlags() | dblk::FLAG_INCLUDE_BAN);
  RecordingPipe pipe;
  EXPECT_EQ(load("t.blk", blk, pipe),
    "!BLK error '" + dir.file("t.blk") + "',1: include is not allowed:\n\ninclude b.blk\n");
}
} // namespace
