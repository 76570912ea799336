// The apply phase and the post-install work of the update job, run in the
// test's process on a launcher folder of its own: deployment, rollback,
// the wait for the launcher, restoring missing files, the manifest's tasks,
// permissions, shortcuts and removals.
#include "bootrel_handover.h"
#include "bootrel_test_kit.h"
#include "updating_job.h"

#include <archive_sign.h>
#include <eventually.h>
#include <logCapture.h>
#include <missingTool.h>
#include <ov_hangable.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bootrel;

namespace
{
const TreeSpec OLD_TREE = {
  {"launcher", {"launcher 1.0", 0755}},
  {"launcherr.dat", {"ui 1.0"}},
  {"same.txt", {"unchanged"}},
  {"old.dll", {"to be removed"}},
  {"cache/x.tmp", {"temporary"}},
  {"cache/keep.txt", {"kept"}},
  {"old_plugins/a.bin", {"a"}},
  {"old_plugins/deeper/b.bin", {"b"}},
  {"keep/user.cfg", {"the user's"}},
};

// The key goes into the text as it is and marks the task as done, so callers pass one that no
// other test uses. The arguments stand in single quotes because they contain double quotes. The
// remove block also has a number and a path leading out of the folder, which must not keep the two
// usable patterns from working.
std::string manifestText(const std::string &run_key)
{
  return "gui_app_path:t=\"bin\\launcher2\"\n"
         "executables{ e:t=\"bin/launcher2\"; e:t=\"tools/task.sh\" }\n"
         "optional_executables{ e:t=\"not/shipped\" }\n"
         "remove{ r:t=\"/old_plugins\"; r:t=\"*.tmp\"; n:i=5; r:t=\"../outside\" }\n"
         "post_install_execute{ task{ name:t=\"marker\"; exec_path:t=\"tools/task.sh\"; args:t='\"first arg\" second'; "
         "run_key:t=\"" +
         run_key + "\" } }\n";
}

// The renamed launcher and the task script are packed as 0644 on purpose, so that their execute
// bits can only come from the manifest. The script appends its first two arguments to
// task_runs.txt in its working folder, which turns out to be tools, where the script lies.
TreeSpec newArchive(const std::string &run_key)
{
  return {
    {"launcher", {"launcher 2.0", 0755}},
    {"bin/launcher2", {"the renamed launcher", 0644}},
    {"launcherr.dat", {"ui 2.0"}},
    {"same.txt", {"unchanged"}},
    {"tools/task.sh", {"#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> task_runs.txt\n", 0644}},
    {"package.blk", {manifestText(run_key)}},
    {".delete", {"old.dll\n"}},
  };
}

// The launcher folder after the update: the new files in place, the
// removed ones gone, the executables executable.
TreeSpec newTree()
{
  // package.blk and .delete are left out: they steer the update and are not installed. The task's
  // record is missing as well, so a test has to delete it before comparing.
  return {
    {"launcher", {"launcher 2.0", 0755}},
    {"bin/launcher2", {"the renamed launcher", 0755}},
    {"launcherr.dat", {"ui 2.0"}},
    {"same.txt", {"unchanged"}},
    {"tools/task.sh", {"#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> task_runs.txt\n", 0755}},
    {"keep/user.cfg", {"the user's"}},
    {"cache/keep.txt", {"kept"}},
  };
}

// Gives each test its own launcher folder and configuration folder. The order of the members
// matters, as folder is built from dir and the settings from folder. Tests run the job in this
// process and compare snapshots of the folder before and after.
class UpdateJobTest : public ::testing::Test
{
protected:
  TempDir dir{"bootrel_job"};
  TempDir config{"bootrel_config"};
  std::string folder = dir.file("game");
  JobSettings js{folder};
  // Process number and test name keep the task markers apart; a marker left by another run would
  // make the job omit the task.
  std::string runKey = "HKEY_CURRENT_USER\\Software\\BootrelTest\\" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string savedConfig;

  void SetUp() override
  {
    // Point the configuration folder at a temporary one, so that what is stored under
    // XDG_CONFIG_HOME stays out of the user's own.
    const char *c = getenv("XDG_CONFIG_HOME");
    savedConfig = c ? c : "";
    setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    write_tree(folder, OLD_TREE);
  }
  void TearDown() override
  {
    // An unset variable was saved as an empty string and is unset again here. One that was empty
    // ends up unset as well, which the XDG rules treat alike.
    if (savedConfig.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  }
  OvBytes archiveBytes(const TreeSpec &files, bool sign = true)
  {
    const std::string path = make_update_archive(dir.path, "update.zip", files, sign);
    // EXPECT and not ASSERT, because ASSERT does not compile in a function that returns a value.
    EXPECT_FALSE(path.empty());
    const std::string bytes = read_bytes(path);
    return OvBytes(bytes.begin(), bytes.end());
  }
  // Writes the tree to a folder of its own and reads it back with installed_tree, so both sides of
  // a comparison go through the same function. The counter gives every call a new folder; one
  // EXPECT below calls this twice.
  TreeSnapshot expected(const TreeSpec &tree)
  {
    const std::string other = dir.file("expected_" + std::to_string(counter++));
    std::filesystem::create_directories(other);
    write_tree(other, tree);
    return installed_tree(other);
  }
  int counter = 0;
};

// Makes one chosen step of a deployment fail. With "replace" and 2, the first replacement is let
// through and the second is refused; steps of other names are not affected.
class FailingStep final : public IDeployObserver
{
public:
  FailingStep(const char *s, unsigned n) : step(s), count(n) {}
  // False refuses the step. Name and number must both match, so all the other steps go ahead.
  bool beforeStep(const char *s, unsigned n) override { return !(step == s && n == count); }
  void afterStep(const char *, unsigned) override {}
  std::string step;
  unsigned count;
};

// Runs a script in the given folder without waiting for it. The directory is changed in the child
// alone, so the script can use relative names while the test's own directory stays. The child
// belongs to the caller, who has to reap it with waitpid.
pid_t spawnShell(const std::string &folder, const std::string &script)
{
  const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
} // namespace

TEST_F(UpdateJobTest, AnUpdateReplacesTheTreeAndItsPostInstallWorkRunsOnce)
{
  // Captures from the start so that a task that never ran can be explained in the failure message
  // below.
  LogCapture debugLog;
  UpdatingJob job(js.settings);
  ASSERT_TRUE(job.applyUpdate(archiveBytes(newArchive(runKey))));
  EXPECT_EQ(job.status(), STATUS_UPDATED) << "no fresh instance: the job did the work itself";
  // The task is started, not waited for: its record may be made but not yet written.
  EXPECT_TRUE(eventually([&] { return read_file(folder + "/tools/task_runs.txt") == "first arg|second\n"; }))
    << read_file(folder + "/tools/task_runs.txt") << debugLog.text();
  // The record is the task's work, not the update's, and newTree does not have it.
  std::filesystem::remove(folder + "/tools/task_runs.txt");
  EXPECT_EQ(installed_tree(folder), expected(newTree())) << tree_difference(installed_tree(folder), expected(newTree()));
  // Taken from the manifest's gui_app_path, with its backslash turned into a slash.
  EXPECT_EQ(js.settings.launcherExe, "bin/launcher2");
  for (const char *gone : {"update/deploy.journal", "package.blk", ".delete"})
    EXPECT_NE(access((folder + "/" + gone).c_str(), F_OK), 0) << gone;
  // What was replaced is kept in the backup folder, what was removed in .obsolete.
  EXPECT_EQ(read_file(folder + "/update/bak/launcher"), "launcher 1.0");
  // One entry for each removed file: the first through .delete, the others through the manifest's
  // *.tmp and /old_plugins.
  EXPECT_EQ(snapshot_tree(folder + "/.obsolete").size(), 4u) << "old.dll, x.tmp, a.bin, b.bin";

  // A second post-install run finds the task's marker and starts nothing.
  write_bytes(folder + "/package.blk", manifestText(runKey));
  UpdatingJob again(js.settings);
  // applyUpdate was not called on this job, so its paths have to be set up before the post-install
  // work can run alone.
  again.initPaths();
  LogCapture log;
  EXPECT_TRUE(again.runPostInstall());
  EXPECT_TRUE(log.contains("Omitting post install task <marker> because key " + runKey + " already exists"));
  // Tasks are started without being waited for. The pause gives one started by mistake time to
  // write its record; without it the next check could pass too early.
  usleep(200 * 1000);
  EXPECT_NE(access((folder + "/tools/task_runs.txt").c_str(), F_OK), 0);
}

TEST_F(UpdateJobTest, AFailingReplacementRollsBackToTheOldBytesAndModes)
{
  // A backup left by an earlier update is not this run's and is never restored.
  write_tree(folder, {{"update/bak/same.txt", {"stale backup"}}});
  // Taken after the stale backup was written. If the rollback restored that file, same.txt would
  // read "stale backup" and the comparison would fail.
  const TreeSnapshot before = installed_tree(folder);
  // The first round fails before anything is replaced; the third has two finished replacements to
  // undo.
  for (unsigned k : {1u, 2u, 3u})
  {
    FailingStep failing("replace", k);
    // Begin each round with fresh steps, so that nothing set in the round before carries over,
    // then attach this round's observer.
    js.settings.steps = DeploySteps();
    js.settings.steps.observer = &failing;
    UpdatingJob job(js.settings);
    EXPECT_FALSE(job.applyUpdate(archiveBytes(newArchive(runKey))));
    EXPECT_EQ(job.status(), STATUS_FILES_NOT_REPLACED) << k;
    EXPECT_EQ(installed_tree(folder), before) << "replacement " << k << "\n" << tree_difference(installed_tree(folder), before);
    // The journal must be gone once the rollback is complete.
    EXPECT_NE(access((folder + "/update/deploy.journal").c_str(), F_OK), 0) << k;
    // The lock is kept in the settings, which all rounds share, and not in the job that goes away
    // here. It has to be released by hand before the next job needs it.
    js.settings.deployLock.release();
  }
}

// A folder nobody may change, not even root: immutable while the guard lives.
class ReadOnlyFolder
{
public:
  explicit ReadOnlyFolder(const std::string &p) : path(p)
  {
    // Permission bits do not stop root, so root sets the immutable attribute instead. Not every
    // file system supports that; ok is then false and the test stops at its ASSERT.
    ok = getuid() == 0 ? system(("chattr +i '" + path + "'").c_str()) == 0 : chmod(path.c_str(), 0555) == 0;
  }
  // Has to run before the temporary folder is removed, as the locked one could not be emptied. A
  // guard that is local to a test is destroyed before the fixture's members, which gives that
  // order.
  ~ReadOnlyFolder()
  {
    if (getuid() == 0)
      (void)!system(("chattr -i '" + path + "'").c_str());
    else
      chmod(path.c_str(), 0755);
  }
  bool ok;

private:
  std::string path;
};

TEST_F(UpdateJobTest, AReadOnlyFolderFailsItsReplacementAndTheFilesBeforeItGetTheirOldBytesBack)
{
  const TreeSnapshot before = installed_tree(folder);
  const std::string raw = dir.file("ordered.zip");
  // The order of the entries is the point: two files that can be replaced come before the one in
  // the locked folder, so there is something to roll back when it fails. The modes carry the bits
  // of a regular file, 0100000, besides the permissions.
  ASSERT_TRUE(write_raw_zip(raw, {{"launcher", "launcher 2.0", 0100755}, {"launcherr.dat", "ui 2.0", 0100644},
                                   {"keep/user.cfg", "overwritten", 0100644}, {"same.txt", "changed too", 0100644}}));
  ASSERT_TRUE(sign_zip(raw));
  const std::string bytes = read_bytes(raw);
  // Locked after the snapshot and the archive are done, and still locked when the trees are
  // compared, so the rollback has to manage without changing keep.
  ReadOnlyFolder locked(folder + "/keep");
  ASSERT_TRUE(locked.ok);
  UpdatingJob job(js.settings);
  LogCapture log;
  EXPECT_FALSE(job.applyUpdate(OvBytes(bytes.begin(), bytes.end())));
  EXPECT_EQ(job.status(), STATUS_FILES_NOT_REPLACED);
  // Without this line the test could pass with no replacement made at all, and the restored bytes
  // would prove nothing.
  EXPECT_TRUE(log.contains("Rename " + folder + "/update/latest/launcherr.dat to " + folder + "/launcherr.dat"))
    << "files before the locked one were replaced";
  EXPECT_TRUE(log.contains("Restoring old files"));
  EXPECT_EQ(installed_tree(folder), before) << tree_difference(installed_tree(folder), before);
}

TEST_F(UpdateJobTest, ATamperedOrHostileArchiveChangesNothingInstalled)
{
  const TreeSnapshot before = installed_tree(folder);
  OvBytes bytes = archiveBytes(newArchive(runKey));
  // The untouched archive is accepted first, so that the refusal below can be put down to the one
  // flipped bit.
  EXPECT_TRUE(verify_zip_buffer_sign(bytes.data(), bytes.size(), archive_sign_key()));
  bytes[40] ^= 1;
  EXPECT_FALSE(verify_zip_buffer_sign(bytes.data(), bytes.size(), archive_sign_key())) << "the job refuses it before saving";

  // Signed, but holding a link: nothing is asked of the launcher, nothing deployed.
  const std::string raw = dir.file("link.zip");
  ASSERT_TRUE(write_raw_zip(raw, {{"launcher", "evil"}, {"lib", "/usr/lib", 0120777}}));
  // With a valid signature the archive can fail only for what it holds, and the status names the
  // unpacking.
  ASSERT_TRUE(sign_zip(raw));
  const std::string linkBytes = read_bytes(raw);
  UpdatingJob job(js.settings);
  EXPECT_FALSE(job.applyUpdate(OvBytes(linkBytes.begin(), linkBytes.end())));
  EXPECT_EQ(job.status(), STATUS_NOT_UNPACKED);
  EXPECT_EQ(installed_tree(folder), before) << tree_difference(installed_tree(folder), before);
  // No request was left behind: the archive is unpacked before the launcher is asked to quit, so a
  // bad one disturbs nobody.
  EXPECT_NE(access((folder + "/launcher_restart.rq").c_str(), F_OK), 0);
}

TEST_F(UpdateJobTest, ALauncherStillRunningFromTheFolderFailsTheUpdateWithoutTouchingIt)
{
  // A real program is copied here because the job looks for processes by the program they run
  // from. The sleep knows nothing of requests and does not quit.
  ASSERT_TRUE(copy_program("/bin/sleep", folder + "/launcher"));
  // Taken after the copy, so the snapshot has the sleep program as the installed launcher.
  const TreeSnapshot before = installed_tree(folder);
  const char *argv[] = {"launcher", "30", nullptr};
  pid_t running = -1;
  ASSERT_EQ(posix_spawn(&running, (folder + "/launcher").c_str(), nullptr, nullptr, const_cast<char **>(argv), environ), 0);
  // A short limit, as this launcher will outlast any; the message checked below repeats the
  // number.
  js.build.launcherQuitLimitMs = 300;
  UpdatingJob job(js.settings);
  LogCapture log;
  EXPECT_FALSE(job.applyUpdate(archiveBytes(newArchive(runKey))));
  EXPECT_EQ(job.status(), STATUS_LAUNCHER_NOT_ASKED);
  EXPECT_TRUE(log.contains("did not quit within 300ms"));
  EXPECT_NE(access((folder + "/launcher_restart.rq").c_str(), F_OK), 0) << "nobody is to quit for nothing";
  // End and reap the child before comparing, so that it does not outlive a failed check.
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_EQ(installed_tree(folder), before) << tree_difference(installed_tree(folder), before);
}

TEST_F(UpdateJobTest, AnotherProgramRunFromTheFolderIsLoggedAndTheUpdateGoesOn)
{
  // The game, started from the launcher folder, runs on through the update.
  ASSERT_TRUE(copy_program("/bin/sleep", folder + "/game"));
  const char *argv[] = {"game", "30", nullptr};
  pid_t game = -1;
  ASSERT_EQ(posix_spawn(&game, (folder + "/game").c_str(), nullptr, nullptr, const_cast<char **>(argv), environ), 0);
  // This shell plays the launcher: it waits for the request file, removes it and quits.
  const pid_t launcher =
    spawnShell(folder, "while [ ! -f launcher_restart.rq ]; do sleep 0.01; done; rm launcher_restart.rq");
  // A pidfd refers to this very process, even if its number were used again later, and becomes
  // readable when it ends. The shell is still the test's child and is reaped at the end.
  js.settings.keptProcess.adopt(int(syscall(SYS_pidfd_open, launcher, 0)), launcher);
  UpdatingJob job(js.settings);
  LogCapture log;
  EXPECT_TRUE(job.applyUpdate(archiveBytes(newArchive(runKey))));
  EXPECT_EQ(job.status(), STATUS_UPDATED);
  // The message carries the number of the process, so it is known to be about this program and not
  // another.
  EXPECT_TRUE(log.contains("/game (process " + std::to_string(game) + ") to quit: it is not the gui app"))
    << log.text();
  EXPECT_EQ(read_file(folder + "/launcher"), "launcher 2.0");
  EXPECT_TRUE(js.settings.restartLauncher.load());
  // With WNOHANG, 0 means that the child exists and has not ended; a killed one would return its
  // own number.
  EXPECT_EQ(waitpid(game, nullptr, WNOHANG), 0) << "the game was left alone";
  kill(game, SIGKILL);
  waitpid(game, nullptr, 0);
  waitpid(launcher, nullptr, 0);
}

TEST_F(UpdateJobTest, AConditionalRestartFollowsWhetherTheLauncherRemovedItsRequest)
{
  js.settings.cmd = CommandLine({"-conditional_gui_app_restart"});
  for (bool launcherRemoves : {true, false})
  {
    // The round before installed the new files, so the old ones are written over them again.
    write_tree(folder, OLD_TREE);
    // Set to true before both rounds: the false expected in the second one can then only come from
    // the job.
    js.settings.restartLauncher = true;
    // The launcher: it quits when its request comes, removing it or not.
    const pid_t launcher = spawnShell(folder, std::string("while [ ! -f launcher_restart.rq ]; do sleep 0.01; done; ") +
                                                (launcherRemoves ? "rm launcher_restart.rq" : "true"));
    // The job has to know which process to wait for; it was not started by the job but by this
    // test.
    js.settings.keptProcess.adopt(int(syscall(SYS_pidfd_open, launcher, 0)), launcher);
    UpdatingJob job(js.settings);
    EXPECT_TRUE(job.applyUpdate(archiveBytes(newArchive(runKey)))) << launcherRemoves;
    // A launcher that took its request away is started again. One that quit and left the request
    // lying did not answer it, so the restart is dropped.
    EXPECT_EQ(js.settings.restartLauncher.load(), launcherRemoves);
    waitpid(launcher, nullptr, 0);
    // The next round's job uses the same settings and needs the lock free.
    js.settings.deployLock.release();
  }
}

TEST_F(UpdateJobTest, MissingFilesComeBackFromTheKeptArchiveWhileItIsSigned)
{
  UpdatingJob job(js.settings);
  ASSERT_TRUE(job.applyUpdate(archiveBytes(newArchive(runKey))));
  // Wait for the task's record before the snapshot and before tools is deleted; a task still
  // running could write in the middle of either.
  ASSERT_TRUE(eventually([&] { return read_file(folder + "/tools/task_runs.txt") == "first arg|second\n"; }));
  const TreeSnapshot updated = installed_tree(folder);
  // Two kinds of loss: these two files go while their folders stay, and tools goes as a whole.
  // Just the first kind is put back.
  std::filesystem::remove(folder + "/launcherr.dat");
  std::filesystem::remove(folder + "/bin/launcher2");
  std::filesystem::remove_all(folder + "/tools");
  job.verifyInstall();
  TreeSnapshot restored = installed_tree(folder), wanted = updated;
  // The expected tree is the updated one without tools and what was in it, since the folder is not
  // created again.
  wanted.erase("tools");
  wanted.erase("tools/task.sh");
  wanted.erase("tools/task_runs.txt");
  restored.erase("tools/task_runs.txt");
  EXPECT_EQ(restored, wanted) << "a file whose folder went too stays missing\n" << tree_difference(restored, wanted);
  EXPECT_NE(access((folder + "/package.blk").c_str(), F_OK), 0) << "the manifest is never restored";

  std::string kept = read_bytes(folder + "/update/latest.zip");
  // One bit near the end is changed and the length stays the same. That is enough to make the
  // signature fail, and the file deleted next must then stay missing.
  kept[kept.size() - 3] ^= 1;
  write_bytes(folder + "/update/latest.zip", kept);
  std::filesystem::remove(folder + "/launcherr.dat");
  LogCapture log;
  job.verifyInstall();
  EXPECT_NE(access((folder + "/launcherr.dat").c_str(), F_OK), 0);
  EXPECT_TRUE(log.contains("is not signed by the maker, nothing is restored from it"));
}

TEST_F(UpdateJobTest, PermissionsAreFixedAndAListedExecutableTheUpdateLacksIsSkipped)
{
  // Two different starting modes show that execute permission is added where reading is allowed,
  // and not a fixed mode set: 0640 becomes 0750 and 0600 becomes 0700.
  write_tree(folder, {{"bin/tool", {"x", 0640}}, {"bin/other", {"y", 0600}}});
  // The optional entry names a file that does not exist, and the run must still succeed.
  write_bytes(folder + "/package.blk", "executables{ e:t=\"bin/tool\"; e:t=\"bin/other\" }\noptional_executables{ o:t=\"absent\" }\n");
  UpdatingJob job(js.settings);
  job.initPaths();
  EXPECT_TRUE(job.runPostInstall());
  struct stat st;
  ASSERT_EQ(stat((folder + "/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((folder + "/bin/other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The files are in place already: one the archive did not bring fails
  // nothing, and the executables after it are still made executable.
  chmod((folder + "/bin/tool").c_str(), 0600);
  // The missing file stands between two present ones, so that stopping at it would leave bin/tool
  // at 0600.
  write_bytes(folder + "/package.blk", "executables{ e:t=\"launcher\"; e:t=\"bin/missing\"; e:t=\"bin/tool\" }\n");
  UpdatingJob lacking(js.settings);
  lacking.initPaths();
  LogCapture log;
  EXPECT_TRUE(lacking.runPostInstall());
  EXPECT_EQ(lacking.status(), STATUS_UPDATED);
  EXPECT_TRUE(log.contains("Executable " + folder + "/bin/missing is missing, skipped"));
  // The missing executable is reported by its own message and must not count as a failure of the
  // whole step.
  EXPECT_FALSE(log.contains("ERROR fixing permission after replacing files"));
  EXPECT_TRUE(log.contains("Update complete."));
  ASSERT_EQ(stat((folder + "/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_NE(access((folder + "/package.blk").c_str(), F_OK), 0) << "the post-install work ran to its end";
}

TEST_F(UpdateJobTest, ABrokenManifestSkipsItsWorkAndIsRemovedWithNothingElseTouched)
{
  const TreeSnapshot before = installed_tree(folder);
  // The first text lacks its closing brace. The second has a zero byte in the path, so its length
  // of 22 is passed along; built from the pointer alone the string would end at /keep.
  for (const std::string &broken : {std::string("executables{ e:t=\"launcher\"\n"), std::string("remove{ r:t=\"/keep\0\" }\n", 22),
         std::string("\x89PNG\r\n\x1a\n\0\0\0")})
  {
    write_bytes(folder + "/package.blk", broken);
    UpdatingJob job(js.settings);
    job.initPaths();
    LogCapture log;
    // True although the manifest could not be read: the update itself is in place, and just the
    // work the manifest asks for is skipped.
    EXPECT_TRUE(job.runPostInstall());
    EXPECT_TRUE(log.contains("Failed to load package config datablock from file: " + folder + "/package.blk"));
    // The first snapshot was taken before any manifest was written, and keep is still there
    // although the second text names it.
    EXPECT_EQ(installed_tree(folder), before) << tree_difference(installed_tree(folder), before);
  }
}

TEST_F(UpdateJobTest, ATaskUnderAnUnknownHiveRunsAgainEveryTime)
{
  write_bytes(folder + "/package.blk",
    "post_install_execute{ t{ exec_path:t=\"run.sh\"; run_key:t=\"HKCU\\Software\\x\" } t{ exec_path:t=\"../x\" } }\n");
  write_tree(folder, {{"run.sh", {"#!/bin/sh\necho run >> runs.txt\n", 0755}}});
  // HKCU is not a known hive name, so the marker cannot be stored. The second run finds none and
  // starts the task once more.
  for (int run = 1; run <= 2; run++)
  {
    UpdatingJob job(js.settings);
    job.initPaths();
    LogCapture log;
    job.runPostInstall();
    EXPECT_TRUE(log.contains("Executing task <unnamed>"));
    EXPECT_TRUE(log.contains("Failed to set registry value 'installed' at path: HKCU\\Software\\x"));
    EXPECT_TRUE(log.contains("Failed to execute post install task <unnamed>")) << "a program outside the folder";
    // Each run removes the manifest, so it is written again for the next.
    write_bytes(folder + "/package.blk",
      "post_install_execute{ t{ exec_path:t=\"run.sh\"; run_key:t=\"HKCU\\Software\\x\" } t{ exec_path:t=\"../x\" } }\n");
  }
  // Two lines, one from each run; the tasks are not waited for, so the last may come late.
  EXPECT_TRUE(eventually([&] { return read_file(folder + "/runs.txt") == "run\nrun\n"; }));
}

TEST_F(UpdateJobTest, TheLaunchersShortcutsArePointedAtItsNewProgramAndOthersLeftAlone)
{
  if (system("command -v desktop-file-validate > /dev/null") != 0)
    KV_SKIP_MISSING_TOOL("desktop-file-validate");
  TempDir data("bootrel_xdg_data"), desktop("bootrel_desktop");
  setenv("XDG_DATA_HOME", data.path.c_str(), 1);
  setenv("XDG_DESKTOP_DIR", desktop.path.c_str(), 1);
  const std::string menu = data.file("applications/Brannoc/Vantorra.desktop");
  // Exec holds a quoted program with arguments after it, TryExec a bare path. The update has to
  // change the program in both and keep "-background %u".
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Vantorra\nExec=\"" + folder +
                            "/launcher\" -background %u\nTryExec=" + folder + "/launcher\nIcon=vantorra\n";
  data.write("applications/Brannoc/Vantorra.desktop", entry);
  // A shortcut of the same name whose program lies in another folder. It has to come through byte
  // for byte.
  const std::string elsewhere = "[Desktop Entry]\nType=Application\nName=Other\nExec=/opt/other/launcher\nIcon=other\n";
  desktop.write("Vantorra.desktop", elsewhere);
  // The new program has a blank in its name, which needs quotes in Exec and none in TryExec.
  // Shortcut paths are given without the .desktop ending.
  write_bytes(folder + "/package.blk", "gui_app_path:t=\"my launcher\"\nshortcut_rel_path:t=\"Brannoc\\Vantorra\"\n"
                                        "desktop_shortcut_rel_path:t=\"Vantorra\"\n");
  UpdatingJob job(js.settings);
  job.initPaths();
  LogCapture log;
  EXPECT_TRUE(job.runPostInstall());
  EXPECT_EQ(read_file(menu), "[Desktop Entry]\nType=Application\nName=Vantorra\nExec=\"" + folder +
                                "/my launcher\" -background %u\nTryExec=" + folder + "/my launcher\nIcon=vantorra\n");
  // The rewritten file is also checked by the desktop tools' own validator, not just against the
  // text expected here.
  EXPECT_EQ(system(("desktop-file-validate '" + menu + "'").c_str()), 0);
  EXPECT_EQ(desktop.read("Vantorra.desktop"), elsewhere);
  EXPECT_TRUE(log.contains("Shortcut is targeted to another directory. Perhaps it is a different installation."));

  // Run again: the shortcut is fine now.
  write_bytes(folder + "/package.blk", "gui_app_path:t=\"my launcher\"\nshortcut_rel_path:t=\"Brannoc/Vantorra\"\n");
  UpdatingJob again(js.settings);
  again.initPaths();
  LogCapture second;
  again.runPostInstall();
  // The first run already pointed the shortcut at this program. The path is written with a slash
  // this time, and the same shortcut is found.
  EXPECT_TRUE(second.contains("The shortcut is fine, no need to fix it."));
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DESKTOP_DIR");
}

TEST(BootrelHandover, TheRestartedLauncherGetsItsSwitchesAndTheRequestIsRemovedOnlyWhenThere)
{
  TempDir dir("bootrel_handover");
  JobSettings js(dir.path);
  EXPECT_EQ(restart_arguments(js.settings), (std::vector<std::string>{"-dontrunbootrel", "-currentdir", dir.path}));
  js.settings.backgroundMode = true;
  EXPECT_EQ(restart_arguments(js.settings),
    (std::vector<std::string>{"-dontrunbootrel", "-background", "-currentdir", dir.path}));

  // Absent and removed are separate answers, because a conditional restart depends on who took the
  // request away.
  EXPECT_EQ(remove_restart_request(js.settings), RESTART_REQUEST_ABSENT);
  EXPECT_TRUE(create_restart_request(js.settings));
  EXPECT_EQ(read_file(dir.file("launcher_restart.rq")), "");
  EXPECT_EQ(remove_restart_request(js.settings), RESTART_REQUEST_REMOVED);
  EXPECT_EQ(remove_restart_request(js.settings), RESTART_REQUEST_ABSENT);

  // A test of the request that cannot finish in time (every hang slot is
  // taken by an open of a fifo nobody writes) tells nothing: the request is
  // not taken as removed by the launcher, so no conditional restart follows.
  EXPECT_TRUE(create_restart_request(js.settings));
  const std::string fifo = dir.file("hanging_fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for reading blocks until someone opens it for writing, so every one of these
  // timed calls leaves a thread hanging and uses up a slot.
  for (int i = 0; i < OV_HANGING_TABLE_SIZE; i++)
  {
    OvAppVersion ignored;
    ov_file_version_timed(OvPath(fifo), ignored, 1);
  }
  EXPECT_EQ(remove_restart_request(js.settings), RESTART_REQUEST_UNKNOWN);
  // Each writer that comes and goes lets the opens waiting then return and read the end.
  EXPECT_TRUE(eventually(
    [&] {
      // Opened without blocking, this fails when no reader is waiting, so a negative result is
      // normal here and the next round tries again.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0)
        close(writer);
      // All the slots must be free again before the check below, or the request would still be
      // answered with unknown.
      return ov_hanging_thread_count() == 0;
    },
    std::chrono::seconds(10)));
  EXPECT_EQ(remove_restart_request(js.settings), RESTART_REQUEST_REMOVED) << "the request was left in place";

  js.settings.launcherExe.clear();
  LogCapture log;
  EXPECT_FALSE(restart_gui_app(js.settings));
  EXPECT_TRUE(log.contains("Couldn't run gui app: path to executable is unknown"));

  // A program reached through a linked folder is not started.
  TempDir outside("bootrel_handover_outside");
  // Would leave a file named started if it were run. The program is made executable, so that the
  // link on the way is what stands against starting it.
  outside.write("launcher", "#!/bin/sh\ntouch started\n");
  chmod(outside.file("launcher").c_str(), 0755);
  ASSERT_EQ(symlink(outside.path.c_str(), dir.file("linked").c_str()), 0);
  js.settings.launcherExe = "linked/launcher";
  EXPECT_FALSE(restart_gui_app(js.settings));
  EXPECT_TRUE(log.contains("Couldn't run gui app: a link on the way to linked/launcher may lead out of the launcher folder"));
}
