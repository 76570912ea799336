// The launcher's own script modules hold every function and constant that
// scripts use, and nothing else: a function left out of a module's
// registration shows here before any script meets it.
#include "launcher_script_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Takes a copy, so the shared lists below keep their order. Both sides of the comparison are
// sorted because a script table is walked in no promised order.
std::vector<std::string> sorted(std::vector<std::string> names)
{
  std::sort(names.begin(), names.end());
  return names;
}

// Splits at white space, which fits the script's output of one name and a space for each member.
std::vector<std::string> words(const std::string &text)
{
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

// The members that scripts must find in the module "dl". The first 21 names, 12 states and 9
// errors, are the constants counted in the test; a new constant needs its name here and a higher
// count there.
const std::vector<std::string> OVDOWNLOAD = {"OV2_STATE_UNKNOWN", "OV2_STATE_CHECKING", "OV2_STATE_PREPARING",
  "OV2_STATE_COPYING", "OV2_STATE_DOWNLOADING", "OV2_STATE_DONE", "OV2_STATE_SEEDING", "OV2_STATE_DOWNLOADING_OVP",
  "OV2_STATE_PATCH_PREPARING", "OV2_STATE_PATCH_GAMERES", "OV2_STATE_PATCH_TEX", "OV2_STATE_PATCH_FINISHING",
  "OV2_ERROR_UNKNOWN", "OV2_ERROR_ACCESS_RIGHTS", "OV2_ERROR_SPACE", "OV2_ERROR_DISK", "OV2_ERROR_UNPACKING_ARCHIVE",
  "OV2_ERROR_FILE_LOCKED", "OV2_ERROR_OVP", "OV2_ERROR_OVP_ACCESS", "OV2_ERROR_NO_OVP_DOWNLOADED", "setupCDN",
  "checkGameVersion", "enableContentPack", "enableContentPacks", "setPackPriority", "getPackFilesSize",
  "getPacksFilesSize", "getOvpFiles", "checkFilesFast", "updateOvp", "checkOvpSign", "updateGameVersion",
  "getLocalGameVersion", "pauseDownload", "resumeDownload", "stopDownload", "ignoreFileTimeInFastCheck",
  "forceFileTimeInFastCheck", "downloadFiles", "overrideOvpmaster", "ovpmasterFallbackIp", "ovpmasterFallbackHosts",
  "ovpExist", "getRespatchStep", "resetFastCheckResult", "uninstallGame", "forceSeeding", "setSeedingOn",
  "addCleanupMask", "addCleanupIgnoreMask", "purifyGame", "forceHttpSeed", "forceAddPeer", "setForeignCdnTimeout",
  "setDownloadLimit", "setUploadLimit", "setDHT", "setPeerExchange", "setUTP", "getErrorDesc", "getTimeDiff",
  "isLauncherRestartNeeded", "launcherHasUpdate"};

// The same for the module "sys", whose first 9 names are the constants. The three platform names
// are among them, so they have to be integers: the script marks nothing else as a constant.
const std::vector<std::string> SYSTEM = {"SW_SHOWNORMAL", "SW_SHOWMAXIMIZED", "SW_SHOWMINIMIZED", "platformWindows",
  "platformMac", "platformLinux", "MOUNT_FAIL", "MOUNT_LOCAL", "MOUNT_UPDATE", "zipFolder", "getFreeDisk",
  "makeFullPath", "isFullPath", "getGameDir", "removeTree", "removeEmptySubfolders", "getResource", "doesResourceExist",
  "getResourceLocalized", "mountDir", "mountPlugin", "getUninstallGameFlag", "setRunMinimizedToTray", "flushDebugFile",
  "shellExecute", "shellExecuteAdministrator", "executeProcess", "executeProcessAndWaitAsync",
  "addLocalizationWithLang", "getDefaultLanguage", "haveSSE41", "isNvidia", "getGpuNameUnderscore", "getGpuInfo",
  "getSystemLang", "getSystemSubLang", "getSystemLocation", "getResolutions", "dllExportExist", "getLauncherId",
  "getReleaseSuffix", "sleep", "isBackground", "cleanupLogs", "getLauncherLogPath", "restartLauncher",
  "checkLauncherUpdates", "updateLauncher", "selfUpdateFallback", "getLauncherVersion", "enableBgUpdate",
  "bgUpdateWasUsed", "uninstallBgUpdate", "setAutoexecution", "backgroundComplete", "ovpSectionZipHandler",
  "ovpHandleZipSection"};
} // namespace

TEST(LauncherModuleMembers, EachModuleHoldsExactlyItsFunctionsAndConstants)
{
  struct Case
  {
    const char *module;
    // Refers to the lists above, which outlive the cases, so nothing is copied.
    const std::vector<std::string> &members;
    size_t constants;
  };
  const Case cases[] = {{"dl", OVDOWNLOAD, 21}, {"sys", SYSTEM, 9}};
  LauncherScriptRun run;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.module);
    // Walks the module's table inside the script host and prints every key, with "=const" added to
    // integers, for example "OV2_ERROR_DISK=const setupCDN ".
    const std::string out = run(std::string("foreach (k, v in ") + c.module +
                                ") print(k + (type(v) == \"integer\" ? \"=const\" : \"\") + \" \")\nprint(\"\\n\")\n");
    std::vector<std::string> names, constants;
    for (std::string w : words(out))
    {
      const size_t mark = w.find("=const");
      // erase cuts the mark off the word itself and returns it, so "OV2_ERROR_DISK=const" goes
      // into both lists as "OV2_ERROR_DISK", and a function into the names alone.
      if (mark != std::string::npos)
        constants.push_back(w.erase(mark));
      names.push_back(w);
    }
    // Equal lists mean that nothing is missing, nothing is extra and no name is listed twice.
    EXPECT_EQ(sorted(names), sorted(c.members));
    // The names alone would still agree if a constant were registered with another type; the count
    // would then drop.
    EXPECT_EQ(constants.size(), c.constants);
  }
}
