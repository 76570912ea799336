/*
 * Runs the uninstall action on a game installed in a temporary folder, then questions the guard
 * that tells which paths may be changed. The action tests install the game, alter the folder,
 * build the action on makeProject(), run it and compare the reported results with what is left on
 * disk. prepare() comes before run(), and two tests step in between them to change what run()
 * meets. The guard tests need no action: they build OvdFolderGuard from a game folder, a cache
 * folder and a description path, and put tables of paths to it.
 */
#include "ovd_actionTest.h"
#include "ovd_fileUtils.h"
#include "ovd_folderGuard.h"
#include "ovd_undeletableFile.h"
#include "ovd_uninstall.h"

#include <ov_logCapture.h>
#include <wholeFile.h>

#include <stdlib.h>
#include <unistd.h>

namespace
{
using Uninstall = ActionTest;
}

TEST_F(Uninstall, RemovesListedFilesAndEntriesAndLeavesUnlistedOnes)
{
  game.install();
  install_test_file(game.dir.path, {"data/saves/mine.sav", "mine", 1});
  install_test_file(game.dir.path, {"unins000.exe", "uninstaller", 1});
  // A backup of the description has to outlive the run just as game.ovp does, though neither is a
  // file the user added.
  ASSERT_TRUE(ov_copy_file(game.ovp(), game.at("game_old.ovp"), false));
  OvdProject::Uninstall action(&makeProject());
  LogCapture log;
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_EQ(results(), std::vector<std::string>{"uninstall done"});
  for (const char *gone : {"game.exe", "data/readme.txt", "hd/tex.dds", "res.zip", "pak/one.dat", "pak/two.dat"})
    EXPECT_FALSE(ov_file_exists(game.at(gone))) << gone;
  // The emptied folders go, also those of the archive's entries; a folder
  // still holding a file of the user's stays.
  EXPECT_FALSE(ov_folder_exists(game.at("hd")));
  EXPECT_FALSE(ov_folder_exists(game.at("pak")));
  // data still holds mine.sav after readme.txt is gone, so its removal is tried, fails and is
  // logged once, without turning the result into a failure.
  EXPECT_EQ(log.count("Couldn't remove folder " + game.at("data").text()), 1);
  for (const char *kept : {"data/saves/mine.sav", "unins000.exe", "game.ovp", "game_old.ovp"})
    EXPECT_TRUE(ov_file_exists(game.at(kept))) << kept;
  EXPECT_EQ(project->getState(), OV2_STATE_UNKNOWN);
}

TEST_F(Uninstall, FilesThatStayAreTheFailedListAndEntriesAlreadyGoneAreLogged)
{
  game.install();
  // An archive entry that is gone before the run is merely logged: it must not appear in the "bad"
  // result below.
  ASSERT_TRUE(ov_delete_file(game.at("pak/one.dat")));
  OvdProject::Uninstall action(&makeProject());
  LogCapture log;
  {
    // For a user other than root the whole data folder turns read-only, so the lock is kept to
    // this block and lifted before the remaining checks. The skip leaves the block too, and so
    // runs the destructor.
    UndeletableFile locked(game.at("data/readme.txt"));
    if (!locked.isLocked())
      GTEST_SKIP() << "this file system cannot hold a file in place";
    ASSERT_TRUE(prepareAndRun(action));
    EXPECT_TRUE(ov_file_exists(game.at("data/readme.txt")));
  }
  // The "bad" result with the files that stayed takes the place of "uninstall done". One such file
  // does not end the run: the archive and its other entry are still removed.
  EXPECT_EQ(results(), std::vector<std::string>{"bad data/readme.txt"});
  EXPECT_EQ(log.count("File " + game.at("pak/one.dat").text() + " already gone"), 1);
  EXPECT_FALSE(ov_file_exists(game.at("pak/two.dat")));
  EXPECT_FALSE(ov_file_exists(game.at("res.zip")));
}

TEST_F(Uninstall, AStopBeforeTheRunRemovesNothing)
{
  game.install();
  OvdProject::Uninstall action(&makeProject());
  // prepare() and run() are called one by one here, since the stop has to be set after the first
  // and before the second.
  ASSERT_TRUE(action.prepare());
  action.stopEvent.set();
  action.run();
  EXPECT_EQ(results(), (std::vector<std::string>{"terminated", "state 0 from 0"}));
  EXPECT_TRUE(ov_file_exists(game.at("game.exe")));
}

// A hostile or mistaken installation: a folder of the game that leads
// elsewhere, and an archive entry named like the description.
TEST_F(Uninstall, NeverRemovesOutsideTheGameFolderNorTheDescription)
{
  TempFolder elsewhere;
  install_test_file(elsewhere.path, {"readme.txt", "someone else's", 1});
  // The entry list alone changes nothing on disk: the archive is the last of game.files, so its
  // bytes are built anew from the list before install() writes them.
  game.entries.push_back({"game.ovp", "not a description", 0});
  game.files.back().content = test_zip_bytes(game.entries, game.at("build.zip"), TestGame::ENTRY_TIME);
  game.install();
  // The real data folder gives way to a link, so the listed data/readme.txt now resolves to the
  // stranger's readme.txt of the same name.
  ASSERT_TRUE(ov_delete_tree(game.at("data"), false));
  ASSERT_EQ(symlink(elsewhere.path.c_str(), game.at("data").c_str()), 0);
  // Written after install(), so that game.ovp holds a true description whatever was put at that
  // path before.
  ASSERT_TRUE(ov_write_file(game.ovp(), game.description(game.files, "1.0")));
  OvdProject::Uninstall action(&makeProject());
  ASSERT_TRUE(prepareAndRun(action));
  // Both refused paths share one result, separated by a space, while an ordinary file such as
  // game.exe is still removed.
  EXPECT_EQ(results(), (std::vector<std::string>{"bad data/readme.txt game.ovp"}));
  EXPECT_TRUE(ov_file_exists(elsewhere.at("readme.txt")));
  EXPECT_TRUE(ov_file_exists(game.ovp()));
  EXPECT_FALSE(ov_file_exists(game.at("game.exe")));
}

TEST_F(Uninstall, AFolderThatIsNoGameInstallationIsLeftAlone)
{
  game.install();
  OvdProject::Uninstall action(&makeProject());
  ASSERT_TRUE(action.prepare());
  // prepare() has succeeded with the description in place; run() has to notice that it is gone
  // since and end before the first removal.
  ASSERT_TRUE(ov_rename_file(game.ovp(), game.at("moved.ovp"), false));
  action.run();
  EXPECT_EQ(results(), (std::vector<std::string>{"terminated", "state 0 from 0"}));
  EXPECT_TRUE(ov_file_exists(game.at("game.exe")));
}

TEST(FolderGuard, RefusesFoldersThatAreNoGameInstallation)
{
  TempFolder game, outside;
  ASSERT_TRUE(ov_write_file(game.at("g.ovp"), "d"));
  ASSERT_TRUE(ov_write_file(outside.at("g.ovp"), "d"));
  const char *home = getenv("HOME");
  // Both temporary folders hold a g.ovp, so the missing folder is refused for its own absence.
  // Without HOME the last two cases become /root and its parent, the root folder.
  const struct
  {
    OvPath folder;
    bool usable;
  } cases[] = {
    {game.path, true},
    {outside.at("missing"), false},
    {OvPath("/"), false},
    {OvPath("/tmp"), false},
    {OvPath("/usr/share"), false},
    {OvPath("/etc"), false},
    {OvPath(home ? home : "/root"), false},
    {ov_path_parent(home ? home : "/root"), false},
  };
  LogCapture log;
  for (const auto &c : cases)
    EXPECT_EQ(OvdFolderGuard(c.folder, OvPath(), ov_path_join(c.folder, "g.ovp")).usable(), c.usable) << c.folder.text();
  // A game folder without its description.
  ASSERT_TRUE(ov_delete_file(game.at("g.ovp")));
  // The same folder was usable in the first case above; the lost description is the sole
  // difference.
  EXPECT_FALSE(OvdFolderGuard(game.path, OvPath(), game.at("g.ovp")).usable());
}

TEST(FolderGuard, AllowsOnlyPathsInsideTheGameAndCacheFoldersBesideTheDescription)
{
  TempFolder game, cache, outside;
  ASSERT_TRUE(ov_create_folders(game.at("sub")));
  ASSERT_EQ(symlink(outside.path.c_str(), game.at("away").c_str()), 0);
  const OvdFolderGuard guard(game.path, cache.path, game.at("g.ovp"));
  // The names kept for the description count directly in the game folder, hence sub/g.ovp is
  // allowed and g.ovp is not. A link may itself be changed, but a path through it leads outside,
  // even when the rest of that path does not exist, as in away/missing/a.txt. A missing folder
  // that no link precedes is no obstacle.
  const struct
  {
    OvPath path;
    bool allowed;
  } cases[] = {
    {game.at("a.txt"), true},
    {game.at("sub/a.txt"), true},
    {game.at("sub/g.ovp"), true},
    {game.at("away"), true}, // the link itself
    {cache.at("a.txt"), true},
    {game.at("away/a.txt"), false},
    {outside.at("a.txt"), false},
    {game.path, false},
    {game.at("missing/a.txt"), true},
    {game.at("away/missing/a.txt"), false},
    {game.at("g.ovp"), false},
    {game.at("g.ovp.resume"), false},
    {game.at("g.ovp.update"), false},
    {game.at("g_old.ovp"), false},
    {game.at("g_old.ovp.1700000000"), false},
  };
  LogCapture log;
  for (const auto &c : cases)
    EXPECT_EQ(guard.mayChange(c.path), c.allowed) << c.path.text();
}

TEST(FolderGuard, AFolderResolvedOnceAnswersForItsEntriesAsThePathCheckDoes)
{
  TempFolder game, cache, outside;
  ASSERT_TRUE(ov_create_folders(game.at("sub/deeper")));
  ASSERT_EQ(symlink(outside.path.c_str(), game.at("away").c_str()), 0);
  ASSERT_EQ(symlink(game.at("sub").c_str(), game.at("again").c_str()), 0);
  const OvdFolderGuard guard(game.path, cache.path, game.at("g.ovp"));
  LogCapture log;
  // Seven folders with six names each give 42 comparisons. "away" leads out of the game while
  // "again" leads back into it, so both kinds of link are resolved; "deeper" is an existing folder
  // under sub and a missing name elsewhere.
  for (const OvPath &folder : {game.path, game.at("sub"), game.at("sub/deeper"), game.at("away"), game.at("again"),
         cache.path, outside.path})
    for (const char *name : {"a.txt", "g.ovp", "g.ovp.resume", "g.ovp.update", "g_old.ovp.1700000000", "deeper"})
    {
      const OvPath path = ov_path_join(folder, name);
      // The expected answer comes from the path check itself, so this holds the two ways together;
      // which answers are right is settled by the test above.
      EXPECT_EQ(guard.folder(folder).mayChange(name, path), guard.mayChange(path)) << path.text();
    }
}

TEST(FolderGuard, APathBehindALinkIsClaimedByRemovingTheLinkAlone)
{
  TempFolder top, outside;
  // The game folder given by a link to it is the game folder still.
  const OvPath game = top.at("game"), cache = top.at("cache"), given = top.at("given");
  ASSERT_TRUE(ov_create_folders(ov_path_join(game, "sub")) && ov_create_folders(cache));
  ASSERT_TRUE(ov_write_file(outside.at("a.txt"), "theirs"));
  ASSERT_EQ(symlink(game.c_str(), given.c_str()), 0);
  ASSERT_EQ(symlink(outside.path.c_str(), ov_path_join(game, "away").c_str()), 0);
  ASSERT_EQ(symlink(outside.at("a.txt").c_str(), ov_path_join(game, "sub/file.lnk").c_str()), 0);
  ASSERT_EQ(symlink(outside.path.c_str(), ov_path_join(cache, "away").c_str()), 0);
  const OvdFolderGuard guard(given, cache, ov_path_join(given, "g.ovp"));
  // `place` is the deepest existing folder on the way to the path that is reached without a link
  // below the game or cache folder. For missing/deeper/a.txt that is the game folder, as it is for
  // away/a.txt, where the link ends the walk. It keeps the spelling the guard was given, and is
  // empty for a path outside both folders.
  const struct
  {
    OvPath path;
    bool behind;
    OvPath place;
  } cases[] = {
    {ov_path_join(given, "sub/a.txt"), false, ov_path_join(given, "sub")},
    {ov_path_join(given, "missing/deeper/a.txt"), false, given},
    {ov_path_join(given, "away/a.txt"), true, given},
    {ov_path_join(given, "sub/file.lnk"), true, ov_path_join(given, "sub")},
    {ov_path_join(cache, "away/a.txt"), true, cache},
    {outside.at("a.txt"), false, OvPath()},
  };
  LogCapture log;
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.path.text());
    EXPECT_EQ(guard.behindLink(c.path), c.behind);
    EXPECT_EQ(guard.placeOf(c.path), c.place);
    // A claim succeeds also where there is no link to remove, even for the path outside both
    // folders. Where there was one, the path no longer lies behind it afterwards.
    EXPECT_TRUE(guard.claim(c.path));
    EXPECT_FALSE(guard.behindLink(c.path));
  }
  // The links inside the game folder are gone, but the link by which the game folder itself was
  // given stays, and so does the file the others led to.
  EXPECT_FALSE(ov_is_link(ov_path_join(game, "away")) || ov_is_link(ov_path_join(game, "sub/file.lnk")));
  EXPECT_TRUE(ov_is_link(given));
  EXPECT_EQ(read_file(outside.at("a.txt").text()), "theirs");
}
