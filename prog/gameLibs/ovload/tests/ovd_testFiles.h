// Small helpers of the engine's tests over files and bytes.
#pragma once

#include <ov_path.h>
#include <ov_text.h>

#include <stdint.h>
#include <string>
#include <sys/stat.h>

// Texts as the byte vectors the engine's readers and digests take.
inline OvBytes bytes_of(const std::string &s) { return OvBytes(s.begin(), s.end()); }

// The file's inode number, or -1 when it does not exist: a file that keeps
// its number was changed in place, not replaced.
inline int64_t inode_of(const OvPath &path)
{
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_ino) : -1;
}
