/*
 * Runs the purification's folder walk alone, without a project, on real temporary folders, and
 * compares what is left on the disk, what was logged and what was reported as failed. Each case
 * plants files in a WalkedGame, hands walk() the listed paths, and reads the remaining entries
 * back. The tests run once with one thread and once with four, and expect the same result from
 * both except for the exact number of progress reports.
 */
#include "ovd_purifyWalk.h"
#include <ovd_tempFolder.h>
#include "ovd_undeletableFile.h"

#include <ov_logCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// A game folder with its description and one companion, a folder outside
// it, and a walk of the game folder against the listed paths on the
// test's number of threads.
struct WalkedGame
{
  // The description and its companion are in every game, and no test lists them: they have to
  // survive through the guard. The members are all made before this body runs, so plant() can use
  // the folder.
  explicit WalkedGame(unsigned thread_count) : threads(thread_count) { plant({"g.ovp", "g.ovp.resume"}); }

  void plant(const std::vector<std::string> &files) const
  {
    for (const std::string &file : files)
    {
      // Without the flush of ov_write_file: tests plant hundreds.
      const OvPath path = game.at(file);
      // A null stream stands for a failed folder as well as a failed file, and the check below
      // then names the file without closing a null pointer.
      FILE *out = ov_create_folders(ov_path_parent(path.text())) ? fopen(path.c_str(), "w") : nullptr;
      EXPECT_TRUE(out && fclose(out) == 0) << file;
    }
  }
  bool walk(const std::vector<std::string> &listed)
  {
    // Paths may come in any order and more than once; finish() closes the list and has to come
    // before the walk reads it.
    OvdKeptTree kept;
    for (const std::string &path : listed)
      kept.addFile(path);
    kept.finish();
    // The answer is false for a walk that was stopped. Files that could not be removed still give
    // true and are found in `failed`.
    return ovd_purify_walk(
      {game.path, kept, guard, stop, [this](int percent) { progress.push_back(percent); }, failed, threads});
  }
  // Every entry under the folder, links as links, relative to it.
  static std::set<std::string> entries(const OvPath &folder)
  {
    std::set<std::string> out;
    // The iterator does not follow links to folders by default, and lexically_relative() works on
    // the text alone, so a link is one entry under its own name.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder.text()))
      out.insert(entry.path().lexically_relative(folder.text()).string());
    return out;
  }
  std::set<std::string> left() const { return entries(game.path); }

  const unsigned threads;
  TempFolder game, outside;
  // Made from the game folder's path, so it has to be declared after `game`.
  OvdFolderGuard guard{game.path, OvPath(), game.at("g.ovp")};
  OvEvent stop;
  // Nothing here empties these two lists, so each case takes a new WalkedGame.
  std::vector<std::string> failed;
  std::vector<int> progress;
};

// Adds the two files that the constructor plants, so that the tables name only their own.
std::set<std::string> with_description(std::set<std::string> paths)
{
  paths.insert({"g.ovp", "g.ovp.resume"});
  return paths;
}

// On one thread, and on several sharing the game folder's kept folders.
struct PurifyWalk : ::testing::TestWithParam<unsigned>
{
};
} // namespace

// With one thread the order of the work is fixed and the progress can be counted exactly; four
// share it.
INSTANTIATE_TEST_SUITE_P(Threads, PurifyWalk, ::testing::Values(1u, 4u));

TEST_P(PurifyWalk, RemovesEveryFileAndFolderTheKeptTreeDoesNotName)
{
  const struct
  {
    const char *name;
    std::vector<std::string> planted, listed;
    // Folders are named here as well as files: a listed "data/keep.bin" leaves "data" too, and a
    // listed file that is missing still leaves its empty folders.
    std::set<std::string> left;
  } cases[] = {
    {"a stray folder with nested files", {"keep.bin", "junk/a/b/c.txt", "junk/a/d.txt", "junk/x.txt"}, {"keep.bin"},
      {"keep.bin"}},
    {"a listed file among strays", {"data/keep.bin", "data/stray.tmp", "data/sub/deep.tmp"}, {"data/keep.bin"},
      {"data", "data/keep.bin"}},
    {"a listed file that is missing keeps its folders", {"sub/dir/x.tmp"}, {"sub/dir/missing.bin"}, {"sub", "sub/dir"}},
    {"names that begin alike", {"data/f", "data2/f", "data.x/f", "dat/f", "data/f.old"}, {"data/f"},
      {"data", "data/f"}},
    {"names of odd bytes", {"sp ace/\\back\\slash", "nl\nname", "\xff\xfe.bin", "-dash", "*?[", ".hidden", "...",
      "\xc3\xa9t\xc3\xa9/\x01", "sp ace/other"},
      {"sp ace/\\back\\slash", "\xff\xfe.bin", "...", "\xc3\xa9t\xc3\xa9/\x01"},
      {"sp ace", "sp ace/\\back\\slash", "\xff\xfe.bin", "...", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9/\x01"}},
    {"names that differ in case", {"Data/File.bin", "data/file.bin", "data/FILE.bin"}, {"data/file.bin"},
      {"data", "data/file.bin"}},
    {"a description listed out of order and twice", {"b/2", "a/1", "b/1", "c"}, {"b/2", "a/1", "b/2", "b/1"},
      {"a", "a/1", "b", "b/1", "b/2"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    WalkedGame g(GetParam());
    g.plant(c.planted);
    LogCapture log;
    EXPECT_TRUE(g.walk(c.listed));
    EXPECT_EQ(g.left(), with_description(c.left));
    EXPECT_TRUE(g.failed.empty());
    // A planted file that went has exactly one line in the log, and one that stayed has none.
    for (const std::string &stray : c.planted)
      EXPECT_EQ(log.count("File to clean: " + g.game.at(stray).text()), c.left.count(stray) ? 0 : 1) << stray;
  }
}

TEST_P(PurifyWalk, StrayFoldersAreLoggedAndRemovedAfterTheirFiles)
{
  WalkedGame g(GetParam());
  g.plant({"junk/a/b/c.txt", "keep/x.bin"});
  LogCapture log;
  EXPECT_TRUE(g.walk({"keep/x.bin"}));
  const std::vector<std::string> lines = log.lines();
  for (const char *folder : {"junk", "junk/a", "junk/a/b"})
  {
    const std::string line = "Folder to clean: " + g.game.at(folder).text();
    EXPECT_EQ(log.count(line), 1) << folder;
    // The folder goes after everything in it.
    const auto at = std::find(lines.begin(), lines.end(), line);
    // The search starts at the folder's own line, which ends without a slash and so does not match
    // "junk/a/". A line missing altogether would leave nothing to search; the count above catches
    // that.
    for (auto later = at; later != lines.end(); ++later)
      EXPECT_EQ(later->find(g.game.at(folder).text() + "/"), std::string::npos) << *later;
  }
  EXPECT_EQ(g.left(), with_description({"keep", "keep/x.bin"}));
}

TEST_P(PurifyWalk, LinksAreNeverEnteredAndGoAsLinksUnlessTheyBearAKeptName)
{
  const struct
  {
    const char *name;
    // An empty `to` links to the outside folder itself.
    const char *link, *to; // `to` relative to the outside folder
    std::vector<std::string> listed;
    std::set<std::string> left;
  } cases[] = {
    {"a linked folder that is a listed file's folder", "away", "", {"away/inside.bin"}, {"away"}},
    {"a linked folder that is not listed", "away", "", {}, {}},
    {"a linked folder inside a stray folder", "junk/away", "", {}, {}},
    {"a linked folder inside a listed folder", "data/away", "", {"data/keep.bin"}, {"data", "data/keep.bin"}},
    {"a link to a file outside", "file.lnk", "inside.bin", {}, {}},
    {"a listed file that is a link", "file.lnk", "inside.bin", {"file.lnk"}, {"file.lnk"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    WalkedGame g(GetParam());
    ASSERT_TRUE(ov_write_file(g.outside.at("inside.bin"), "outside") && ov_write_file(g.outside.at("stray.tmp"), "s"));
    // Planted in every row, but listed in one only; in the others it goes together with its
    // folder.
    g.plant({"data/keep.bin"});
    const OvPath link = g.game.at(c.link);
    ASSERT_TRUE(ov_create_folders(ov_path_parent(link.text())));
    ASSERT_EQ(symlink(*c.to ? g.outside.at(c.to).c_str() : g.outside.path.c_str(), link.c_str()), 0);
    // Taken before the walk: the folder behind the link must hold the same entries afterwards,
    // even where the link itself is removed.
    const std::set<std::string> outside = WalkedGame::entries(g.outside.path);
    LogCapture log;
    EXPECT_TRUE(g.walk(c.listed));
    EXPECT_EQ(g.left(), with_description(c.left));
    EXPECT_EQ(WalkedGame::entries(g.outside.path), outside);
    // stray.tmp is in no list, so a walk that entered the link would have logged it under the
    // link's path.
    EXPECT_EQ(log.count("File to clean: " + g.game.at(std::string(c.link) + "/stray.tmp").text()), 0);
  }
}

TEST_P(PurifyWalk, StraysThatCannotBeRemovedAreTheFailedListAndTheWalkGoesOn)
{
  WalkedGame g(GetParam());
  g.plant({"junk/locked.tmp", "junk/other.tmp", "z/stray.tmp", "keep.bin"});
  UndeletableFile locked(g.game.at("junk/locked.tmp"));
  if (!locked.isLocked())
    GTEST_SKIP() << "this file system cannot hold a file in place";
  LogCapture log;
  // A file that stays does not make the walk fail.
  EXPECT_TRUE(g.walk({"keep.bin"}));
  EXPECT_NE(std::find(g.failed.begin(), g.failed.end(), g.game.at("junk/locked.tmp").text()), g.failed.end());
  // Whether other.tmp, beside the locked file, goes is left open; but whatever is reported as
  // failed has to be there still.
  for (const std::string &failed : g.failed)
    EXPECT_TRUE(ov_file_exists(OvPath(failed))) << failed;
  // A folder apart from the locked file is cleared and removed all the same.
  EXPECT_FALSE(ov_folder_exists(g.game.at("z")));
  EXPECT_TRUE(ov_file_exists(g.game.at("keep.bin")));
  EXPECT_EQ(log.count("Couldn't remove folder " + g.game.at("junk").text()), 1);
}

TEST_P(PurifyWalk, DeepTreesAreWalkedWithABoundedNumberOfDescriptors)
{
  WalkedGame g(GetParam());
  std::string deep = "d";
  for (int i = 1; i < 300; ++i)
    deep += "/d";
  // 150 names of one letter and the 149 slashes between them make 299 characters: the folder
  // halfway down the 300 levels.
  const std::string middle = deep.substr(0, 2 * 150 - 1);
  std::vector<std::string> strays = {deep + "/stray.tmp", deep + "/x/y.tmp"};
  // Several beside the folder walked below them, so that some come after it.
  for (int i = 0; i < 8; ++i)
    strays.push_back(middle + "/mid" + std::to_string(i) + ".tmp");
  g.plant(strays);
  g.plant({deep + "/keep.bin"});
  // Room for the descriptors open now and a few more than the walk keeps.
  const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  rlimit before = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit limited = before;
  // The room grows with MAX_OPEN_FOLDERS and not with the depth of the tree. Only the soft limit
  // is lowered, so it can be raised again.
  limited.rlim_cur = rlim_t(open_now) + MAX_OPEN_FOLDERS + 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
  const bool walked = g.walk({deep + "/keep.bin"});
  // The old limit is back before the checks, which open files of their own and must not fail for
  // want of descriptors.
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_TRUE(walked);
  for (const std::string &stray : strays)
    EXPECT_FALSE(ov_file_exists(g.game.at(stray))) << stray.substr(stray.rfind('/'));
  EXPECT_FALSE(ov_folder_exists(g.game.at(deep + "/x")));
  EXPECT_TRUE(ov_file_exists(g.game.at(deep + "/keep.bin")));
}

TEST_P(PurifyWalk, ReportsEachPercentOnceAndAStopEndsItBeforeAnyRemoval)
{
  std::vector<std::string> listed, strays;
  for (int i = 0; i < 300; ++i)
  {
    // Twenty folders with 15 listed files and 15 strays each: 27 gives "f7/27" and "f7/s27".
    const std::string folder = std::string("f").append(std::to_string(i % 20)).append("/");
    listed.push_back(folder + std::to_string(i));
    strays.push_back(folder + "s" + std::to_string(i));
  }
  {
    WalkedGame g(GetParam());
    g.plant(listed);
    g.plant(strays);
    EXPECT_TRUE(g.walk(listed));
    EXPECT_TRUE(std::all_of(g.progress.begin(), g.progress.end(), [](int p) { return p >= 0 && p < 100; }));
    // Helpers may meet files between two reports of the action's thread.
    if (GetParam() == 1)
    {
      // A hundred reports, all from 0 to 99 and strictly rising as checked below, mean that each
      // percent came exactly once.
      EXPECT_EQ(g.progress.size(), 100u);
    }
    // Looks for a report that is not smaller than the next one; finding none means that they rise
    // without a repeat.
    EXPECT_EQ(std::adjacent_find(g.progress.begin(), g.progress.end(), std::greater_equal<int>()), g.progress.end())
      << ::testing::PrintToString(g.progress);
    // The 300 listed files, their 20 folders, and the description with its companion: 322 entries.
    EXPECT_EQ(g.left().size(), listed.size() + 20 + 2);
    EXPECT_TRUE(g.failed.empty());
  }
  WalkedGame g(GetParam());
  g.plant(strays);
  // Set before the walk begins, so not one of the 300 strays may go, although none of them is
  // listed.
  g.stop.set();
  EXPECT_FALSE(g.walk(listed));
  for (const std::string &stray : strays)
    EXPECT_TRUE(ov_file_exists(g.game.at(stray))) << stray;
}
