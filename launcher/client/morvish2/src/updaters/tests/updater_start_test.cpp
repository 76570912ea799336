// What the launcher's start-up takes over from a self-update: the journal
// of a deployment that was cut off, resolved before anything else, and the
// viewer id and one-time token handed on in its environment.
#include "launcher_run.h"

#include <deployJournal.h>
#include <passThroughTokens.h>

#include <gtest/gtest.h>

namespace
{
const std::vector<std::string> QUICK_RUN = {"-background", "-silentcheck", "-project", "P"};

bool exists(const LauncherFolder &folder, const char *name) { return access(folder.path(name).c_str(), F_OK) == 0; }
} // namespace

// The folder is left as a deployment killed halfway would leave it: one file replaced, one added,
// the journal still there. Both changes must be undone before the launcher opens its archive.
TEST(LauncherSelfUpdateStart, AnUnfinishedDeploymentIsRolledBackFirst)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  // Halfway: the old UI archive linked into the backup and the new one renamed over it.
  const std::string old = read_text(folder.path("launcherr.dat"));
  mkdir(folder.path("update").c_str(), 0755);
  mkdir(folder.path("update/bak").c_str(), 0755);
  // The hard link keeps the old contents alive under the backup name, and the rename below only
  // puts another file at launcherr.dat. Writing into launcherr.dat instead would change the backup
  // too.
  ASSERT_EQ(link(folder.path("launcherr.dat").c_str(), folder.path("update/bak/launcherr.dat").c_str()), 0);
  // With this file still in place the scripts could not run, so the exit code shows whether the
  // old archive was restored in time.
  write_text(folder.path("update/new.dat"), "a new archive the launcher cannot read");
  ASSERT_EQ(rename(folder.path("update/new.dat").c_str(), folder.path("launcherr.dat").c_str()), 0);
  write_text(folder.path("added.txt"), "deployed before the kill");
  DeployJournal journal;
  // Replace is undone from update/bak, New by deleting the file, which has no backup.
  journal.entries = {{DeployEntryKind::Replace, "launcherr.dat"}, {DeployEntryKind::New, "added.txt"}};
  ASSERT_TRUE(write_deploy_journal(OvPath(folder.dir), journal));

  EXPECT_EQ(folder.run(QUICK_RUN), 100) << "the scripts ran from the old archive";
  EXPECT_EQ(read_text(folder.path("launcherr.dat")), old);
  EXPECT_FALSE(exists(folder, "added.txt"));
  EXPECT_FALSE(exists(folder, DEPLOY_JOURNAL_FILE));
  const std::string log = folder.log();
  EXPECT_NE(log.find("Unfinished deployment rolled back"), std::string::npos) << log;
  EXPECT_LT(log.find("Unfinished deployment rolled back"), log.find("Command line argument")) << "before anything else";
}

// A Committed journal is past the point of rollback, so the launcher goes on and starts the
// updater with -postinstall.
TEST(LauncherSelfUpdateStart, AfterACommittedDeploymentTheUpdaterFinishesThePostInstallWork)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  write_fake_updater(folder, "");
  DeployJournal journal;
  journal.state = DeployState::Committed;
  ASSERT_TRUE(write_deploy_journal(OvPath(folder.dir), journal));
  // Starts in the update folder and is expected next to the launcher afterwards.
  write_text(folder.path("update/package.blk"), "gui_app_path:t=\"launcher\"\n");
  EXPECT_EQ(folder.run({"-dontrunbootrel", "-background", "-silentcheck", "-project", "P"}), 100);
  // The updater writes its arguments while the test looks.
  for (int i = 0; i < 200 && read_text(folder.path("argv.txt")) != "-postinstall\n-no_gui_app\n"; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_text(folder.path("argv.txt")), "-postinstall\n-no_gui_app\n");
  EXPECT_EQ(read_text(folder.path("package.blk")), "gui_app_path:t=\"launcher\"\n") << "placed for the updater";
}

TEST(LauncherSelfUpdateStart, TheTokensOfTheEnvironmentReachTheScriptsButNoProgramItStarts)
{
  LauncherFolder folder;
  LauncherFiles files = launcher_fixture_files();
  // The script prints its argument list into the log, where the two tokens must turn up as
  // /viewer_id= and /onetime_token= arguments.
  files["script.nut"] = "foreach (a in require(\"korvel.system\").argv)\n  print(\"arg \" + a + \"\\n\")\n";
  folder.archive(files);
  // Written under another name and then renamed, so the wait below never sees a half-written file.
  write_fake_updater(folder, "env > env.part && mv env.part updater_env.txt\n");
  folder.environment = {std::string(VIEWER_ID_ENV) + "=viewer-7", std::string(ONETIME_TOKEN_ENV) + "=one-time-secret"};
  EXPECT_EQ(folder.run(QUICK_RUN), 100);
  const std::string log = folder.log();
  EXPECT_NE(log.find("arg /viewer_id=viewer-7"), std::string::npos) << log;
  EXPECT_NE(log.find("arg /onetime_token=one-time-secret"), std::string::npos) << log;
  for (int i = 0; i < 200 && !exists(folder, "updater_env.txt"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string env = read_text(folder.path("updater_env.txt"));
  // Shows that the environment was recorded at all; on an empty text the two checks below would
  // pass without meaning.
  EXPECT_NE(env.find("XDG_RUNTIME_DIR="), std::string::npos);
  EXPECT_EQ(env.find("one-time-secret"), std::string::npos);
  // The name itself is looked for, so even an empty variable passed on would fail.
  EXPECT_EQ(env.find(VIEWER_ID_ENV), std::string::npos);
}
