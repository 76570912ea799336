// The stand-in for a program that the code under test starts (a launcher,
// an agent, a report or a window program): it writes what it got of its
// starter, its open descriptors and its blocked and ignored signals, to
// "spawn_probe.report" beside itself and exits 0. It links nothing of the
// project, so that nothing but its starter opens a descriptor in it.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{
// The descriptors before anything else is opened; the listing's own is left out.
std::string descriptors()
{
  std::string line = "fds:";
  DIR *d = opendir("/proc/self/fd");
  if (!d)
    return line + " ?";
  const int own = dirfd(d);
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.' && atoi(e->d_name) != own)
      line += std::string(" ") + e->d_name;
  closedir(d);
  return line;
}
} // namespace

int main()
{
  const std::string fds = descriptors();
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return 1;
  std::string report(exe, size_t(n));
  report = report.substr(0, report.rfind('/') + 1) + "spawn_probe.report";
  std::string text = fds + "\n";
  if (FILE *status = fopen("/proc/self/status", "r"))
  {
    char line[512];
    while (fgets(line, sizeof(line), status))
      if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0)
        text += line;
    fclose(status);
  }
  // Written aside and moved in place, so that a reader never sees half of it.
  const std::string partial = report + ".tmp";
  FILE *out = fopen(partial.c_str(), "w");
  if (!out)
    return 1;
  fputs(text.c_str(), out);
  fclose(out);
  return rename(partial.c_str(), report.c_str()) == 0 ? 0 : 1;
}
