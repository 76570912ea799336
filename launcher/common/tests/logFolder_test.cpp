/*
 * Tests how a run names its log file, which old logs it removes and which folder takes the new
 * log. Names and ages are checked by direct calls with a fixed time or a temporary folder. Tests
 * that start a real log do it in a forked child, so the parent's log, environment, user and
 * standard error stay as they were. The child answers by its exit status, 0 for success, and
 * passes longer text back through files in the temporary folder.
 */
#include "logFolder.h"

#include <ov_file.h>
#include <ov_logCapture.h>
#include <startup/kvl_cmdline.h>
#include <tempDir.h>
#include <util/kvl_log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace
{
// Puts the file's access and modification times `age` seconds before `now`; a negative age gives a
// time in the future. A failed assertion leaves only this function, and the calling test goes on.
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
  // _exit skips the exit handlers and stdio buffers inherited from the parent, so the test
  // program's own are not run twice. The body must therefore flush what it writes.
  if (pid == 0)
    _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(LogFolder, DatedNamesHaveTheFixedFormOfTheStartTimeAndProcess)
{
  // A fixed zone makes the expected name the same on every machine; tzset applies the changed
  // variable.
  setenv("TZ", "UTC", 1);
  tzset();
  // The first number is 16:00:00 on 16 June 2026, and 3723 seconds are 1 h 2 min 3 s, hence
  // 17_02_03 before the process number 4242.
  EXPECT_EQ(dated_log_name(1781625600 + 3723, 4242, "txt"), "2026_06_16_17_02_03_4242.txt");
  struct Case
  {
    // The process number needs at least one digit. Text may follow the extension after a dot or a
    // dash, as in ".txt.fatal", but "txtx" is a different extension.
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
  // One reading of the clock serves both the ages and the removal, so the limit can be tested to
  // the second.
  const int64_t now = time(nullptr);
  struct Case
  {
    const char *file;
    // The limit itself is still kept and one second more is not. The names all carry the same
    // date, so it is the file's time that decides.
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
  // Capturing starts after the files are made, so the single line expected below comes from the
  // removal.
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
  // An expectation that fails in the child would not reach the parent, so each check has its own
  // status: 2 for a wrong folder or name, 3 for the path not logged exactly once, 4 for no file on
  // disk.
  ASSERT_EQ(in_child([&] {
    const char *args[] = {"program", "-log_dir", folder.c_str()};
    set_cmdline_args(3, const_cast<char **>(args));
    LogCapture log;
    const OvPath file = setupLogFile(".test_logs", "txt");
    if (ov_path_parent(file.text()).text() != folder || !is_dated_log_name(ov_path_file_name(file.text()).text(), "txt"))
      return 2;
    if (log.count("Log path " + file.text()) != 1)
      return 3;
    // A line is written and flushed first, so the check does not depend on when the file is
    // created.
    logdbg("a line of the new log");
    debug_flush_logs();
    return access(file.c_str(), F_OK) == 0 ? 0 : 4;
  }), 0);
}

TEST(LogFolder, AFolderTheUserCannotWriteGivesWayToTheStateFolderAndIsNamedOnceOnStandardError)
{
  const uid_t OTHER_USER = 65534;
  const std::string program = ov_path_file_name(ov_exe_path().text()).text();
  const std::string besideProgram = ov_exe_folder().text() + "/.test_logs";
  // Folders relative to the test's own; "" as -log_dir: none given.
  const struct
  {
    const char *what;
    bool asOtherUser;
    const char *logDir, *stateHome;
    // Together with the next field this gives three outcomes: null means the chosen folder, a
    // reason with true means the state folder, a reason with false means no log at all.
    const char *reason; // null: the chosen folder takes the log
    bool stateTakesIt;
  } cases[] = {
    {"a -log_dir the user may write", false, "own/logs", "state", nullptr, false},
    {"a -log_dir that cannot be made", false, "file/logs", "state", "Not a directory", true},
    {"neither the -log_dir nor the state folder", false, "file/logs", "file/state", "Not a directory", false},
    {"a -log_dir of a folder another user owns", true, "others", "state", "Permission denied", true},
    {"the folder beside a program another user installed", true, "", "state", "Permission denied", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    if (c.asOtherUser && geteuid() != 0)
      continue; // only root can be the user who may not write there
    TempDir dir("log_folder");
    // The other user must be able to pass through this folder, whatever mode it was made with.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    // No folder can be made below a plain file, not even by root, so these cases work under any
    // user.
    dir.write("file", "not a folder");
    std::filesystem::create_directories(dir.file("others"));
    std::filesystem::create_directories(dir.file("state"));
    std::filesystem::create_directories(dir.file("out"));
    if (c.asOtherUser)
    {
      // "others" is left out and stays root's, which is what makes writing there fail.
      for (const char *own : {"state", "out"})
        ASSERT_EQ(chown(dir.file(own).c_str(), OTHER_USER, OTHER_USER), 0);
    }
    const std::string chosen = c.logDir[0] ? dir.file(c.logDir) : besideProgram;
    const std::string stateFolder = dir.file(c.stateHome) + "/" + program;
    // A folder that is to be made and cannot be is logged as such.
    const int unmade = c.reason && !std::filesystem::exists(chosen) ? 1 : 0;
    ASSERT_EQ(in_child([&] {
      // Opened before the user changes; the descriptor stays usable afterwards.
      const int err = open(dir.file("out/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0)
        return 2;
      // The order matters: once the user id is given up, the process may no longer change its
      // groups.
      if (c.asOtherUser && (setgroups(0, nullptr) != 0 || setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 ||
                             setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0))
        return 3;
      setenv("XDG_STATE_HOME", dir.file(c.stateHome).c_str(), 1);
      const char *withDir[] = {"program", "-log_dir", chosen.c_str()}, *without[] = {"program"};
      if (c.logDir[0])
        set_cmdline_args(3, const_cast<char **>(withDir));
      else
        set_cmdline_args(1, const_cast<char **>(without));
      LogCapture log;
      const OvPath file = setupLogFile(".test_logs", "txt");
      logdbg("a line of the new log");
      debug_flush_logs();
      FILE *out = fopen(dir.file("out/file.txt").c_str(), "w");
      if (!out)
        return 4;
      // The parent cannot see the child's variables, so the path travels in a file; an empty one
      // means that no log was opened.
      fputs(file.c_str(), out);
      fclose(out);
      // For example, "file/logs" does not exist, so one such line is expected, while "others"
      // exists and gives none.
      return log.count("Couldn't create folder " + chosen) == unmade ? 0 : 5;
    }), 0);
    const std::string file = read_file(dir.file("out/file.txt")), said = read_file(dir.file("out/stderr.txt"));
    if (!c.reason)
    {
      EXPECT_EQ(ov_path_parent(file).text(), chosen);
      EXPECT_EQ(said, "");
    }
    else if (c.stateTakesIt)
    {
      EXPECT_EQ(ov_path_parent(file).text(), stateFolder);
      EXPECT_EQ(said,
        program + ": can't write a log file in " + chosen + ": " + c.reason + "; the log is " + file + "\n");
    }
    else
    {
      EXPECT_EQ(file, "");
      // Both folders lie below the same plain file, so the same reason appears twice.
      EXPECT_EQ(said, program + ": can't write a log file in " + chosen + ": " + c.reason + ", nor in " + stateFolder +
                        ": " + c.reason + "; no log is written\n");
    }
    if (!file.empty())
    {
      EXPECT_TRUE(is_dated_log_name(ov_path_file_name(file).text(), "txt")) << file;
      EXPECT_NE(read_file(file).find("a line of the new log"), std::string::npos) << "the log named is the one written";
    }
  }
}
