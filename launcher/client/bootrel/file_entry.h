// The one existence test of the update's file work: the path itself, a
// link never followed.
#pragma once

#include <ov_path.h>

#include <sys/stat.h>

namespace bootrel
{
inline bool entry_exists(const OvPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
} // namespace bootrel
