// The hand-over between the self-updater and the launcher, which run side
// by side from the same folder: the restart request that asks the launcher
// to quit, the failure marker that makes its next start skip the
// self-update, the restart of the launcher and the notice to the user.
// Marker files are empty: only their existence means something.
#pragma once

#include "bootrel_settings.h"

namespace bootrel
{
constexpr const char RESTART_REQUEST_FILE[] = "launcher_restart.rq";
constexpr const char FAILED_MARKER_FILE[] = "bootrel.failed";
constexpr const char IGNORE_UPDATE_FILE[] = "ignoreLauncherUpdate";

// The launcher's arguments after an update: -dontrunbootrel, -background in
// background mode, -currentdir and the launcher folder. The viewer id and
// the one-time token travel in its environment (passThroughTokens.h).
std::vector<std::string> restart_arguments(const Settings &s);
// Starts the launcher (launcher folder + its program name) and keeps its
// process; false with "Couldn't run gui app: path to executable is unknown"
// or when the start failed.
bool restart_gui_app(Settings &s);

// Every message box of the program: the watchdog paused while it is shown,
// pinged and armed again after. Returns the box's answer.
int show_message_box(const Settings &s, const char *text, const char *caption, int flags);
// "Couldn't update Launcher in %s", with -notify_user_about_failure and
// not in background mode.
void notify_user_about_failure(const Settings &s);

// Each writes its empty file; false with "Failed to create file: %s".
bool create_restart_request(const Settings &s);
bool create_failed_marker(const Settings &s);
enum RestartRequestRemoval : int
{
  RESTART_REQUEST_NOT_REMOVED = 0,
  RESTART_REQUEST_REMOVED = 1,
  RESTART_REQUEST_ABSENT = 2,
  // The existence test did not finish in time: nobody can tell.
  RESTART_REQUEST_UNKNOWN = 3,
};
RestartRequestRemoval remove_restart_request(const Settings &s);
} // namespace bootrel
