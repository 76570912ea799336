/*
 * Drives the Steam start-up and shutdown functions against fake libraries loaded into the test
 * process. init_steam answers at once whether it could start, while SteamAPI_Init runs on a worker
 * thread, so the tests wait for a log line or a recorded call before they check results. Evidence
 * comes from the launcher's log, the fake's call record and a probe for the loaded library.
 * TearDown stops the threads before it shuts Steam down, and then checks that no fake library
 * stayed loaded.
 */
#include "script_host.h"
#include "steam_integration.h"
#include "log_file.h"
#include "vendor_fakes.h"

#include <gtest/gtest.h>

#include <optional>
#include <pthread.h>

namespace
{
// This folder has the library in its linux64 subfolder, the next one has it directly inside; the
// tests rely on both places being searched.
const std::string LINUX64_ONLY = fake_vendor_folder("steam_linux64_only");
const std::string CLIENT_ONLY = fake_vendor_folder("steam_client_only");

// Every test starts as if Steam started the launcher, and ends with the
// worker stopped and the library unloaded.
class SteamIntegrationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TestLogFile::instance().mark();
    setenv("SteamAppId", "480", 1);
    unsetenv("FAKE_STEAM_INIT");
    unsetenv("FAKE_STEAM_OVERLAY");
  }
  void TearDown() override
  {
    // A test that ended early may have left the worker waiting in SteamAPI_Init for the gate file;
    // the file must exist before the threads are stopped, or the worker could not finish.
    if (gate)
      gate->open();
    launcher_threads().stopAll();
    shutdown_steam();
    unsetenv("SteamAppId");
    EXPECT_FALSE(library_loaded(LINUX64_ONLY + "/linux64/libsteam_api.so"));
    EXPECT_FALSE(library_loaded(CLIENT_ONLY + "/libsteam_api.so"));
  }
  static bool logged(const std::string &text) { return TestLogFile::instance().count(text) > 0; }
  // A true result from init_steam only means that the work began, so this waits for the worker's
  // log line.
  bool initialised() { return wait_until([] { return logged("Steam API initialized"); }); }

  FakeCallLog calls{"FAKE_STEAM_LOG"};
  // Empty unless a test has to hold SteamAPI_Init back.
  std::optional<GateFile> gate;
};
} // namespace

TEST_F(SteamIntegrationTest, WithoutSteamAppIdNothingIsLoadedAndNoWorkerStarts)
{
  unsetenv("SteamAppId");
  EXPECT_FALSE(init_steam(OvPath(CLIENT_ONLY)));
  // Stopping the threads first means that a worker started by mistake would have left its traces
  // before the checks below.
  launcher_threads().stopAll();
  EXPECT_TRUE(logged("Not using Steam API because isn't running under Steam"));
  EXPECT_FALSE(logged("Steam API initialization"));
  EXPECT_TRUE(calls.lines().empty());
  EXPECT_FALSE(library_loaded(CLIENT_ONLY + "/libsteam_api.so"));
}

TEST_F(SteamIntegrationTest, TheLibraryIsTakenFromTheFirstPlaceThatHasIt)
{
  struct Case
  {
    std::string folder;   // the program's folder
    std::string library;  // what is loaded, empty for nothing
    const char *utilsVia; // the call that handed out the utilities interface
  };
  const std::string none = fake_vendor_folder("no_such_folder");
  const Case cases[] = {
    {LINUX64_ONLY, LINUX64_ONLY + "/linux64/libsteam_api.so", "SteamUtils"},
    {CLIENT_ONLY, CLIENT_ONLY + "/libsteam_api.so", "GetISteamUtils 7 SteamUtils010"},
    {none, "", nullptr},
  };
  // The fake now answers true, so a true result below proves that the call reached the library
  // through the utilities table.
  setenv("FAKE_STEAM_OVERLAY", "1", 1);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.folder);
    TestLogFile::instance().mark();
    calls.clear();
    const bool started = init_steam(OvPath(c.folder));
    EXPECT_EQ(started, !c.library.empty());
    if (!started)
    {
      EXPECT_TRUE(logged("libsteam_api.so not found, Steam API inaccessible"));
      continue;
    }
    ASSERT_TRUE(initialised());
    EXPECT_TRUE(library_loaded(c.library));
    // calls matches the start of a line, so "SteamUtils" does not count a "GetISteamUtils" line,
    // and each route is told apart.
    EXPECT_EQ(calls.calls(c.utilsVia).size(), 1u);
    EXPECT_TRUE(steam_overlay_needs_present());
    launcher_threads().stopAll();
    shutdown_steam();
    EXPECT_FALSE(library_loaded(c.library));
  }
}

TEST_F(SteamIntegrationTest, TheNotificationPositionIsSetOnceByWhicheverSideComesSecond)
{
  struct Case
  {
    bool windowFirst;
    const char *thread; // the caller's thread name begins with it
  };
  // The API's worker, or the main thread: this test program's.
  char mainThread[16] = "";
  // A Linux thread name has at most 15 characters and a terminating zero, which is why 16 bytes
  // are enough.
  ASSERT_EQ(pthread_getname_np(pthread_self(), mainThread, sizeof(mainThread)), 0);
  const Case cases[] = {{true, "Steam API"}, {false, mainThread}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.windowFirst ? "window first" : "API first");
    TestLogFile::instance().mark();
    // The gate sets its environment variable before init_steam, so the fake is certain to find it
    // and wait.
    gate.emplace("FAKE_STEAM_INIT_GATE");
    ASSERT_TRUE(init_steam(OvPath(LINUX64_ONLY)));
    // The fake records the call before it waits at the gate, so from here on the worker is known
    // to be inside SteamAPI_Init and the API is not up yet.
    ASSERT_TRUE(wait_until([&] { return !calls.calls("SteamAPI_Init").empty(); }));
    if (c.windowFirst)
      steam_set_notification_position();
    gate->open();
    ASSERT_TRUE(initialised());
    // The worker is done: whatever it had to do is done.
    launcher_threads().stopAll();
    if (!c.windowFirst)
      steam_set_notification_position();
    const std::vector<std::string> position = calls.calls("SetOverlayNotificationPosition");
    ASSERT_EQ(position.size(), 1u);
    EXPECT_NE(position[0].find("SetOverlayNotificationPosition 1 thread=" + std::string(c.thread)), std::string::npos)
      << position[0];
    shutdown_steam();
    // Removes the gate file and its variable, so the next case begins with a closed gate; clearing
    // the record lets its count start from zero.
    gate.reset();
    calls.clear();
  }
}

TEST_F(SteamIntegrationTest, AFailedInitUnloadsTheLibraryAndTheOverlayStaysQuiet)
{
  setenv("FAKE_STEAM_INIT", "0", 1);
  setenv("FAKE_STEAM_OVERLAY", "1", 1);
  const std::string library = LINUX64_ONLY + "/linux64/libsteam_api.so";
  ASSERT_TRUE(init_steam(OvPath(LINUX64_ONLY)));
  ASSERT_TRUE(wait_until([] { return logged("SteamAPI_Init() returned false"); }));
  // The log line may appear before the library is released, so the unloading is polled for as
  // well.
  EXPECT_TRUE(wait_until([&] { return !library_loaded(library); }));
  steam_set_notification_position();
  EXPECT_FALSE(steam_overlay_needs_present());
  shutdown_steam();
  EXPECT_TRUE(calls.calls("BOverlayNeedsPresent").empty());
  EXPECT_TRUE(calls.calls("SetOverlayNotificationPosition").empty());
  // The API never came up, so shutdown_steam must not end it.
  EXPECT_TRUE(calls.calls("SteamAPI_Shutdown").empty());
  EXPECT_FALSE(logged("Steam API initialized"));
}

TEST_F(SteamIntegrationTest, ShutdownEndsTheApiOnceAndUnloadsTheLibrary)
{
  setenv("FAKE_STEAM_OVERLAY", "1", 1);
  const std::string library = LINUX64_ONLY + "/linux64/libsteam_api.so";
  ASSERT_TRUE(init_steam(OvPath(LINUX64_ONLY)));
  ASSERT_TRUE(initialised());
  launcher_threads().stopAll();
  EXPECT_TRUE(steam_overlay_needs_present());
  shutdown_steam();
  // The second call must find nothing left to do; the count below stays at 1.
  shutdown_steam();
  EXPECT_EQ(calls.calls("SteamAPI_Shutdown").size(), 1u);
  EXPECT_FALSE(library_loaded(library));
  EXPECT_FALSE(steam_overlay_needs_present());
  // The window side asks for the position for the first time here, after the API is gone, so the
  // record must hold no such call at all.
  steam_set_notification_position();
  EXPECT_TRUE(calls.calls("SetOverlayNotificationPosition").empty());
}
