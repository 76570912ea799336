// The log folder of the self-updater and of the agent: each run writes one
// dated log file, "<YYYY_MM_DD_HH_MM_SS>_<pid>.<extension>", into a folder
// beside the program (or the -log_dir folder), and removes the dated logs
// of earlier runs that are more than 30 days old.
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

// Creates the log folder (`folder_name` beside the program, or the value of
// the engine's -log_dir argument), starts the engine log in a new dated file
// there and removes old logs. Returns the file's path, or an empty path when
// the folder cannot be created ("Couldn't create folder %s").
OvPath setupLogFile(const char *folder_name, const char *extension);
