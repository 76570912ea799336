/*
 * Forwards each question to the matching check function with the run state, taking the folder
 * current at the time of the call as the game's, and returns the answer unchanged.
 */
#include "silent_check_services.h"

#include "game_version_check.h"
#include "launcher_version_check.h"
#include "project_files_check.h"

#include <ov_file.h>

int LauncherSilentChecks::checkLauncherVersion() { return check_launcher_version(runState, nullptr); }

int LauncherSilentChecks::checkGameVersion(const std::string &project, const std::string &tag)
{
  return check_game_update(runState, ov_current_folder().text(), project, tag, nullptr);
}

int LauncherSilentChecks::checkProjectFiles(const std::string &project)
{
  return check_project_files_sync(runState, ov_current_folder().text(), project, nullptr);
}
