/*
 * Arms a watchdog thread with short deadlines and judges it by the records it leaves in a log
 * file. The checks run in a child process, which keeps its log in a temporary folder and turns its
 * own failures into the exit code the parent compares. The report comes from another thread, so
 * the checks poll the file until the expected text appears.
 */
#include <countOf.h>
#include <tempDir.h>
#include <util/kvl_lagTest.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
std::string read_log(const std::string &path)
{
  debug_flush_logs();
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The log once it holds `count` copies of `what` (or after 5 s).
std::string wait_for_log(const std::string &path, const std::string &what, size_t count)
{
  std::string text;
  // The assignment inside the condition keeps the last text read, so a timeout still returns
  // something to print in the failure message.
  for (int i = 0; i < 5000 && count_of(text = read_log(path), what) < count; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return text;
}
// In a child process: the watchdog's log records would take the log's
// thread numbers that other tests expect.
void watch_and_report_into(const std::string &log)
{
  start_classic_debug_system(log.c_str());
  EXPECT_STREQ(lag_test_thread.getName(), "LagTestThread");
  EXPECT_FALSE(lag_test_thread.isThreadStarted()) << "nothing starts it on its own";
  ASSERT_TRUE(lag_test_thread.start());
  // The id may still be zero when start() returns, and the stack dump check below needs the real
  // one.
  while (!lag_test_thread.getOsThreadId())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(thread_stack_wanted_in_dump(pid_t(lag_test_thread.getOsThreadId())));

  lag_test_thread.arm(20, true);
  std::string text = wait_for_log(log, "=====end threads dump", 1);
  EXPECT_FALSE(lag_test_thread.isArmed()) << "the watch disarms after its report";
  EXPECT_EQ(count_of(text, "Lag TIMEOUT: "), 1u) << text;
  EXPECT_EQ(count_of(text, "=====begin threads dump====="), 1u) << text;

  lag_test_thread.arm(60, false);
  lag_test_thread.disarm();
  // 150 ms outlasts the 60 ms deadline, so a watch that was still armed would expire within this
  // sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  lag_test_thread.arm(10, false);
  text = wait_for_log(log, "Lag TIMEOUT: ", 2);
  EXPECT_EQ(count_of(text, "Lag TIMEOUT: "), 2u) << "the disarmed watch stayed silent, the next one reported" << text;
  EXPECT_EQ(count_of(text, "=====begin threads dump====="), 1u) << "no call stacks unless asked";

  EXPECT_TRUE(lag_test_thread.stop());
  EXPECT_FALSE(lag_test_thread.isThreadStarted());
  debug_close_logs();
  start_classic_debug_system(nullptr);
}

void watch_and_report()
{
  {
    // _exit runs no destructors, so the folder has to leave its scope before it.
    const TempDir tree("kvlag");
    watch_and_report_into(tree.file("log.txt"));
  }
  // The parent can't see failures recorded in the child, only its exit code.
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
} // namespace

TEST(LagTestThread, ReportsAPassedDeadlineOnceAndNothingWhenDisarmedInTime)
{
  EXPECT_EXIT(watch_and_report(), testing::ExitedWithCode(0), "");
}
