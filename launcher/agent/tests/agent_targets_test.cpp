// Target files as the launcher writes them and as they go bad, the reload
// that merges them into the table, and the removal of a target.
#include "agent_autorun.h"
#include "agent_locale.h"
#include "agent_test_kit.h"
#include "target_table.h"

#include <ov_file.h>
#include <ov_hangable.h>
#include <wholeFile.h>

#include <logCapture.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Puts target files into a test home, starts an agent on them, and checks the table, the log and
// which files are left. Some files come from FakeGame's registration, others are written by hand
// to be wrong in one respect each. Merging and the override file are tested without an agent, by
// calling mergeTargets and loadTarget directly. The order matters in the agent tests: files first,
// then the log capture, then the start that loads them, and only then the copy of the table.
class AgentTargets : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(initAgentLocale("English")); }
  // A target file of the given lines, in the targets folder.
  std::string writeTarget(const std::string &name, const std::string &text)
  {
    return home.dir.write("data/Brannoc/TessAgent/targets/" + name, text);
  }
  // The value goes in unescaped, so it must not hold a quote; folders with quotes in their names
  // go through registerTarget instead.
  static std::string line(const char *key, const std::string &value) { return std::string(key) + ":t=\"" + value + "\"\n"; }

  AgentHome home;
};
} // namespace

TEST_F(AgentTargets, ATargetTheLauncherRegisteredLoadsWithEveryValue)
{
  // The space, tilde and quotes in the name must come back unchanged after being written to the
  // target file and read again.
  FakeGame game(home, "games/My ~Game \"1\"");
  game.addSelfUpdater();
  ASSERT_TRUE(game.registerTarget("vantorra", "beta", "-x \"a b\"", "vantorraLauncher"));
  ASSERT_EQ(home.targetFiles().size(), 1u);
  AgentRun run(offline_deployment());
  LogCapture log;
  ASSERT_TRUE(run.start());
  const TargetEntries table = run.agent().targetsCopy();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].first, OvPath(game.folder));
  const AgentTarget &t = table[0].second;
  EXPECT_EQ(t.project, "vantorra");
  EXPECT_EQ(t.tag, "beta");
  EXPECT_EQ(t.execute, OvPath(game.launcher));
  EXPECT_EQ(t.params, "-x \"a b\"");
  EXPECT_EQ(t.bgParameter, "-background");
  EXPECT_EQ(t.launcher, "vantorraLauncher");
  EXPECT_EQ(t.icon, game.launcher + ".png");
  EXPECT_FALSE(t.checked);
  EXPECT_EQ(t.lastCheck, 0);
  // No address is set: -1 cannot be an index into the host table, while 0 and above can.
  EXPECT_EQ(t.address, -1);
  EXPECT_TRUE(log.contains("Target folder " + game.folder + "\n"));
  // The parts are the project, the tag, the quoted program, its own parameters and last the
  // background parameter.
  EXPECT_TRUE(log.contains("Project vantorra beta. Run \"" + game.launcher + "\" -x \"a b\" -background for update\n"));
  EXPECT_TRUE(log.contains("Launcher vantorraLauncher\n"));
}

TEST_F(AgentTargets, BrokenAndStaleFilesAreDeletedAndAFolderOnAnAbsentDiskIsKept)
{
  FakeGame game(home, "game");
  // The launcher file is missing from both this game and the next one; only the next has a
  // self-updater beside the gap.
  FakeGame bare(home, "bare", false);
  FakeGame withUpdater(home, "updater", false);
  withUpdater.addSelfUpdater();
  const std::string folder = line("folder", game.folder), project = line("project", "p");
  const std::string execute = line("execute", game.launcher);
  // `kept` tells whether the file is still on disk after the load. A folder that is gone below the
  // existing test home costs the file its life, while one below an absent /media disk does not,
  // since the disk may return.
  struct Case
  {
    const char *name;
    std::string text;
    bool kept, loaded;
    std::string logLine;
  } cases[] = {
    {"parse.blk", "folder:t=\"x\n{{", false, false, "Couldn't load DataBlock "},
    {"huge.blk", folder + project + execute + line("params", std::string(MAX_TARGET_FILE_BYTES, 'p')), false, false,
      "Couldn't load DataBlock "},
    {"include.blk", "include \"/dev/zero\"\n" + folder + project + execute, false, false, "Couldn't load DataBlock "},
    {"nofolder.blk", project + execute, false, false, "Bad \"folder\" record in target "},
    {"relative.blk", line("folder", "games/x") + project + execute, false, false, "Bad \"folder\" record in target "},
    {"gone.blk", line("folder", home.at("gone")) + project + execute, false, false,
      "Folder " + home.at("gone") + " doesn't exist in target "},
    {"unmounted.blk", line("folder", "/media/nodisk-kv/games/x") + project + execute, true, false,
      "Folder /media/nodisk-kv/games/x doesn't exist in target "},
    {"noproject.blk", folder + execute, false, false, "\"project\" record lost in target "},
    {"noexecute.blk", folder + project, false, false, "\"execute\" record lost in target "},
    {"control.blk", folder + project + execute + "params:t=\"-a\x01\"\n", false, false, "Bad \"params\" record in target "},
    {"nolauncher.blk", line("folder", bare.folder) + project + line("execute", bare.launcher), false, false,
      "Launcher " + bare.launcher + " doesn't exist in target "},
    {"noupdater.blk", line("folder", bare.folder) + project + line("execute", bare.launcher) + line("launcher", "id"),
      false, false, "Launcher " + bare.launcher + " doesn't exist in target "},
    // A launcher that is gone, beside its self-updater: it can be brought back.
    {"updater.blk", line("folder", withUpdater.folder) + project + line("execute", withUpdater.launcher) +
                      line("launcher", "id"),
      true, true, "Launcher id"},
    // The last line without its line feed.
    {"nolf.blk", folder + project + "execute:t=\"" + game.launcher + "\"", true, true, "Target folder " + game.folder},
  };
  // All files are there before the single start, so one bad file must not stop the others from
  // loading. Several rejected files name the same folder as nolf.blk and must not disturb its
  // entry.
  for (const Case &c : cases)
    writeTarget(c.name, c.text);
  AgentRun run(offline_deployment());
  LogCapture log;
  ASSERT_TRUE(run.start());
  const TargetEntries table = run.agent().targetsCopy();
  for (const Case &c : cases)
  {
    const std::string file = home.targetsFolder() + "/" + c.name;
    EXPECT_EQ(ov_file_exists(OvPath(file)), c.kept) << c.name;
    EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << c.logLine;
  }
  // Only updater.blk and nolf.blk give an entry; unmounted.blk stays on disk but is not in the
  // table.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].first, OvPath(game.folder));
  EXPECT_EQ(table[1].first, OvPath(withUpdater.folder));
  EXPECT_TRUE(log.contains("Target " + home.targetsFolder() + "/unmounted.blk kept until its folder's disk is back"));
}

TEST_F(AgentTargets, OfTwoFilesNamingOneFolderTheOneLaterInNameOrderWins)
{
  FakeGame game(home, "game");
  const std::string common = line("folder", game.folder) + line("execute", game.launcher);
  // Written in the reverse of name order, so if the newest file won, the project would be "first".
  writeTarget("b.blk", common + line("project", "second"));
  writeTarget("a.blk", common + line("project", "first"));
  // The second round starts again from the files that the first one left, and the result must be
  // the same.
  for (int round = 0; round < 2; round++)
  {
    AgentRun run(offline_deployment());
    ASSERT_TRUE(run.start());
    const TargetEntries table = run.agent().targetsCopy();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].second.project, "second");
  }
}

TEST(AgentTargetMerge, AReloadKeepsWhatDidNotChangeAndLogsWhatDid)
{
  // Leaves checked, lastCheck and icon at their initial values, as in a target just read from its
  // file.
  const auto target = [](const char *project, const char *params, int64_t file_time) {
    AgentTarget t;
    t.project = project;
    t.params = params;
    t.execute = OvPath("/nowhere-kv/launcher");
    t.fileTime = file_time;
    return t;
  };
  TargetEntries current;
  for (const char *folder : {"/g/a", "/g/b", "/g/c", "/g/e"})
  {
    // These three values exist only in the current table, so finding them after the merge proves
    // that they were carried over.
    AgentTarget t = target("p", "-x", 5);
    t.checked = true;
    t.lastCheck = 42;
    t.icon = "/pictures/p.png";
    putTarget(current, OvPath(folder), std::move(t));
  }
  // Against the current table /g/a is the same, /g/b has other parameters, /g/e differs only in
  // its file time (6 instead of 5), /g/d is new and /g/c is missing.
  TargetEntries fresh;
  putTarget(fresh, OvPath("/g/a"), target("p", "-x", 5));
  putTarget(fresh, OvPath("/g/b"), target("p", "-y", 5));
  putTarget(fresh, OvPath("/g/e"), target("p", "-x", 6));
  putTarget(fresh, OvPath("/g/d"), target("q", "", 5));
  LogCapture log;
  mergeTargets(current, std::move(fresh));
  ASSERT_EQ(current.size(), 4u);
  // The pointers lead into the table, so nothing may be added or removed while they are used.
  const AgentTarget *a = findTarget(current, OvPath("/g/a")), *b = findTarget(current, OvPath("/g/b"));
  const AgentTarget *d = findTarget(current, OvPath("/g/d")), *e = findTarget(current, OvPath("/g/e"));
  ASSERT_TRUE(a && b && d && e);
  EXPECT_EQ(findTarget(current, OvPath("/g/c")), nullptr);
  EXPECT_TRUE(a->checked);
  EXPECT_EQ(a->icon, "/pictures/p.png");
  // A changed target must be checked anew and loses its icon, but keeps the time of its last
  // check. A newer file time alone is enough for that, even with equal contents.
  for (const AgentTarget *changed : {b, e})
  {
    EXPECT_FALSE(changed->checked);
    EXPECT_EQ(changed->lastCheck, 42);
    EXPECT_EQ(changed->icon, "");
  }
  EXPECT_EQ(a->lastCheck, 42);
  EXPECT_EQ(d->lastCheck, 0);
  // An unchanged target is not logged again.
  EXPECT_FALSE(log.contains("Target folder /g/a\n"));
  EXPECT_TRUE(log.contains("Target folder /g/b\n"));
  EXPECT_TRUE(log.contains("Target folder /g/d\n"));
  EXPECT_TRUE(log.contains("Target folder /g/e\n"));
  // The two spaces are right: the background parameter is empty here, but the space before it is
  // still written.
  EXPECT_TRUE(log.contains("Project p. Run \"/nowhere-kv/launcher\" -y  for update\n")) << log.text();
}

TEST_F(AgentTargets, TheFoldersOverrideFileNamesItsHostsAndAnAddressAloneIsNotUsed)
{
  FakeGame own(home, "own"), addressOnly(home, "address");
  // The empty name among the fallback hosts must be skipped, which leaves two.
  own.writeOverride("pkg.example.test", {"one.example.test", "", "two.example.test"});
  // The address is appended to the text just written, so that the hosts stay in the file.
  ASSERT_TRUE(ov_write_file(OvPath(own.folder + "/ovpmaster.blk"),
    read_file(own.folder + "/ovpmaster.blk") + "ip:t=\"127.0.0.9\"\n"));
  ASSERT_TRUE(ov_write_file(OvPath(addressOnly.folder + "/ovpmaster.blk"), "ip:t=\"127.0.0.8\"\n"));
  ASSERT_TRUE(own.registerTarget("p"));
  ASSERT_TRUE(addressOnly.registerTarget("p"));
  AgentDeployment deployment = offline_deployment();
  deployment.ovpmasterAddress = "127.0.0.7";
  // One table serves both targets, which hold indexes into it instead of texts.
  HostTable hosts;
  const DefaultHosts defaults{deployment.ovpmasterHost, deployment.ovpmasterAddress};
  for (const std::string &file : home.targetFiles())
  {
    AgentTarget t;
    OvPath folder;
    ASSERT_EQ(loadTarget(OvPath(file), t, folder, hosts, defaults), TargetLoad::Usable);
    std::vector<std::string> fallback;
    for (uint32_t h : t.fallbackHosts)
      fallback.push_back(hosts.text(h));
    // Tells the two targets apart by folder, so the order of the files does not matter.
    if (folder == OvPath(own.folder))
    {
      EXPECT_EQ(hosts.text(t.host), "pkg.example.test");
      // Must come before the cast: -1 would turn into a huge index.
      ASSERT_GE(t.address, 0);
      EXPECT_EQ(hosts.text(uint32_t(t.address)), "127.0.0.9");
      EXPECT_EQ(fallback, (std::vector<std::string>{"one.example.test", "two.example.test"}));
    }
    else
    {
      EXPECT_EQ(hosts.text(t.host), "127.0.0.1:9");
      ASSERT_GE(t.address, 0);
      EXPECT_EQ(hosts.text(uint32_t(t.address)), "127.0.0.7");
      EXPECT_TRUE(fallback.empty());
    }
  }
  // Each text is kept once.
  EXPECT_EQ(hosts.size(), 6u);
}

TEST_F(AgentTargets, AnEmptyTableRemovesTheStartAtLogInUnlessATargetWaitsForItsDisk)
{
  // The entry is made by hand, so its later absence can only come from the agent's start.
  ASSERT_TRUE(ov_autorun_set(u"Brannoc.Net Updater", u"\"/x/jnagent\"", 5000));
  writeTarget("unmounted.blk", line("folder", "/media/nodisk-kv/x") + line("project", "p") + line("execute", "/media/nodisk-kv/x/l"));
  {
    AgentRun run(offline_deployment());
    ASSERT_TRUE(run.start());
    // The target counts although its folder is absent; otherwise the start at log-in would go
    // while the disk is merely unplugged.
    EXPECT_TRUE(run.agent().hasTargets());
    EXPECT_TRUE(isRunValuePresent(AUTORUN_VALUE_NAME));
  }
  // The first agent is already gone here, so the second one meets an empty folder from its start.
  ASSERT_EQ(unlink((home.targetsFolder() + "/unmounted.blk").c_str()), 0);
  AgentRun run(offline_deployment());
  ASSERT_TRUE(run.start());
  EXPECT_FALSE(run.agent().hasTargets());
  EXPECT_FALSE(isRunValuePresent(AUTORUN_VALUE_NAME));
}
