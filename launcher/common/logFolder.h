// The log folder of the launcher, the self-updater and the agent: each run
// writes one dated log file, "<YYYY_MM_DD_HH_MM_SS>_<pid>.<extension>", into
// a folder beside the program (or the -log_dir folder), and removes the
// dated logs of earlier runs that are more than 30 days old. A user who
// cannot write that folder (a program installed by another user, a -log_dir
// of someone else's) is told so on standard error, and the log goes to the
// user's own state folder for the program instead.
#pragma once

#include <ov_path.h>

#include <stdint.h>
#include <string>
#include <time.h>

// Age beyond which a dated log is removed.
constexpr int64_t LOG_KEEP_SECONDS = 30 * 24 * 60 * 60;

// The dated name of a log started at `start` (local time) by process `pid`.
std::string dated_log_name(time_t start, int pid, const char *extension);
// True when `name` has the form of a dated log name with the extension, or
// of a side file of one (the name followed by "-" or "." and more).
bool is_dated_log_name(const std::string &name, const char *extension);
// Removes the dated logs directly in `folder` whose last change lies more
// than LOG_KEEP_SECONDS before `now`; other files, sub-folders and logs of
// the future stay. Each removal and each failure is logged.
void remove_old_dated_logs(const OvPath &folder, const char *extension, int64_t now);

// The log folder: the value of -log_dir in `argv` made absolute, else
// `folder_name` beside the program.
OvPath chosen_log_folder(int argc, const char *const *argv, const char *folder_name);

// Where the log goes when the chosen folder takes none: the user's state
// folder ($XDG_STATE_HOME, else ~/.local/state) joined with the program's
// file name; empty without either variable.
OvPath state_log_folder();

// Creates the new dated log file, empty, in `chosen` (made with its parents
// when missing) or, when this user cannot create it there, in
// state_log_folder(). A refused folder is said once on standard error, with
// the reason and the log that is written instead or that none is; `refused`
// gets the same words for the log itself (it stays empty otherwise). The
// file's path; empty when neither folder takes it.
OvPath create_dated_log_file(const OvPath &chosen, const char *extension, time_t now, std::string &refused);

// Creates the log file (`folder_name` beside the program, or the value of
// the engine's -log_dir argument, else the state folder), starts the engine
// log on it and removes old logs there. Returns the file's path, or an empty
// path when no folder takes one (the engine log then has no file).
OvPath setupLogFile(const char *folder_name, const char *extension);
