// Removal of what an update makes obsolete: files and folders of the
// launcher folder named by the manifest's `remove` block or the archive's
// removal list are moved into the folder's ".obsolete" (the download
// engine's rule), never deleted outright.
//
// A value is a wildcard pattern ('*' any run of characters, separators
// included; '?' one character; letter case ignored) that must match a whole
// path. One that begins with '/' or '\' is anchored: it is matched against
// the path relative to the launcher folder alone. Any other is matched
// against the relative path and then against the bare name, so "*.tmp"
// takes such files everywhere. Values must be plain relative paths apart
// from that one leading separator (relativePath.h): a '..' part, a control
// character or a drive letter makes them skipped, so nothing outside the
// launcher folder is ever touched. The update's working folder, ".obsolete"
// itself, the log folder and the manifest are never matched, and links are
// moved as links, never followed.
#pragma once

#include <ov_path.h>

#include <set>
#include <string>
#include <vector>

namespace bootrel
{
struct RemovePattern
{
  std::string pattern; // '/' separators, no leading one
  bool anchored = false;
};

// The pattern of one value; false (logged) for a value that is skipped.
bool read_remove_pattern(const std::string &value, RemovePattern &out);
bool remove_pattern_matches(const RemovePattern &p, const std::string &relative);

// Top-level names of the launcher folder that removal never looks into.
const std::set<std::string> &never_removed_names();

// Moves every matching file, then every matching folder with everything in
// it; true when everything matched was moved and every matched folder is
// gone. One log line per move and per failure.
bool remove_obsolete_files(const OvPath &folder, const std::vector<RemovePattern> &patterns);
} // namespace bootrel
