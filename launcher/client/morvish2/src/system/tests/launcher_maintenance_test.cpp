#include "launcher_maintenance_functions.h"
#include "await_callbacks.h"
#include "log_file.h"
#include "script_host_fixture.h"
#include "temp_tree.h"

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

std::set<std::string> filesIn(const TempTree &t, const std::string &folder)
{
  std::set<std::string> out;
  for (const OvPath &p : ov_find_files(t.path(folder), "*.*", true))
    out.insert(ov_path_relative(p, t.path(folder)).text());
  return out;
}

// Entry name to content.
std::map<std::string, std::string> zipEntries(const std::string &path)
{
  std::map<std::string, std::string> out;
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &error);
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
  const time_t now = time(nullptr);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempTree t;
    for (const File &f : c.files)
      t.file("logs/" + std::string(f.name), std::string(f.size, 'x'), f.ageDays < 0 ? now - 3600 : now - f.ageDays * DAY - 60);
    LogCleanRule rule = c.limits;
    rule.folder = t.path("logs");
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
    TempTree t;
    for (int i = 0; i < 6; i++)
      t.file("logs/f" + std::to_string(i), "x", now - (10 + i) * DAY);
    LogCleanRule rule = c.limits;
    rule.folder = t.path("logs");
    int asked = 0;
    clean_log_folder(rule, now, [&] { return ++asked > 2; });
    EXPECT_EQ(filesIn(t, "logs"), (std::set<std::string>{"f0", "f1", "f2", "f3"}));
  }
}

TEST(LogCleaner, RemovesALinkButNeverWhatItLeadsTo)
{
  TempTree t;
  t.file("outside/precious.log", "keep", time(nullptr) - 30 * DAY);
  t.folder("logs");
  ASSERT_EQ(symlink(t.path("outside/precious.log").c_str(), t.path("logs/link.log").c_str()), 0);
  clean_log_folder({t.path("logs"), 7, 0, 0}, time(nullptr));
  EXPECT_FALSE(t.exists("logs/link.log"));
  EXPECT_TRUE(t.exists("outside/precious.log"));
}

TEST(ZipFolder, WritesEveryFileUnderItsRelativePathAndLeavesLinksOut)
{
  TempTree t;
  t.file("src/a.txt", "alpha");
  t.file("src/sub/b.txt", "beta");
  t.file("src/sub/deeper/c d.txt", "gamma");
  t.file("outside/secret.txt", "secret");
  ASSERT_EQ(symlink(t.path("outside/secret.txt").c_str(), t.path("src/linked.txt").c_str()), 0);
  ASSERT_EQ(symlink(t.path("outside").c_str(), t.path("src/linked_dir").c_str()), 0);
  t.file("out.zip", "an older archive that is replaced");
  ASSERT_TRUE(zip_folder(t.path("src"), t.path("out.zip")));
  const std::map<std::string, std::string> expected = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"sub/deeper/c d.txt", "gamma"}};
  EXPECT_EQ(zipEntries(t.path("out.zip")), expected);
  // An independent reader agrees.
  const std::string list = "unzip -l " + t.path("out.zip") + " > " + t.path("list.txt");
  ASSERT_EQ(system(list.c_str()), 0);
  OvBytes bytes;
  ASSERT_TRUE(ov_read_file(t.path("list.txt"), bytes));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("sub/deeper/c d.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("3 files"), std::string::npos) << text;
}

TEST(ZipFolder, AFileThatCannotBeOpenedIsSkippedAndTheArchiveStillWritten)
{
  TestLogFile::instance().mark();
  TempTree t;
  t.file("src/ok.txt", "fine");
  // A socket's name cannot be opened as a file, not even by root.
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = t.path("src/socket");
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(s, (const sockaddr *)&address, sizeof(address)), 0);
  ASSERT_TRUE(zip_folder(t.path("src"), t.path("out.zip")));
  close(s);
  const std::map<std::string, std::string> expected = {{"ok.txt", "fine"}};
  EXPECT_EQ(zipEntries(t.path("out.zip")), expected);
  EXPECT_NE(TestLogFile::instance().since().find("Couldn't open file " + socketPath + ", error 6"), std::string::npos)
    << TestLogFile::instance().since();
}

TEST(ZipFolder, AnEmptyFolderOrAnUnwritableArchiveGivesFalse)
{
  TestLogFile::instance().mark();
  TempTree t;
  t.folder("empty/sub");
  EXPECT_FALSE(zip_folder(t.path("empty"), t.path("out.zip")));
  EXPECT_FALSE(t.exists("out.zip"));
  EXPECT_NE(TestLogFile::instance().since().find("No files found in " + t.path("empty") + ", nothing to zip"),
    std::string::npos);
  t.file("src/a.txt", "alpha");
  EXPECT_FALSE(zip_folder(t.path("src"), t.path("no/such/folder/out.zip")));
  EXPECT_NE(TestLogFile::instance().since().find("Couldn't write " + t.path("no/such/folder/out.zip")), std::string::npos)
    << TestLogFile::instance().since();
}

TEST(RemoveEmptySubfolders, RemovesNestedEmptyFoldersButNotTheTopOrFullOnes)
{
  TempTree t;
  t.folder("top/a/b/c");
  t.folder("top/a/b2");
  t.file("top/d/kept.txt", "x");
  t.folder("top/d/empty");
  t.folder("outside/empty");
  ASSERT_EQ(symlink(t.path("outside/empty").c_str(), t.path("top/link").c_str()), 0);
  remove_empty_subfolders(t.path("top"));
  EXPECT_TRUE(t.exists("top"));
  EXPECT_FALSE(t.exists("top/a"));
  EXPECT_TRUE(t.exists("top/d/kept.txt"));
  EXPECT_FALSE(t.exists("top/d/empty"));
  EXPECT_TRUE(t.exists("outside/empty"));
}

namespace
{
class MaintenanceJobs : public ScriptHostTest
{
protected:
  void run(const std::string &script)
  {
    start({{"script.nut", "let s = require(\"launcher.system\")\n" + script}});
    ASSERT_TRUE(init_script());
  }
};
} // namespace

TEST_F(MaintenanceJobs, ZipFolderReportsItsResultToTheCallback)
{
  TempTree t;
  t.file("src/a.txt", "alpha");
  t.folder("empty");
  run("s.zipFolder(\"" + t.path("src") + "\", \"" + t.path("out.zip") + "\", @(ok) print(\"zipped \" + ok + \"\\n\"))\n"
      "s.zipFolder(\"" + t.path("empty") + "\", \"" + t.path("e.zip") + "\", @(ok) print(\"empty zipped \" + ok + \"\\n\"))\n"
      "s.zipFolder(\"" + t.path("missing") + "\", \"" + t.path("m.zip") + "\", @(ok) print(\"missing called\\n\"))\n"
      "s.zipFolder(\"" + t.path("src") + "\", \"" + t.path("n.zip") + "\", null)\n");
  EXPECT_TRUE(log_shows("zipped true"));
  EXPECT_TRUE(log_shows("empty zipped false"));
  EXPECT_TRUE(log_shows("Trying to call NULL script callback!"));
  EXPECT_NE(TestLogFile::instance().since().find("Folder " + t.path("missing") + " doesn't exist, nothing to zip"),
    std::string::npos);
  launcher_threads().stopAll();
  run_callbacks_until([] { return false; }, 50);
  EXPECT_EQ(TestLogFile::instance().since().find("missing called"), std::string::npos);
  EXPECT_EQ(zipEntries(t.path("out.zip")).count("a.txt"), 1u);
}

TEST_F(MaintenanceJobs, RemoveTreeDeletesTheTreeAndLeavesWhatLinksLeadTo)
{
  TempTree t;
  t.file("doomed/a.txt", "a");
  t.file("doomed/sub/b.txt", "b");
  t.file("outside/keep.txt", "k");
  ASSERT_EQ(symlink(t.path("outside").c_str(), t.path("doomed/sub/link").c_str()), 0);
  ASSERT_EQ(symlink(t.path("outside").c_str(), t.path("link_top").c_str()), 0);
  run("s.removeTree(\"" + t.path("doomed") + "\", @() print(\"tree removed\\n\"))\n"
      "s.removeTree(\"" + t.path("link_top") + "\", @() print(\"link removed\\n\"))\n"
      "s.removeEmptySubfolders(\"" + t.path("outside") + "\", @() print(\"empties removed\\n\"))\n");
  EXPECT_TRUE(log_shows("tree removed"));
  EXPECT_TRUE(log_shows("link removed"));
  EXPECT_TRUE(log_shows("empties removed"));
  EXPECT_FALSE(t.exists("doomed"));
  EXPECT_FALSE(t.exists("link_top"));
  EXPECT_TRUE(t.exists("outside/keep.txt"));
}

TEST_F(MaintenanceJobs, CleanupLogsTakesWellFormedRulesAndSkipsTheRest)
{
  TempTree t;
  t.file("one/old.log", "x", time(nullptr) - 10 * DAY);
  t.file("one/new.log", "x");
  t.file("two/old.log", "x", time(nullptr) - 10 * DAY);
  t.file("three/old.log", "x", time(nullptr) - 10 * DAY);
  run("s.cleanupLogs([[\"" + t.path("one") + "\", 7, 100, 100], \"not a rule\", [\"" + t.path("two") +
      "\", \"7\", 100, 100], [\"" + t.path("three") + "\", 0, 0, 0], [\"" + t.path("one") + "\", 7.0, 100, 100]])\n"
      "s.cleanupLogs(\"not an array\")\n");
  EXPECT_TRUE(log_shows("Obsolete file " + t.path("one/old.log") + " removed"));
  EXPECT_TRUE(log_shows("Looking for obsolete logs in " + t.path("one") + "..."));
  launcher_threads().stopAll();
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("Log cleanup rule #1 is not [folder, days, files, MiB], skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("Log cleanup rule #2 is not"), std::string::npos) << log;
  EXPECT_TRUE(t.exists("one/new.log"));
  EXPECT_TRUE(t.exists("two/old.log"));   // malformed rule
  EXPECT_TRUE(t.exists("three/old.log")); // all limits 0: dropped
}
