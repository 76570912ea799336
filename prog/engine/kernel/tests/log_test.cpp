/*
 * Writes records through the log's calls and reads the resulting file back as text. The fixture
 * gives its tests a log in a temporary folder and a clock driven by a variable, so time stamps can
 * be compared exactly. The log, its clock, its hook and its autoflush switch are shared by the
 * whole program, so the tests put back what they change. The threaded tests count the records
 * found in the file against the number written.
 */
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>
#include <boundedChild.h>
#include <tempDir.h>

#include <gtest/gtest.h>
#include <atomic>
#include <fstream>
#include <sstream>
#include <regex>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace
{
int64_t fake_log_ticks = 0;
int64_t fake_source() { return fake_log_ticks; }

std::string read_file(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class LogTest : public testing::Test
{
protected:
  void SetUp() override
  {
    path = dir.file("log.txt");
    start_classic_debug_system(path.c_str());
    // The log's clock starts where the source stands: at 0, whatever an
    // earlier test left it at.
    fake_log_ticks = 0;
    set_time_tick_source(fake_source, 1000);
  }
  void TearDown() override
  {
    set_time_tick_source(nullptr, 0);
    debug_close_logs();
    start_classic_debug_system(nullptr);
  }
  std::string text()
  {
    // Records may still sit in a buffer, and without the flush the file on disk could be short of
    // them.
    debug_flush_logs();
    return read_file(path);
  }
  TempDir dir{"kvlog"};
  std::string path;
};

TEST_F(LogTest, RecordsCarryTimeTagAndThreadNumber)
{
  // The source runs at 1000 ticks a second, so this is 12.345 s, which the records show as 12.34.
  fake_log_ticks = 12345;
  logdbg("hello %d", 1);
  // Each thread is joined before the next one starts, which fixes the order in which they first
  // log and so the order of their numbers.
  for (const char *name : {"worker", "second"})
    std::thread([name] {
      set_log_thread_name(name);
      logwarn("from %s", name);
    }).join();
  // With line ends off, the two calls below must form the single line "open continued", with no
  // second time stamp in the middle.
  debug_set_line_end(false);
  logdbg("open ");
  logdbg("continued");
  logmessage(make_log_tag('H', 'T', 'T', 'P'), "tagged");
  std::string t = text();
  EXPECT_NE(t.find("BUILD TIMESTAMP:"), std::string::npos);
  EXPECT_NE(t.find(" 12.34 [D]  hello 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[D]  open continued\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" 12.34 HTTP tagged\n"), std::string::npos) << t;
  // Threads are numbered in the order they first log, over the whole
  // program: the first worker's number counts the threads of the tests
  // that ran before, the next thread's follows it.
  const std::regex numbered("---\\$([0-9A-F]{2,}) worker ---\n 12\\.34 \\[W\\]  \\$\\1 from worker\n"
                            "---\\$([0-9A-F]{2,}) second ---\n 12\\.34 \\[W\\]  \\$\\2 from second\n");
  // The back references \1 and \2 demand that the number in a thread's introduction line is also
  // the one in its record. The numbers are hexadecimal, hence base 16 below.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t, m, numbered)) << t;
  EXPECT_EQ(std::stoi(m[2].str(), nullptr, 16), std::stoi(m[1].str(), nullptr, 16) + 1) << t;
}

TEST_F(LogTest, ReopenAfterCloseAppendsWithSeparator)
{
  logdbg("first");
  // Closing isn't final: the next record opens the file again, keeps what it held and puts a
  // separator in between.
  debug_close_logs();
  logdbg("second");
  std::string t = text();
  EXPECT_NE(t.find("first\n\n-------\n\n"), std::string::npos) << t;
  // The search starts at the separator, so the header from the first opening isn't found, only one
  // written again on reopening.
  EXPECT_EQ(t.find("BUILD TIMESTAMP", t.find("-------")), std::string::npos);
}

TEST_F(LogTest, FatalRecordsGoToTheSideFileUnlessDisabled)
{
  logmessage(LOGLEVEL_FATAL, "bad thing");
  EXPECT_NE(read_file(path + ".fatal").find("[F]  bad thing"), std::string::npos);
  // With the side file deleted, its absence after the second fatal record shows that none was
  // written while level files were off. That record must still reach the main log.
  unlink((path + ".fatal").c_str());
  debug_enable_level_files(false);
  logmessage(LOGLEVEL_FATAL, "again");
  debug_enable_level_files(true);
  EXPECT_EQ(access((path + ".fatal").c_str(), F_OK), -1);
  EXPECT_NE(text().find("again"), std::string::npos);
}
TEST_F(LogTest, OverlongRecordIsCutToTheLimit)
{
  // 3 MiB is well above the limit. The run of x that survives must be shorter than 1048576
  // characters, but by fewer than 64, the room left for the rest of the record.
  std::string big(3 << 20, 'x');
  logdbg("%s", big.c_str());
  std::string t = text();
  size_t start = t.find("xxx");
  ASSERT_NE(start, std::string::npos);
  size_t run = t.find_first_not_of('x', start) - start;
  EXPECT_LT(run, size_t(1) << 20);
  EXPECT_GT(run, (size_t(1) << 20) - 64);
}

TEST_F(LogTest, ClosingWhileAnotherThreadLogsLosesNoRecordAndNeverWritesAClosedStream)
{
  // A write to a closed stream crashes or hangs, hence the child.
  int code = run_in_bounded_child(
    [&] {
      constexpr int CLOSES = 2000;
      std::atomic<bool> stop{false};
      std::atomic<int> written{0};
      std::thread worker([&] {
        while (!stop)
        {
          logdbg("worker record %d", written.load());
          // Counted only after logdbg has returned, so the count stands for finished calls.
          written++;
        }
      });
      for (int i = 0; i < CLOSES; i++)
        flush_all_std_and_debug();
      // After the join no record is under way and `written` is final, so the file must hold
      // exactly that many once the log is closed.
      stop = true;
      worker.join();
      debug_close_logs();
      std::string t = read_file(path);
      int found = 0;
      for (size_t at = t.find("worker record "); at != std::string::npos; at = t.find("worker record ", at + 1))
        found++;
      return found == written.load() ? 0 : 3;
    },
    10000);
  EXPECT_EQ(code, 0) << "3: records lost, -1: hung, above 128: killed by a signal";
}

TEST_F(LogTest, ThreadsLoggingTheFirstRecordsAtOnceOpenTheFileOnce)
{
  constexpr int ROUNDS = 40, THREADS = 4, RECORDS = 20;
  // Flushing every record puts the first ones on disk at once, where a
  // second open for writing would cut them off.
  debug_set_autoflush(true);
  for (int round = 0; round < ROUNDS; round++)
  {
    // Starting the log anew in each round makes the first records of that round compete to open
    // the file.
    start_classic_debug_system(path.c_str());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
      threads.emplace_back([&, t] {
        // A starting gate: no thread logs until all four have arrived, so that their first records
        // come as close together as possible.
        ready++;
        while (ready.load() < THREADS)
        {}
        for (int r = 0; r < RECORDS; r++)
          logdbg("record %d.%d", t, r);
      });
    for (std::thread &t : threads)
      t.join();
    std::string t = text();
    // Zero bytes would be the gap left when a file is cut to nothing while another stream goes on
    // writing at its old offset.
    ASSERT_EQ(t.find('\0'), std::string::npos) << "round " << round;
    int found = 0;
    for (size_t at = t.find("record "); at != std::string::npos; at = t.find("record ", at + 1))
      found++;
    ASSERT_EQ(found, THREADS * RECORDS) << "round " << round << "\n" << t;
    // Looks for a second header past the first one; finding it would mean the file was opened
    // twice.
    ASSERT_EQ(t.find("BUILD TIMESTAMP", t.find("BUILD TIMESTAMP") + 1), std::string::npos) << "round " << round;
  }
  debug_set_autoflush(false);
}

TEST_F(LogTest, AutoflushSwitchedOnAnotherThreadWhileRecordsAreWrittenLosesNone)
{
  constexpr int RECORDS = 200;
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    // Flips the setting without pause until the main thread has written its records, so the switch
    // can fall at any point of a write.
    for (bool on = true; !stop; on = !on)
      debug_set_autoflush(on);
  });
  for (int r = 0; r < RECORDS; r++)
    logdbg("record %d", r);
  stop = true;
  switcher.join();
  // The switcher may have stopped with either value, so it is set to off for the tests that
  // follow.
  debug_set_autoflush(false);
  const std::string t = text();
  int found = 0;
  for (size_t at = t.find("record "); at != std::string::npos; at = t.find("record ", at + 1))
    found++;
  EXPECT_EQ(found, RECORDS);
}

namespace
{
std::vector<std::string> hookedRecords;
LogHookFn hookBefore = nullptr;
// Formats the typed arguments itself, into at most 255 characters, and stores "level text
// @file:line" with "-" for a null file, for example "2 located here @src/place.cpp:42". It returns
// 1, and the test expects the record in the log file as well.
int recordingHook(int level, const char *fmt, const KorvelSafeArg *args, int count, const char *file, int line)
{
  char text[256];
  KorvelSafeArg::print_fmt(text, int(sizeof(text)), fmt, args, count);
  hookedRecords.push_back(std::to_string(level) + " " + text + " @" + (file ? file : "-") + ":" + std::to_string(line));
  return 1;
}
} // namespace

TEST_F(LogTest, TheHookSeesEveryTypedRecordWithItsLevelAndLocationBeforeItIsWritten)
{
  hookedRecords.clear();
  hookBefore = debug_set_log_hook(recordingHook);
  logmessage(make_log_tag('n', 'E', 'v', 't'), "tagged %d", 7);
  // The hook is expected to get this location without its leading "./". The tagged record above
  // was logged before any location was set, hence its "-:0".
  debug_set_source_location("./src/place.cpp", 42, nullptr, true);
  logwarn("located %s", "here");
  log_printf(LOGLEVEL_DEBUG, "printf %d", 1); // no typed arguments: not seen
  // Setting a hook returns the one it replaces, which both restores the earlier hook and proves
  // that ours was still in place.
  EXPECT_EQ(debug_set_log_hook(hookBefore), recordingHook);
  logdbg("after removal");
  ASSERT_EQ(hookedRecords.size(), 2u);
  EXPECT_EQ(hookedRecords[0], std::to_string(make_log_tag('n', 'E', 'v', 't')) + " tagged 7 @-:0");
  EXPECT_EQ(hookedRecords[1], "2 located here @src/place.cpp:42");
  EXPECT_NE(text().find("located here"), std::string::npos);
}

TEST_F(LogTest, TheTailIsTheLastBytesOfTheFlushedLogFile)
{
  for (int i = 0; i < 200; i++)
    logdbg("line %03d", i);
  char tail[64] = {};
  // One byte less than the buffer keeps the zero at its end, as the text is later read as a C
  // string. Nothing is flushed by the test before this call, so the tail has to include records
  // that are still buffered.
  const size_t got = read_log_tail(tail, sizeof(tail) - 1);
  ASSERT_EQ(got, sizeof(tail) - 1);
  const std::string whole = text();
  EXPECT_EQ(std::string(tail, got), whole.substr(whole.size() - got));
  EXPECT_NE(std::string(tail).find("line 199\n"), std::string::npos);

  char all[1 << 16] = {};
  EXPECT_EQ(read_log_tail(all, sizeof(all)), whole.size()); // shorter than asked: the whole file
  EXPECT_EQ(read_log_tail(nullptr, 10), 0u);
}

// Started with a null path, the log has no file to read, so the buffer stays unused and the length
// is 0.
TEST(LogTail, NoLogFileGivesNothing)
{
  start_classic_debug_system(nullptr);
  char buf[16];
  EXPECT_EQ(read_log_tail(buf, sizeof(buf)), 0u);
}

TEST(LogFolder, PathEndingInHashNamesTheFileByDateAndProcess)
{
  const TempDir tree("kvlogdir");
  const std::string &dir = tree.path;
  // The test never makes the `logs` folder, so opening the log has to create it.
  std::string arg = dir + "/logs/#";
  start_classic_debug_system(arg.c_str());
  logdbg("dated");
  std::string name = get_log_filename();
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(name.rfind(dir + "/logs/", 0), 0u) << name;
  std::string suffix = "__" + std::to_string(getpid()) + ".txt";
  EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
  EXPECT_EQ(std::string(get_log_directory()), dir + "/logs/");
  debug_flush_logs();
  EXPECT_NE(read_file(name).find("dated"), std::string::npos);
  debug_close_logs();
  start_classic_debug_system(nullptr);
}
} // namespace
