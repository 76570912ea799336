// The launcher's dated log file and the removal of old ones.
//
// A log file is named by the local time and the process:
// "YYYY_MM_DD_HH_MM_SS_<pid>.<extension>"; the crash path writes its side
// files beside it under the log's name followed by "-" or "." and more.
// Logs of more than 30 days are removed at each start, and only they: the
// folder may be one the user named, holding files of the user's own.
#pragma once

#include <stdint.h>
#include <string>

// Main thread, once, before other threads run. The log folder is the
// program's folder joined with `folder_name`, or the folder of -log_dir;
// it is made with its parents when missing. The engine log is started on a
// dated file there and logs "Log path %s"; then dated logs older than 30
// days at `now` are removed, each removal logged. The log file's path;
// empty when the folder cannot be made, which is reported on stderr (the
// engine log then has no file).
std::string setup_launcher_log(int argc, char **argv, const char *folder_name, const char *extension, int64_t now);
