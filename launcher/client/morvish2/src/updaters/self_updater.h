// The handshake with the self-updater `brannoc_downloader`: starting it at
// start-up, the failure marker that suppresses one start, and the restart
// marker with which it asks the launcher to quit so the update can be
// applied. All files lie in the program's folder. Main thread only.
#pragma once

#include <string>
#include <vector>

class MsgPeriodicTimer;
struct LauncherRunState;

// The self-updater's program file, beside the launcher in its folder (a game folder holds both).
constexpr const char SELF_UPDATER_NAME[] = "brannoc_downloader";

// Any output may be null.
void get_restart_marker_paths(std::string *updater, std::string *failed_marker, std::string *restart_marker);
// The updater's argument vector after its path: one element per piece.
std::vector<std::string> self_updater_arguments(bool background, const std::string &launcher_id,
  const std::string &launcher_version, const std::string &program_file_name);
// What the start-up does before anything else: a self-update that was cut
// off leaves its journal, which is resolved here (deployJournal.h). A
// prepared deployment is rolled back; after a committed one the updater is
// started to finish the post-install work, without restarting this launcher.
void resolve_self_update_journal();
// The program's arguments and, after them, the viewer id and the one-time
// token that a self-updater handed on in the environment (a command line is
// readable by every user), null-terminated: the engine's arguments, where
// the scripts read them. Taken out of the environment, so nothing this
// launcher starts inherits them. Called once, at start-up.
std::vector<char *> arguments_with_handed_on_tokens(int argc, char **argv);
// Decides and, when due, starts the updater with the launcher's mode, ID
// and version from `state`; false when it was not started.
bool start_self_updater_if_due(const LauncherRunState &state);
bool run_downloader(const LauncherRunState &state, const std::string &updater, const std::string &restart_marker);
// Whether the started updater still runs.
bool self_updater_running();
// The loop's check; `timer` is the 3000 ms timer, closed for good on a
// file-system hang or once the marker was found; a found marker is kept
// in `state`.
void check_restart_request(LauncherRunState &state, MsgPeriodicTimer &timer, const std::string &restart_marker);
// Deletes the restart marker (the answer that the launcher quits) and exits with 0.
void exit_to_apply_update();
