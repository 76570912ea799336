#include "ov_hangable.h"
#include <ov_logCapture.h>
#include <wholeFile.h>
#include <tempDir.h>

#include <fileVersion.h>
#include <gtest/gtest.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <util/kvl_unicode.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

KV_FILE_VERSION_NOTE(2, 5, 7, 9);

namespace
{
// A scratch folder with a FIFO that nobody writes: opening it for reading
// blocks until a writer comes, so calls on it really hang.
struct Scratch
{
  TempDir tree{"ovhang"};
  const std::string &dir = tree.path;
  std::string fifo = dir + "/fifo";
  Scratch()
  {
    mkfifo(fifo.c_str(), 0600);
  }
  ~Scratch()
  {
    releaseHangingCalls();
    unlink(fifo.c_str());
  }
  // A writer lets the blocked opens return; every worker then ends.
  void releaseHangingCalls()
  {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    for (int i = 0; i < 500 && ov_hanging_thread_count() > 0; i++)
      usleep(10000);
    if (fd >= 0)
      close(fd);
    for (int i = 0; i < 500 && ov_hanging_thread_count() > 0; i++)
      usleep(10000);
  }
};

bool matches(const std::string &text, const std::string &pattern) { return std::regex_match(text, std::regex(pattern)); }
} // namespace

TEST(OvHangable, ReadsTheVersionOfAProgramInTime)
{
  LogCapture log;
  OvAppVersion v = {1, 1, 1};
  ASSERT_TRUE(ov_file_version_timed("/proc/self/exe", v, 5000));
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 5u);
  EXPECT_EQ(v.build, 7u); // the fourth number is not taken
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(matches(log.lines()[0], "Read version 2\\.5\\.7 of \"/proc/self/exe\" for \\d+\\.\\d{3} seconds"))
    << log.lines()[0];

  log.clear();
  v = {1, 1, 1};
  EXPECT_FALSE(ov_file_version_timed("/nonexistent/prog", v, 5000));
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Couldn't get version info size of /nonexistent/prog, error 2"}));
  EXPECT_EQ(ov_hanging_thread_count(), 0);
}

TEST(OvHangable, AHungCallTimesOutAndItsWorkerFreesTheEntryWhenItEnds)
{
  Scratch scratch;
  LogCapture log;
  OvAppVersion v = {1, 1, 1};
  EXPECT_FALSE(ov_file_version_timed(scratch.fifo.c_str(), v, 700));
  void *module = nullptr;
  EXPECT_FALSE(ov_load_library_timed(scratch.fifo.c_str(), module, 1000));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Couldn't get version from " + scratch.fifo + " during 0.700 seconds",
                           "Couldn't load library " + scratch.fifo + " during 1 seconds"}));
  EXPECT_EQ(ov_hanging_thread_count(), 2);
  scratch.releaseHangingCalls();
  EXPECT_EQ(ov_hanging_thread_count(), 0);
  EXPECT_EQ(v.major, 1u); // a worker that ended late published nothing
  EXPECT_EQ(module, nullptr);
}

TEST(OvHangable, AFullTableRefusesTheNextCall)
{
  Scratch scratch;
  LogCapture log;
  bool exists = false;
  for (int i = 0; i < OV_HANGING_TABLE_SIZE; i++)
  {
    OvAppVersion v;
    ASSERT_FALSE(ov_file_version_timed(scratch.fifo.c_str(), v, 1));
  }
  EXPECT_EQ(ov_hanging_thread_count(), OV_HANGING_TABLE_SIZE);
  log.clear();
  EXPECT_FALSE(ov_file_exists_timed("/", exists, 5000));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Too many hanging threads"}));
  scratch.releaseHangingCalls();
  EXPECT_EQ(ov_hanging_thread_count(), 0);
  EXPECT_TRUE(ov_file_exists_timed("/", exists, 5000)); // the table is usable again
  EXPECT_TRUE(exists);
}

TEST(OvHangable, FileTestsAndLibraryLoadsAnswerInTime)
{
  LogCapture log;
  bool exists = true;
  EXPECT_FALSE(ov_file_exists_timed("", exists, 5000));
  EXPECT_TRUE(ov_file_exists_timed("/nonexistent/file", exists, 5000));
  EXPECT_FALSE(exists);
  void *module = nullptr;
  EXPECT_TRUE(ov_load_library_timed("libm.so.6", module, 5000));
  EXPECT_NE(module, nullptr);
  EXPECT_TRUE(ov_load_library_timed("/nonexistent/lib.so", module, 5000)); // the old module is closed first
  EXPECT_EQ(module, nullptr);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(matches(lines[0], "Checked file /nonexistent/file not exist for \\d+\\.\\d{3} seconds")) << lines[0];
  EXPECT_TRUE(matches(lines[1], "Loaded library libm\\.so\\.6 for \\d+\\.\\d{3} seconds")) << lines[1];
  EXPECT_TRUE(matches(lines[2], "Not found library /nonexistent/lib\\.so for \\d+\\.\\d{3} seconds")) << lines[2];
}

// The calls take the library's paths, so a path built by joining reaches the
// system call byte for byte, whatever its name holds.
TEST(OvHangable, JoinedPathsWithAnyNameReachTheSystemCalls)
{
  Scratch scratch;
  const OvPath file = ov_path_join(OvPath(scratch.dir), "donn\xc3\xa9" "es \\ \"v1\".txt");
  std::ofstream(file.c_str()) << "x";
  bool exists = false;
  EXPECT_TRUE(ov_file_exists_timed(file, exists, 5000));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(ov_shell_execute_in_timed(OvPath("/bin/sh"), "-c \"rm ./*.txt\"", ov_path_parent(file.text()), 5, 5000));
  for (int i = 0; i < 200 && access(file.c_str(), F_OK) == 0; i++)
    usleep(10000);
  EXPECT_TRUE(ov_file_exists_timed(file, exists, 5000));
  EXPECT_FALSE(exists);
}

TEST(OvHangable, AutorunEntriesFollowTheDesktopEntryQuotingRules)
{
  Scratch scratch;
  LogCapture log;
  setenv("XDG_CONFIG_HOME", scratch.dir.c_str(), 1);
  const std::string entry = scratch.dir + "/autostart/Game Launcher.desktop";
  ASSERT_TRUE(ov_autorun_set(u"Game Launcher", u"\"/opt/my game/run\" -silent \"a$b\\\"c\" 100%", 5000));
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=Game Launcher\n"
                              "Exec=\"/opt/my game/run\" -silent \"a\\\\$b\\\\\"c\" 100%%\n"
                              "X-GNOME-Autostart-enabled=true\n");
  std::vector<std::string> command;
  ASSERT_TRUE(ov_autorun_read("Game Launcher", command));
  EXPECT_EQ(command, (std::vector<std::string>{"/opt/my game/run", "-silent", "a$b\"c", "100%"}));
  EXPECT_FALSE(ov_autorun_read("Another Launcher", command));
  EXPECT_FALSE(ov_autorun_read("../escape", command));
  EXPECT_TRUE(ov_autorun_remove(u"Game Launcher", 5000));
  EXPECT_FALSE(ov_autorun_read("Game Launcher", command));
  EXPECT_FALSE(file_exists(entry.c_str()));
  EXPECT_TRUE(ov_autorun_remove(u"Game Launcher", 5000)); // a missing entry is removed already
  EXPECT_FALSE(ov_autorun_set(u"../escape", u"/bin/true", 5000));
  EXPECT_FALSE(ov_autorun_set(u"x", u"", 5000));
  unsetenv("XDG_CONFIG_HOME");
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(matches(lines[0], "Written autorun \"Game Launcher\" for \\d+\\.\\d{3} seconds")) << lines[0];
  EXPECT_TRUE(matches(lines[2], "Deleted autorun \"Game Launcher\" for \\d+\\.\\d{3} seconds")) << lines[2];
  EXPECT_EQ(lines[3], "Couldn't write \"" + scratch.dir + "/autostart\\../escape\", error 22");
}

TEST(OvHangable, ShellExecuteStartsProgramsWithQuotedOrBareNames)
{
  Scratch scratch;
  LogCapture log;
  EXPECT_TRUE(ov_shell_execute_in_timed(OvPath("/bin/sh"), "-c \"touch bare\"", OvPath(scratch.dir), 5, 5000));
  std::u16string dir;
  utf8_to_wide_string(dir, scratch.dir.c_str());
  EXPECT_TRUE(ov_shell_execute_timed(u"\"/bin/sh\"", u"-c \"touch quoted\"", dir.c_str(), 5, 5000));
  for (int i = 0; i < 200 && !(file_exists((scratch.dir + "/bare").c_str()) && file_exists((scratch.dir + "/quoted").c_str())); i++)
    usleep(10000);
  EXPECT_TRUE(file_exists((scratch.dir + "/bare").c_str()));
  EXPECT_TRUE(file_exists((scratch.dir + "/quoted").c_str()));
  log.clear();
  EXPECT_FALSE(ov_shell_execute_in_timed(OvPath("/nonexistent/prog"), "", OvPath(scratch.dir), 5, 5000));
  EXPECT_FALSE(ov_shell_execute_in_timed(OvPath(), "", OvPath(), 5, 5000));
  EXPECT_EQ(log.lines().size(), 1u);
}

// Runs in the child, which cleans its scratch folder up itself: it never
// returns to the destructor.
static int exit_with_a_hanging_call(const Scratch &scratch)
{
  ov_hanging_threads_exit(3); // nothing hangs: returns
  OvAppVersion v;
  // The worker must be blocked in the FIFO's open before the FIFO goes: a
  // worker that starts after the unlink finds nothing, ends, and nothing hangs.
  // A second is ample time for it to get there on a loaded machine.
  ov_file_version_timed(scratch.fifo.c_str(), v, 1000);
  unlink(scratch.fifo.c_str());
  rmdir(scratch.dir.c_str());
  ov_hanging_threads_exit(7);
  return 0;
}

TEST(OvHangableDeathTest, ExitLeavesAtOnceWhileCallsHang)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads behind
  EXPECT_EXIT(
    {
      Scratch scratch;
      exit_with_a_hanging_call(scratch);
    },
    testing::ExitedWithCode(7), "");
}
