/*
 * Tests the deploy journal both as text and as the means of recovery. The text tests run journals
 * through the formatter and the parser; the others build a launcher folder in a temporary
 * directory, leave it as a killed or finished deployment would, and resolve it or roll it back.
 * writeOldTree must run before deployHalfway, which links and replaces its files, and
 * sampleJournal lists the same paths, so the three change together. Snapshots leave out the update
 * folder, so the journal and the backups are checked by path.
 */
#include "deployJournal.h"

#include "treeSnapshot.h"

#include <tempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// The files a deployment touches leave out the working folder itself.
TreeSnapshot launcherTree(const TempDir &dir) { return snapshot_tree(dir.path, {"update"}); }

DeployJournal sampleJournal(DeployState state)
{
  DeployJournal j;
  j.state = state;
  // The order lets a walk from the last entry back remove new.txt, then added/deeper, then added.
  // ui/untouched.css and never_placed.txt are entries that deployHalfway has not reached, as the
  // journal names everything before the first change.
  j.entries = {{DeployEntryKind::Folder, "added"},
    {DeployEntryKind::Folder, "added/deeper"},
    {DeployEntryKind::Replace, "launcher"},
    {DeployEntryKind::Replace, "ui/main.css"},
    {DeployEntryKind::Replace, "ui/untouched.css"},
    {DeployEntryKind::New, "added/deeper/new.txt"},
    {DeployEntryKind::New, "never_placed.txt"}};
  return j;
}

void writeMode(const TempDir &dir, const std::string &relative, const std::string &content, mode_t mode)
{
  // The mode is set by chmod, so it does not depend on the umask.
  dir.write(relative, content);
  ASSERT_EQ(chmod(dir.file(relative).c_str(), mode), 0);
}

// The files the sample journal replaces, as the old version had them.
void writeOldTree(const TempDir &dir)
{
  writeMode(dir, "launcher", "old launcher", 0755);
  writeMode(dir, "ui/main.css", "old css", 0640);
  writeMode(dir, "ui/untouched.css", "old untouched", 0644);
}

// A deployment of the sample journal stopped at its worst point: some files
// replaced, one only linked into the backup, one untouched, one file added,
// another not yet.
void deployHalfway(const TempDir &dir)
{
  const std::string bak = dir.file(DEPLOY_BACKUP_FOLDER);
  mkdir(dir.file("update").c_str(), 0755);
  mkdir(bak.c_str(), 0755);
  mkdir((bak + "/ui").c_str(), 0755);
  ASSERT_EQ(link(dir.file("launcher").c_str(), (bak + "/launcher").c_str()), 0);
  writeMode(dir, "update/latest/launcher", "new launcher", 0755);
  // The rename points the name at the new file, while the old one lives on under its backup name.
  // Writing into launcher instead would change the backup too, as both names are one file until
  // here.
  ASSERT_EQ(rename(dir.file("update/latest/launcher").c_str(), dir.file("launcher").c_str()), 0);
  ASSERT_EQ(link(dir.file("ui/main.css").c_str(), (bak + "/ui/main.css").c_str()), 0);
  mkdir(dir.file("added").c_str(), 0755);
  mkdir(dir.file("added/deeper").c_str(), 0755);
  dir.write("added/deeper/new.txt", "new file");
}
} // namespace

TEST(DeployJournal, WhatIsWrittenReadsBackTheSame)
{
  for (DeployState state : {DeployState::Prepared, DeployState::Committed})
  {
    const DeployJournal j = sampleJournal(state);
    DeployJournal back;
    std::string error;
    ASSERT_TRUE(parse_deploy_journal(format_deploy_journal(j), back, error)) << error;
    EXPECT_EQ(back.state, state);
    ASSERT_EQ(back.entries.size(), j.entries.size());
    for (size_t i = 0; i < j.entries.size(); i++)
    {
      EXPECT_EQ(back.entries[i].kind, j.entries[i].kind);
      EXPECT_EQ(back.entries[i].path, j.entries[i].path);
    }
  }
  // The round trip alone would pass if writer and parser changed in the same way; this literal
  // pins the format itself.
  EXPECT_EQ(format_deploy_journal(DeployJournal{}), "brannoc deploy journal 1\nstate prepared\nend 0\n");
}

TEST(DeployJournal, AnythingElseIsBrokenWithItsLine)
{
  const std::string head = "brannoc deploy journal 1\nstate prepared\n";
  // One case holds a NUL, so its length 14 is given; the literal would otherwise end after "new
  // a". The paths "a\b" and "a/" would pass clean_relative_path in changed form, but a journal
  // must already hold the plain form.
  const struct
  {
    std::string text;
    const char *error;
  } cases[] = {
    {"", "does not end with a line feed"},
    {head + "end 0", "does not end with a line feed"},
    {"brannoc deploy journal 2\nstate prepared\nend 0\n", "line 1: not a deploy journal"},
    {"brannoc deploy journal 1\nstate halfway\nend 0\n", "line 2: unknown state"},
    {head, "no end line"},
    {head + "new a\n", "no end line"},
    {head + "new a\nend 2\n", "line 4: the end line counts 2 entries, the journal has 1"},
    {head + "end 0\nnew a\n", "line 4: text after the end line"},
    {head + "move a\nend 1\n", "line 3: unknown entry kind 'move'"},
    {head + "new\nend 1\n", "line 3: no path"},
    {head + "new ../../etc/passwd\nend 1\n", "line 3: path has a '..' part"},
    {head + "replace /etc/passwd\nend 1\n", "line 3: path absolute"},
    {head + "new a\\b\nend 1\n", "line 3: path not in its plain form"},
    {head + "new a/\nend 1\n", "line 3: path not in its plain form"},
    {head + "new \nend 1\n", "line 3: path empty"},
    {head + std::string("new a\0b\nend 1\n", 14), "line 3: path has a control character"},
    {head + "new a\r\nend 1\n", "line 3: path has a control character"},
  };
  for (const auto &c : cases)
  {
    DeployJournal j;
    std::string error;
    EXPECT_FALSE(parse_deploy_journal(c.text, j, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(DeployJournal, APreparedDeploymentRollsBackToExactlyTheOldTree)
{
  TempDir dir("deploy_journal");
  writeOldTree(dir);
  dir.write("keep.txt", "not in the update");
  const TreeSnapshot before = launcherTree(dir);

  deployHalfway(dir);
  ASSERT_TRUE(write_deploy_journal(OvPath(dir.path), sampleJournal(DeployState::Prepared)));
  // If the halfway state equalled the old tree, the comparison after the rollback would prove
  // nothing.
  ASSERT_NE(launcherTree(dir), before);

  DeployLock lock;
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::RolledBack);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(launcherTree(dir), before) << tree_difference(launcherTree(dir), before);
  EXPECT_NE(access(dir.file(DEPLOY_JOURNAL_FILE).c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file("update/bak/launcher").c_str(), F_OK), -1);
  // A rename between two names of one file does nothing and reports success, so moving this backup
  // back by rename alone would leave it in the backup folder.
  EXPECT_EQ(access(dir.file("update/bak/ui/main.css").c_str(), F_OK), -1) << "a backup that was never swapped";
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::None);
}

TEST(DeployJournal, RollingBackTwiceChangesNothingMore)
{
  TempDir dir("deploy_journal");
  writeOldTree(dir);
  const TreeSnapshot before = launcherTree(dir);
  deployHalfway(dir);
  const DeployJournal j = sampleJournal(DeployState::Prepared);
  EXPECT_TRUE(roll_back_deployment(OvPath(dir.path), j));
  // The second pass finds no backups and no added files left; each entry must count as already
  // undone, not as a failure.
  EXPECT_TRUE(roll_back_deployment(OvPath(dir.path), j));
  EXPECT_EQ(launcherTree(dir), before) << tree_difference(launcherTree(dir), before);
}

TEST(DeployJournal, ACreatedFolderThatGotFilesOfItsOwnStays)
{
  TempDir dir("deploy_journal");
  dir.write("added/someone_else.txt", "x");
  DeployJournal j;
  j.entries = {{DeployEntryKind::Folder, "added"}, {DeployEntryKind::New, "added/new.txt"}};
  dir.write("added/new.txt", "new");
  // new.txt goes first, then the folder is found not empty. Keeping it is no failure, so the
  // result is still true.
  EXPECT_TRUE(roll_back_deployment(OvPath(dir.path), j));
  EXPECT_EQ(dir.read("added/someone_else.txt"), "x");
  EXPECT_NE(access(dir.file("added/new.txt").c_str(), F_OK), 0);
}

TEST(DeployJournal, ALinkPlantedOnTheWayIsNotFollowed)
{
  TempDir dir("deploy_journal"), outside("deploy_outside");
  outside.write("victim.txt", "outside");
  ASSERT_EQ(symlink(outside.path.c_str(), dir.file("sub").c_str()), 0);
  DeployJournal j;
  j.entries = {{DeployEntryKind::New, "sub/victim.txt"}};
  // Joined to the folder, the entry would reach victim.txt through the link, and rolling back a
  // New entry deletes its file. It must be refused and count as not undone, hence false.
  EXPECT_FALSE(roll_back_deployment(OvPath(dir.path), j));
  EXPECT_EQ(outside.read("victim.txt"), "outside");
}

TEST(DeployJournal, ACommittedDeploymentPlacesTheManifestAndKeepsTheLockForThePostInstall)
{
  TempDir dir("deploy_journal");
  dir.write("launcher", "new launcher");
  dir.write("update/package.blk", "gui_app_path:t=\"launcher\"\n");
  dir.write("update/.delete", "old.txt\n");
  // The entries name files that this tree lacks, such as ui/main.css; that must not matter once
  // the state is committed.
  ASSERT_TRUE(write_deploy_journal(OvPath(dir.path), sampleJournal(DeployState::Committed)));
  DeployLock lock;
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::PostInstallDue);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(dir.read("package.blk"), "gui_app_path:t=\"launcher\"\n");
  EXPECT_EQ(dir.read(".delete"), "old.txt\n");
  EXPECT_EQ(dir.read("launcher"), "new launcher");
  EXPECT_EQ(access(dir.file(DEPLOY_JOURNAL_FILE).c_str(), F_OK), 0) << "the post-install deletes it";

  // The placement is idempotent: a second start after a kill finds nothing staged.
  lock.release();
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::PostInstallDue);
  EXPECT_EQ(dir.read("package.blk"), "gui_app_path:t=\"launcher\"\n");
}

TEST(DeployJournal, ABrokenJournalIsSetAsideAndTheTreeLeftAlone)
{
  TempDir dir("deploy_journal");
  dir.write("launcher", "whatever is there");
  dir.write(DEPLOY_JOURNAL_FILE, "brannoc deploy journal 1\nstate prepared\nnew ../outside\nend 1\n");
  const TreeSnapshot before = launcherTree(dir);
  DeployLock lock;
  // The ".." path breaks the journal and its only entry line is not salvaged; with no backups
  // either, there is nothing to undo.
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::SetAside);
  EXPECT_EQ(launcherTree(dir), before);
  EXPECT_EQ(dir.read("update/deploy.journal.bad").substr(0, 24), "brannoc deploy journal 1");
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::None);
}

TEST(DeployJournal, ABrokenJournalOfAnUnfinishedDeploymentIsRolledBackThenSetAside)
{
  const std::string whole = format_deploy_journal(sampleJournal(DeployState::Prepared));
  const std::string withoutEnd = whole.substr(0, whole.rfind("end "));
  // The replaced files come back from the backups whatever the journal
  // still says; the added ones go only where their lines still read.
  const struct
  {
    const char *damage;
    std::string text;
    bool addedStay;
  } cases[] = {
    {"its end line lost", withoutEnd, false},
    {"cut inside its last entry line", withoutEnd.substr(0, withoutEnd.size() - 4), false},
    {"only its first line left", "brannoc deploy journal 1\n", true},
    {"no journal at all", std::string("\0\x7f not a journal\n", 17), true},
  };
  // Four bytes less leave "new never_placed." without a line feed as the last line. Only that
  // entry is lost, and its file was never placed, so the old tree still comes back whole. The last
  // text starts with a NUL, so its length 17 is given.
  for (const auto &c : cases)
  {
    TempDir dir("deploy_journal");
    writeOldTree(dir);
    const TreeSnapshot before = launcherTree(dir);
    deployHalfway(dir);
    dir.write(DEPLOY_JOURNAL_FILE, c.text);

    DeployLock lock;
    EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::SetAside) << c.damage;
    EXPECT_FALSE(lock.held()) << c.damage;
    TreeSnapshot after = launcherTree(dir);
    if (c.addedStay)
    {
      // erase returns 1 only when the entry was there, which proves that it stayed; without these
      // three the rest must equal the old tree.
      for (const char *added : {"added", "added/deeper", "added/deeper/new.txt"})
        EXPECT_EQ(after.erase(added), 1u) << c.damage << ": " << added;
    }
    EXPECT_EQ(after, before) << c.damage << "\n" << tree_difference(after, before);
    EXPECT_EQ(dir.read("update/deploy.journal.bad"), c.text) << c.damage;
    EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::None) << c.damage;
  }
}

TEST(DeployJournal, ABrokenJournalThatStillReadsCommittedLeavesTheNewTreeToThePostInstall)
{
  TempDir dir("deploy_journal");
  dir.write("launcher", "new launcher");
  // Restoring from the backup folder, as for a broken journal in the prepared state, would bring
  // this old launcher back.
  dir.write("update/bak/launcher", "old launcher");
  dir.write("update/package.blk", "gui_app_path:t=\"launcher\"\n");
  const std::string whole = format_deploy_journal(sampleJournal(DeployState::Committed));
  // Without its end line the journal is broken, but the state line still reads committed, and that
  // decides: PostInstallDue, not SetAside.
  dir.write(DEPLOY_JOURNAL_FILE, whole.substr(0, whole.rfind("end ")));
  DeployLock lock;
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), lock, 0), JournalResolution::PostInstallDue);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(dir.read("launcher"), "new launcher");
  EXPECT_EQ(dir.read("package.blk"), "gui_app_path:t=\"launcher\"\n");
}

TEST(DeployJournal, AJournalHeldByAnotherProcessIsLeftToIt)
{
  TempDir dir("deploy_journal");
  ASSERT_TRUE(write_deploy_journal(OvPath(dir.path), sampleJournal(DeployState::Prepared)));
  DeployLock holder;
  ASSERT_TRUE(holder.acquire(OvPath(dir.path), 0));
  // flock locks belong to the open file, not to the process, so two DeployLock objects that each
  // open the lock file shut each other out as two processes would.
  DeployLock other;
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), other, 30), JournalResolution::Busy);
  EXPECT_EQ(access(dir.file(DEPLOY_JOURNAL_FILE).c_str(), F_OK), 0);

  // Released while the other waits: it gets the lock and resolves.
  std::thread letGo([&] {
    usleep(50 * 1000);
    holder.release();
  });
  // None of the journal's files exists here, so every entry must count as undone. An EXPECT lets a
  // failure still reach the join; destroying an unjoined thread would end the program.
  EXPECT_EQ(resolve_deploy_journal(OvPath(dir.path), other, 5000), JournalResolution::RolledBack);
  letGo.join();
}
