// The process's own threads and open descriptors, counted from /proc, for the
// tests that check that finished work leaves neither behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

namespace ov_process_counts
{
inline int entries(const char *folder)
{
  int n = 0;
  if (DIR *d = opendir(folder))
  {
    while (const dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}
} // namespace ov_process_counts

inline int ov_thread_count() { return ov_process_counts::entries("/proc/self/task"); }
// Without the descriptor that reads the listing.
inline int ov_descriptor_count() { return ov_process_counts::entries("/proc/self/fd") - 1; }

// Threads that were let go end on their own shortly after their bodies:
// waits up to `ms` for the count to fall to `most`; the count then.
inline int ov_wait_thread_count(int most, int ms)
{
  for (int waited = 0; ov_thread_count() > most && waited < ms; waited += 10)
    usleep(10000);
  return ov_thread_count();
}
