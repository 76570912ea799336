/*
 * Checks what a DataBlock reports when something goes wrong: the exact wording, whether the report
 * counts as serious, and where it ends up. While a ScopedErrorReporterPipe is alive, reports land
 * in the RecordingPipe and the call returns normally, so a test can go on and inspect them.
 * Without a pipe, a report goes to the log, is dropped by a flag, or ends the process. The fixture
 * therefore sends the log to a file that tests can read back, and some messages are shown to reach
 * that file even while a pipe is installed.
 */
#include "blkTestHelpers.h"
#include <tempDir.h>
#include <wholeFile.h>
#include <util/kvl_log.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

namespace
{
// The log is redirected to a file of its own for the length of one test. logPath is built from
// logDir, so logDir has to stay declared first.
class DataBlockErrors : public testing::Test
{
protected:
  TempDir logDir{"kvblk"};
  std::string logPath = logDir.file("log.txt");
  void SetUp() override
  {
    start_classic_debug_system(logPath.c_str());
  }
  void TearDown() override
  {
    // Members are destroyed after TearDown, so the log file is closed while logDir still exists.
    debug_close_logs();
    start_classic_debug_system(nullptr);
  }
  std::string log()
  {
    // Lines may still sit in a buffer, so they are flushed before the file is read.
    debug_flush_logs();
    return read_file(logPath);
  }
};
} // namespace

TEST_F(DataBlockErrors, RequiredGettersReportMissingParamsSeriously)
{
  RecordingPipe pipe;
  // Locals die in reverse order, so the scope ends before the pipe it points to.
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  b.setSrcFilename("conf.blk");
  b.addInt64("have", 9);
  EXPECT_EQ(b.getInt64Required("have"), 9);
  // A missing required param still returns: null for a string, 0 for an int64. The error shows
  // only in the reports.
  EXPECT_EQ(b.getStrRequired("absent"), nullptr);
  EXPECT_EQ(b.getInt64Required("absent"), 0);
  ASSERT_EQ(pipe.reports.size(), 2u);
  EXPECT_EQ(pipe.reports[0].text, "BLK param missing: block='(null)', param='absent' in file 'conf.blk' (req type: string)");
  EXPECT_TRUE(pipe.reports[0].serious);
  EXPECT_NE(pipe.reports[1].text.find("(req type: int64)"), std::string::npos);
}

TEST(DataBlockErrorsDeath, MissingRequiredParamIsFatalWithoutAPipe)
{
  // The statement runs in a child process. exit(0) is reached only if the getter returns, and the
  // expected code 1 then fails the test.
  EXPECT_EXIT(
    {
      DataBlock b;
      b.getStrRequired("absent");
      exit(0);
    },
    testing::ExitedWithCode(1), "");
}

TEST_F(DataBlockErrors, SilencingBitsDropReportsOnlyWithoutAPipe)
{
  DataBlock b;
  b.addInt("n", 1);
  b.setSharedFlags(DataBlock::FLAG_SILENT_TYPES);
  EXPECT_EQ(b.getReal("n", 2.f), 2.f); // dropped: nothing logged
  {
    RecordingPipe pipe;
    DataBlock::ScopedErrorReporterPipe scope(&pipe);
    b.getReal("n", 2.f);
    EXPECT_EQ(pipe.reports.size(), 1u); // a pipe always receives it
  }
  // The flags are replaced, not merged. FLAG_SILENT_TYPES is gone, so the wrong type read below is
  // logged again.
  b.setSharedFlags(DataBlock::FLAG_ROBUST_LOAD);
  b.addReal("n", 3.f); // the type conflict is dropped
  b.reportReadError("broken header", "x.blk");
  b.getReal("n", 0.f); // wrong type is not silenced by the robust bit: logged, not fatal
  const std::string text = log();
  EXPECT_EQ(text.find("already exists"), std::string::npos);
  EXPECT_NE(text.find("broken header, 'x.blk'"), std::string::npos) << text;
  EXPECT_NE(text.find("BLK param wrong type"), std::string::npos);
}

TEST_F(DataBlockErrors, SeriousnessOfLoaderReportsFollowsTheRobustBit)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  b.reportReadError("obsolete binary BLK: format 1.1", "a.bin");
  // A null message falls back to "BLK read error".
  b.reportReadError(nullptr, "a.bin");
  b.reportWrongFormat(3, 1, "a.bin");
  b.reportLoadFailure("BLK not found", "b.blk");
  b.reportBadValue("p", DataBlock::TYPE_INT, 4, "c.blk", "zz");
  // A null file name is shown as <unknown>, and a null context as "unknown".
  b.reportSyntaxError(nullptr, 7, "unexpected end", nullptr);
  // The two reports after this repeat earlier kinds. Their wording stays the same and only the
  // serious mark turns false.
  b.setSharedFlags(DataBlock::FLAG_ROBUST_LOAD);
  b.reportReadError("again", "a.bin");
  b.reportWrongFormat(3, 1, "a.bin");
  const RecordingPipe::Report expect[] = {
    {"obsolete binary BLK: format 1.1, 'a.bin'", true},
    {"BLK read error, 'a.bin'", true},
    {"BLK wrong format: 3, expected 1, 'a.bin'", true},
    {"BLK not found: 'b.blk'", true},
    {"BLK invalid p (type int) value in line 4 of 'c.blk': 'zz'", true},
    {"BLK error '<unknown>',7: unexpected end:\n\nunknown\n", true},
    {"again, 'a.bin'", false},
    {"BLK wrong format: 3, expected 1, 'a.bin'", false},
  };
  ASSERT_EQ(pipe.reports.size(), std::size(expect));
  for (size_t i = 0; i < std::size(expect); i++)
  {
    EXPECT_EQ(pipe.reports[i].text, expect[i].text) << i;
    EXPECT_EQ(pipe.reports[i].serious, expect[i].serious) << i;
  }
}

TEST_F(DataBlockErrors, PipeScopesNestAndNullKeepsTheOuterPipe)
{
  RecordingPipe outer, inner;
  DataBlock b;
  b.addInt("n", 1);
  {
    DataBlock::ScopedErrorReporterPipe s1(&outer);
    {
      DataBlock::ScopedErrorReporterPipe s2(&inner);
      b.getReal("n", 0);
      {
        // A null scope leaves the current pipe in place, so inner gets a second report here, and
        // it is still current once this scope ends.
        DataBlock::ScopedErrorReporterPipe s3(nullptr);
        b.getReal("n", 0);
      }
      EXPECT_EQ(DataBlock::currentErrorPipe(), &inner);
    }
    b.getReal("n", 0);
  }
  EXPECT_EQ(DataBlock::currentErrorPipe(), nullptr);
  EXPECT_EQ(inner.reports.size(), 2u);
  EXPECT_EQ(outer.reports.size(), 1u);
}

TEST_F(DataBlockErrors, FileNamesShownInReports)
{
  struct Case
  {
    const char *src;
    bool memoryUnknown;
    const char *shown;
  };
  const Case cases[] = {{nullptr, false, "unknown"}, {"", false, "unknown"}, {"a.blk", false, "a.blk"},
    {"BLK\nx", true, "unknown"}, {"BLK\nx", false, "BLK\nx"}};
  for (const Case &c : cases)
  {
    // The child "kid" has no file name set on it, yet it must show the same name as its root.
    DataBlock b;
    b.setSrcFilename(c.src);
    EXPECT_STREQ(b.reportFileName(c.memoryUnknown), c.shown);
    EXPECT_STREQ(b.addNewBlock("kid")->reportFileName(c.memoryUnknown), c.shown);
  }
}

TEST_F(DataBlockErrors, DuplicateChildrenAndLongStringsAreLoggedDirectly)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  b.setSrcFilename("d.blk");
  b.addNewBlock("twin");
  b.addNewBlock("twin");
  // A static switch shared by all blocks, so it is turned off again right after the one lookup
  // that needs it.
  DataBlock::checkDuplicateBlocks = true;
  b.getBlockByNameId(b.getNameId("twin"), -1, true);
  DataBlock::checkDuplicateBlocks = false;
  std::string longText(300, 'L');
  // The marker shows that the tail runs to the very last byte. Of the 300 characters, the message
  // keeps the first 100 and the last 100, which are 99 times L and the E.
  longText[299] = 'E';
  b.reportLongString("p", 300, 3, "d.blk", longText.c_str());
  // A stated length of 200 gives no message, while 300 does.
  b.reportLongString("p", 200, 3, "d.blk", longText.c_str());
  EXPECT_TRUE(pipe.reports.empty());
  const std::string text = log();
  EXPECT_NE(text.find("[E]  BLK: more than one block 'twin' in <d.blk>"), std::string::npos) << text;
  const std::string expectLong = "[W]  BLK parsed string for param 'p' is really long (300 bytes) in line 3 of 'd.blk': '" +
                                 std::string(100, 'L') + " ... " + std::string(99, 'L') + "E'";
  EXPECT_NE(text.find(expectLong), std::string::npos) << text;
  EXPECT_EQ(text.find("(200 bytes)"), std::string::npos);
}
