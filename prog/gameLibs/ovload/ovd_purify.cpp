/*
 * Deletes files in the game folder that the description does not account for: either everything
 * unknown outside a keep list, or only what matches given masks. run sets up the folder guard,
 * chooses the way by whether masks is empty and reports the paths that failed. Both ways first
 * walk the package's archives, whose entries reach keepFiles through processFile, and delete
 * nothing if one cannot be read completely. keepFiles holds full paths, while masks and candidates
 * are relative to the game folder. A stop is noticed between steps and does not bring back what is
 * already deleted.
 */
#include "ovd_purify.h"

#include "ovd_fileUtils.h"
#include "ovd_keptTree.h"
#include "ovd_purifyWalk.h"

#include <ov_file.h>
#include <ov_log.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr size_t PURIFY_THREADS = 4;
// The walk uses 1 + files / 8192 threads, at most 4: 8191 kept files give one thread, 8192 give
// two, and 24576 or more give four.
constexpr size_t FILES_PER_PURIFY_THREAD = 8192;
} // namespace

OvdProject::Purify::Purify(OvdProject *owner, const std::set<std::string> &keep_paths) : Action(owner, "Purify")
{
  for (const std::string &path : keep_paths)
    keepFiles.insert(ov_path_make_full(project->folder, OvPath(path)));
  // The description and its backup are added by hand, so they are spared even if the description
  // does not list them.
  keepFiles.insert(project->ovpPath);
  keepFiles.insert(ovd_ovp_backup_path(project->ovpPath));
}

OvdProject::Purify::Purify(OvdProject *owner, const std::set<std::string> &mask_set,
  const std::set<std::string> &ignore_set) :
  Action(owner, "PurifyEx"), masks(mask_set), ignoreMasks(ignore_set)
{
  const OvPath backup = ovd_ovp_backup_path(project->ovpPath);
  for (const std::string &mask : masks)
  {
    const std::string pattern = ov_path_join(project->folder, mask).text();
    // A mask that would hit the description or its backup is countered by an ignore mask with that
    // file's name. For "*.ovp" and a project "game", "game.ovp" is added.
    if (project->ovpPath.matchesPatternString(pattern))
      ignoreMasks.insert(ov_path_file_name(project->ovpPath.text()).text());
    if (backup.matchesPatternString(pattern))
      ignoreMasks.insert(ov_path_file_name(backup.text()).text());
  }
  // Spares the running program's own file, in the relative form that findCandidates compares.
  ignoreMasks.insert(ov_path_relative(ov_exe_path(), project->folder).text());
}

void OvdProject::Purify::run()
{
  if (stopEvent.isSet())
    return stop();
  project->onProgress(0);
  OvdStringsPtr failed(new OvdStrings);
  guard = std::make_unique<OvdFolderGuard>(project->folder, project->ovpCacheFolder, project->ovpPath);
  // Without a usable guard the action ends before anything is deleted.
  if (!guard->usable())
    return stop();
  const bool done = masks.empty() ? purifyUnknown(*failed) : purifyMasked(*failed);
  if (!done || stopEvent.isSet())
    return stop();
  project->onProgress(100);
  if (stopEvent.isSet())
    return stop();
  // Leftover paths go out as a check result in place of the done message, and release hands the
  // list over to the receiver.
  if (failed->items.empty())
    project->onPurifyDone();
  else
    project->onCheckDone(failed.release());
  project->resetStatus();
}

bool OvdProject::Purify::processFile(zip_t *, zip_uint64_t, zip_file_t *, const OvPath &target, const zip_stat_t &,
  int32_t)
{
  // Nothing is read from the entry; its target path is enough to spare the unpacked file.
  keepFiles.insert(target);
  return true;
}

bool OvdProject::Purify::keepArchiveEntries()
{
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
  {
    if (!entry.hasKind)
      continue;
    if (stopEvent.isSet())
      return false;
    const OvPath path = ov_path_join(project->folder, entry.path.text());
    // An archive missing from disk is skipped, so files once unpacked from it are not protected by
    // this step.
    if (ov_file_exists(path) && !walkArchive(path, entry.kind))
    {
      // The walk also fails when it is stopped, which is not worth a message.
      if (!stopEvent.isSet())
        ov_log("Couldn't read every entry of %s, nothing is purified", path.c_str());
      return false;
    }
  }
  return true;
}

bool OvdProject::Purify::purifyUnknown(OvdStrings &failed)
{
  if (!keepArchiveEntries() || stopEvent.isSet())
    return false;
  // Relative paths of the files kept beside the listed ones; the tree holds
  // views into them and into the description's paths.
  std::vector<std::string> relative;
  for (const OvPath &file : keepFiles)
    relative.push_back(ov_path_relative(file, project->folder).text());
  // Keeps the request files that enableContentPacks reads, so the pack selection outlives the
  // purification.
  if (!project->contentPackFolder.empty())
    for (const char *pattern : {"*.rq2", "*.rqp", "*.ver"})
      for (const OvPath &request : ov_find_files(project->contentPackFolder, pattern, false))
        relative.push_back(ov_path_relative(request, project->folder).text());
  OvdKeptTree kept;
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
    kept.addFile(entry.path.text());
  // Added only when the vector is complete: a later push_back could move the strings and leave the
  // tree's views dangling.
  for (const std::string &path : relative)
    kept.addFile(path);
  kept.finish();
  if (stopEvent.isSet())
    return false;
  // Each percent once: a tree of many thousands of files would flood the
  // launcher with equal values. A thread more per few thousand files: the
  // walk's time goes into the file system's calls, which run side by side
  // in different folders.
  const OvdPurifyWalk walk{project->folder, kept, *guard, stopEvent,
    [this](int percent) { project->onProgress(float(percent)); }, failed.items,
    unsigned(std::min<size_t>(PURIFY_THREADS, 1 + kept.fileCount() / FILES_PER_PURIFY_THREAD))};
  return ovd_purify_walk(walk);
}

std::set<OvPath> OvdProject::Purify::findCandidates(bool folders)
{
  const OvPathSet found =
    folders ? ov_find_folders(project->folder, "*.*", true) : ov_find_files(project->folder, "*.*", true);
  std::set<OvPath> out;
  for (const OvPath &path : found)
  {
    const OvPath relative = ov_path_relative(path, project->folder);
    // An ignore mask wins over a mask when a path matches both.
    if (ovd_path_matches_any(relative, masks) && !ovd_path_matches_any(relative, ignoreMasks))
      out.insert(relative);
  }
  return out;
}

bool OvdProject::Purify::purifyMasked(OvdStrings &failed)
{
  std::set<OvPath> candidates = findCandidates(false);
  ov_log("Found %zu purify candidates", candidates.size());
  // From here keepFiles collects only the archive entries, which are then taken out of the
  // candidates.
  keepFiles.clear();
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
    candidates.erase(entry.path);
  if (!keepArchiveEntries())
    return false;
  for (const OvPath &entry : keepFiles)
    candidates.erase(ov_path_relative(entry, project->folder));
  // erase already returns the next position, so the loop header does not advance.
  for (auto it = candidates.begin(); it != candidates.end();)
    it = guard->belongsToDescription(ov_path_join(project->folder, it->text())) ? candidates.erase(it) : std::next(it);
  if (stopEvent.isSet())
    return false;
  keepFiles.clear();
  if (candidates.empty())
    ov_log("Nothing to delete");
  else
    ov_log("Will delete %zu files", candidates.size());
  for (const OvPath &relative : candidates)
  {
    if (stopEvent.isSet())
      return false;
    const OvPath file = ov_path_join(project->folder, relative.text());
    // A file the guard refuses is listed as failed, like one that cannot be deleted, and the loop
    // goes on.
    if (!guard->mayChange(file) || !ovd_delete_file_logged(file, true))
      failed.items.push_back(file.text());
  }
  const std::set<OvPath> folders = findCandidates(true);
  // Backwards, so nested folders go first and a parent emptied by that is found empty on its turn.
  // A folder that still holds something is passed over and does not count as failed.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (stopEvent.isSet())
      return false;
    const OvPath folder = ov_path_join(project->folder, it->text());
    if (!ov_folder_is_empty(folder))
      continue;
    if (guard->mayChange(folder) && ov_delete_folder(folder))
      ov_log("Removed empty folder %s", folder.c_str());
    else
    {
      ov_log("Couldn't remove folder %s", folder.c_str());
      failed.items.push_back(folder.text());
    }
  }
  return true;
}
