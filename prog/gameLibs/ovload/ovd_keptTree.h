// OvdKeptTree: the paths a purification keeps, folder by folder: for each
// kept folder the sorted names of its kept files and of its kept
// sub-folders, so that a walk of the game folder tests each directory entry
// by its name in the folder it is walking, without building a full path per
// entry. A kept file keeps the chain of its folders. The names are views
// into the paths given, whose texts must outlive the tree.
#pragma once

#include <stdint.h>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class OvdKeptTree
{
public:
  struct Folder
  {
    std::vector<std::string_view> files;
    std::vector<std::pair<std::string_view, uint32_t>> folders;
  };

  OvdKeptTree();

  // Relative paths, '/' between components; the empty path is the root.
  void addFile(std::string_view path);
  void addFolder(std::string_view path);
  // Sorts the names for the lookups; nothing is added after it.
  void finish();

  const Folder &root() const { return folders.front(); }
  // The kept sub-folder of that name; null when there is none.
  const Folder *subFolder(const Folder &folder, std::string_view name) const;
  static bool hasFile(const Folder &folder, std::string_view name);
  // The files added, each path once.
  size_t fileCount() const { return files; }

private:
  uint32_t folderAt(std::string_view path);

  std::vector<Folder> folders;
  // Folder paths to their index while the tree is built; descriptions list
  // a folder's files one after the other, so the last one is tried first.
  std::unordered_map<std::string_view, uint32_t> index;
  std::string_view lastPath;
  uint32_t lastIndex = 0;
  size_t files = 0;
};
