// Running processes as the actions need them: which programs run from a
// folder (same user only; others cannot be stopped anyway), and stopping
// one politely, then by force. A process is asked with SIGTERM, waited for
// on its pidfd for up to 2 s, then killed.
//
// The holders of a file are the processes with a descriptor open on it
// (/proc/<pid>/fd). Of those, only a stale copy of our own program is
// closed: one that no longer listens on a single-instance socket (it has
// lost its window, so to speak); a copy that still listens is our alive
// twin and is left alone, as are other programs and this process.
#pragma once

#include <ov_path.h>

#include <map>
#include <stdint.h>

// Image path of each process of this user, by path; a later process with
// the same image replaces an earlier one. False when /proc cannot be read
// ("Couldn't get process snapshot, error %d").
bool ovd_list_processes(std::map<OvPath, uint32_t> &processes);
// 0 when no process of this user runs that file.
uint32_t ovd_find_process_by_path(const OvPath &path);
// False only when the process cannot be signalled
// ("Couldn't open process %d for killing").
bool ovd_stop_process(uint32_t pid);
// Logs the holders of `path` and closes the stale copies of our own program
// among them; nothing for the caller, whose operation already failed. The
// caller's thread.
void ovd_close_file_blockers(const OvPath &path);
// ovd_close_file_blockers when `error` (an errno value) says another
// process keeps the file busy; otherwise nothing.
void ovd_close_blockers_on_sharing_violation(const OvPath &path, int error);
