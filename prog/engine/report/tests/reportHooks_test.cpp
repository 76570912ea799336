// The report entry points on their own, as a program without the kernel
// has them, and with hooks installed the way the kernel installs its own.
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_reportHooks.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

namespace
{
// Holds what the recording hooks last received; the initial values differ from the expected ones,
// so a hook that was not called shows up.
struct ReportRecord
{
  int level = -1;
  std::string logFormat;
  int logArgs = -1;
  std::string fatalFile;
  int fatalLine = -1;
  std::string fatalFormat;
};
ReportRecord report_record;

// Keeps the format unexpanded along with the argument count, which is what the test compares.
void record_log(int level, const char *fmt, const KorvelSafeArg *, int count)
{
  report_record.level = level;
  report_record.logFormat = fmt;
  report_record.logArgs = count;
}

// Returns instead of aborting, so the child can go on after KVL_FATAL and check the record.
void record_fatal(const char *file, int line, const char *fmt, const KorvelSafeArg *, int)
{
  report_record.fatalFile = file;
  report_record.fatalLine = line;
  report_record.fatalFormat = fmt;
}

TEST(ReportHooksDeathTest, WithoutTheKernelAFatalErrorPrintsItsPlaceAndAborts)
{
  // The default handler prints the format without filling in its arguments, so "%d" is expected
  // literally.
  EXPECT_DEATH(KVL_FATAL("lost %d blocks", 3), "FATAL ERROR:\n.*reportHooks_test.cpp,[0-9]+:\n    lost %d blocks");
}

TEST(ReportHooks, WithoutTheKernelLogLinesAndFailedChecksPass)
{
  EXPECT_EQ(assert_failure_hook, nullptr);
  logerr("dropped %d", 1);
  bool checked = false;
  // The comma expression sets `checked` and then yields false, so the check both leaves a trace
  // and fails.
  KVL_ASSERT((checked = true, false));
  EXPECT_TRUE(checked) << "the check still runs";
}

// The child reports through its exit code. The expected line is computed right after KVL_FATAL,
// hence the minus one, and the two statements must stay on adjacent lines.
TEST(ReportHooksDeathTest, InstalledHooksReceiveEveryRecordAndFatalError)
{
  // In a child: the hooks stay installed for the rest of the process.
  EXPECT_EXIT(
    {
      install_kernel_report_hooks({record_log, record_fatal});
      logwarn("disk %s is full at %d%%", "c", 99);
      KVL_FATAL("gone");
      const int expectedLine = __LINE__ - 1;
      const ReportRecord &r = report_record;
      bool ok = r.level == LOGLEVEL_WARN && r.logFormat == "disk %s is full at %d%%" && r.logArgs == 2 &&
                r.fatalFile.find("reportHooks_test.cpp") != std::string::npos && r.fatalLine == expectedLine &&
                r.fatalFormat == "gone";
      exit(ok ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}

TEST(ReportHooks, EachThreadKeepsItsOwnLogName)
{
  set_log_thread_name("main worker");
  EXPECT_STREQ(log_thread_name(), "main worker");
  std::string other;
  // The name is thread-local and starts out empty, so the new thread does not see "main worker".
  std::thread([&] { other = std::string("[") + log_thread_name() + "]"; }).join();
  EXPECT_EQ(other, "[]");
  // The buffer has 64 bytes, so 63 of the 100 characters remain. The text is copied, so the
  // temporary string may go away afterwards.
  set_log_thread_name(std::string(100, 'n').c_str());
  EXPECT_EQ(std::string(log_thread_name()), std::string(63, 'n'));
  set_log_thread_name(nullptr);
  EXPECT_STREQ(log_thread_name(), "");
}
} // namespace
