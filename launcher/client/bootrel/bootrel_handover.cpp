/*
 * Passes control between this program and the launcher through empty marker files and a restart,
 * and shows the message boxes. createMarker() serves both marker writers, while
 * remove_restart_request() takes the request back and tells what it found. restart_gui_app()
 * prepares path, arguments and tokens and leaves the start itself to execute().
 */
#include "bootrel_handover.h"

#include <relativePath.h>

#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>
#include <util/kvl_messageBox.h>

namespace bootrel
{
namespace
{
bool createMarker(const Settings &s, const char *name)
{
  const OvPath path(s.launcherFolder, name);
  if (ov_create_empty_file(path))
    return true;
  logdbg("Failed to create file: %s", path.c_str());
  return false;
}
} // namespace

std::vector<std::string> restart_arguments(const Settings &s)
{
  std::vector<std::string> args = {"-dontrunbootrel"};
  if (s.backgroundMode)
    args.push_back("-background");
  args.push_back("-currentdir");
  // The folder is a token of its own and is passed on as one argument, so blanks in it need no
  // quoting.
  args.push_back(s.launcherFolder.text());
  return args;
}

bool restart_gui_app(Settings &s)
{
  if (s.launcherExe.empty())
  {
    logdbg("Couldn't run gui app: path to executable is unknown");
    return false;
  }
  if (!path_has_no_links(s.launcherFolder, s.launcherExe, false))
  {
    logdbg("Couldn't run gui app: a link on the way to %s may lead out of the launcher folder", s.launcherExe.c_str());
    return false;
  }
  const OvPath program = ov_path_join(s.launcherFolder, s.launcherExe);
  // Both tokens or none: a one-time token without its viewer is of no use.
  const ForwardedTokens none;
  // For an incomplete pair the empty set goes along, and child_environment() then adds neither
  // variable.
  return execute(program, restart_arguments(s), s.tokens.complete() ? &s.tokens : &none, true, &s.keptProcess);
}

int show_message_box(const Settings &s, const char *text, const char *caption, int flags)
{
  // The box blocks until it is answered; the pause keeps the watchdog from taking that wait for a
  // hang.
  if (s.watchdog)
    s.watchdog->pause();
  const int answer = os_message_box(text, caption, flags);
  if (s.watchdog)
    s.watchdog->resume();
  return answer;
}

void notify_user_about_failure(const Settings &s)
{
  if (!s.cmd.has(Option::NotifyUserAboutFailure) || s.backgroundMode)
    return;
  const std::string text = "Couldn't update Launcher in " + s.launcherFolder.text();
  show_message_box(s, text.c_str(), "Launcher update error", GUI_MB_OK | GUI_MB_ICON_ERROR);
}

bool create_restart_request(const Settings &s) { return createMarker(s, RESTART_REQUEST_FILE); }
bool create_failed_marker(const Settings &s) { return createMarker(s, FAILED_MARKER_FILE); }

// Only RESTART_REQUEST_REMOVED means that this call deleted the file. The failure value is 0 and
// the other three are not, so compare with the names instead of testing for truth.
RestartRequestRemoval remove_restart_request(const Settings &s)
{
  const OvPath path(s.launcherFolder, RESTART_REQUEST_FILE);
  bool exists = false;
  // A test that does not finish in time says nothing: the request may be there.
  if (!ov_file_exists_timed(path, exists, FILE_TEST_LIMIT_MS))
  {
    logdbg("Couldn't tell whether file launcher_restart.rq exists");
    return RESTART_REQUEST_UNKNOWN;
  }
  if (!exists)
  {
    logdbg("File launcher_restart.rq does not exist");
    return RESTART_REQUEST_ABSENT;
  }
  if (ov_delete_file(path))
  {
    logdbg("Removed file: launcher_restart.rq");
    return RESTART_REQUEST_REMOVED;
  }
  logdbg("Failed to remove file: launcher_restart.rq");
  return RESTART_REQUEST_NOT_REMOVED;
}
} // namespace bootrel
