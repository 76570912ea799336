/*
 * Tests the clean-up and zip jobs at two levels. The first tests call the native functions
 * directly on temporary folders and compare what is left on disk. The MaintenanceJobs tests start
 * the same work from a script, where it runs on worker threads and answers through callbacks, so
 * they pump the callback queue until the expected text is logged. Symbolic links appear
 * throughout, to check that what they lead to stays untouched.
 */
#include "launcher_maintenance_functions.h"
#include "await_callbacks.h"
#include "log_file.h"
#include "script_host_fixture.h"

#include <ov_file.h>
#include <tempDir.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr time_t DAY = 86400;

// Returns void because ASSERT_TRUE needs it; a failure here ends only this helper, and the calling
// test runs on.
void writeAged(const TempDir &t, const std::string &relative, const std::string &text, time_t mtime)
{
  ASSERT_TRUE(ov_set_file_time(t.write(relative, text), mtime));
}

// Paths are relative to the folder and include those in sub-folders, so "logs/sub/old" is listed
// as "sub/old". A set makes the order of the search irrelevant.
std::set<std::string> filesIn(const TempDir &t, const std::string &folder)
{
  std::set<std::string> out;
  for (const OvPath &p : ov_find_files(t.file(folder), "*.*", true))
    out.insert(ov_path_relative(p, t.file(folder)).text());
  return out;
}

// Entry name to content.
std::map<std::string, std::string> zipEntries(const std::string &path)
{
  std::map<std::string, std::string> out;
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // An archive that cannot be opened reads as no entries, so the caller's comparison fails with a
  // readable difference.
  if (!z)
    return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++)
  {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
    std::string text(size_t(st.size), '\0');
    zip_file_t *f = zip_fopen_index(z, zip_uint64_t(i), 0);
    zip_fread(f, text.data(), st.size);
    zip_fclose(f);
    out[st.name] = text;
  }
  zip_close(z);
  return out;
}
} // namespace

// The limits after the folder are days, files and MiB. In the twelve-file case all are younger
// than 30 days, so only the count of 10 applies, and f11 and f12, the oldest, go. In the first
// case the files are younger than 7 days, yet the zero count and size remove both, the empty one
// included.
TEST(LogCleaner, DeletesByAgeSizeAndCountAsTheRuleSays)
{
  struct File
  {
    const char *name;
    int ageDays; // negative: seconds for equal times, see below
    size_t size;
  };
  struct Case
  {
    const char *what;
    std::vector<File> files;
    LogCleanRule limits;
    std::set<std::string> kept;
  };
  const std::vector<File> twelve = {{"f01", 1, 10}, {"f02", 2, 10}, {"f03", 3, 10}, {"f04", 4, 10}, {"f05", 5, 10},
    {"f06", 6, 10}, {"f07", 7, 10}, {"f08", 8, 10}, {"f09", 9, 10}, {"f10", 10, 10}, {"f11", 11, 10}, {"f12", 12, 10}};
  const Case cases[] = {
    {"count and size 0 cover every file", {{"a", 1, 10}, {"b", 2, 0}}, {{}, 7, 0, 0}, {}},
    {"count 10 of 12 young files drops the two oldest", twelve, {{}, 30, 10, 100},
      {"f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10"}},
    {"older than the age limit", {{"old", 10, 10}, {"new", 1, 10}}, {{}, 7, 100, 100}, {"new"}},
    {"larger than the size limit", {{"big", 1, 2 * 1048576 + 1}, {"small", 1, 10}}, {{}, 30, 100, 1}, {"small"}},
    {"sub-folders are cleaned too", {{"sub/old", 10, 10}, {"sub/deeper/new", 1, 10}}, {{}, 7, 100, 100},
      {"sub/deeper/new"}},
    {"equal times: the path that sorts first goes", {{"b", -1, 10}, {"a", -1, 10}, {"c", -1, 10}}, {{}, 30, 2, 100},
      {"b", "c"}},
  };
  // One reading of the clock sets the file times and is passed to the cleaner, so a slow run
  // cannot push a file over its limit.
  const time_t now = time(nullptr);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir t;
    // The extra 60 seconds put a file clearly past its whole number of days. A negative age gives
    // every file the same time, an hour ago, which leaves the path to decide.
    for (const File &f : c.files)
      writeAged(t, "logs/" + std::string(f.name), std::string(f.size, 'x'), f.ageDays < 0 ? now - 3600 : now - f.ageDays * DAY - 60);
    LogCleanRule rule = c.limits;
    // The cases leave the folder empty, because the temporary path exists only once the case runs.
    rule.folder = t.file("logs");
    clean_log_folder(rule, now);
    EXPECT_EQ(filesIn(t, "logs"), c.kept);
  }
}

TEST(LogCleaner, AStopBetweenFilesEndsTheCleaning)
{
  // Six files due by age, then six due by count: a stop asked for after two
  // files leaves the rest, whichever pass is running.
  const struct
  {
    const char *what;
    LogCleanRule limits;
  } cases[] = {{"age pass", {{}, 7, 100, 100}}, {"count pass", {{}, 30, 0, 100}}};
  const time_t now = time(nullptr);
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir t;
    // f0 is 10 days old and f5 is 15, so in either pass the oldest, f5 and f4, are the two that go
    // before the stop.
    for (int i = 0; i < 6; i++)
      writeAged(t, "logs/f" + std::to_string(i), "x", now - (10 + i) * DAY);
    LogCleanRule rule = c.limits;
    rule.folder = t.file("logs");
    int asked = 0;
    // The stop is asked for once per file: the first two answers are false and the third is true,
    // which leaves four of the six.
    clean_log_folder(rule, now, [&] { return ++asked > 2; });
    EXPECT_EQ(filesIn(t, "logs"), (std::set<std::string>{"f0", "f1", "f2", "f3"}));
  }
}

// The link is new while its target is 30 days old. The zero count and size make the link due
// whichever of the two times is used, so the test turns only on what gets removed.
TEST(LogCleaner, RemovesALinkButNeverWhatItLeadsTo)
{
  TempDir t;
  writeAged(t, "outside/precious.log", "keep", time(nullptr) - 30 * DAY);
  t.folder("logs");
  ASSERT_EQ(symlink(t.file("outside/precious.log").c_str(), t.file("logs/link.log").c_str()), 0);
  clean_log_folder({t.file("logs"), 7, 0, 0}, time(nullptr));
  EXPECT_FALSE(t.exists("logs/link.log"));
  EXPECT_TRUE(t.exists("outside/precious.log"));
}

TEST(ZipFolder, WritesEveryFileUnderItsRelativePathAndLeavesLinksOut)
{
  TempDir t;
  t.write("src/a.txt", "alpha");
  t.write("src/sub/b.txt", "beta");
  t.write("src/sub/deeper/c d.txt", "gamma");
  t.write("outside/secret.txt", "secret");
  // One link leads to a file and the next to a folder, since following either would bring
  // secret.txt into the archive.
  ASSERT_EQ(symlink(t.file("outside/secret.txt").c_str(), t.file("src/linked.txt").c_str()), 0);
  ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("src/linked_dir").c_str()), 0);
  // The old content is no zip archive, so zip_folder must replace the file and cannot add to it.
  t.write("out.zip", "an older archive that is replaced");
  ASSERT_TRUE(zip_folder(t.file("src"), t.file("out.zip")));
  const std::map<std::string, std::string> expected = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"sub/deeper/c d.txt", "gamma"}};
  // Comparing whole maps checks names and contents at once, and also that nothing extra was
  // stored.
  EXPECT_EQ(zipEntries(t.file("out.zip")), expected);
  // An independent reader agrees.
  const std::string list = "unzip -l " + t.file("out.zip") + " > " + t.file("list.txt");
  // Needs the unzip program on the test machine; its closing line gives the total, "3 files".
  ASSERT_EQ(system(list.c_str()), 0);
  OvBytes bytes;
  ASSERT_TRUE(ov_read_file(t.file("list.txt"), bytes));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("sub/deeper/c d.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("3 files"), std::string::npos) << text;
}

TEST(ZipFolder, AFileThatCannotBeOpenedIsSkippedAndTheArchiveStillWritten)
{
  TestLogFile::instance().mark();
  TempDir t;
  t.write("src/ok.txt", "fine");
  // A socket's name cannot be opened as a file, not even by root.
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = t.file("src/socket");
  // The temporary path could be too long for sun_path; the strict comparison leaves room for the
  // terminating zero that strcpy writes.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's name in the folder.
  ASSERT_EQ(bind(s, (const sockaddr *)&address, sizeof(address)), 0);
  ASSERT_TRUE(zip_folder(t.file("src"), t.file("out.zip")));
  close(s);
  const std::map<std::string, std::string> expected = {{"ok.txt", "fine"}};
  EXPECT_EQ(zipEntries(t.file("out.zip")), expected);
  // Error 6 is ENXIO, which Linux gives when a socket's name is opened as a file.
  EXPECT_NE(TestLogFile::instance().since().find("Couldn't open file " + socketPath + ", error 6"), std::string::npos)
    << TestLogFile::instance().since();
}

TEST(ZipFolder, AnEmptyFolderOrAnUnwritableArchiveGivesFalse)
{
  TestLogFile::instance().mark();
  TempDir t;
  // The sub-folder shows that folders alone do not count as something to zip; no archive file may
  // appear either.
  t.folder("empty/sub");
  EXPECT_FALSE(zip_folder(t.file("empty"), t.file("out.zip")));
  EXPECT_FALSE(t.exists("out.zip"));
  EXPECT_NE(TestLogFile::instance().since().find("No files found in " + t.file("empty") + ", nothing to zip"),
    std::string::npos);
  t.write("src/a.txt", "alpha");
  // The archive's parent folders do not exist, and zip_folder is expected to report that and not
  // to create them.
  EXPECT_FALSE(zip_folder(t.file("src"), t.file("no/such/folder/out.zip")));
  EXPECT_NE(TestLogFile::instance().since().find("Couldn't write " + t.file("no/such/folder/out.zip")), std::string::npos)
    << TestLogFile::instance().since();
}

// The folder a holds only empty folders, so it can go only after b/c, b and b2 have gone, which
// takes a pass from the deepest level up. The folder d stays because of its file but loses its
// empty sub-folder.
TEST(RemoveEmptySubfolders, RemovesNestedEmptyFoldersButNotTheTopOrFullOnes)
{
  TempDir t;
  t.folder("top/a/b/c");
  t.folder("top/a/b2");
  t.write("top/d/kept.txt", "x");
  t.folder("top/d/empty");
  t.folder("outside/empty");
  ASSERT_EQ(symlink(t.file("outside/empty").c_str(), t.file("top/link").c_str()), 0);
  remove_empty_subfolders(t.file("top"));
  EXPECT_TRUE(t.exists("top"));
  EXPECT_FALSE(t.exists("top/a"));
  EXPECT_TRUE(t.exists("top/d/kept.txt"));
  EXPECT_FALSE(t.exists("top/d/empty"));
  // The link's target is itself an empty folder, so a walk that followed links would have deleted
  // it.
  EXPECT_TRUE(t.exists("outside/empty"));
}

namespace
{
class MaintenanceJobs : public ScriptHostTest
{
protected:
  // Returns when the script has been loaded, not when its jobs are done; a test must wait with
  // log_shows before it looks at the disk.
  void run(const std::string &script)
  {
    start({{"script.nut", "let s = require(\"launcher.system\")\n" + script}});
    ASSERT_TRUE(init_script());
  }
};
} // namespace

// Four calls cover a good folder, one without files, one that is missing and a null callback. The
// first two report true and false. The missing folder is only logged and its callback is not
// called.
TEST_F(MaintenanceJobs, ZipFolderReportsItsResultToTheCallback)
{
  TempDir t;
  t.write("src/a.txt", "alpha");
  t.folder("empty");
  run("s.zipFolder(\"" + t.file("src") + "\", \"" + t.file("out.zip") + "\", @(ok) print(\"zipped \" + ok + \"\\n\"))\n"
      "s.zipFolder(\"" + t.file("empty") + "\", \"" + t.file("e.zip") + "\", @(ok) print(\"empty zipped \" + ok + \"\\n\"))\n"
      "s.zipFolder(\"" + t.file("missing") + "\", \"" + t.file("m.zip") + "\", @(ok) print(\"missing called\\n\"))\n"
      "s.zipFolder(\"" + t.file("src") + "\", \"" + t.file("n.zip") + "\", null)\n");
  EXPECT_TRUE(log_shows("zipped true"));
  EXPECT_TRUE(log_shows("empty zipped false"));
  EXPECT_TRUE(log_shows("Trying to call NULL script callback!"));
  EXPECT_NE(TestLogFile::instance().since().find("Folder " + t.file("missing") + " doesn't exist, nothing to zip"),
    std::string::npos);
  // With the workers stopped, the queue is pumped for the full 50 ms, since the condition is never
  // true. A callback wrongly queued for the missing folder would show up in that time.
  launcher_threads().stopAll();
  run_callbacks_until([] { return false; }, 50);
  EXPECT_EQ(TestLogFile::instance().since().find("missing called"), std::string::npos);
  EXPECT_EQ(zipEntries(t.file("out.zip")).count("a.txt"), 1u);
}

// Links are placed both inside the tree and as the very path to remove. In either place the link
// goes and the folder it leads to keeps its file.
TEST_F(MaintenanceJobs, RemoveTreeDeletesTheTreeAndLeavesWhatLinksLeadTo)
{
  TempDir t;
  t.write("doomed/a.txt", "a");
  t.write("doomed/sub/b.txt", "b");
  t.write("outside/keep.txt", "k");
  ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("doomed/sub/link").c_str()), 0);
  ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("link_top").c_str()), 0);
  run("s.removeTree(\"" + t.file("doomed") + "\", @() print(\"tree removed\\n\"))\n"
      "s.removeTree(\"" + t.file("link_top") + "\", @() print(\"link removed\\n\"))\n"
      "s.removeEmptySubfolders(\"" + t.file("outside") + "\", @() print(\"empties removed\\n\"))\n");
  EXPECT_TRUE(log_shows("tree removed"));
  EXPECT_TRUE(log_shows("link removed"));
  EXPECT_TRUE(log_shows("empties removed"));
  // The disk is checked only after the callbacks have arrived, so the workers have finished with
  // these paths.
  EXPECT_FALSE(t.exists("doomed"));
  EXPECT_FALSE(t.exists("link_top"));
  EXPECT_TRUE(t.exists("outside/keep.txt"));
}

// Rule numbers in the log start at 0, so the plain string is #1 and the rule with "7" as text is
// #2. Neither they nor the call without an array may end the script, because run() requires it to
// load.
TEST_F(MaintenanceJobs, CleanupLogsTakesWellFormedRulesAndSkipsTheRest)
{
  TempDir t;
  writeAged(t, "one/old.log", "x", time(nullptr) - 10 * DAY);
  t.write("one/new.log", "x");
  writeAged(t, "two/old.log", "x", time(nullptr) - 10 * DAY);
  writeAged(t, "three/old.log", "x", time(nullptr) - 10 * DAY);
  run("s.cleanupLogs([[\"" + t.file("one") + "\", 7, 100, 100], \"not a rule\", [\"" + t.file("two") +
      "\", \"7\", 100, 100], [\"" + t.file("three") + "\", 0, 0, 0], [\"" + t.file("one") + "\", 7.0, 100, 100]])\n"
      "s.cleanupLogs(\"not an array\")\n");
  EXPECT_TRUE(log_shows("Obsolete file " + t.file("one/old.log") + " removed"));
  EXPECT_TRUE(log_shows("Looking for obsolete logs in " + t.file("one") + "..."));
  // No worker may still be running when the test checks which files were left alone, or a late
  // deletion would go unseen.
  launcher_threads().stopAll();
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("Log cleanup rule #1 is not [folder, days, files, MiB], skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("Log cleanup rule #2 is not"), std::string::npos) << log;
  EXPECT_TRUE(t.exists("one/new.log"));
  EXPECT_TRUE(t.exists("two/old.log"));   // malformed rule
  EXPECT_TRUE(t.exists("three/old.log")); // all limits 0: dropped
}
