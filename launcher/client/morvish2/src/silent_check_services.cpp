#include "silent_check_services.h"

#include "game_version_check.h"

#include <ov_file.h>

#include <util/kvl_log.h>

int LauncherSilentChecks::checkLauncherVersion()
{
  logdbg("No launcher version check in this build");
  return 100;
}

int LauncherSilentChecks::checkGameVersion(const std::string &project, const std::string &tag)
{
  return check_game_update(ov_current_folder().text(), project, tag, nullptr);
}

int LauncherSilentChecks::checkProjectFiles(const std::string &)
{
  logdbg("No files check in this build");
  return 100;
}
