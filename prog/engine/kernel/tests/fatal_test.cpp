#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_exception.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_threadId.h>
#include <osApiWrappers/kvl_threads.h>
#include <crash_dump.h>

#include <gtest/gtest.h>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// A real write fault at address 0 (the sanitizer's own null check is off here).
__attribute__((no_sanitize("undefined"), noinline)) void write_to_null()
{
  volatile int *volatile target = nullptr;
  *target = 1;
}

bool cancel_handler(const char *, const char *, const char *, int) { return false; }

TEST(FatalDeathTest, FailedAssertionIsFatalWithCodeOne)
{
  EXPECT_EXIT(
    {
      start_classic_debug_system("*");
      int x = 1;
      KVL_ASSERTF(x == 2, "x is %d", x);
    },
    testing::ExitedWithCode(1), "");
}

TEST(Fatal, HandlerReturningFalseCancels)
{
  fatal_handler_hook = cancel_handler;
  KVL_FATAL("recoverable %d", 5);
  fatal_handler_hook = nullptr;
  EXPECT_FALSE(is_fatal_in_progress());
}

TEST(FatalDeathTest, ExitCodeIsSettable)
{
  EXPECT_EXIT(
    {
      set_fatal_exit_code(7);
      KVL_FATAL("boom");
    },
    testing::ExitedWithCode(7), "");
}

TEST(FatalDeathTest, CrashWritesTheLogAndADump)
{
  char tmpl[] = "/tmp/kvcrashXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string log = dir + "/crash.txt";
  EXPECT_EXIT(
    {
      start_classic_debug_system(log.c_str());
      logdbg("before crash");
      debug_flush_logs();
      install_hw_exception_handlers();
      write_to_null();
    },
    testing::ExitedWithCode(2), "");
  std::ifstream f(log);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_NE(s.str().find("attempt to write to memory at 00000000"), std::string::npos) << s.str();
  DIR *d = opendir(dir.c_str());
  bool dump = false;
  while (dirent *e = readdir(d))
    dump |= std::string(e->d_name).find("crash.txt-") == 0 && std::string(e->d_name).size() > 14;
  closedir(d);
  EXPECT_TRUE(dump);
  std::string cmd = "rm -rf " + dir;
  EXPECT_EQ(system(cmd.c_str()), 0);
}
int boxes_shown = 0;
void failing_box(const char *, const char *, const char *)
{
  boxes_shown++;
  fprintf(stderr, "box %d\n", boxes_shown);
  KVL_FATAL("fatal inside the box");
}

TEST(FatalDeathTest, FatalInsideTheMessageBoxShowsNoSecondBox)
{
  EXPECT_EXIT(
    {
      fatal_message_box_hook = failing_box;
      KVL_FATAL("first");
    },
    testing::ExitedWithCode(1), "box 1\n$");
}

TEST(FatalDeathTest, CaughtEngineExceptionEndsWithTheCrashCode)
{
  EXPECT_EXIT(
    {
      debug_set_console_handle(2);
      start_classic_debug_system(nullptr);
      KorvelException e(2, "read error");
      report_caught_exception(e, true);
    },
    testing::ExitedWithCode(2), "CATCHED EXCEPTION: read error");
}

TEST(FatalDeathTest, FatalRecordNamesLocationAndMessage)
{
  EXPECT_EXIT(
    {
      debug_set_console_handle(2);
      KVL_FATAL("disk %s is full", "C");
    },
    testing::ExitedWithCode(1), "FATAL ERROR:\n.*fatal_test.cpp,[0-9]+:\n    disk C is full\nCall stack");
}
} // namespace

TEST(ThreadsDump, LogsEveryOtherThreadWithItsStack)
{
  char tmpl[] = "/tmp/kvdumpXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string log = dir + "/log.txt";
  start_classic_debug_system(log.c_str());
  std::atomic<bool> stop{false};
  std::thread sleeper([&] {
    while (!stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  dump_all_thread_callstacks();
  stop = true;
  sleeper.join();
  debug_flush_logs();
  std::ifstream f(log);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_NE(s.str().find("=====begin threads dump====="), std::string::npos);
  EXPECT_NE(s.str().find("#1: thread 0x"), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("Call stack ("), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("=====end threads dump ("), std::string::npos) << s.str();
  debug_close_logs();
  start_classic_debug_system(nullptr);
  std::string cmd = "rm -rf " + dir;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(CrashDumpStacks, KvThreadsThatOptOutKeepTheirStackOutOfDumps)
{
  struct Idle : KvThread
  {
    explicit Idle(bool save) : KvThread(save ? "Saved" : "Unsaved") { minidumpSaveStack = save; }
    void execute() override
    {
      while (!isThreadTerminating())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } saved(true), unsaved(false);
  EXPECT_EQ(crash_dump_thread_stack_filter, thread_stack_wanted_in_dump) << "the thread list filters the dumps";
  ASSERT_TRUE(saved.start());
  ASSERT_TRUE(unsaved.start());
  while (!saved.getOsThreadId() || !unsaved.getOsThreadId())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(thread_stack_wanted_in_dump(pid_t(saved.getOsThreadId())));
  EXPECT_FALSE(thread_stack_wanted_in_dump(pid_t(unsaved.getOsThreadId())));
  EXPECT_TRUE(thread_stack_wanted_in_dump(pid_t(get_current_thread_id()))) << "threads that are no KvThread";
  EXPECT_TRUE(saved.terminate(true, 10000));
  EXPECT_TRUE(unsaved.terminate(true, 10000));
}
