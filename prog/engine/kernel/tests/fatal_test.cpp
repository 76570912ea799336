/*
 * Tests how the engine ends on failed assertions, fatal errors, caught exceptions and crashes, and
 * what it leaves on disk. Paths that end the process run in a child, through a death test or
 * CrashRun, and the parent then checks the exit code, the error output, the log and the dump. Exit
 * code 1 belongs to a fatal error unless another is set, and 2 to a crash; other codes mark a hook
 * or a step that was reached. Hooks set in a child vanish with it, while one set in the parent has
 * to be cleared. The last cases check thread dumps in the running process.
 */
#include <countOf.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_exception.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_threadId.h>
#include <osApiWrappers/kvl_threads.h>
#include <osApiWrappers/kvl_cpuJobs.h>
#include <crash_dump.h>
#include <boundedChild.h>
#include <debuggerCheck.h>
#include <tempDir.h>

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <stdint.h>
#include <unistd.h>

namespace
{
// A real write fault at address 0 (the sanitizers' own null check and the
// thread checker, which takes two threads faulting there for a data race,
// are off here).
__attribute__((no_sanitize("undefined", "thread"), noinline)) void write_to_null()
{
  // The pointer itself is volatile, so the compiler has to load it and cannot drop or replace the
  // store because it knows the address is null.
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
  // The handler's false lets KVL_FATAL return, so this case runs in the test process itself. The
  // hook is cleared afterwards, or later fatal errors here would be cancelled too.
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
  const TempDir tree("kvcrash");
  const std::string &dir = tree.path;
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
  // The prefix "crash.txt-" has 10 characters, so a length above 14 asks for something between it
  // and a four-character extension.
  while (dirent *e = readdir(d))
    dump |= std::string(e->d_name).find("crash.txt-") == 0 && std::string(e->d_name).size() > 14;
  closedir(d);
  EXPECT_TRUE(dump);
}
// A crashing child with its log in a scratch folder, and what it leaves.
struct CrashRun
{
  // The order of these members matters: dir refers to tree, and log is built from dir, so each has
  // to be initialised before the next.
  TempDir tree{"kvcrash"};
  const std::string &dir = tree.path;
  std::string log = dir + "/crash.txt";
  // The child's exit code (see run_in_bounded_child).
  int run(const std::function<void()> &crash)
  {
    return run_in_bounded_child(
      [&] {
        start_classic_debug_system(log.c_str());
        install_hw_exception_handlers();
        crash();
        // Reached when the crash function returns, so 5 tells a child that did not crash from one
        // that ended with 2.
        return 5;
      },
      30000);
  }
  std::string logText() const
  {
    std::ifstream f(log);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The dump next to the log, empty when there is none.
  std::string dumpPath() const
  {
    std::string found;
    DIR *d = opendir(dir.c_str());
    // A match at position 0 is asked for, so the log itself and its ".fatal" companion fail on the
    // missing dash. The ending is compared as well, which keeps other files beside the log from
    // being taken for a dump.
    while (dirent *e = readdir(d))
      if (std::string name = e->d_name; name.rfind("crash.txt-", 0) == 0 && name.size() > 4 &&
                                        name.compare(name.size() - 4, 4, ".dmp") == 0)
        found = dir + "/" + name;
    closedir(d);
    return found;
  }
};

const char *const CRASH_TITLE = "Exception occured. Game will be closed!";

TEST(CrashPath, RecordsLoggedJustBeforeTheCrashComeFirstAndTheFatalStateIsSet)
{
  CrashRun run;
  int code = run.run([] {
    // The hook runs inside the crash path. When the fatal state is set it returns and the process
    // goes on to end with 2; otherwise it leaves at once with 5.
    crash_report_hook = [](const char *) {
      if (!is_fatal_in_progress())
        _exit(5);
    };
    logdbg("last words before the crash");
    // Nothing is flushed before the fault, so the record has to reach the log through the crash
    // path.
    write_to_null();
  });
  EXPECT_EQ(code, 2) << "5: the crash path did not set the fatal state";
  std::string text = run.logText();
  size_t words = text.find("last words before the crash"), title = text.find(CRASH_TITLE);
  ASSERT_NE(words, std::string::npos) << text;
  ASSERT_NE(title, std::string::npos) << text;
  EXPECT_LT(words, title) << text;
}

TEST(CrashPath, TheDumpAndTheFatalRecordsAreReadableByTheirUserOnly)
{
  CrashRun run;
  EXPECT_EQ(run.run([] {
    // This record makes the log write its ".fatal" file, whose mode is checked below along with
    // that of the dump.
    logmessage(LOGLEVEL_FATAL, "a fatal record before the crash");
    write_to_null();
  }),
    2);
  for (const std::string &file : {run.dumpPath(), run.log + ".fatal"})
  {
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    // The mask keeps the permission bits and drops the file type; 0600 is reading and writing for
    // the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST(CrashPath, TheBufferedRecordsAreWrittenOnceAndALaterRawFlushLeavesTheReportWhole)
{
  CrashRun run;
  int code = run.run([] {
    // A report hook that flushes again, as a program's crash hook may.
    crash_report_hook = [](const char *) {
      debug_write_buffered_log_raw();
      // The special code shows that the hook ran to this point, and _exit adds no further flush of
      // its own.
      _exit(6);
    };
    logdbg("buffered before the crash");
    write_to_null();
  });
  EXPECT_EQ(code, 6);
  const std::string text = run.logText();
  size_t first = text.find("buffered before the crash"), title = text.find(CRASH_TITLE);
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(title, std::string::npos) << text;
  EXPECT_LT(first, title) << text;
  // Searching on from just after the first match finds a second copy, which would mean that the
  // flush in the hook wrote the same buffer again.
  EXPECT_EQ(text.find("buffered before the crash", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("Call stack ("), std::string::npos) << text;
}

// Frames that stay on the stack: the recursion ends only in the overflow.
__attribute__((noinline)) int recurse_deeply(int depth)
{
  // The volatile array, read again after the recursive call, keeps each frame in use, so the
  // compiler cannot turn the recursion into a loop that needs no stack.
  volatile char frame[512];
  frame[0] = char(depth);
  if (depth == INT32_MAX)
    return 0;
  return recurse_deeply(depth + 1) + frame[0];
}

class OverflowingThread : public KvThread
{
public:
  OverflowingThread() : KvThread("Overflowing") {}
  void execute() override { result = recurse_deeply(0); }
  // Storing to a volatile member keeps the call from being dropped as unused work.
  volatile int result = 0;
};

class OverflowingJob : public cpujobs::IJob
{
public:
  void doJob() override { result = recurse_deeply(0); }
  const char *getJobName() override { return "overflowing"; }
  volatile int result = 0;
};

TEST(CrashPath, AStackOverflowOnAnEngineThreadIsReportedWithADumpTheDebuggerOpens)
{
  struct Case
  {
    const char *thread;
    void (*overflow)();
  } cases[] = {
    {"KvThread",
      [] {
        // Static because this function returns while the thread is still running; a local object
        // would be destroyed under it. The job below is static for the same reason.
        static OverflowingThread t;
        t.start();
      }},
    {"job manager",
      [] {
        static OverflowingJob job;
        cpujobs::init(1);
        cpujobs::add_job(cpujobs::create_virtual_job_manager(128 << 10, ~uint64_t(0), "Overflow", 0, 0), &job, false, false);
      }},
  };
  for (const Case &c : cases)
  {
    CrashRun run;
    int code = run.run([&] {
      c.overflow();
      // Keeps the child alive until the crash on the other thread ends the whole process. If that
      // never happens, the bound on the child ends the wait.
      for (;;)
        pause();
    });
    // A shell-style code for death by a signal is 128 plus its number, and SIGSEGV is 11, which
    // gives 139.
    EXPECT_EQ(code, 2) << c.thread << ": 139 is a crash that no handler reported";
    std::string text = run.logText();
    EXPECT_NE(text.find(CRASH_TITLE), std::string::npos) << c.thread << "\n" << text;
    EXPECT_NE(text.find("access violation"), std::string::npos) << c.thread << "\n" << text;
    std::string dump = run.dumpPath();
    ASSERT_FALSE(dump.empty()) << c.thread << ": no dump beside " << run.log;
    // The debugger is optional on the test machine; without it the dump is checked for existence
    // alone.
    if (lldb_installed())
    {
      std::string lldb = run_lldb(dump, "-o 'thread list'");
      EXPECT_NE(lldb.find("SIGSEGV"), std::string::npos) << c.thread << "\n" << lldb;
    }
  }
}

TEST(CrashPath, TwoThreadsCrashingAtOnceLeaveOneReportAndADump)
{
  constexpr int ROUNDS = 4;
  for (int round = 0; round < ROUNDS; round++)
  {
    CrashRun run;
    int code = run.run([] {
      static std::atomic<int> ready{0};
      auto crash = [] {
        // Each thread counts itself and then spins until both have arrived, so the two faults come
        // as close together as possible. The counter starts at 0 in each round because each round
        // has its own child.
        ready++;
        while (ready.load() < 2)
        {}
        write_to_null();
      };
      std::thread a(crash), b(crash);
      a.join();
      b.join();
    });
    ASSERT_EQ(code, 2) << "round " << round;
    std::string text = run.logText();
    // The title is counted instead of just found, so a report from the second thread would fail
    // the round.
    EXPECT_EQ(count_of(text, CRASH_TITLE), 1u) << "round " << round << "\n" << text;
    std::string dump = run.dumpPath();
    ASSERT_FALSE(dump.empty()) << "round " << round << ": no dump beside " << run.log;
    if (round == 0 && lldb_installed())
    {
      std::string lldb = run_lldb(dump, "-o 'thread list'");
      EXPECT_NE(lldb.find("SIGSEGV"), std::string::npos) << lldb;
    }
  }
}

int boxes_shown = 0;
// Raises a fatal error while the first one is still showing its box. The number printed before
// that tells how often a box was opened.
void failing_box(const char *, const char *, const char *)
{
  boxes_shown++;
  fprintf(stderr, "box %d\n", boxes_shown);
  KVL_FATAL("fatal inside the box");
}

TEST(FatalDeathTest, FatalInsideTheMessageBoxShowsNoSecondBox)
{
  // The first error opens the box, which prints "box 1" and fails again. A second box would print
  // "box 2" after it, and the closing $ in the pattern would no longer match.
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
  const TempDir tree("kvdump");
  std::string log = tree.file("log.txt");
  start_classic_debug_system(log.c_str());
  std::atomic<bool> stop{false};
  // Gives the dump a second thread to list. It refers to stop, a local variable, so it has to be
  // joined before the case ends.
  std::thread sleeper([&] {
    while (!stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  dump_all_thread_callstacks();
  stop = true;
  sleeper.join();
  // The records may still be buffered, so they are flushed before the file is read.
  debug_flush_logs();
  std::ifstream f(log);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_NE(s.str().find("=====begin threads dump====="), std::string::npos);
  EXPECT_NE(s.str().find("#1: thread 0x"), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("Call stack ("), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("=====end threads dump ("), std::string::npos) << s.str();
  // Closes the log in the scratch folder and starts again without a file, so later cases do not
  // write to this one.
  debug_close_logs();
  start_classic_debug_system(nullptr);
}

TEST(CrashDumpStacks, KvThreadsThatOptOutKeepTheirStackOutOfDumps)
{
  struct Idle : KvThread
  {
    // The choice is stored before the thread starts, so it is in place when the filter is asked.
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
  // The id may still be zero just after start, so the test waits until both threads have one; the
  // filter finds them by that id.
  while (!saved.getOsThreadId() || !unsaved.getOsThreadId())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(thread_stack_wanted_in_dump(pid_t(saved.getOsThreadId())));
  EXPECT_FALSE(thread_stack_wanted_in_dump(pid_t(unsaved.getOsThreadId())));
  EXPECT_TRUE(thread_stack_wanted_in_dump(pid_t(get_current_thread_id()))) << "threads that are no KvThread";
  // Both objects are local, so their threads have to end before the case returns; execute leaves
  // its loop once termination is asked for.
  EXPECT_TRUE(saved.terminate(true, 10000));
  EXPECT_TRUE(unsaved.terminate(true, 10000));
}
