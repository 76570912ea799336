/*
 * Runs the comparison of an installed game's previous description, game_old.ovp, with the current
 * one, game.ovp, against real files in a test folder. Each test puts the descriptions in place,
 * alters files on disk where the case needs it, then prepares and runs the action. The outcome is
 * read from two sides: the reported string, which is "status" followed by the differing paths or
 * by "null", and the state of the folder, since the comparison also moves files whose path
 * changed.
 */
#include "ovd_actionTest.h"
#include "ovd_compare.h"
#include "ovd_fileUtils.h"
#include "ovd_testFiles.h"

#include <ov_logCapture.h>

#include <sys/stat.h>

namespace
{
using Compare = ActionTest;

// The pointer goes into the vector, so it holds only until the next insert or erase. Callers
// dereference it unchecked, so the path must be listed, and changing a path through it means later
// lookups need the new one.
TestGameFile *find(std::vector<TestGameFile> &files, const std::string &path)
{
  for (TestGameFile &f : files)
    if (f.path == path)
      return &f;
  return nullptr;
}

} // namespace

// Version 1 is installed; version 2 moves, changes, adds and drops files.
TEST_F(Compare, MovesRenamedFilesAndReportsExactlyTheDifferences)
{
  game.files.push_back({"docs/manual.txt", "the manual", 1600000500});
  game.files.push_back({"docs/faq.txt", "the questions", 1600000600});
  game.files.push_back({"old/gone.txt", "dropped content", 1600000700});
  game.install();
  // Renaming leaves no game.ovp until the version 2 description is written below, after the
  // changes on disk.
  ASSERT_TRUE(ov_rename_file(game.ovp(), game.at("game_old.ovp"), false));
  std::vector<TestGameFile> next = game.files;
  find(next, "game.exe")->content = std::string(70000, 'y');
  find(next, "data/readme.txt")->path = "data/moved/readme.txt";
  // Re-dated only: the file on disk still has version 1's time.
  find(next, "docs/manual.txt")->mtime = 1700000000;
  // The index counts on the fixture's own four files coming first: manual.txt is 4, faq.txt 5 and
  // gone.txt 6.
  next.erase(next.begin() + 6); // old/gone.txt
  next.push_back({"new.txt", "added", 1600000800});
  // The same content under a new path, but its old file is not there.
  find(next, "docs/faq.txt")->path = "docs/questions.txt";
  ASSERT_TRUE(ov_delete_file(game.at("docs/faq.txt")));
  // Unchanged in both versions but damaged on disk.
  ASSERT_TRUE(ov_write_file(game.at("pak/one.dat"), "short"));
  ASSERT_TRUE(ov_write_file(game.ovp(), game.description(next, "2.0")));
  // Taken before the run, because a rename keeps the inode while a copy beside the original would
  // get another.
  const int64_t moved_inode = inode_of(game.at("data/readme.txt"));

  OvdProject::OvpCompare action(&makeProject());
  LogCapture log;
  ASSERT_TRUE(prepareAndRun(action));
  // A dropped file is reported like a changed or added one, but the old paths of renamed files are
  // not. The re-dated manual and the damaged pak/one.dat stay out too.
  EXPECT_EQ(results(), std::vector<std::string>{"status docs/questions.txt game.exe new.txt old/gone.txt"});
  EXPECT_EQ(inode_of(game.at("data/moved/readme.txt")), moved_inode);
  EXPECT_EQ(ov_file_mtime(game.at("data/moved/readme.txt")), 1600000200);
  EXPECT_FALSE(ov_file_exists(game.at("data/readme.txt")));
  // The 7 bytes are the content "read me" of data/readme.txt, the only rename whose old file was
  // still there.
  EXPECT_EQ(log.count("Moved 7B of 1 files"), 1) << ::testing::PrintToString(log.lines());
  // Entries of archives are no package files; the compare leaves them to
  // the download's unpacking.
  EXPECT_TRUE(ov_file_exists(game.at("pak/one.dat")));
}

TEST_F(Compare, WithoutAPreviousDescriptionTheResultIsNullAndWithoutDifferencesEmpty)
{
  game.install();
  OvdProject &p = makeProject();
  {
    OvdProject::OvpCompare action(&p);
    ASSERT_TRUE(prepareAndRun(action));
    EXPECT_EQ(results(), std::vector<std::string>{"status null"});
  }
  // With two identical descriptions there is something to compare but nothing to report, so the
  // list is empty rather than "null".
  ASSERT_TRUE(ov_copy_file(game.ovp(), game.at("game_old.ovp"), false));
  OvdProject::OvpCompare action(&p);
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_EQ(results(), std::vector<std::string>{"status"});
}

TEST_F(Compare, FilesOfTheRightContentDifferByTheirSizeOrTime)
{
  const struct
  {
    const char *name;
    // Zero stands for no file at all: the loop then deletes it instead of writing it.
    int64_t diskTime;
    std::string diskContent;
    bool reported;
  } cases[] = {
    {"as listed", 1600000200, "read me", false},
    {"another size", 1600000200, "read me!", true},
    {"another time", 1600009999, "read me", true},
    {"missing", 0, "", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    game.install();
    // Both descriptions are the same here, so whatever is reported comes from the disk alone.
    ASSERT_TRUE(ov_copy_file(game.ovp(), game.at("game_old.ovp"), false));
    if (c.diskTime)
      install_test_file(game.dir.path, {"data/readme.txt", c.diskContent, c.diskTime});
    else
      ASSERT_TRUE(ov_delete_file(game.at("data/readme.txt")));
    OvdProject::OvpCompare action(&makeProject());
    ASSERT_TRUE(prepareAndRun(action));
    EXPECT_EQ(results(), std::vector<std::string>{c.reported ? "status data/readme.txt" : "status"});
  }
}

TEST_F(Compare, AStopEndsItWithoutAResult)
{
  game.install();
  ASSERT_TRUE(ov_copy_file(game.ovp(), game.at("game_old.ovp"), false));
  OvdProject::OvpCompare action(&makeProject());
  ASSERT_TRUE(action.prepare());
  // Set between prepare and run, so the stop is already pending when run begins and the test
  // depends on no timing.
  action.stopEvent.set();
  action.run();
  // Not even a bare "status" may appear, as that would read as a finished comparison without
  // differences.
  EXPECT_TRUE(results().empty());
}

// The previous description is a local, unsigned file: one that lists the
// engine's own files cannot make the comparison move them.
TEST_F(Compare, AHostileBackupCannotMoveTheFilesBesideTheDescription)
{
  game.install();
  std::vector<TestGameFile> old = game.files;
  // Has the same content and time as taken.txt in the new description, so the pair looks like a
  // plain rename.
  old.push_back({"game.ovp.resume", "resume data", 1});
  ASSERT_TRUE(ov_write_file(game.at("game_old.ovp"), game.description(old, "0.9")));
  // The file must really be there, otherwise its staying in place would prove nothing.
  install_test_file(game.dir.path, old.back());
  std::vector<TestGameFile> next = game.files;
  next.push_back({"taken.txt", "resume data", 1});
  ASSERT_TRUE(ov_write_file(game.ovp(), game.description(next, "1.0")));
  OvdProject::OvpCompare action(&makeProject());
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_EQ(results(), std::vector<std::string>{"status taken.txt"});
  EXPECT_TRUE(ov_file_exists(game.at("game.ovp.resume")));
}

// A move leaves no empty folder behind, nor removes one that still holds
// files.
TEST_F(Compare, AMoveRemovesTheFoldersItEmptied)
{
  // Two levels deep: moving the one file empties maps/old and, once that is gone, maps as well.
  game.files.push_back({"maps/old/arena.map", "the arena", 1600000500});
  game.install();
  ASSERT_TRUE(ov_rename_file(game.ovp(), game.at("game_old.ovp"), false));
  std::vector<TestGameFile> next = game.files;
  find(next, "maps/old/arena.map")->path = "levels/arena.map";
  find(next, "data/readme.txt")->path = "docs/readme.txt";
  // In neither description, yet it must keep the data folder alive after readme.txt has moved out.
  ASSERT_TRUE(ov_write_file(game.at("data/keep.txt"), "not listed"));
  ASSERT_TRUE(ov_write_file(game.ovp(), game.description(next, "2.0")));

  OvdProject::OvpCompare action(&makeProject());
  ASSERT_TRUE(prepareAndRun(action));
  EXPECT_TRUE(ov_file_exists(game.at("levels/arena.map")));
  EXPECT_FALSE(ov_folder_exists(game.at("maps")));
  EXPECT_TRUE(ov_file_exists(game.at("data/keep.txt")));
}
