/*
 * Answers a silent check: both version questions return the fixed no-answer code whatever they are
 * given, and the project question runs the files check on the current folder and passes its result
 * on unchanged.
 */
#include "silent_check_services.h"

#include "project_files_check.h"

#include <ov_file.h>
#include <util/kvl_log.h>

namespace
{
// What silent_check takes for a step that gave no answer.
constexpr int NO_ANSWER = 100;
} // namespace

int LauncherSilentChecks::checkLauncherVersion()
{
  logdbg("No launcher version check in this build");
  return NO_ANSWER;
}

int LauncherSilentChecks::checkGameVersion(const std::string &, const std::string &)
{
  logdbg("No game version check in this build");
  return NO_ANSWER;
}

int LauncherSilentChecks::checkProjectFiles(const std::string &project)
{
  return check_project_files_sync(ov_current_folder().text(), project, nullptr);
}
