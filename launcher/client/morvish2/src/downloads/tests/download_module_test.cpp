/*
 * Tests the launcher.ovdownload module the way a script uses it: a short script requires the
 * module, prints results to the log, and the test searches that log. A fake loader notes the
 * settings that reach it, which shows both what was passed on and what was held back. The
 * elapsed-time helper is tested directly, with times given by the test, and the patch step through
 * the global counters that the module reads.
 */
#include "module_launcher_download.h"
#include "respatch_progress.h"
#include "fake_download_engine.h"
#include "log_file.h"
#include "script_host_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The module as scripts require it, over a loader that notes its settings.
class DownloadModule : public ScriptHostTest
{
protected:
  void SetUp() override { state.loader = &loader; }
  // The script host is shut down while the loader is still in place; only then is the pointer
  // cleared.
  void TearDown() override
  {
    ScriptHostTest::TearDown();
    state.loader = nullptr;
  }
  // Runs `script` with the module as `m`; the log of the run.
  std::string run(const std::string &script)
  {
    // Starts and shuts down a whole script host per call, so nothing that a script defines carries
    // over to the next run. The log is read before the shutdown, which keeps shutdown lines out of
    // it.
    start({{"script.nut", "let m = require(\"launcher.ovdownload\")\n" + script}});
    EXPECT_TRUE(init_script());
    const std::string log = TestLogFile::instance().since();
    shutdown_script();
    return log;
  }
  FakeDownloadLoader loader{0};
};
} // namespace

// Checks both directions: the expected names have their values, and the total of 21, made of 12
// states and 9 errors, shows that no further OV2_ name exists.
TEST_F(DownloadModule, ConstantsAreTheEngineStatesAndErrorCodes)
{
  const std::vector<std::pair<std::string, int>> expected = {{"OV2_STATE_UNKNOWN", 0}, {"OV2_STATE_CHECKING", 1},
    {"OV2_STATE_PREPARING", 2}, {"OV2_STATE_COPYING", 3}, {"OV2_STATE_DOWNLOADING", 4}, {"OV2_STATE_DONE", 5},
    {"OV2_STATE_SEEDING", 6}, {"OV2_STATE_DOWNLOADING_OVP", 7}, {"OV2_STATE_PATCH_PREPARING", 8},
    {"OV2_STATE_PATCH_GAMERES", 9}, {"OV2_STATE_PATCH_TEX", 10}, {"OV2_STATE_PATCH_FINISHING", 11},
    {"OV2_ERROR_UNKNOWN", 0}, {"OV2_ERROR_ACCESS_RIGHTS", 1}, {"OV2_ERROR_SPACE", 2}, {"OV2_ERROR_DISK", 5},
    {"OV2_ERROR_UNPACKING_ARCHIVE", 6}, {"OV2_ERROR_FILE_LOCKED", 7}, {"OV2_ERROR_OVP", 4},
    {"OV2_ERROR_OVP_ACCESS", 9}, {"OV2_ERROR_NO_OVP_DOWNLOADED", 10}};
  const std::string log = run("local n = 0\n"
                              "foreach (k, v in m) if (k.indexof(\"OV2_\") == 0) { n++; print($\"const {k}={v}\\n\") }\n"
                              "print($\"constants {n}\\n\")\n");
  for (const auto &[name, value] : expected)
    EXPECT_NE(log.find("const " + name + "=" + std::to_string(value) + "\n"), std::string::npos) << name << log;
  // No name for the engine's unused error codes 3 and 8.
  EXPECT_NE(log.find("constants 21\n"), std::string::npos) << log;
}

TEST_F(DownloadModule, LoaderSettingsReachTheLoaderAsScriptsGaveThem)
{
  struct Case
  {
    const char *call;
    const char *printed; // the call's result
    std::vector<std::string> settings;
  };
  // The switches follow script truth, so the string "no" turns peer exchange on and null turns DHT
  // off. Numbers lose their fraction, 1.9 giving 1. A peer without a host or with port 0 is
  // answered with false and never reaches the loader. A seed list keeps its order and turns the
  // number 7 into text, while a bare 5 is ignored.
  const Case cases[] = {
    {"m.setDHT(1)", "null", {"setDht 1"}},
    {"m.setDHT(null)", "null", {"setDht 0"}},
    {"m.setPeerExchange(\"no\")", "null", {"setPeerExchange 1"}},
    {"m.setUTP(false)", "null", {"setUtp 0"}},
    {"m.setDownloadLimit(512000)", "null", {"setDownloadLimit 512000"}},
    {"m.setUploadLimit(1.9)", "null", {"setUploadLimit 1"}},
    {"m.setForeignCdnTimeout(30)", "null", {"setForeignCdnTimeout 30"}},
    {"m.forceAddPeer(\"10.0.0.2\", 6881)", "true", {"forceAddPeer 10.0.0.2 6881"}},
    {"m.forceAddPeer(\"10.0.0.2\", 0)", "false", {}},
    {"m.forceAddPeer(\"\", 6881)", "false", {}},
    {"m.forceHttpSeed(\"http://seed.test/\")", "null", {"forceHttpSeed http://seed.test/"}},
    {"m.forceHttpSeed([\"http://b.test/\", \"http://a.test/\", 7])", "null",
      {"forceHttpSeed http://b.test/", "forceHttpSeed http://a.test/", "forceHttpSeed 7"}},
    {"m.forceHttpSeed(5)", "null", {}},
    {"m.forceHttpSeed(null)", "null", {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.call);
    loader.settings.clear();
    const std::string log = run(std::string("let r = ") + c.call + "\nprint($\"result {r}\\n\")\n");
    EXPECT_NE(log.find(std::string("result ") + c.printed + "\n"), std::string::npos) << log;
    EXPECT_EQ(loader.settings, c.settings);
  }
}

// Number and text parameters are strict, unlike the switches: a wrong type or a wrong number of
// arguments raises a script error, and the loader must not have been touched by then.
TEST_F(DownloadModule, LoaderSettingsOfAWrongKindAreRefusedAndChangeNothing)
{
  const char *const calls[] = {
    "m.setDownloadLimit(\"fast\")",
    "m.setForeignCdnTimeout(null)",
    "m.forceAddPeer(1, 6881)",
    "m.forceAddPeer(\"10.0.0.2\", \"6881\")",
  };
  for (const char *call : calls)
  {
    SCOPED_TRACE(call);
    loader.settings.clear();
    const std::string log = run(std::string("try { ") + call + " } catch (e) { print($\"refused: {e}\\n\") }\n");
    EXPECT_NE(log.find("refused: Wrong argument type, expected '"), std::string::npos) << log;
    EXPECT_TRUE(loader.settings.empty());
  }
  loader.settings.clear();
  // One call has too few arguments and the other too many; both errors are caught in the script,
  // so the log must hold the line twice.
  const std::string log = run("try { m.setDHT() } catch (e) { print(\"count refused\\n\") }\n"
                              "try { m.forceAddPeer(\"10.0.0.2\", 6881, 1) } catch (e) { print(\"count refused\\n\") }\n");
  EXPECT_EQ(TestLogFile::instance().count("count refused"), 2) << log;
  EXPECT_TRUE(loader.settings.empty());
}

// Scripts can run before a loader exists, so the calls must return quietly; forceAddPeer alone has
// a result to give, and it is false.
TEST_F(DownloadModule, WithoutALoaderTheSettingsDoNothing)
{
  state.loader = nullptr;
  const std::string log = run("m.setDHT(true)\nm.forceHttpSeed(\"http://seed.test/\")\n"
                              "let peer = m.forceAddPeer(\"10.0.0.2\", 6881)\nprint($\"peer {peer}\\n\")\n");
  EXPECT_NE(log.find("peer false\n"), std::string::npos) << log;
  EXPECT_TRUE(loader.settings.empty());
}

TEST(DownloadModuleTime, TimeDiffCountsWholeSecondsFromTheRememberedTime)
{
  struct Step
  {
    int64_t now;
    bool reset;
    int64_t seconds;
  };
  // The first call remembers its time, with or without a reset.
  const Step steps[] = {{1000, false, 0}, {1090, false, 90}, {1100, true, 0}, {1105, false, 5}, {1105, true, 0}};
  RememberedTime remembered;
  for (const Step &s : steps)
    EXPECT_EQ(remembered.secondsSince(s.now, s.reset), s.seconds) << s.now;
}

TEST_F(DownloadModule, RespatchStepIsThePatchRecordAndCount)
{
  const char *const PRINT_STEP = "let s = m.getRespatchStep()\nprint($\"step {s.len()}: {s[0]},{s[1]}\\n\")\n";
  // A patch an earlier test of this process ran leaves its last step behind.
  respatch_step = 0;
  // The counters belong to the whole process, so the test sets its own starting point.
  respatch_steps = 0;
  std::string log = run(std::string(PRINT_STEP) +
                        "try { m.getRespatchStep(1) } catch (e) { print(\"count refused\\n\") }\n"
                        "print($\"time {m.getTimeDiff(true)}\\n\")\n");
  EXPECT_NE(log.find("step 2: 0,0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("count refused\n"), std::string::npos) << log;
  // A call that asks for a reset answers 0 whatever time was remembered before, so this does not
  // depend on the clock.
  EXPECT_NE(log.find("time 0\n"), std::string::npos) << log;
  respatch_step = 2;
  respatch_steps = 5;
  log = run(PRINT_STEP);
  // Put back before the check that follows, so later tests find zeros whether or not it passes.
  respatch_step = 0;
  respatch_steps = 0;
  EXPECT_NE(log.find("step 2: 2,5\n"), std::string::npos) << log;
}
