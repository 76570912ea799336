/*
 * Finds the running program's folder by reading the link /proc/self/exe and cutting the path after
 * its last slash.
 */
#include "folders.h"

#include <util/kvl_fatal.h>

#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace folders
{
namespace internal
{
void truncate_exe_dir(String &path)
{
  for (char &c : path)
    if (c == '\\')
      c = '/';
  const char *s = path.c_str();
  const char *p = strrchr(s, '/');
  KVL_ASSERTF(p, "dir=%s (size=%d) PATH_DELIM=%c", s, int(path.length()), '/');
  if (!p)
  {
    path = "./";
    return;
  }
  // The + 1 keeps the slash: "/opt/game/launcher" has its last one at index 9, so 10 characters
  // remain.
  path = String(s, size_t(p - s) + 1);
}
} // namespace internal

String get_exe_dir()
{
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  // readlink cuts silently, so a full buffer counts as failure.
  if (n <= 0 || size_t(n) >= sizeof(buf))
    return String();
  String path(buf, size_t(n));
  internal::truncate_exe_dir(path);
  return path;
}
} // namespace folders
