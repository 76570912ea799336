/*
 * Decides whether the parent process is the launcher, and separately polls until no process runs
 * the launcher's program. Both compare a process's executable with the path joined from the
 * launcher folder and `launcherExe`, so an empty `launcherExe` matches nothing. The first puts the
 * parent's handle into the settings; the second works from fresh process lists and ends on
 * success, on the time limit or on the stop event.
 */
#include "launcher_wait.h"

#include <ov_file.h>
#include <ov_text.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>

namespace bootrel
{
namespace
{
constexpr uint32_t LAUNCHER_QUIT_POLL_MS = 100;

std::string pidList(const std::vector<pid_t> &pids)
{
  std::string text;
  for (pid_t pid : pids)
    text += (text.empty() ? "" : ", ") + std::to_string(pid);
  return text;
}
} // namespace

bool find_gui_app_process(Settings &s)
{
  if (s.launcherExe.empty())
    return false;
  ParentProcess &parent = s.parent;
  if (!parent.handle.valid())
  {
    if (parent.openError)
      logdbg("Failed to open parent process (gui app), error %d", parent.openError);
    else
      logdbg("Warning: Parent process not found");
    return false;
  }
  // A pid can be given to a new process once the parent has quit, so a valid handle alone does not
  // prove that this is the parent.
  if (!parent.startTimeKnown)
  {
    logdbg("Warning: Could not get parent process start time. Failed to verify gui app process ID");
    return false;
  }
  if (!parent.startedBefore)
  {
    logdbg("Warning: Parent process not found. The process with the same pid has incorrect start time");
    return false;
  }
  const OvPath expected = ov_device_path(ov_path_join(s.launcherFolder, s.launcherExe));
  if (parent.exe.empty() || parent.exe != expected)
  {
    logdbg("The parent process is not our main app, so we shouldn't wait for it quit: %s", parent.exe.c_str());
    return false;
  }
  logdbg("Will wait for the parent process to quit: %s", parent.exe.c_str());
  s.keptProcess.take(parent.handle);
  return true;
}

bool wait_for_launcher_program(const Settings &s, const OvEvent &stop)
{
  const OvPath program =
    s.launcherExe.empty() ? OvPath() : ov_device_path(ov_path_join(s.launcherFolder, s.launcherExe));
  const auto launchers = [&](bool log_others) {
    std::vector<pid_t> found;
    for (const FolderProcess &p : processes_running_from(s.launcherFolder, s.ownExe))
      if (!program.empty() && p.exe == program)
        found.push_back(p.pid);
      else if (log_others)
        logdbg("Will not wait for %s (process %d) to quit: it is not the gui app, and the files replaced under it "
               "stay whole for it",
          p.exe.c_str(), int(p.pid));
    return found;
  };
  const uint32_t start = ov_boot_ticks(), limit = s.build->launcherQuitLimitMs;
  std::vector<pid_t> running = launchers(true);
  if (running.empty())
    return true;
  logdbg("Waiting up to %s for the gui app %s to quit: %s", ov_format_duration_ms(limit).c_str(), program.c_str(),
    pidList(running).c_str());
  while (!running.empty())
  {
    // Tested before each pause, so a limit of 0 gives up at once.
    if (ov_boot_ticks() - start >= limit)
    {
      logdbg("The gui app %s did not quit within %s: %s", program.c_str(), ov_format_duration_ms(limit).c_str(),
        pidList(running).c_str());
      return false;
    }
    // The pause is a wait on the stop event, so a stop request ends it early.
    if (stop.wait(LAUNCHER_QUIT_POLL_MS))
      return false;
    // The list is built anew, so a launcher started meanwhile is waited for too. Other programs
    // were logged in the first pass and would otherwise be repeated at every poll.
    running = launchers(false);
  }
  return true;
}
} // namespace bootrel
