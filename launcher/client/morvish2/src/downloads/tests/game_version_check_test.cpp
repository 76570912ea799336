#include "game_version_check.h"
#include "ovpmaster_addresses.h"
#include "silent_check_services.h"
#include "launcher_script_run.h"

#include <ov_file.h>
#include <ov_httpTestKit.h>
#include <ov_session.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
const std::string GAMES = KV_TEST_DATA_DIR "/game_version";


std::string readText(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A session that asks the stand-in's package server over https; the
// installed descriptions are the fixtures (game.ovp has version 1.0.5).
class GameVersionCheck : public ::testing::Test
{
protected:
  void SetUp() override
  {
    svc = ov_service();
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->reset());
    reset_game_version_checks();
    reset_ovpmaster_addresses();
    run.state.session = OvSession::create(nullptr);
    run("dl.overrideOvpmaster(\"" + svc->https("127.0.0.1", "") + "\")\n::answers <- []");
  }
  // The event tells a periodic checker to end before stopAll deals with the threads. What they
  // queued for the scripts is then drained, and only after that is the session released, since a
  // running check may still use it.
  void TearDown() override
  {
    script_shutdown_event().set();
    launcher_threads().stopAll();
    run.drain();
    run.state.session->release();
    run.state.session = nullptr;
    reset_ovpmaster_addresses();
    reset_game_version_checks();
  }
  void setVersion(const std::string &tag, const std::string &version)
  {
    ASSERT_TRUE(svc->control("item", "{\"proj\": \"game\", \"tag\": \"" + tag + "\", \"version\": \"" + version + "\"}"));
  }
  // checkGameVersion with a closure that appends its answer to ::answers.
  std::string check(const std::string &project, const std::string &tag, int interval)
  {
    return run("dl.checkGameVersion(\"" + GAMES + "\", \"" + project + "\", \"" + tag +
               "\", @(newer) ::answers.append(newer), " + std::to_string(interval) + ")");
  }
  // Joined with commas, so an empty string means that no closure has answered yet.
  std::string answers() { return run("print(\",\".join(::answers.map(@(a) a.tostring())))"); }
  int versionRequests()
  {
    int n = 0;
    // Counts requests since the last reset of the server; the comparison adds 1 for a match and 0
    // otherwise.
    for (const std::string &r : svc->requests())
      n += r.find("/ovitem/get_version.php") != std::string::npos;
    return n;
  }
  const OvService *svc = nullptr;
  LauncherScriptRun run;
};
} // namespace

TEST_F(GameVersionCheck, TheClosureHearsWhetherTheServerHasAnotherVersion)
{
  struct Case
  {
    const char *name, *project, *tag, *serverVersion;
    bool failing;
    const char *answer;
  };
  const Case cases[] = {
    {"same version", "game", "", "1.0.5", false, "false"},
    {"newer version", "game", "", "1.0.6", false, "true"},
    {"tagged check asks with the tag", "game", "beta", "1.0.7", false, "true"},
    {"server failing counts as no newer version", "game", "", "1.0.6", true, "false"},
    {"missing description counts as newer", "absent", "", "1.0.5", false, "true"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Clears the fault and the recorded requests of the previous case, so the version must be set
    // again afterwards.
    ASSERT_TRUE(svc->reset());
    setVersion(c.tag, c.serverVersion);
    if (c.failing)
    {
      ASSERT_TRUE(svc->fault("/ovitem/get_version.php", "*", "status", -1, "500"));
    }
    run("::answers.clear()");
    TestLogFile::instance().mark();
    // An interval of 0 asks for this one check and no periodic checker.
    check(c.project, c.tag, 0);
    ASSERT_TRUE(run.pumpUntil([&] { return !answers().empty(); }));
    EXPECT_EQ(answers(), c.answer);
    if (std::string(c.project) == "absent")
    {
      EXPECT_EQ(TestLogFile::instance().count(GAMES + "/absent.ovp not found"), 1);
      // A missing description settles the answer locally, so the server is not asked.
      EXPECT_EQ(versionRequests(), 0);
    }
    else
    {
      std::string expectedQuery = "proj=game&tag=" + std::string(c.tag);
      bool found = false;
      for (const std::string &r : svc->requests())
        found = found || r.find(expectedQuery) != std::string::npos;
      EXPECT_TRUE(found);
    }
  }
  EXPECT_EQ(TestLogFile::instance().count("Periodic version check"), 0);
}

TEST_F(GameVersionCheck, WithoutACallbackOrWithAnEmptyArgumentNothingHappens)
{
  setVersion("", "1.0.6");
  // The calls lack a callback, a folder and a project name in turn. They pass an interval of 1, so
  // a checker started by mistake would show up in the log or in the requests during the wait.
  run("dl.checkGameVersion(\"" + GAMES + "\", \"game\", \"\", null, 1)\n"
      "dl.checkGameVersion(\"\", \"game\", \"\", @(n) ::answers.append(n), 1)\n"
      "dl.checkGameVersion(\"" + GAMES + "\", \"\", \"\", @(n) ::answers.append(n), 1)");
  ov_sleep(1500);
  run.drain();
  EXPECT_EQ(answers(), "");
  EXPECT_EQ(versionRequests(), 0);
  EXPECT_EQ(TestLogFile::instance().count("Periodic version check"), 0);
}

TEST_F(GameVersionCheck, TheSynchronousCheckAnswersOneZeroOrTwo)
{
  setVersion("", "1.0.6");
  // The result is 1 for another version or a missing description, 0 for the same version or an
  // empty folder, and 2 when no answer could be had.
  EXPECT_EQ(check_game_update(run.state, GAMES, "game", "", nullptr), 1);
  setVersion("", "1.0.5");
  EXPECT_EQ(check_game_update(run.state, GAMES, "game", "", nullptr), 0);
  EXPECT_EQ(check_game_update(run.state, GAMES, "absent", "", nullptr), 1);
  EXPECT_EQ(check_game_update(run.state, "", "game", "", nullptr), 0);
  // A server that fails is no answer, not "nothing newer".
  ASSERT_TRUE(svc->fault("/ovitem/get_version.php", "*", "status", -1, "503"));
  EXPECT_EQ(check_game_update(run.state, GAMES, "game", "", nullptr), 2);
  // A session that refuses to start the check never calls back.
  IOvmira2Session *session = run.state.session;
  run.state.session = nullptr;
  EXPECT_EQ(check_game_update(run.state, GAMES, "game", "", nullptr), 2);
  // Must be put back, because the teardown calls release on it.
  run.state.session = session;
}

TEST_F(GameVersionCheck, ThePeriodicCheckerRaisesTheRestartFlagOnANewerVersionAndEnds)
{
  run.state.justUpdateMode = true;
  // Differs from the 1 expected later, so the change of the exit code can be seen.
  run.state.exitCode = 100;
  setVersion("", "1.0.5");
  check("game", "", 1);
  ASSERT_TRUE(run.pumpUntil([&] { return !answers().empty(); }));
  EXPECT_EQ(answers(), "false");
  // The first periodic check comes a period later and finds nothing new.
  ASSERT_TRUE(run.pumpUntil([&] { return versionRequests() >= 2; }, 5000));
  EXPECT_EQ(run("print(dl.isLauncherRestartNeeded())"), "false");
  // Changed while the checker runs: its next round must see 1.0.6 against the installed 1.0.5 and
  // raise the flag.
  setVersion("", "1.0.6");
  ASSERT_TRUE(run.pumpUntil([&] { return launcher_restart_needed(); }, 5000));
  EXPECT_EQ(run("print(dl.isLauncherRestartNeeded())"), "true");
  EXPECT_EQ(run.state.exitCode.load(), 1);
  ASSERT_TRUE(run.pumpUntil([&] { return TestLogFile::instance().count("Thread \"Periodic version check\" done") == 1; }, 5000));
  // Taken only after the thread has ended, so the number can no longer grow by itself.
  const int requests = versionRequests();
  // Never a second checker, whatever later calls ask.
  check("game", "", 1);
  ov_sleep(2500);
  // The one extra request is the direct check just made. A second checker would have added more
  // during the 2500 ms.
  EXPECT_EQ(versionRequests(), requests + 1);
  EXPECT_EQ(TestLogFile::instance().count("Creating thread \"Periodic version check\""), 1);
}

TEST_F(GameVersionCheck, ThePeriodicCheckerStopsAtTheScriptShutdown)
{
  setVersion("", "1.0.5");
  check("game", "", 1);
  // One request comes from the direct check, so three prove that the checker went on for two
  // rounds without finding a newer version.
  ASSERT_TRUE(run.pumpUntil([&] { return versionRequests() >= 3; }, 8000));
  script_shutdown_event().set();
  ASSERT_TRUE(run.pumpUntil([&] { return TestLogFile::instance().count("Thread \"Periodic version check\" done") == 1; }, 2000));
  // The end came from the event, not from a newer version, so no restart may be asked for.
  EXPECT_FALSE(launcher_restart_needed());
}

TEST_F(GameVersionCheck, TheInstalledDescriptionsSignatureIsCheckedWithTheScriptsKey)
{
  const std::string key = readText(KV_ARCHIVE_SIGN_DEV_PUBLIC_KEY);
  ASSERT_FALSE(key.empty());
  struct Case
  {
    const char *project;
    std::string key;
    bool ok;
    const char *logged;
  };
  // The last two cases use the correctly signed game, so only the key can make them fail. An empty
  // key is refused without a log line, which is why its expected text is null.
  const Case cases[] = {
    {"game", key, true, "Sign match"},
    {"tampered", key, false, "Couldn't verify sign"},
    {"unsigned", key, false, "No sign found in .ovp file"},
    {"absent", key, false, "Couldn't read"},
    {"game", "", false, nullptr},
    {"game", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false, "Couldn't verify sign"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.project) + (c.key.empty() ? " without a key" : ""));
    TestLogFile::instance().mark();
    // A verbatim script string lets the line breaks of the key pass through unescaped.
    run("::key <- @\"" + c.key + "\"");
    EXPECT_EQ(run("print(dl.checkOvpSign(\"" + GAMES + "\", \"" + c.project + "\", ::key))"), c.ok ? "true" : "false");
    const std::string log = TestLogFile::instance().since();
    if (c.logged)
    {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    else
      EXPECT_EQ(log, "");
  }
}

TEST_F(GameVersionCheck, TheInstalledVersionComesFromTheDescription)
{
  EXPECT_EQ(run("print(dl.getLocalGameVersion(\"" + GAMES + "\", \"game\"))"), "1.0.5");
  // Reading the version does not involve the signature: the description that fails the signature
  // check still yields its number.
  EXPECT_EQ(run("print(dl.getLocalGameVersion(\"" + GAMES + "\", \"tampered\"))"), "1.0.6");
  EXPECT_EQ(run("print(dl.getLocalGameVersion(\"" + GAMES + "\", \"absent\"))"), "");
  EXPECT_EQ(run("print(dl.getLocalGameVersion(\"" + GAMES + "\", \"\"))"), "");
}

TEST_F(GameVersionCheck, TheRestartMarkerFlagIsTheMainLoopsFinding)
{
  EXPECT_EQ(run("print(dl.launcherHasUpdate())"), "false");
  // The script function only reports this field, so setting it by hand stands for the main loop's
  // finding.
  run.state.updateRestartFound = true;
  EXPECT_EQ(run("print(dl.launcherHasUpdate())"), "true");
  run.state.updateRestartFound = false;
}

TEST_F(GameVersionCheck, TheSilentCheckAsksAboutTheGameInTheCurrentFolder)
{
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The silent check takes no folder argument, so the working directory has to be the fixtures'
  // folder. It belongs to the whole process and is restored at the end for the tests that follow.
  ASSERT_EQ(chdir(GAMES.c_str()), 0);
  LauncherSilentChecks checks(run.state);
  setVersion("beta", "1.0.6");
  EXPECT_EQ(checks.checkGameVersion("game", "beta"), 1);
  setVersion("", "1.0.5");
  EXPECT_EQ(checks.checkGameVersion("game", ""), 0);
  EXPECT_EQ(checks.checkGameVersion("absent", ""), 1);
  ASSERT_EQ(chdir(previous), 0);
}
