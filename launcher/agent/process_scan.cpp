/*
 * Lists a user's processes by walking the numeric entries of a proc directory. Names are filtered
 * first, then owners, and only then is the exe link read. image_form brings a file's path into the
 * same form, so that both compare as text.
 */
#include "process_scan.h"

#include <util/kvl_log.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool pid_name(const char *name, uint32_t &pid)
{
  if (*name < '1' || *name > '9')
    return false;
  uint64_t v = 0;
  for (const char *p = name; *p; p++)
  {
    // Above 429496729 any further digit would pass 32 bits; 429496729 itself may still grow to
    // 4294967299, which the last comparison refuses.
    if (*p < '0' || *p > '9' || v > UINT32_MAX / 10)
      return false;
    v = v * 10 + uint64_t(*p - '0');
  }
  pid = uint32_t(v);
  return v <= UINT32_MAX;
}
} // namespace

bool list_user_processes(const char *proc_root, uid_t uid, std::vector<RunningImage> &out)
{
  out.clear();
  DIR *dir = opendir(proc_root);
  if (!dir)
  {
    logdbg("Couldn't get process snapshot, error %d", errno);
    return false;
  }
  const int root = dirfd(dir);
  char image[PATH_MAX + 1];
  while (const dirent *e = readdir(dir))
  {
    uint32_t pid = 0;
    if (!pid_name(e->d_name, pid))
      continue;
    struct stat st;
    if (fstatat(root, e->d_name, &st, 0) != 0 || st.st_uid != uid)
      continue;
    const std::string link = std::string(e->d_name) + "/exe";
    // readlinkat writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlinkat(root, link.c_str(), image, PATH_MAX);
    if (n <= 0)
    {
      // Kernel threads, zombies and processes gone meanwhile have no image;
      // one that may not be looked into is not ours to see.
      if (n < 0 && errno != ENOENT && errno != ESRCH && errno != EACCES && errno != EPERM)
        logdbg("Couldn't get command line for process %d, error %d", int(pid), errno);
      continue;
    }
    out.push_back({pid, std::string(image, size_t(n))});
  }
  closedir(dir);
  return true;
}

std::string image_form(const std::string &path)
{
  char real[PATH_MAX + 1];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}
