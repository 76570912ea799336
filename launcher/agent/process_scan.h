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

// A target as images name its files.
struct ScanTarget
{
  std::string execute; // the image of its launcher
  std::string prefix;  // "<folder>/": the images of programs in its folder begin so
  bool launcherRuns = false;
};

// Marks the targets whose launcher runs and calls `found` (with the
// process and the target's index) for every process other than `own` that
// runs a program from a target's folder; the number of such calls.
template <class Found>
size_t match_running_programs(const std::vector<RunningImage> &processes, std::vector<ScanTarget> &targets,
  const std::string &own, Found found)
{
  size_t running = 0;
  for (const RunningImage &p : processes)
    for (size_t i = 0; i < targets.size(); i++)
    {
      ScanTarget &t = targets[i];
      if (p.image == t.execute)
        t.launcherRuns = true;
      if (p.image != own && p.image.compare(0, t.prefix.size(), t.prefix) == 0)
      {
        found(p, i);
        running++;
      }
    }
  return running;
}
