// A folder's whole content as tests compare it: every file, folder and link
// under it by relative path, with its type, permission bits and bytes (or
// the link's target), folders listed too, so an extra empty folder or a
// changed mode shows. Sub-trees can be left out by their top path.
#pragma once

#include "wholeFile.h"

#include <dirent.h>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct TreeEntry
{
  char type = '?'; // 'f' file, 'd' folder, 'l' link
  unsigned mode = 0;
  std::string content;

  bool operator==(const TreeEntry &o) const { return type == o.type && mode == o.mode && content == o.content; }
};

inline std::ostream &operator<<(std::ostream &os, const TreeEntry &e)
{
  return os << e.type << " " << std::oct << e.mode << std::dec << " " << e.content.size() << " bytes";
}

typedef std::map<std::string, TreeEntry> TreeSnapshot;

inline void snapshot_into(TreeSnapshot &out, const std::string &root, const std::string &relative,
  const std::set<std::string> &skipped)
{
  DIR *d = opendir((root + (relative.empty() ? "" : "/" + relative)).c_str());
  if (!d)
    return;
  while (dirent *e = readdir(d))
  {
    const std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    if (skipped.count(rel))
      continue;
    const std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0)
      continue;
    TreeEntry entry;
    entry.mode = unsigned(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode))
    {
      char target[4096];
      const ssize_t n = readlink(full.c_str(), target, sizeof(target));
      entry.type = 'l';
      entry.content.assign(target, n > 0 ? size_t(n) : 0);
    }
    else if (S_ISDIR(st.st_mode))
      entry.type = 'd';
    else
    {
      entry.type = 'f';
      entry.content = read_file(full);
    }
    out[rel] = entry;
    if (entry.type == 'd')
      snapshot_into(out, root, rel, skipped);
  }
  closedir(d);
}

inline TreeSnapshot snapshot_tree(const std::string &root, const std::set<std::string> &skipped = {})
{
  TreeSnapshot out;
  snapshot_into(out, root, "", skipped);
  return out;
}

// The paths in which two snapshots differ, for a failure message.
inline std::string tree_difference(const TreeSnapshot &a, const TreeSnapshot &b)
{
  std::ostringstream out;
  for (const auto &[path, entry] : a)
  {
    auto other = b.find(path);
    if (other == b.end())
      out << "only in the first: " << path << "\n";
    else if (!(other->second == entry))
      out << "differs: " << path << " (" << entry.type << " " << std::oct << entry.mode << " vs "
          << other->second.type << " " << other->second.mode << std::dec << ")\n";
  }
  for (const auto &[path, entry] : b)
    if (!a.count(path))
      out << "only in the second: " << path << "\n";
  return out.str();
}
