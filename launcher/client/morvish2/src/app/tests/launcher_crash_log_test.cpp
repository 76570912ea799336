// The launcher program's log across its life: the dated log and the removal
// of old ones at start, and what a crash leaves in it: the records before
// the crash once, the whole report after them, the version it names, and
// the relaunch of a quiet launcher at most once a minute.
#include "launcher_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace
{
constexpr time_t DAY_SECONDS = 86400;

// Counts matches that don't overlap, as each search starts behind the previous match.
int occurrences(const std::string &text, const std::string &what)
{
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    n++;
  return n;
}

// Sets both the access and the modification time to that many seconds ago, on a link itself rather
// than on its target. A failed assertion leaves only this helper, not the test that called it.
void setAge(const std::string &path, time_t seconds)
{
  const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The processes that logged in the folder once a crash chain has ended (one
// of its crashes ends it without a relaunch), and a while longer, in which
// no further one may come.
std::vector<pid_t> processesAfterTheChain(const LauncherFolder &folder)
{
  // This line is logged by the process that ends the chain, so everything before it has been
  // started by then. The extra 1.5 s gives a wrongly started further process the time to log and
  // be counted.
  folder.waitForLog("not relaunching", 15000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return folder.loggedProcesses();
}
} // namespace

TEST(LauncherCrashLog, ACrashLeavesEveryRecordOnceThenTheWholeReport)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  EXPECT_EQ(folder.run({"-background", "-crash_before_sciter"}), 1);
  const std::string log = folder.log();
  // Exactly one match each: a record that is lost at the crash gives 0, one that is written again
  // with the report gives 2.
  for (const char *once : {"Command line argument: -crash_before_sciter", "Launcher ID: ovtest",
         "Checking for running instance...", "[F] Exception occured. Game will be closed!", "[F] Call stack ("})
    EXPECT_EQ(occurrences(log, once), 1) << once << "\n" << log;
  size_t from = 0;
  for (const char *line : {"Checking for running instance...", "[F] Exception occured", "attempt to write to memory at",
         "[F] Call stack (", "SPAWN: "})
  {
    const size_t at = log.find(line, from);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    // The next search starts at this match and not behind it, so two of the texts may stand in the
    // same log line, but never in reverse order.
    from = at;
  }
}

TEST(LauncherCrashLog, TheReportNamesTheLauncherOfTheSettingsOrElseTheProgramsFileVersion)
{
  const struct
  {
    // Only a usable appId makes the report name the launcher of the settings, with the version
    // 1.2.3 of the fixture archive. With "-" or no appId at all, the product is "Launcher" and the
    // version that of the program file, even if a statistics project is set.
    const char *settings, *product, *version;
  } cases[] = {
    {"appId:t=\"ovtest\"\n", "ovtest", "1.2.3"},
    {"appId:t=\"-\"\n", "Launcher", KV_LAUNCHER_FILE_VERSION},
    {"statProject:t=\"vantorra\"\n", "Launcher", KV_LAUNCHER_FILE_VERSION},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.settings);
    LauncherFolder folder;
    LauncherFiles files = launcher_fixture_files();
    // The text replaces the fixture's settings as a whole, so the statistics host is set here
    // again, to this machine.
    files["settings.blk"] = std::string(c.settings) + "statHost:t=\"127.0.0.1\"\nstatPort:i=9\n";
    folder.archive(files);
    EXPECT_EQ(folder.run({"-background", "-crash_before_sciter"}), 1);
    const std::string log = folder.log();
    // The space behind the value makes the match exact: a version 1.2.34 would not pass for 1.2.3.
    EXPECT_NE(log.find(std::string("--ProductName ") + c.product + " "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("--Version ") + c.version + " "), std::string::npos) << log;
    EXPECT_EQ(log.find("0.0.0.0"), std::string::npos) << log;
  }
}

TEST(LauncherCrashLog, AQuietLauncherThatCrashesAgainWithinAMinuteOfItsRelaunchIsNotRelaunched)
{
  // Read once for all cases, which leaves room on both sides of the minute: the mark of 120 s ago
  // only gets older while the cases run, and the one of 5 s ago has 55 s left for its launcher to
  // start and crash.
  const time_t now = time(nullptr);
  const struct
  {
    const char *what;
    std::string mark; // the relaunch's environment entry, empty for none
    size_t processes;
  } cases[] = {
    // The first crash relaunches; the relaunch crashes at once and ends.
    {"a first start", "", 2},
    {"a relaunch of two minutes ago", "LAUNCHER_CRASH_RELAUNCH_TIME=" + std::to_string(now - 120), 2},
    {"a relaunch of a moment ago", "LAUNCHER_CRASH_RELAUNCH_TIME=" + std::to_string(now - 5), 1},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    LauncherFolder folder;
    folder.archive(launcher_fixture_files());
    if (!c.mark.empty())
      folder.environment.push_back(c.mark);
    // Started rather than run, because the process number is needed below to read the first
    // launcher's log apart from that of its relaunch.
    const pid_t first = folder.start({"-background", "-quiet", "-crash_before_sciter"});
    EXPECT_EQ(folder.wait(first, 10000), 1);
    const std::vector<pid_t> pids = processesAfterTheChain(folder);
    EXPECT_EQ(pids.size(), c.processes) << folder.log();
    // The log of all processes in the folder. The relaunch notices expected in it are 1 for a
    // first start (2 processes, no mark), 2 for the old mark (2 processes, one of them marked by
    // the test) and 1 for the fresh mark (a single marked process).
    const std::string log = folder.log();
    EXPECT_EQ(occurrences(log, "Crashed again within a minute of the relaunch after the last crash, not relaunching"), 1)
      << log;
    // Every relaunch says so, and so does a first start that carries a mark.
    EXPECT_EQ(occurrences(log, "Relaunched after a crash at "), int(c.processes - 1) + (c.mark.empty() ? 0 : 1)) << log;
    if (c.processes == 2)
    {
      // The one refusal has to come from the relaunched process; the first launcher did relaunch
      // and must not have logged it.
      EXPECT_EQ(occurrences(folder.log(first), "Crashed again within a minute"), 0) << log;
    }
  }
}

TEST(LauncherLog, DatedLogsOlderThanThirtyDaysGoAtStartAndEverythingElseStays)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  const std::string logs = folder.path(".launcher_log");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  // The age is that of the file and not the date in its name: the log named for 2020 but 29 days
  // old stays. The name decides whether a file is a log at all: a full date and time, then ".txt",
  // then the end, a "-" or a "." and more. So "report" in place of the time and the ending ".txtx"
  // both keep a file, however old.
  const struct
  {
    const char *name;
    time_t age;
    // The last entry has the name and the age of an old log but is a folder, and those are left
    // alone.
    bool folder, removed;
  } files[] = {
    {"2020_01_01_10_00_00_123.txt", 31 * DAY_SECONDS, false, true},
    {"2020_01_01_10_00_00_123.txt-10.00.05.dmp", 31 * DAY_SECONDS, false, true},
    {"2020_01_01_10_00_00_123.txt.fatal", 31 * DAY_SECONDS, false, true},
    {"2020_01_02_10_00_00_124.txt", 29 * DAY_SECONDS, false, false},
    {"notes.txt", 31 * DAY_SECONDS, false, false},
    {"2020_01_01_report.txt", 31 * DAY_SECONDS, false, false},
    {"2020_01_01_10_00_00_125.txt.old", 31 * DAY_SECONDS, false, true},
    {"2020_01_01_10_00_00_126.txtx", 31 * DAY_SECONDS, false, false},
    {"2020_01_01_10_00_00_127.txt", 31 * DAY_SECONDS, true, false},
  };
  for (const auto &f : files)
  {
    const std::string path = logs + "/" + f.name;
    if (f.folder)
    {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    else
      write_text(path, "old\n");
    // Set last, since creating the file or folder stamps it with the present time.
    setAge(path, f.age);
  }
  // This switch ends the run early with code 0, yet the log is opened and the old ones are removed
  // before that.
  EXPECT_EQ(folder.run({"-qx_uninstall"}), 0);
  const std::string log = folder.log();
  EXPECT_NE(log.find("Log path " + logs + "/"), std::string::npos) << log;
  for (const auto &f : files)
  {
    SCOPED_TRACE(f.name);
    const std::string path = logs + "/" + f.name;
    // access fails once the file is gone, so its failure must agree with the table; the log has to
    // name each removed file once and no kept one.
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, f.removed);
    EXPECT_EQ(occurrences(log, "File " + path + " is older than 30 days and has been removed"), f.removed ? 1 : 0) << log;
  }
}

TEST(LauncherLog, ALogFolderOfTheCommandLineIsMadeOrReportedOnStandardError)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  // Neither "new" nor "deeper" exists yet, so both levels have to be made.
  EXPECT_EQ(folder.run({"-qx_uninstall", "-log_dir", folder.path("new/deeper")}), 0);
  bool logged = false;
  if (DIR *d = opendir(folder.path("new/deeper").c_str()))
  {
    // The log's name holds its start time, which the test doesn't know, so every entry of the
    // folder is searched for the line.
    while (dirent *e = readdir(d))
      logged = logged || read_text(folder.path("new/deeper/") + e->d_name).find("Log path " + folder.path("new/deeper/")) !=
                           std::string::npos;
    closedir(d);
  }
  EXPECT_TRUE(logged);

  // A plain file where a folder is needed fails with "Not a directory" for every user, root
  // included, which missing permissions would not do.
  write_text(folder.path("blocked"), "");
  EXPECT_EQ(folder.run({"-qx_uninstall", "-log_dir", folder.path("blocked/logs")}), 0);
  EXPECT_NE(folder.errors().find("launcher: can't write a log file in " + folder.path("blocked/logs") +
                                 ": Not a directory; the log is " + folder.path(".local/state/launcher/")),
    std::string::npos)
    << folder.errors();
}

TEST(LauncherLog, AStartFailureWithoutAWritableLogFolderNamesTheLogInTheStateFolder)
{
  LauncherFolder folder; // no UI archive: the start fails
  write_text(folder.path("blocked"), "");
  EXPECT_EQ(folder.run({"-log_dir", folder.path("blocked/logs")}), 1);
  const std::string errors = folder.errors();
  const std::string named = "; the log is ";
  EXPECT_EQ(occurrences(errors, "can't write a log file in " + folder.path("blocked/logs") + ": Not a directory"), 1)
    << errors;
  const size_t failure = errors.find("launcher: Couldn't mount the UI archive");
  ASSERT_NE(failure, std::string::npos) << errors;
  // The warning about the log folder, printed earlier, holds the same words, so the search starts
  // at the failure message to get the path named there.
  const size_t at = errors.find(named, failure);
  ASSERT_NE(at, std::string::npos) << errors;
  // The path is what stands between those words and the end of the line.
  const std::string log = errors.substr(at + named.size(), errors.find('\n', at) - at - named.size());
  // A search backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(log.rfind(folder.path(".local/state/launcher/"), 0), 0u) << log;
  const std::string written = read_text(log);
  EXPECT_NE(written.find("File " + folder.path("launcherr.dat") + " doesn't exist"), std::string::npos)
    << "the log named is the one written: " << written;
  EXPECT_NE(written.find("Log folder: can't write a log file in " + folder.path("blocked/logs")), std::string::npos);
}
