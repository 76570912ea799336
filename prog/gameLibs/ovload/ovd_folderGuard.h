// OvdFolderGuard: where the actions that delete or move installed files may
// act. A description names the files to remove, and a backup, an archive or
// a description may be hostile or simply point at the wrong folder, so
// every removal and rename asks the guard first:
// - the game folder must be a real game installation: a full path that,
//   with its links resolved, is not the root, the user's home folder (or
//   one above it) or a system folder, and that holds the description;
// - a path must lie inside the game folder or the package cache folder once
//   the links of its folder are resolved (a link itself is removed, never
//   what it leads to), and must not be the description, its backups, its
//   resume data or its unfinished-update list.
// The real paths are taken once, at construction. The action's thread.
#pragma once

#include <ov_path.h>

#include <string>

class OvdFolderGuard
{
public:
  OvdFolderGuard(const OvPath &game_folder, const OvPath &cache_folder, const OvPath &ovp);

  // Logs "Game folder %s is not a game installation, nothing is removed"
  // once per call when it is not.
  bool usable() const;
  bool mayChange(const OvPath &path) const;
  // mayChange for the entries of one existing folder, its links resolved
  // once for all of them: a walk of a large tree asks for each entry by its
  // name alone.
  class Folder
  {
  public:
    // `path` is the entry's full path, for the log lines.
    bool mayChange(const std::string &name, const OvPath &path) const;

  private:
    friend OvdFolderGuard;
    Folder(const OvdFolderGuard &owner, const OvPath &real_folder) : guard(owner), real(real_folder) {}

    const OvdFolderGuard &guard;
    const OvPath real;
  };
  Folder folder(const OvPath &path) const;
  // The description or one of the files kept beside it, given as a path in
  // the game folder.
  bool belongsToDescription(const OvPath &path) const;

private:
  bool inside(const OvPath &real, const OvPath &folder) const;
  // The check of a path given as the real path of its nearest existing
  // folder and the rest below it.
  bool mayChangeBelow(const OvPath &real_folder, const std::string &rest, const OvPath &path) const;
  bool isDescriptionName(const std::string &file) const;

  OvPath gameFolder;
  OvPath realGame;
  OvPath realCache;
  OvPath ovpPath;
  // The file names beside the description that nothing may remove.
  std::string ovpName, backupName;
};
