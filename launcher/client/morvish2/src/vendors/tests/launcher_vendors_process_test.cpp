// The launcher program with the store clients' stand-in libraries beside
// it: Steam and Epic started from the command line and the environment,
// used while the main loop runs and shut down when another instance closes it.
#include "launcher_run.h"
#include "vendor_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(LauncherVendorsProcess, SteamAndEpicRunFromStartUpToShutdown)
{
  LauncherFolder folder;
  LauncherFiles files = launcher_fixture_files();
  files["script.nut"] = "let v = require(\"launcher.vendors\")\n"
                        "let { setInterval } = require(\"korvel.workcycle\")\n"
                        "v.setEpicApi(\"Vantorra\", \"prod\", \"sandbox\", \"deploy\", \"client\", \"S3cr3t-77\")\n"
                        "print($\"steam {v.is_launched_from_steam()} {v.get_steam_appid()}\\n\")\n"
                        "local told = false\n"
                        "setInterval(0.05, function() {\n"
                        "  if (!told && v.isEpicLoggedIn()) {\n"
                        "    told = true\n"
                        "    print($\"epic {v.isLaunchedFromEpic()} token length {v.getEpicToken().len()}\\n\")\n"
                        "  }\n"
                        "})\n";
  folder.archive(files);
  for (const std::string &fake : {fake_vendor_folder("steam_client_only") + "/libsteam_api.so",
         fake_vendor_folder("eos") + "/libEOSSDK-Linux-Shipping.so"})
    ASSERT_EQ(system(("cp " + fake + " " + folder.dir).c_str()), 0);
  const std::string steamCalls = folder.path("steam_calls.txt"), epicCalls = folder.path("epic_calls.txt");
  folder.environment = {"SteamAppId=480", "FAKE_STEAM_OVERLAY=1", "FAKE_STEAM_LOG=" + steamCalls,
    "FAKE_EOS_LOG=" + epicCalls};
  const pid_t launcher = folder.start({"-background", "-AUTH_PASSWORD=xchg-31", "-AUTH_TYPE=exchangecode"});
  ASSERT_TRUE(folder.waitForLog("epic true token length 18", 15000)) << folder.log();
  // The overlay is asked at the window timers.
  ASSERT_TRUE(wait_until([&] { return read_text(steamCalls).find("BOverlayNeedsPresent") != std::string::npos; }, 5000));
  folder.environment.clear();
  const pid_t closer = folder.start({"-background", "-uninstall"});
  EXPECT_EQ(folder.wait(launcher, 15000), 2);
  folder.stop(closer);

  const std::string log = folder.log(launcher);
  EXPECT_NE(log.find("steam true 480"), std::string::npos) << log;
  // Steam and Epic start on threads of their own, in either order; each is
  // up before the shutdown, and Epic goes while the script threads are awaited.
  for (const std::vector<const char *> &lines :
    std::vector<std::vector<const char *>>{{"Steam API initialized", "Waiting for all script threads..."},
      {"Epic Online Services login complete, user fake-account-7", "Waiting for all script threads...",
        "Epic Online Services shutdown", "Script shut down"}})
  {
    size_t from = 0;
    for (const char *line : lines)
    {
      const size_t at = log.find(line, from);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
      from = at == std::string::npos ? from : at;
    }
  }
  for (const char *secret : {"S3cr3t-77", "xchg-31", "fake-refresh-token"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // Steam: initialised, the notifications placed, polled, shut down last.
  const std::string steam = read_text(steamCalls);
  std::vector<std::string> order = {"SteamAPI_Init", "SteamInternal_CreateInterface SteamClient020",
    "GetISteamUtils 7 SteamUtils010", "SetOverlayNotificationPosition 1", "BOverlayNeedsPresent", "SteamAPI_Shutdown"};
  size_t from = 0;
  for (const std::string &call : order)
  {
    const size_t at = steam.find(call, from);
    EXPECT_NE(at, std::string::npos) << call << "\n" << steam;
    from = at == std::string::npos ? from : at;
  }
  EXPECT_EQ(steam.find("SetOverlayNotificationPosition", steam.find("SetOverlayNotificationPosition") + 1),
    std::string::npos);
  EXPECT_EQ(steam.find("\n", steam.find("SteamAPI_Shutdown")) + 1, steam.size()) << steam;
  EXPECT_NE(read_text(epicCalls).find("token=xchg-31 type=1"), std::string::npos);
}
