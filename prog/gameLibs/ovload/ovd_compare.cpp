/*
 * The passes of the comparison share one set of changed indices. moveRenamed clears the bits of
 * the files it moves, then run collects selected files that are still changed or out of order on
 * disk, and last the old paths whose content is gone from the new description. The moves come
 * first because the later passes test the disk as the moves left it.
 */
#include "ovd_compare.h"

#include "ovd_fileUtils.h"
#include "ovd_folderGuard.h"

#include <ov_file.h>
#include <ov_log.h>

void OvdProject::OvpCompare::run()
{
  OvdBitSet changed;
  OvdOvpData old;
  // False can also mean a stop, so null is reported only when no stop is set.
  if (!selectChangedFiles(changed, &old))
  {
    if (!stopEvent.isSet())
      project->onOvpCompareDone(nullptr);
    return;
  }
  if (stopEvent.isSet() || !moveRenamed(changed, old))
    return;
  std::map<OvPath, size_t> old_paths;
  for (size_t i = 0; i < old.files.size(); ++i)
    old_paths.emplace(old.files[i].path, i);
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  std::set<OvPath> result;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (stopEvent.isSet())
      return;
    if (selection.test(i) && (changed.test(i) || !isInOrder(files[i], old_paths, old)))
      result.insert(files[i].path);
  }
  if (stopEvent.isSet())
    return;
  std::set<std::string> hashes;
  for (const OvdOvpData::FileEntry &entry : files)
    hashes.insert(entry.hash);
  // An old path whose hash the new description still uses is left out, even if its file is still
  // there.
  for (const OvdOvpData::FileEntry &before : old.files)
    if (!hashes.count(before.hash) && ov_file_exists(ov_path_join(project->folder, before.path.text())))
      result.insert(before.path);
  OvdStrings *list = new OvdStrings;
  for (const OvPath &path : result)
    list->items.push_back(path.text());
  project->onOvpCompareDone(list);
}

bool OvdProject::OvpCompare::moveRenamed(OvdBitSet &changed, const OvdOvpData &old)
{
  // Several old files may share one hash, so each is a candidate source.
  std::multimap<std::string, size_t> old_by_hash;
  for (size_t i = 0; i < old.files.size(); ++i)
    old_by_hash.emplace(old.files[i].hash, i);
  const OvdFolderGuard guard(project->folder, project->ovpCacheFolder, project->ovpPath);
  // Without a usable guard nothing is moved; the files stay marked changed and the comparison goes
  // on.
  if (!guard.usable())
    return true;
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  uint32_t moved = 0;
  int64_t moved_size = 0;
  for (size_t j = 0; j < files.size(); ++j)
  {
    if (!changed.test(j))
      continue;
    const auto [first, last] = old_by_hash.equal_range(files[j].hash);
    for (auto it = first; it != last; ++it)
    {
      const OvdOvpData::FileEntry &before = old.files[it->second];
      const OvPath source = ov_path_join(project->folder, before.path.text());
      // A source may be gone through an earlier move: if two new files share the hash of one old
      // file, the first takes it and the second stays changed.
      if (before.path == files[j].path || !ov_file_exists(source))
        continue;
      // Compared before the move, against the old description. Only a file that still had its old
      // time gets the new one; another keeps its own, so isInOrder can still list it although its
      // bit is cleared.
      const bool time_matched = ovd_file_times_match(before.mtime, ov_file_mtime(source), project->fatVolume);
      const OvPath target = ov_path_join(project->folder, files[j].path.text());
      if (!guard.mayChange(source) || !guard.mayChange(target) || !ov_rename_file(source, target, true))
      {
        ov_log("Couldn't rename file %s to %s", source.c_str(), target.c_str());
        // A failed move ends the search for this file, which stays marked changed.
        break;
      }
      ov_log("%s renamed to %s", source.c_str(), target.c_str());
      // The folders the move emptied would stay as strays of the new tree.
      for (OvPath folder = ov_path_parent(source.text()); folder != project->folder && guard.mayChange(folder) &&
                                                          ov_folder_is_empty(folder) && ov_delete_folder(folder);
           folder = ov_path_parent(folder.text()))
        ov_log("Removed empty folder %s", folder.c_str());
      if (time_matched)
        ov_set_file_time(target, files[j].mtime);
      changed.reset(j);
      ++moved;
      moved_size += std::max<int64_t>(ov_file_size(target), 0);
      break;
    }
    // Moves already made stay in place after a stop.
    if (stopEvent.isSet())
      return false;
  }
  if (moved)
    ov_log("Moved %s of %u files", ov_format_size(moved_size, "GB", "MB", "KB", "B").c_str(), moved);
  return true;
}

// Unchanged content: the right size, and the current time or, for content
// the new description only re-dated, the old one.
bool OvdProject::OvpCompare::isInOrder(const OvdOvpData::FileEntry &entry, const std::map<OvPath, size_t> &old_paths,
  const OvdOvpData &old)
{
  const OvPath path = ov_path_join(project->folder, entry.path.text());
  if (!ov_file_exists(path) || ov_file_size(path) != entry.length)
    return false;
  const int64_t time = ov_file_mtime(path);
  if (ovd_file_times_match(entry.mtime, time, project->fatVolume))
    return true;
  // If the description went from time 100 to 200 and the file on disk has 100, it is in order as
  // long as its size fits.
  const auto found = old_paths.find(entry.path);
  return found != old_paths.end() && ovd_file_times_match(old.files[found->second].mtime, time, project->fatVolume);
}
