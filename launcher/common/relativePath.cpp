/*
 * Checks a path from outside in two steps, first as text, then against the links on the disk.
 * clean_relative_path turns every separator into '/' before it judges the parts, and
 * path_has_no_links walks such a cleaned path from the root down. The walk relies on that form, as
 * it splits at '/' only and does not look for ".." itself.
 */
#include "relativePath.h"

#include <errno.h>
#include <sys/stat.h>

RelativePathError clean_relative_path(const std::string &raw, std::string &out)
{
  if (raw.empty())
    return RelativePathError::Empty;
  if (raw.size() > MAX_RELATIVE_PATH)
    return RelativePathError::TooLong;
  std::string path = raw;
  for (char &c : path)
  {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where char
    // is signed.
    if ((unsigned char)c < 0x20 || c == 0x7F)
      return RelativePathError::ControlChar;
    if (c == '\\')
      c = '/';
  }
  const bool driveLetter = path.size() >= 2 && path[1] == ':' &&
                           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (path[0] == '/' || driveLetter)
    return RelativePathError::Absolute;
  // A folder entry's one trailing separator is no empty part.
  if (path.back() == '/')
    path.pop_back();
  size_t start = 0;
  for (;;)
  {
    // "ui/main.css" gives the parts 0 to 2 and 3 to 11. "a//" has lost one separator above and
    // still fails on the empty part after the other.
    const size_t end = path.find('/', start);
    const size_t length = (end == std::string::npos ? path.size() : end) - start;
    if (length == 0)
      return RelativePathError::EmptyPart;
    if (length == 2 && path.compare(start, 2, "..") == 0)
      return RelativePathError::ParentPart;
    if (length == 1 && path[start] == '.')
      return RelativePathError::DotPart;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  out = path;
  return RelativePathError::None;
}

const char *relative_path_error_text(RelativePathError error)
{
  switch (error)
  {
    case RelativePathError::None: return "fine";
    case RelativePathError::Empty: return "empty";
    case RelativePathError::Absolute: return "absolute";
    case RelativePathError::ParentPart: return "has a '..' part";
    case RelativePathError::DotPart: return "has a '.' part";
    case RelativePathError::EmptyPart: return "has an empty part";
    case RelativePathError::ControlChar: return "has a control character";
    case RelativePathError::TooLong: return "too long";
  }
  return "?";
}

bool path_has_no_links(const OvPath &root, const std::string &relative, bool include_last)
{
  std::string walked = root.text();
  size_t start = 0;
  for (;;)
  {
    const size_t end = relative.find('/', start);
    const bool last = end == std::string::npos;
    if (last && !include_last)
      return true;
    walked += '/';
    walked.append(relative, start, (last ? relative.size() : end) - start);
    struct stat st;
    // A missing part ends the walk well, as nothing can exist below it; any other error counts as
    // a refusal.
    if (lstat(walked.c_str(), &st) != 0)
      return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
      return false;
    if (last)
      return true;
    start = end + 1;
  }
}
