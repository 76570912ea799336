/*
 * Runs the purify action of a project over an installed test game and checks the callback's lines,
 * the log and the disk. The action has two forms: one takes names to keep and removes what the
 * game does not know, the other takes masks and ignored masks and removes only what matches. Each
 * test installs the game, plants strays, makes the project and its action, and passes the action
 * to prepareAndRun(). Whatever the form, the files of the game itself have to come through
 * unharmed.
 */
#include "ovd_actionTest.h"
#include "ovd_fileUtils.h"
#include "ovd_purify.h"
#include "ovd_undeletableFile.h"

#include <ov_logCapture.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct Purify : ActionTest
{
  // The game with the pack "hd" installed but not enabled, and the files
  // the engine and the launcher keep beside it.
  void installWithCompanions()
  {
    game.install();
    // "keep/me.txt" is unlike the others: the engine does not know it, and the test has to hand
    // its name to the action.
    for (const char *companion : {"game_old.ovp", "game.ovp.resume", "game.ovp.update", "packs/hd.rq2", "packs/hd.rqp",
           "packs/hd.ver", "keep/me.txt"})
      install_test_file(game.dir.path, {companion, "1", 1});
  }
  void plant(const std::vector<std::string> &strays)
  {
    for (const std::string &stray : strays)
      install_test_file(game.dir.path, {stray, "stray", 1});
  }
  void expectInstalled()
  {
    // Files are compared by the hash of their whole content, the unpacked archive entries only by
    // being there.
    for (const TestGameFile &f : game.files)
      EXPECT_EQ(ovd_file_sha1_hex(game.at(f.path)), ov_sha1_hex((const uint8_t *)f.content.data(), f.content.size()))
        << f.path;
    for (const TestGameFile &e : game.entries)
      EXPECT_TRUE(ov_file_exists(game.at(e.path))) << e.path;
    EXPECT_TRUE(ov_file_exists(game.ovp()));
  }
};

// No test names these to the action in its keep list: the purification has to spare them by
// itself.
const char *const COMPANIONS[] = {"game_old.ovp", "game.ovp.resume", "game.ovp.update", "packs/hd.rq2", "packs/hd.rqp",
  "packs/hd.ver"};
} // namespace

TEST_F(Purify, RemovesUnknownFilesAndFoldersOnly)
{
  installWithCompanions();
  plant({"stray.txt", "data/junk/old.log", "packs/other.txt"});
  OvdProject &p = makeProject();
  // The request files "packs/hd.*" lie in this folder and stay, while "packs/other.txt" beside
  // them goes: being in the folder is not enough.
  p.contentPackFolder = game.at("packs");
  OvdProject::Purify action(&p, {"keep/me.txt"});
  LogCapture log;
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_EQ(results(), std::vector<std::string>{"purify done"});
  for (const char *stray : {"stray.txt", "data/junk/old.log", "packs/other.txt"})
  {
    EXPECT_FALSE(ov_file_exists(game.at(stray))) << stray;
    EXPECT_EQ(log.count("File to clean: " + game.at(stray).text()), 1) << stray;
  }
  EXPECT_FALSE(ov_folder_exists(game.at("data/junk")));
  EXPECT_EQ(log.count("Folder to clean: " + game.at("data/junk").text()), 1);
  // hd/tex.dds belongs to a pack that is not enabled: listed, so it stays.
  expectInstalled();
  for (const char *kept : COMPANIONS)
    EXPECT_TRUE(ov_file_exists(game.at(kept))) << kept;
  EXPECT_TRUE(ov_file_exists(game.at("keep/me.txt")));
}

TEST_F(Purify, ALinkedFolderIsNeverEnteredAndStaysWhenTheDescriptionListsFilesInIt)
{
  // "data" moved to another disk and linked back, as players do with large
  // games; "other" leads to a folder the game does not list.
  game.install();
  TempFolder elsewhere;
  // From here on the game's files in "data" are reached only through the link made below, and
  // expectInstalled() reads them through it.
  ASSERT_TRUE(ov_rename_file(game.at("data"), elsewhere.at("data"), false));
  ASSERT_TRUE(ov_write_file(elsewhere.at("data/stray.tmp"), "stray"));
  ASSERT_TRUE(ov_create_folders(elsewhere.at("other")) && ov_write_file(elsewhere.at("other/file.txt"), "other"));
  ASSERT_EQ(symlink(elsewhere.at("data").c_str(), game.at("data").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.at("other").c_str(), game.at("other").c_str()), 0);
  OvdProject::Purify action(&makeProject(), {});
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_EQ(results(), std::vector<std::string>{"purify done"});
  expectInstalled();
  struct stat st;
  // lstat() looks at the link and not at its target, so -1 means that the link itself is gone; the
  // loop below shows that the file behind it is not.
  EXPECT_EQ(lstat(game.at("other").c_str(), &st), -1);
  for (const char *outside : {"data/readme.txt", "data/stray.tmp", "other/file.txt"})
    EXPECT_TRUE(ov_file_exists(elsewhere.at(outside))) << outside;
}

TEST_F(Purify, FilesThatStayAreTheFailedList)
{
  game.install();
  plant({"stray.txt", "other.txt"});
  OvdProject::Purify action(&makeProject(), {});
  UndeletableFile locked(game.at("stray.txt"));
  if (!locked.isLocked())
    GTEST_SKIP() << "this file system cannot hold a file in place";
  ASSERT_TRUE(prepareAndRun(action));
  // The failed list comes with full paths and takes the place of "purify done".
  EXPECT_EQ(results(), std::vector<std::string>{"bad " + game.at("stray.txt").text()});
  EXPECT_FALSE(ov_file_exists(game.at("other.txt")));
}

TEST_F(Purify, AnArchiveThatCannotBeReadStopsThePurification)
{
  game.install();
  plant({"stray.txt"});
  // The archive is still in its place but its entries can no longer be listed, and without them
  // unpacked files such as "pak/one.dat" could not be told from strays. The action therefore ends
  // before it removes anything, the real stray included.
  ASSERT_TRUE(ov_write_file(game.at("res.zip"), "not a zip"));
  OvdProject::Purify action(&makeProject(), {});
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_EQ(results(), (std::vector<std::string>{"terminated", "state 0 from 0"}));
  EXPECT_TRUE(ov_file_exists(game.at("stray.txt")));
  EXPECT_TRUE(ov_file_exists(game.at("pak/one.dat")));
}

TEST_F(Purify, MaskedFormRemovesMatchingFilesOutsideIgnoredOnesAndKeepsThePackage)
{
  const struct
  {
    const char *name;
    // In the first row five files match outside "keep": a.log, logs/x.log, hd/tex.dds and the two
    // .dat entries in "pak". The last three belong to the game, so two are deleted, and "logs",
    // empty by then, goes after them.
    std::set<std::string> masks, ignore;
    std::vector<std::string> removed, kept;
    std::vector<std::string> lines;
  } cases[] = {
    {"an extension and an ignored folder", {"*.log", "logs", "*.dds", "*.dat"}, {"keep/*"},
      {"a.log", "logs/x.log", "logs"}, {"keep/b.log", "hd/tex.dds", "pak/one.dat"},
      {"Found 5 purify candidates", "Will delete 2 files", "Removed empty folder @logs"}},
    {"a mask matching the description", {"*.ovp", "*.ovp.*"}, {}, {}, {"game.ovp", "game_old.ovp", "game.ovp.resume"},
      {"Found 1 purify candidates", "Nothing to delete"}},
    {"no match", {"*.none"}, {}, {}, {"a.log"}, {"Found 0 purify candidates", "Nothing to delete"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The rows share one game folder, so the game and the strays are put back before each.
    game.install();
    plant({"a.log", "logs/x.log", "keep/b.log", "game_old.ovp", "game.ovp.resume"});
    OvdProject::Purify action(&makeProject(), c.masks, c.ignore);
    LogCapture log;
    ASSERT_TRUE(prepareAndRun(action));
    EXPECT_EQ(results(), std::vector<std::string>{"purify done"});
    for (const std::string &removed : c.removed)
      EXPECT_FALSE(ov_file_exists(game.at(removed)) || ov_folder_exists(game.at(removed))) << removed;
    for (const std::string &kept : c.kept)
      EXPECT_TRUE(ov_file_exists(game.at(kept))) << kept;
    for (std::string line : c.lines)
    {
      // '@' stands for the game's folder, whose path is known only when the test runs.
      if (const size_t at = line.find('@'); at != std::string::npos)
        line.replace(at, 1, game.dir.path.text() + "/");
      EXPECT_EQ(log.count(line), 1) << line << ::testing::PrintToString(log.lines());
    }
    expectInstalled();
  }
}

TEST_F(Purify, TheMaskedFormWithoutAMaskDoesNothing)
{
  game.install();
  plant({"stray.txt"});
  OvdProject &p = makeProject();
  // The count says one mask, but the only element is null, which has to be taken as no mask at
  // all.
  const char *none[] = {nullptr};
  LogCapture log;
  p.purifyEx(none, 1, none, 1);
  // The line is looked for right after the call, without a poll: the request is turned down on the
  // spot.
  EXPECT_EQ(log.count("Purify without masks ignored"), 1);
}
