// Running processes as the actions need them: which programs run from a
// folder (same user only; others cannot be stopped anyway), and stopping
// one politely, then by force. A process is asked with SIGTERM, waited for
// on its pidfd for up to 2 s, then killed.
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
