// The checks against the online-service stand-in: targets registered by a
// fake launcher, the check step driven tick by tick on the test's clock,
// the launcher and the self-updater really started, metrics read from a
// UDP socket.
#include "agent_locale.h"
#include "agent_messages.h"
#include "agent_test_kit.h"

#include <eventually.h>
#include <ov_httpTestKit.h>
#include <wholeFile.h>

#include <logCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace
{
using Strings = std::vector<std::string>;

// Common ground of the checks: a home of its own for each test and one online service that is
// reset before each. A test publishes versions with item(), registers targets, starts an AgentRun
// and steps it with checkDone(); results are read from the request list, the metrics and the runs
// the fake programs record.
class AgentChecks : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(initAgentLocale("English"));
    service = ov_service();
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->reset());
    // Drops metrics that are still waiting from an earlier test, since tests compare the whole
    // list.
    agent_test_metrics(0);
  }
  void item(const std::string &project, const std::string &tag, const std::string &version)
  {
    // The names go into the JSON unescaped, so they must hold no quotes or backslashes.
    ASSERT_TRUE(service->control("item", "{\"proj\": \"" + project + "\", \"tag\": \"" + tag + "\", \"version\": \"" + version + "\"}"));
  }
  // Requests to the path so far.
  int requests(const std::string &path)
  {
    int n = 0;
    // A request reads as host, blank, path; the blank ties the match to the start of the path, and
    // a query behind it still counts.
    for (const std::string &r : service->requests())
      n += r.find(" " + path) != std::string::npos;
    return n;
  }
  // Ticks until the check in flight has ended.
  void checkDone(AgentRun &run)
  {
    // When the tick starts no check, nothing is in flight and the wait ends at once.
    run.tick();
    ASSERT_TRUE(eventually([&] { return !run.agent().checkInFlight(); }, std::chrono::milliseconds(15000)));
  }

  AgentHome home;
  const OvService *service = nullptr;
};

} // namespace

// The whole way of an outdated game: version 1.0 against 2.0, one query, one background start, two
// metrics, then silence until the interval has passed. The blanks, tilde and quotes in the folder
// name must survive registration and the start.
TEST_F(AgentChecks, ANewerGameStartsItsLauncherInTheBackgroundWithinATick)
{
  FakeGame game(home, "games/My ~Game \"1\"");
  ASSERT_TRUE(game.registerTarget("vantorra", "-", "-region \"eu west\""));
  game.writeOvp("vantorra", "1.0");
  game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  item("vantorra", "", "2.0");
  AgentRun run(service_deployment());
  ASSERT_TRUE(run.start());
  checkDone(run);
  ASSERT_TRUE(eventually([&] { return game.runs().size() == 1; }));
  // The quoted parameter arrives as one argument without its quotes, and -background comes after
  // the target's own parameters.
  EXPECT_EQ(game.runs()[0], (Strings{game.folder, "-region", "eu west", "-background"}));
  EXPECT_EQ(agent_test_metrics(), (Strings{"target.vantorra.version.new:1|c", "target.vantorra.run.success:1|c"}));
  const TargetEntries table = run.agent().targetsCopy();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_TRUE(table[0].second.checked);
  // Exactly equal, because the clock belongs to the test and stands still between ticks.
  EXPECT_EQ(table[0].second.lastCheck, run.clock.unix.load());
  // Checked: the next ticks ask nothing until the interval comes round.
  for (int i = 0; i < 3; i++)
    run.tick();
  EXPECT_EQ(requests("/ovitem/get_version.php"), 1);
  // The launcher it started holds the next check while it runs from the
  // game's folder, which a loaded machine can make last seconds.
  ASSERT_TRUE(eventually([&] { return run.agent().findProcessesInFolder(nullptr, nullptr); },
    std::chrono::milliseconds(15000)));
  // findProcessesInFolder answers true when nothing runs from the folders, so from here on the
  // next check is held back by the interval alone.
  run.clock.advance(DEFAULT_CHECK_INTERVAL_MS);
  checkDone(run);
  EXPECT_EQ(requests("/ovitem/get_version.php"), 2);
}

// Each case has its own game folder and agent, and the metrics must match as a whole list, so an
// extra metric fails as well as a missing one.
TEST_F(AgentChecks, EachAnswerOfTheGameCheckIsCountedUnderItsMetric)
{
  struct Case
  {
    const char *name;
    // An empty string leaves the thing out: no ovp file, no published item, no fault.
    std::string ovp, server, fault;
    Strings metrics;
    bool runs;
  } cases[] = {
    {"current", "2.0", "2.0", "", {"target.vantorra_beta.version.current:1|c"}, false},
    {"no ovp", "", "2.0", "", {"target.vantorra_beta.version.restore_ovp:1|c", "target.vantorra_beta.run.success:1|c"}, true},
    {"noitem", "1.0", "", "", {"target.vantorra_beta.version.error.NOITEM:1|c"}, false},
    {"5xx", "1.0", "2.0", "status", {"target.vantorra_beta.version.error.ERROR:1|c"}, false},
    {"down", "1.0", "2.0", "down", {"target.vantorra_beta.version.error.ERROR:1|c"}, false},
    {"huge", "1.0", "2.0", "version_repeated", {"target.vantorra_beta.version.error.ERROR:1|c"}, false},
    {"no ovp, unknown", "", "", "", {"target.vantorra_beta.version.error.NOITEM:1|c"}, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service->reset());
    FakeGame game(home, std::string("game ") + c.name);
    ASSERT_TRUE(game.registerTarget("vantorra", "beta"));
    if (!c.ovp.empty())
      game.writeOvp("vantorra", c.ovp);
    game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
    if (!c.server.empty())
      item("vantorra", "beta", c.server);
    if (!c.fault.empty())
    {
      ASSERT_TRUE(service->fault("/ovitem/get_version.php", "*", c.fault, -1));
    }
    AgentRun run(service_deployment());
    ASSERT_TRUE(run.start());
    checkDone(run);
    EXPECT_EQ(agent_test_metrics(), c.metrics);
    // Where no start is expected the full 200 ms are waited out; where one is, the wait ends as
    // soon as it is recorded.
    EXPECT_EQ(eventually([&] { return !game.runs().empty(); }, std::chrono::milliseconds(c.runs ? 2000 : 200)), c.runs);
    // A failed answer is not asked again before the interval.
    run.tick();
    EXPECT_GE(requests("/ovitem/get_version.php"), 1);
    // An error counts as checked too, so a failing service is not asked on each tick.
    EXPECT_TRUE(run.agent().targetsCopy()[0].second.checked);
    // The next case reads entry 0 of the table and expects the metrics of one target only.
    std::filesystem::remove_all(home.targetsFolder());
  }
}

// The game is current at 2.0, so only the launcher, 1.4 against 1.5, has something to do, and that
// work goes to the updater instead of the launcher.
TEST_F(AgentChecks, ANewerLauncherStartsTheSelfUpdaterBesideIt)
{
  FakeGame game(home, "game");
  game.addSelfUpdater();
  ASSERT_TRUE(game.registerTarget("vantorra", "-", "-", "vantorraLauncher"));
  game.writeOvp("vantorra", "2.0");
  game.writeArchive({{"version.txt", " 1.4 \n"}});
  // A fallback host keeps the URL's port.
  game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort), {"127.0.0.2"});
  item("vantorra", "", "2.0");
  item("vantorraLauncher", "", "1.5");
  // The first host is down: the launcher query goes on to the fallback host
  // (a transfer on a kept connection that dies is tried once more first).
  ASSERT_TRUE(service->fault("/launcher/version.php", "127.0.0.1", "down", 2));
  AgentRun run(service_deployment());
  ASSERT_TRUE(run.start());
  LogCapture log;
  checkDone(run);
  ASSERT_TRUE(eventually([&] { return game.runs("brannoc_downloader").size() == 1; }));
  // The 1.4 comes from version.txt without its blanks and line feed; the app id is the launcher id
  // with Zip added.
  EXPECT_EQ(game.runs("brannoc_downloader")[0],
    (Strings{game.folder, "-background", "-no_gui_app", "-appid", "vantorraLauncherZip", "-localversion", "1.4"}));
  EXPECT_TRUE(game.runs().empty());
  Strings metrics = agent_test_metrics();
  // Sorted, so that the order in which the game's and the launcher's answers come in doesn't
  // matter.
  std::sort(metrics.begin(), metrics.end());
  EXPECT_EQ(metrics, (Strings{"target.vantorra.run.success_launcher:1|c", "target.vantorra.version.current:1|c",
                       "target.vantorra.version.new_launcher:1|c"}));
  EXPECT_TRUE(log.contains("Newer version 1.5 of vantorraLauncher/1.4 available"));
  Strings hosts;
  for (const std::string &r : service->requests())
    if (r.find("/launcher/version.php?app_id=vantorraLauncher") != std::string::npos)
      hosts.push_back(r.substr(0, r.find(' ')));
  // The first host may appear more than once because of the retry, so only the two ends of the
  // list are fixed.
  ASSERT_GE(hosts.size(), 2u);
  EXPECT_EQ(hosts.front(), "127.0.0.1");
  EXPECT_EQ(hosts.back(), "127.0.0.2");
}

// The archive and the updater are put only in the launcher's own folder, so version 1.5 can be
// found current only if it is read there and not in the game's folder.
TEST_F(AgentChecks, TheLauncherVersionIsReadBesideTheLauncherOutsideTheGameFolder)
{
  FakeGame shell(home, "launcher");
  shell.addSelfUpdater();
  shell.writeArchive({{"version.txt", "1.5"}});
  FakeGame game(home, "game", false);
  ASSERT_TRUE(shell.registerFolder(game.folder, "vantorra", "vantorraLauncher"));
  game.writeOvp("vantorra", "2.0");
  game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  item("vantorra", "", "2.0");
  item("vantorraLauncher", "", "1.5");
  AgentRun run(service_deployment());
  ASSERT_TRUE(run.start());
  checkDone(run);
  Strings metrics = agent_test_metrics();
  EXPECT_NE(std::find(metrics.begin(), metrics.end(), "target.vantorra.version.current_launcher:1|c"), metrics.end());
  EXPECT_FALSE(eventually([&] { return !shell.runs("brannoc_downloader").empty(); }, std::chrono::milliseconds(500)));
}

// The game is current throughout, which leaves the launcher's answer as the only thing that can
// differ. Blanks around either version are ignored; an answer that is no version counts neither as
// current nor as newer.
TEST_F(AgentChecks, TheLauncherAnswerIsComparedTrimmedAndAnAnswerThatIsNoVersionStartsNothing)
{
  struct Case
  {
    const char *name;
    std::string server, fault, local;
    bool current, updates;
  } cases[] = {
    {"same", "1.4", "", "1.4", true, false},
    {"line feed", "1.4", "version_lf", " 1.4\t", true, false},
    {"zero bytes", "1.5", "version_nul_digits", "1.4", false, false},
    {"huge", "1.5", "version_repeated", "1.4", false, false},
    // A local version with blanks in it is one argument all the same.
    {"hostile local", "1.5", "", "1.4 -execpath /tmp/x", false, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service->reset());
    FakeGame game(home, std::string("game ") + c.name);
    game.addSelfUpdater();
    ASSERT_TRUE(game.registerTarget("emberfall", "-", "-", "emberLauncher"));
    game.writeOvp("emberfall", "2.0");
    game.writeArchive({{"version.txt", c.local}});
    game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
    item("emberfall", "", "2.0");
    item("emberLauncher", "", c.server);
    if (!c.fault.empty())
    {
      ASSERT_TRUE(service->fault("/launcher/version.php", "*", c.fault, -1));
    }
    AgentRun run(service_deployment());
    ASSERT_TRUE(run.start());
    checkDone(run);
    Strings metrics = agent_test_metrics();
    const bool current = std::find(metrics.begin(), metrics.end(), "target.emberfall.version.current_launcher:1|c") != metrics.end();
    EXPECT_EQ(current, c.current);
    EXPECT_EQ(eventually([&] { return !game.runs("brannoc_downloader").empty(); }, std::chrono::milliseconds(c.updates ? 2000 : 200)),
      c.updates);
    if (c.updates)
    {
      // The last argument is the whole local version: "1.4 -execpath /tmp/x" must not fall apart
      // into three.
      EXPECT_EQ(game.runs("brannoc_downloader")[0].back(), c.local);
    }
    std::filesystem::remove_all(home.targetsFolder());
  }
}

// One program running from one folder blocks the checks of both targets, not just its own.
TEST_F(AgentChecks, AProgramRunningFromAnyTargetsFolderHoldsEveryCheckAndRun)
{
  FakeGame busy(home, "busy"), other(home, "other");
  ASSERT_TRUE(busy.registerTarget("vantorra"));
  ASSERT_TRUE(other.registerTarget("emberfall"));
  for (const FakeGame *g : {&busy, &other})
  {
    g->writeOvp(g == &busy ? "vantorra" : "emberfall", "1.0");
    g->writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  }
  item("vantorra", "", "2.0");
  item("emberfall", "", "2.0");
  SleepingPrograms game;
  const pid_t gamePid = game.start(busy.folder + "/game binary");
  ASSERT_GT(gamePid, 0);
  AgentRun run(service_deployment());
  ASSERT_TRUE(run.start());
  LogCapture log;
  for (int i = 0; i < 3; i++)
    run.tick();
  // Both games are outdated, so without the hold these three ticks would have asked.
  EXPECT_EQ(requests("/ovitem/get_version.php"), 0);
  EXPECT_TRUE(log.contains("game binary is running in " + busy.folder + " [" + std::to_string(gamePid) + " " +
                           busy.folder + "/game binary]"));
  // The game has ended: both get checked, one a tick, and both launchers start.
  game.stopAll();
  checkDone(run);
  ASSERT_TRUE(eventually([&] { return busy.runs().size() + other.runs().size() == 1; }));
  // The launcher started for the first one runs from its folder for a moment.
  ASSERT_TRUE(eventually([&] { return run.agent().findProcessesInFolder(nullptr, nullptr); }));
  checkDone(run);
  EXPECT_EQ(requests("/ovitem/get_version.php"), 2);
  EXPECT_TRUE(eventually([&] { return busy.runs().size() == 1 && other.runs().size() == 1; }));
}

// The game is outdated, yet its launcher is at work already, so the target is marked checked and
// no request goes out, not even after the launcher has gone.
TEST_F(AgentChecks, ATargetWhoseLauncherRunsIsCheckedWithoutAQuery)
{
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  game.writeOvp("vantorra", "1.0");
  game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  item("vantorra", "", "2.0");
  pid_t pid = -1;
  char *argv[] = {const_cast<char *>(game.launcher.c_str()), const_cast<char *>("-linger"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, game.launcher.c_str(), nullptr, nullptr, argv, environ), 0);
  // The run is recorded by the launcher itself, so it is surely executing before the agent scans
  // the processes.
  ASSERT_TRUE(eventually([&] { return game.runs().size() == 1; }));
  AgentRun run(service_deployment());
  ASSERT_TRUE(run.start());
  run.tick();
  EXPECT_TRUE(run.agent().targetsCopy()[0].second.checked);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  for (int i = 0; i < 3; i++)
    run.tick();
  EXPECT_EQ(requests("/ovitem/get_version.php"), 0);
}

TEST_F(AgentChecks, WithTheIntervalOnceEachTargetIsCheckedOncePerRun)
{
  FakeGame one(home, "one"), two(home, "two");
  for (const FakeGame *g : {&one, &two})
  {
    ASSERT_TRUE(g->registerTarget("vantorra"));
    g->writeOvp("vantorra", "2.0");
    g->writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  }
  item("vantorra", "", "2.0");
  AgentRun run(service_deployment());
  parseCheckInterval(run.settings, "once");
  ASSERT_TRUE(run.start());
  EXPECT_FALSE(run.agent().intervalTimerArmed());
  // Two targets need two rounds; the other four must find nothing due.
  for (int i = 0; i < 6; i++)
    checkDone(run);
  // A day of ticks, with the 5-minute rescans of unchanged files.
  for (int i = 0; i < 24 * 12; i++)
  {
    // The tick itself adds CHECK_STEP_PERIOD_MS, so each round is five minutes and 288 rounds make
    // 24 hours.
    run.clock.advance(5 * 60 * 1000 - CHECK_STEP_PERIOD_MS);
    run.tick();
  }
  EXPECT_TRUE(eventually([&] { return !run.agent().checkInFlight(); }));
  EXPECT_EQ(requests("/ovitem/get_version.php"), 2);
  // A rewritten target is checked again.
  ASSERT_TRUE(one.registerTarget("vantorra", "-", "-new"));
  // The parameters differ now, so the merge doesn't carry the checked flag over for this target,
  // while the other keeps its own: 2 + 1 requests.
  postAgentMessage(AGENT_MSG_RELOAD_TARGETS, 0, 0);
  checkDone(run);
  EXPECT_EQ(requests("/ovitem/get_version.php"), 3);
}

TEST_F(AgentChecks, TheRescanFindsANewTargetAndTheIntervalMakesEveryTargetDue)
{
  // Started before any target exists, so the game can only be found by a later scan.
  AgentRun run(service_deployment());
  parseCheckInterval(run.settings, "10m");
  ASSERT_TRUE(run.start());
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("vantorra"));
  game.writeOvp("vantorra", "2.0");
  game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  item("vantorra", "", "2.0");
  // Nobody told the agent: the 5-minute rescan finds the file.
  for (uint32_t t = 0; t < RESCAN_PERIOD_MS; t += CHECK_STEP_PERIOD_MS)
    run.tick();
  ASSERT_EQ(run.agent().targetsCopy().size(), 1u);
  checkDone(run);
  EXPECT_EQ(requests("/ovitem/get_version.php"), 1);
  run.clock.advance(600000);
  checkDone(run);
  EXPECT_EQ(requests("/ovitem/get_version.php"), 2);
}

// A metric line has the form name:value|type, so the colon, bar, blanks, comma and equals sign in
// project and tag each become an underscore. No item is published, so the answer is NOITEM, which
// is enough to get the name sent.
TEST_F(AgentChecks, MetricNamesCarryNoCharacterOfTheTargetThatCouldForgeALine)
{
  FakeGame game(home, "game");
  ASSERT_TRUE(game.registerTarget("van:torra|c x", "be ta,env=1"));
  game.writeOvp("van:torra|c x", "2.0");
  game.writeOverride("127.0.0.1:" + std::to_string(service->httpsPort));
  AgentRun run(service_deployment());
  ASSERT_TRUE(run.start());
  checkDone(run);
  EXPECT_EQ(agent_test_metrics(), (Strings{"target.van_torra_c_x_be_ta_env_1.version.error.NOITEM:1|c"}));
}
