/*
 * Turns a flat list of paths into folders held in one vector and linked by their index in it.
 * Paths are added first, then finish() sorts the names, and subFolder and hasFile rely on that
 * order for their binary searches.
 */
#include "ovd_keptTree.h"

#include <algorithm>

// The root sits at index 0 under the empty path, which is where the recursion of folderAt ends.
OvdKeptTree::OvdKeptTree() : folders(1) { index.emplace(std::string_view(), 0); }

uint32_t OvdKeptTree::folderAt(std::string_view path)
{
  if (path == lastPath)
    return lastIndex;
  const auto found = index.find(path);
  uint32_t at = 0;
  if (found != index.end())
    at = found->second;
  else
  {
    const size_t slash = path.rfind('/');
    // Adding a/b/c first adds a, then a/b. The new index is taken after this call, because the
    // call may append folders itself.
    const uint32_t parent = folderAt(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    at = uint32_t(folders.size());
    folders[parent].folders.emplace_back(slash == std::string_view::npos ? path : path.substr(slash + 1), at);
    folders.emplace_back();
    index.emplace(path, at);
  }
  lastPath = path;
  lastIndex = at;
  return at;
}

void OvdKeptTree::addFile(std::string_view path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    folders[0].files.push_back(path);
  else
    folders[folderAt(path.substr(0, slash))].files.push_back(path.substr(slash + 1));
}

void OvdKeptTree::addFolder(std::string_view path) { folderAt(path); }

void OvdKeptTree::finish()
{
  files = 0;
  for (Folder &folder : folders)
  {
    // Descriptions usually list a folder's files in this order already.
    if (!std::is_sorted(folder.files.begin(), folder.files.end()))
      std::sort(folder.files.begin(), folder.files.end());
    // Only files can repeat here; the index lets each folder be added once.
    folder.files.erase(std::unique(folder.files.begin(), folder.files.end()), folder.files.end());
    std::sort(folder.folders.begin(), folder.folders.end());
    files += folder.files.size();
  }
  index.clear();
  lastPath = std::string_view();
}

const OvdKeptTree::Folder *OvdKeptTree::subFolder(const Folder &folder, std::string_view name) const
{
  // Entries are compared by name alone, since the caller does not know the index.
  const auto found = std::lower_bound(folder.folders.begin(), folder.folders.end(), name,
    [](const std::pair<std::string_view, uint32_t> &entry, std::string_view key) { return entry.first < key; });
  return found != folder.folders.end() && found->first == name ? &folders[found->second] : nullptr;
}

bool OvdKeptTree::hasFile(const Folder &folder, std::string_view name)
{
  return std::binary_search(folder.files.begin(), folder.files.end(), name);
}
