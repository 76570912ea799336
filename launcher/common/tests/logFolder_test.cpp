#include "logFolder.h"

#include <ov_file.h>
#include <ov_logCapture.h>
#include <startup/kvl_cmdline.h>
#include <tempDir.h>
#include <util/kvl_log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
void set_age(const std::string &path, int64_t now, int64_t age)
{
  const timespec times[2] = {{time_t(now - age), 0}, {time_t(now - age), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Runs `body` in a child process, whose engine log and command line are its
// own; returns its exit status.
template <class F>
int in_child(F body)
{
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(LogFolder, DatedNamesHaveTheFixedFormOfTheStartTimeAndProcess)
{
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(dated_log_name(1781625600 + 3723, 4242, "txt"), "2026_06_16_17_02_03_4242.txt");
  struct Case
  {
    const char *name;
    bool dated;
  } cases[] = {
    {"2026_06_16_17_02_03_4242.txt", true},
    {"2026_06_16_17_02_03_1.txt", true},
    {"2026_06_16_17_02_03_.txt", false},
    {"2026_06_16_17_02_03_42.log", false},
    {"2026_06_16_17_02_03_42.txt.fatal", true},
    {"2026_06_16_17_02_03_42.txt-10.00.05.dmp", true},
    {"2026_06_16_17_02_03_42.txtx", false},
    {"26_06_16_17_02_03_42.txt", false},
    {"2026-06-16_17_02_03_42.txt", false},
    {"notes.txt", false},
    {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_dated_log_name(c.name, "txt"), c.dated) << c.name;
}

TEST(LogFolder, OnlyDatedLogsOfTheFolderOlderThanThirtyDaysAreRemoved)
{
  TempDir dir("log_folder");
  const int64_t now = time(nullptr);
  struct Case
  {
    const char *file;
    int64_t age;
    bool kept;
  } cases[] = {
    {"2026_01_01_00_00_00_1.txt", LOG_KEEP_SECONDS, true},
    {"2026_01_01_00_00_00_2.txt", LOG_KEEP_SECONDS + 1, false},
    {"2026_01_01_00_00_00_3.txt", 29 * 86400, true},
    {"2026_01_01_00_00_00_4.txt", -86400, true}, // from the future
    {"2026_01_01_00_00_00_5.log", 90 * 86400, true},
    {"unrelated.txt", 90 * 86400, true},
    {"sub/2026_01_01_00_00_00_6.txt", 90 * 86400, true},
  };
  for (const Case &c : cases)
    set_age(dir.write(c.file, "log"), now, c.age);
  LogCapture log;
  remove_old_dated_logs(OvPath(dir.path), "txt", now);
  for (const Case &c : cases)
    EXPECT_EQ(access(dir.file(c.file).c_str(), F_OK) == 0, c.kept) << c.file;
  EXPECT_EQ(log.count("File " + dir.file("2026_01_01_00_00_00_2.txt") + " is older than 30 days and has been removed"),
    1);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(LogFolder, TheLogStartsInTheLogDirFolderWhichIsMadeWithItsParents)
{
  TempDir dir("log_folder");
  const std::string folder = dir.file("a/b/logs");
  ASSERT_EQ(in_child([&] {
    const char *args[] = {"program", "-log_dir", folder.c_str()};
    set_cmdline_args(3, const_cast<char **>(args));
    LogCapture log;
    const OvPath file = setupLogFile(".test_logs", "txt");
    if (ov_path_parent(file.text()).text() != folder || !is_dated_log_name(ov_path_file_name(file.text()).text(), "txt"))
      return 2;
    if (log.count("Log path " + file.text()) != 1)
      return 3;
    logdbg("a line of the new log");
    debug_flush_logs();
    return access(file.c_str(), F_OK) == 0 ? 0 : 4;
  }), 0);
}

TEST(LogFolder, AFolderThatCannotBeMadeGivesNoLogFile)
{
  TempDir dir("log_folder");
  const std::string blocker = dir.write("file", "not a folder");
  ASSERT_EQ(in_child([&] {
    const std::string folder = blocker + "/logs";
    const char *args[] = {"program", "-log_dir", folder.c_str()};
    set_cmdline_args(3, const_cast<char **>(args));
    LogCapture log;
    if (!setupLogFile(".test_logs", "txt").empty())
      return 2;
    return log.count("Couldn't create folder " + folder) == 1 ? 0 : 3;
  }), 0);
}
