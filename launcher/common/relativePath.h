// Paths that an update names inside a launcher folder: archive entry names,
// manifest values, journal lines. Such a path comes from outside, so before
// it is joined to the folder it must be a plain relative path that cannot
// leave it: no leading '/' or drive letter, no ".." or "." part, no empty
// part, no NUL or other control character. A '\' reads as '/', as the
// archives are made on systems that separate with either.
//
// Joining is not enough when the folder holds symbolic links: a link on the
// way would lead a write elsewhere, so writers check the existing folders on
// the way with path_has_no_links as well. Pure functions but for that one;
// any thread.
#pragma once

#include <ov_path.h>

#include <string>

enum class RelativePathError
{
  None,
  Empty,
  Absolute,
  ParentPart,
  DotPart,
  EmptyPart,
  ControlChar,
  TooLong,
};

// Longest path accepted, in bytes (the system's own limit for a full path).
constexpr size_t MAX_RELATIVE_PATH = 4095;

// `out` becomes the path with '/' separators and without a trailing '/'
// (a folder entry's), or stays untouched on an error.
RelativePathError clean_relative_path(const std::string &raw, std::string &out);
// "empty", "absolute", "has a '..' part" ...
const char *relative_path_error_text(RelativePathError error);

// True when no folder on the way from `root` to root/relative (and, with
// `include_last`, not the last part either) is a symbolic link. Parts that
// do not exist yet are fine; one that cannot be examined is not.
bool path_has_no_links(const OvPath &root, const std::string &relative, bool include_last);
