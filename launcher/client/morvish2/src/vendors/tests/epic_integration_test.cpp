/*
 * Runs the Epic integration against the fake SDK library and checks its state, its log lines and
 * the sequence of SDK calls. detect() passes a made-up command line to detect_epic_launch; the SDK
 * work then proceeds on another thread, so the tests poll with wait_until before they assert. The
 * fake writes down its calls, which `calls` reads back, and holds the login until `loginGate`
 * opens. Environment variables and the configuration are shared by the whole process, so the
 * fixture resets them around each test.
 */
#include "epic_integration.h"
#include "script_host.h"
#include "startup_checks.h"
#include "log_file.h"
#include "vendor_fakes.h"

#include <tempDir.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
const char *const SECRET = "S3cr3t-client-9";
const char *const EXCHANGE_CODE = "xchg-4711";
const std::string SDK_FOLDER = fake_vendor_folder("eos");

void configure()
{
  // The order must follow EpicConfigText. The values all differ, so a mixed-up pair would show in
  // the recorded EOS_Platform_Create line.
  const char *const texts[EPIC_CONFIG_TEXTS] = {"Vantorra", "prod-1", "sandbox-2", "deploy-3", "client-4", SECRET};
  for (int i = 0; i < EPIC_CONFIG_TEXTS; i++)
    epic_configuration()[i] = texts[i];
}

void detect(const std::vector<std::string> &args, const std::string &sdk_folder = SDK_FOLDER)
{
  // The first entry fills the program name's place. The others point into `args`, which outlives
  // the call.
  std::vector<const char *> argv = {"launcher"};
  for (const std::string &a : args)
    argv.push_back(a.c_str());
  detect_epic_launch(int(argv.size()), argv.data(), OvPath(sdk_folder));
}

bool logged(const std::string &text) { return TestLogFile::instance().count(text) > 0; }

// Every test ends with the Epic thread stopped and the SDK shut down; none
// may leave the client secret, the exchange code or a token in the log.
class EpicIntegrationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLogFile::instance().mark();
    // A variable left set would make the fake fail in a test that expects success.
    for (const char *name : {"FAKE_EOS_INIT_RESULT", "FAKE_EOS_LOGIN_RESULT", "FAKE_EOS_TOKEN_RESULT"})
      unsetenv(name);
    configure();
  }
  void TearDown() override
  {
    // Has to come first: the login state and the loaded library are checked as they are after the
    // Epic thread has ended, and the log then also holds the lines written while stopping.
    launcher_threads().stopAll();
    EXPECT_FALSE(epic_is_logged_in());
    EXPECT_FALSE(library_loaded(SDK_FOLDER + "/libEOSSDK-Linux-Shipping.so"));
    const std::string log = TestLogFile::instance().since();
    for (const char *secret : {SECRET, EXCHANGE_CODE, "fake-refresh-token", "fake-access-token"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " logged:\n" << log;
    for (int i = 0; i < EPIC_CONFIG_TEXTS; i++)
      epic_configuration()[i].clear();
  }

  FakeCallLog calls{"FAKE_EOS_LOG"};
  GateFile loginGate{"FAKE_EOS_LOGIN_GATE"};
};
} // namespace

// Each case in a fresh run of this program, where nothing has started Epic yet.
TEST_F(EpicIntegrationTest, StartsOnlyWithAnExchangeCodeAndAConfiguration)
{
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // With "threadsafe" gtest runs the program anew for each EXPECT_EXIT, where a plain fork would
  // inherit whatever state earlier tests left.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case
  {
    std::vector<std::string> args;
    bool configured;
    const char *line;
  };
  // Each case spoils one condition: the authorization type, the configuration, then the missing
  // exchange code. Clearing the client secret alone is enough to count as not configured.
  const Case cases[] = {
    {{"-AUTH_PASSWORD=" + std::string(EXCHANGE_CODE), "-AUTH_TYPE=password"}, true,
      "Unsupported Epic authorization type password"},
    {{"-AUTH_PASSWORD=" + std::string(EXCHANGE_CODE), "-AUTH_TYPE=exchangecode"}, false,
      "Not configured to use Epic API"},
    {{"-AUTH_TYPE=exchangecode"}, true, "Not using Epic API because isn't running under Epic Launcher"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.line);
    // The child reports through its exit code, 0 when every condition held. It stops the threads
    // before looking at the calls, so that work started by mistake would be seen, and _exit skips
    // the fixture's TearDown.
    EXPECT_EXIT(
      {
        TestLogFile::instance().mark();
        if (!c.configured)
          epic_configuration()[EPIC_CLIENT_SECRET].clear();
        detect(c.args);
        launcher_threads().stopAll();
        const bool ok = logged(c.line) && !epic_launched() && calls.lines().empty();
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(EpicIntegrationTest, AMissingSdkIsLoggedWithItsPath)
{
  const TempDir sdk("epic_sdk");
  ASSERT_FALSE(sdk.path.empty());
  const std::string &empty = sdk.path;
  detect({"-AUTH_PASSWORD=" + std::string(EXCHANGE_CODE), "-AUTH_TYPE=exchangecode"}, empty);
  // True although the SDK is missing: the flag tells that Epic started the launcher, not that the
  // SDK works.
  EXPECT_TRUE(epic_launched());
  EXPECT_TRUE(wait_until([&] { return logged(empty + "/libEOSSDK-Linux-Shipping.so doesn't exist"); }));
  launcher_threads().stopAll();
  EXPECT_TRUE(calls.lines().empty());
  EXPECT_EQ(get_epic_token(), "");
}

TEST_F(EpicIntegrationTest, TheLoginGivesTheTokensOnlyOnceItHasCompleted)
{
  detect({"-AUTH_PASSWORD=" + std::string(EXCHANGE_CODE), "-AUTH_TYPE=exchangecode"});
  // The gate is still closed, so once the login call is recorded the login is surely pending, and
  // the checks below can't race with its completion.
  ASSERT_TRUE(wait_until([&] { return !calls.calls("EOS_Auth_Login").empty(); }));
  EXPECT_TRUE(epic_launched());
  EXPECT_FALSE(epic_is_logged_in());
  EXPECT_EQ(get_epic_token(), "");

  loginGate.open();
  ASSERT_TRUE(wait_until(epic_is_logged_in));
  EXPECT_EQ(get_epic_token(), "fake-refresh-token");
  std::string access;
  int expiresIn = 0;
  ASSERT_TRUE(epic_copy_auth_token(access, expiresIn, true));
  EXPECT_EQ(access, "fake-access-token");
  // The fake's lifetime is 7200.9 seconds; the fraction is cut off, not rounded up.
  EXPECT_EQ(expiresIn, 7200);
  EXPECT_TRUE(logged("Epic Online Services login complete, user fake-account-7"));
  launcher_threads().stopAll();
  EXPECT_EQ(get_epic_token(), "");

  // The whole list is compared, so an extra call fails too. The two pairs of copy and release
  // belong to get_epic_token() and epic_copy_auth_token(); the token queries before the login and
  // after the stop must not reach the SDK. The secret is expected in this record, which is the
  // fake's own and not the launcher's log.
  const std::vector<std::string> expected = {
    "EOS_Initialize api=4 product=Vantorra version=1.0",
    "EOS_Platform_Create api=13 product=prod-1 sandbox=sandbox-2 deployment=deploy-3 client=client-4 secret=" +
      std::string(SECRET) + " server=0",
    "EOS_Auth_Login auth=1 api=3 credentials=4 token=" + std::string(EXCHANGE_CODE) + " type=1 scope=1",
    "login completes 0",
    "EOS_EpicAccountId_ToString length=63",
    "EOS_Auth_CopyUserAuthToken auth=1 api=1 account=1",
    "EOS_Auth_Token_Release 1",
    "EOS_Auth_CopyUserAuthToken auth=1 api=1 account=1",
    "EOS_Auth_Token_Release 1",
    "EOS_Shutdown",
  };
  EXPECT_EQ(calls.lines(), expected);
}

TEST_F(EpicIntegrationTest, FailuresAreLoggedAndLeaveNoToken)
{
  struct Case
  {
    const char *variable, *value;
    bool logsIn;
    std::vector<const char *> lines;
    std::vector<const char *> sdkCalls; // what the fake saw, in order
  };
  // After a failed EOS_Initialize the shutdown still follows, but no platform is created. In the
  // token case the login succeeds and only the copy fails, so no release may appear.
  const Case cases[] = {
    {"FAKE_EOS_LOGIN_RESULT", "32", false, {"Couldn't login in Epic Online Services, error 32"},
      {"EOS_Initialize", "EOS_Platform_Create", "EOS_Auth_Login", "login completes 32", "EOS_Shutdown"}},
    {"FAKE_EOS_INIT_RESULT", "5", false,
      {"Couldn't initialize Epic Online Services, error 5", "Couldn't init Epic API", "Epic Online Services shutdown"},
      {"EOS_Initialize", "EOS_Shutdown"}},
    {"FAKE_EOS_TOKEN_RESULT", "9", true, {"Couldn't get Epic Online Services token, error 9"},
      {"EOS_Initialize", "EOS_Platform_Create", "EOS_Auth_Login", "login completes 0", "EOS_EpicAccountId_ToString",
        "EOS_Auth_CopyUserAuthToken", "EOS_Shutdown"}},
  };
  // Opened ahead of the loop, so each login completes at the first tick after it was asked for.
  loginGate.open();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.variable);
    TestLogFile::instance().mark();
    calls.clear();
    setenv(c.variable, c.value, 1);
    detect({"-AUTH_PASSWORD=" + std::string(EXCHANGE_CODE), "-AUTH_TYPE=exchangecode"});
    // The token error is logged only when get_epic_token() runs below, so that case waits for the
    // login instead. The others wait for their last line, which must therefore stay the one logged
    // last.
    if (c.logsIn)
      ASSERT_TRUE(wait_until(epic_is_logged_in));
    else
      ASSERT_TRUE(wait_until([&] { return logged(c.lines.back()); }));
    EXPECT_EQ(epic_is_logged_in(), c.logsIn);
    EXPECT_EQ(get_epic_token(), "");
    for (const char *line : c.lines)
      EXPECT_TRUE(logged(line)) << line;
    // Stopping before reading the calls lets EOS_Shutdown get into the record.
    launcher_threads().stopAll();
    const std::vector<std::string> seen = calls.lines();
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(seen.size(), c.sdkCalls.size()) << ::testing::PrintToString(seen);
    // rfind with position 0 tests for a prefix: "EOS_Initialize" matches "EOS_Initialize api=4
    // ...", leaving the options unchecked here.
    for (size_t i = 0; i < seen.size(); i++)
      EXPECT_EQ(seen[i].rfind(c.sdkCalls[i], 0), 0u) << seen[i];
    unsetenv(c.variable);
  }
}
