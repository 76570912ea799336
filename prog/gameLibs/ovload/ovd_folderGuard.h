// OvdFolderGuard: where the actions that change installed files may act.
// A description names the files to remove, and a backup, an archive or
// a description may be hostile or simply point at the wrong folder, so
// every removal and rename asks the guard first:
// - the game folder must be a real game installation: a full path that,
//   with its links resolved, is not the root, the user's home folder (or
//   one above it) or a system folder, and that holds the description;
// - a path must lie inside the game folder or the package cache folder once
//   the links of its folder are resolved (a link itself is removed, never
//   what it leads to), and must not be the description, its backups, its
//   resume data or its unfinished-update list.
// What a link below the game folder leads to elsewhere, a file or a
// folder, lies outside the game folder for every action: nothing is
// removed or written there. So the game's own files are placed only where
// no link is on the way: a check counts a listed file behind a link as
// missing, and an action that writes one first removes the link in its way
// (claim), leaving what it leads to as it was. A file with other names
// (hard links) is the game's own too, and changes only as a copy of its
// own (ovd_own_file).
// The real paths are taken once, at construction, and a folder found free
// of links is remembered. The action's thread.
#pragma once

#include <ov_path.h>

#include <set>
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

  // A link below the game folder or the package cache folder is on the
  // path's way there, the path itself included. A path below neither has
  // none.
  bool behindLink(const OvPath &path) const;
  // Before a file of the game is written at the path: the first link on its
  // way is removed (what it leads to stays), and all below it is missing
  // then. False, logged, when the link cannot be removed.
  bool claim(const OvPath &path) const;
  // The folder that placing a file at the path changes first: the deepest
  // existing folder on its way before any link. Empty below neither folder.
  OvPath placeOf(const OvPath &path) const;

private:
  bool inside(const OvPath &real, const OvPath &folder) const;
  // The check of a path given as the real path of its nearest existing
  // folder and the rest below it.
  bool mayChangeBelow(const OvPath &real_folder, const std::string &rest, const OvPath &path) const;
  bool isDescriptionName(const std::string &file) const;
  // The way to `path` from the folder it lies below: the first link on it
  // (empty when none) and the deepest existing folder before that link;
  // both empty below neither folder.
  struct Way
  {
    OvPath link;
    OvPath folder;
  };
  Way wayTo(const OvPath &path) const;

  OvPath gameFolder;
  OvPath cacheFolder;
  OvPath realGame;
  OvPath realCache;
  OvPath ovpPath;
  // The file names beside the description that nothing may remove.
  std::string ovpName, backupName;
  // Folders below the two that were found to be folders, not links.
  mutable std::set<std::string> ownFolders;
};
