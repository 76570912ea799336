// ovd_purify_walk: removes every file and folder under a game folder that a
// kept tree does not name, in one walk over directory descriptors, as
// "Purify" needs for trees of hundreds of thousands of files:
// - each folder is opened relative to its parent's descriptor and never
//   through a link, so a link (to a folder or not) is only ever removed as
//   a link, or kept when it bears a kept file's or folder's name;
// - the entries come from getdents64 with their kinds (a stat only where
//   the file system gives none) and are matched by name against the kept
//   folder being walked;
// - a stray file is unlinked relative to its folder's descriptor once the
//   guard accepted it, its folder's real path resolved once per folder;
//   a stray folder is emptied, then removed;
// - at most MAX_OPEN_FOLDERS descriptors stay open per thread: deeper, a
//   parent is closed while its sub-folder is walked and opened again through
//   the sub-folder's "..", checked to be the same folder;
// - the kept sub-folders of the game folder are shared out among up to
//   `threads` threads, the caller's one of them, after the files and stray
//   folders of the game folder itself (a kept folder is never removed, so
//   no thread waits for another).
// Called on the action's thread, which alone reports progress.
#pragma once

#include "ovd_folderGuard.h"
#include "ovd_keptTree.h"

#include <ov_threads.h>

#include <functional>
#include <string>
#include <vector>

struct OvdPurifyWalk
{
  const OvPath &root;
  const OvdKeptTree &kept;
  const OvdFolderGuard &guard;
  const OvEvent &stop;
  // The share of the kept files met, in percent below 100, once per value.
  std::function<void(int)> progress;
  // Full paths of the strays that stay.
  std::vector<std::string> &failed;
  // The threads that share the kept sub-folders, the caller's included.
  unsigned threads = 1;
};

constexpr size_t MAX_OPEN_FOLDERS = 64;

// False when the stop event ended the walk.
bool ovd_purify_walk(const OvdPurifyWalk &walk);
