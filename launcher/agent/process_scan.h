// The processes of this user and the programs they run: the stand-in of a
// process snapshot. The image of a process is the target of its
// "/proc/<pid>/exe" link: the program's real path (links resolved), as
// realpath(3) gives it for a file (" (deleted)" follows a program that was
// removed while it runs).
#pragma once

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunningImage
{
  uint32_t pid;
  std::string image;
};

// Fills `out` with the processes of `uid` under `proc_root` ("/proc"): a
// process of another user, one gone meanwhile or one whose image is hidden
// from us is skipped silently; any other failure to read an image is logged
// ("Couldn't get command line for process %d, error %d"). False, logged
// ("Couldn't get process snapshot, error %d"), when the root cannot be read.
bool list_user_processes(const char *proc_root, uid_t uid, std::vector<RunningImage> &out);

// The form in which images name a file: its real path when it exists, else
// the path as given.
std::string image_form(const std::string &path);
