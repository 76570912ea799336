#include "ovd_purify.h"

#include "ovd_fileUtils.h"

#include <ov_file.h>
#include <ov_log.h>

OvdProject::Purify::Purify(OvdProject *owner, const std::set<std::string> &keep_paths) : Action(owner, "Purify")
{
  for (const std::string &path : keep_paths)
    keep(ov_path_make_full(project->folder, OvPath(path)));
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
    if (project->ovpPath.matchesPatternString(pattern))
      ignoreMasks.insert(ov_path_file_name(project->ovpPath.text()).text());
    if (backup.matchesPatternString(pattern))
      ignoreMasks.insert(ov_path_file_name(backup.text()).text());
  }
  ignoreMasks.insert(ov_path_relative(ov_exe_path(), project->folder).text());
}

void OvdProject::Purify::keep(const OvPath &file)
{
  keepFiles.insert(file);
  for (const OvPath &folder : ov_path_parent(file.text()).folderChain())
    keepFolders.insert(folder);
}

void OvdProject::Purify::run()
{
  if (stopEvent.isSet())
    return stop();
  project->onProgress(0);
  OvdStringsPtr failed(new OvdStrings);
  guard = std::make_unique<OvdFolderGuard>(project->folder, project->ovpCacheFolder, project->ovpPath);
  if (!guard->usable())
    return stop();
  const bool done = masks.empty() ? purifyUnknown(*failed) : purifyMasked(*failed);
  if (!done || stopEvent.isSet())
    return stop();
  project->onProgress(100);
  if (stopEvent.isSet())
    return stop();
  if (failed->items.empty())
    project->onPurifyDone();
  else
    project->onCheckDone(failed.release());
  project->resetStatus();
}

bool OvdProject::Purify::processFile(zip_t *, zip_uint64_t, zip_file_t *, const OvPath &target, const zip_stat_t &,
  int32_t)
{
  keep(target);
  return true;
}

bool OvdProject::Purify::keepArchiveEntries()
{
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
  {
    if (stopEvent.isSet())
      return false;
    const OvPath path = ov_path_join(project->folder, entry.path.text());
    if (entry.hasKind && ov_file_exists(path) && !walkArchive(path, entry.kind))
    {
      if (!stopEvent.isSet())
        ov_log("Couldn't read every entry of %s, nothing is purified", path.c_str());
      return false;
    }
  }
  return true;
}

bool OvdProject::Purify::purifyUnknown(OvdStrings &failed)
{
  const OvPathSet files = ov_find_files(project->folder, "*.*", true);
  const OvPathSet folders = ov_find_folders(project->folder, "*.*", true);
  if (stopEvent.isSet() || !keepArchiveEntries() || stopEvent.isSet())
    return false;
  std::set<OvPath> kept_files = keepFiles, kept_folders = keepFolders;
  if (!project->contentPackFolder.empty())
    for (const char *pattern : {"*.rq2", "*.rqp", "*.ver"})
    {
      const OvPathSet requests = ov_find_files(project->contentPackFolder, pattern, false);
      kept_files.insert(requests.begin(), requests.end());
    }
  if (stopEvent.isSet())
    return false;
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
  {
    const OvPath path = ov_path_join(project->folder, entry.path.text());
    kept_files.insert(path);
    for (const OvPath &folder : ov_path_parent(path.text()).folderChain())
      kept_folders.insert(folder);
  }
  size_t counter = 0;
  for (const OvPath &file : files)
  {
    if (stopEvent.isSet())
      return false;
    project->onProgress(float(counter++ * 100 / files.size()));
    if (kept_files.count(file) || guard->belongsToDescription(file))
      continue;
    ov_log("File to clean: %s", file.c_str());
    if (!guard->mayChange(file) || !ovd_delete_file_logged(file, false))
      failed.items.push_back(file.text());
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (kept_folders.count(*it))
      continue;
    if (stopEvent.isSet())
      return false;
    ov_log("Folder to clean: %s", it->c_str());
    if (!guard->mayChange(*it) || !ov_delete_folder(*it))
      ov_log("Couldn't remove folder %s", it->c_str());
  }
  return true;
}

std::set<OvPath> OvdProject::Purify::findCandidates(bool folders)
{
  const OvPathSet found =
    folders ? ov_find_folders(project->folder, "*.*", true) : ov_find_files(project->folder, "*.*", true);
  std::set<OvPath> out;
  for (const OvPath &path : found)
  {
    const OvPath relative = ov_path_relative(path, project->folder);
    if (ovd_path_matches_any(relative, masks) && !ovd_path_matches_any(relative, ignoreMasks))
      out.insert(relative);
  }
  return out;
}

bool OvdProject::Purify::purifyMasked(OvdStrings &failed)
{
  std::set<OvPath> candidates = findCandidates(false);
  ov_log("Found %zu purify candidates", candidates.size());
  keepFiles.clear();
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
    candidates.erase(entry.path);
  if (!keepArchiveEntries())
    return false;
  for (const OvPath &entry : keepFiles)
    candidates.erase(ov_path_relative(entry, project->folder));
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
    if (!guard->mayChange(file) || !ovd_delete_file_logged(file, true))
      failed.items.push_back(file.text());
  }
  const std::set<OvPath> folders = findCandidates(true);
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
