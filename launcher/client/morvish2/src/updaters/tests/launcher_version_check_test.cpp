// The launcher's version against the package server's, as the silent check
// and the scripts ask for it, and the comparison of version texts.
#include "launcher_version_check.h"
#include "silent_check_services.h"
#include "launcher_script_run.h"

#include <ov_httpTestKit.h>

#include <gtest/gtest.h>

TEST(CompareVersions, ComparesTheNumbersOfTheDotSeparatedPieces)
{
  const struct
  {
    const char *a, *b;
    int result;
  } cases[] = {
    {"1.2.10", "1.2.9", 1}, // numbers, not texts
    {"1.2.3", "1.2.3", 0},
    {"1.2.3.0", "1.2.3", 1}, // the longer list is greater
    {"1.2", "1.2.0", -1},
    {"v1.b2.3", "1.2.3", 0}, // a piece is read from its first digit
    {"1..2", "1.2", 0},      // two dots separate like one
    {"1.beta.2", "1.2", 0},  // a piece without a digit is dropped
    {"1.2rc7", "1.2", 0},    // only the leading run of digits counts
    {"", "", 0},
    {"", "0", -1},
    {"99999999999999999999999.1", "99999999999999999999998.1", 0}, // both saturate
    {"2.0", "10.0", -1},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.result);
    EXPECT_EQ(compare_versions(c.b, c.a), -c.result);
  }
}

TEST(LauncherVersionCheck, AnswersSameNewerOrFailedThroughTheSinkAndSynchronously)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  struct Case
  {
    const char *name;
    const char *server; // the item's version, or null for none
    const char *fault;  // of every version query, or null
    bool justUpdate;
    int sync;           // check_launcher_version without a sink
    const char *script; // what checkLauncherUpdates' callback got
    int exitCode;
  };
  const Case cases[] = {
    {"the same version", "1.2.3", nullptr, false, 0, "false", 0},
    {"a newer version", "1.2.4", nullptr, false, 1, "true", 0},
    {"an older version counts as a difference", "1.2.2", nullptr, false, 1, "true", 0},
    {"a server that fails everywhere", "1.2.4", "status", false, 2, "false", 0},
    {"just-update mode ends with 1 on a newer version", "1.3", nullptr, true, 1, "true", 1},
    {"just-update mode keeps its code when nothing is newer", "1.2.3", nullptr, true, 0, "false", 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc->reset());
    ASSERT_TRUE(svc->control("item", std::string("{\"proj\": \"ovtest\", \"version\": \"") + c.server + "\"}"));
    if (c.fault)
    {
      ASSERT_TRUE(svc->fault("/launcher/version.php", "*", c.fault, -1, "503"));
    }
    LauncherScriptRun run;
    LauncherRunState &s = run.state;
    s.launcherId = "ovtest";
    s.launcherVersion = "1.2.3";
    s.justUpdateMode = c.justUpdate;
    run("::answer <- \"\"\nsys.checkLauncherUpdates(@(r) ::answer = $\"{r}\")\n", svc->http("127.0.0.1", ""));
    EXPECT_TRUE(run.pumpUntil([&] { return run("print(::answer)") != ""; }));
    EXPECT_EQ(run("print(::answer)"), c.script);
    EXPECT_EQ(int(s.exitCode), c.exitCode);
    s.exitCode = 0;
    EXPECT_EQ(check_launcher_version(s, nullptr), c.sync);
    EXPECT_EQ(LauncherSilentChecks(s).checkLauncherVersion(), c.sync);
    EXPECT_EQ(int(s.exitCode), 0) << "only the scripts' check sets the exit code";
    const std::vector<std::string> requests = svc->requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                "127.0.0.1 http GET /launcher/version.php?app_id=ovtest&ver=1%2e2%2e3"),
      requests.end())
      << ::testing::PrintToString(requests);
  }
}

TEST(LauncherVersionCheck, AnAnswerAfterTheShutdownBeganCallsNothing)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  ASSERT_TRUE(svc->reset());
  ASSERT_TRUE(svc->control("item", "{\"proj\": \"ovtest\", \"version\": \"9\"}"));
  ASSERT_TRUE(svc->fault("/launcher/version.php", "*", "slow", 1, "1"));
  LauncherScriptRun run;
  run.state.launcherId = "ovtest";
  run("::answer <- \"none\"\nsys.checkLauncherUpdates(@(r) ::answer = $\"{r}\")\n", svc->http("127.0.0.1", ""));
  script_shutdown_event().set();
  OvHttp::getClient()->stopAll();
  run.drain();
  EXPECT_EQ(run("print(::answer)"), "none");
}
