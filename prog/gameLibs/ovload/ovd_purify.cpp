#include "ovd_purify.h"

#include "ovd_fileUtils.h"

#include <ov_file.h>
#include <ov_log.h>

#include <algorithm>
#include <dirent.h>
#include <string.h>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace
{
// Path order by components: '/' before every other byte, so that a folder's
// files follow its name at once, as a walk of sorted folders meets them.
bool component_less(std::string_view a, std::string_view b)
{
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return a[i] == '/' ? true : b[i] == '/' ? false : (unsigned char)a[i] < (unsigned char)b[i];
  return a.size() < b.size();
}

// Every file and folder under `root`/`prefix` in one pass, as paths
// relative to `root` in component order, the kind taken from the directory
// entry rather than a stat of each (a purification walks trees of hundreds
// of thousands of files). Links are listed as files and never followed.
void list_tree(const std::string &root, const std::string &prefix, std::vector<std::string> &files,
  std::vector<std::string> &folders)
{
  const std::string folder = prefix.empty() ? root : root + "/" + prefix;
  DIR *dir = opendir(folder.c_str());
  if (!dir)
    return;
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent *entry = readdir(dir))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      entries.emplace_back(entry->d_name, entry->d_type);
  closedir(dir);
  std::sort(entries.begin(), entries.end());
  for (auto &[name, type] : entries)
  {
    std::string path = prefix.empty() ? std::move(name) : prefix + "/" + name;
    if (type == DT_UNKNOWN)
    {
      struct stat st;
      const std::string full = root + "/" + path;
      type = lstat(full.c_str(), &st) != 0 ? DT_UNKNOWN : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR)
    {
      list_tree(root, path, files, folders);
      folders.push_back(std::move(path));
    }
    else if (type != DT_UNKNOWN)
      files.push_back(std::move(path));
  }
}
} // namespace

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
    if (!entry.hasKind)
      continue;
    if (stopEvent.isSet())
      return false;
    const OvPath path = ov_path_join(project->folder, entry.path.text());
    if (ov_file_exists(path) && !walkArchive(path, entry.kind))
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
  const std::string root = project->folder.text();
  std::vector<std::string> files, folders;
  list_tree(root, std::string(), files, folders);
  std::sort(folders.begin(), folders.end());
  if (stopEvent.isSet() || !keepArchiveEntries() || stopEvent.isSet())
    return false;
  // Relative paths, as views into the description's paths and into
  // `relative`, which outlive the sets.
  std::vector<std::string> relative;
  for (const OvPath &file : keepFiles)
    relative.push_back(ov_path_relative(file, project->folder).text());
  if (!project->contentPackFolder.empty())
    for (const char *pattern : {"*.rq2", "*.rqp", "*.ver"})
      for (const OvPath &request : ov_find_files(project->contentPackFolder, pattern, false))
        relative.push_back(ov_path_relative(request, project->folder).text());
  const size_t kept_file_count = relative.size();
  for (const OvPath &folder : keepFolders)
    relative.push_back(ov_path_relative(folder, project->folder).text());
  if (stopEvent.isSet())
    return false;
  // The tree against the kept paths, both sorted, in one merge: no set of
  // hundreds of thousands of nodes.
  std::vector<std::string_view> kept(relative.begin(), relative.begin() + std::ptrdiff_t(kept_file_count));
  kept.reserve(kept.size() + project->ovp.files.size());
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
    kept.push_back(entry.path.text());
  // Descriptions usually list their files in this order already.
  if (!std::is_sorted(kept.begin(), kept.end(), component_less))
    std::sort(kept.begin(), kept.end(), component_less);
  std::unordered_set<std::string_view> kept_folders(relative.begin() + std::ptrdiff_t(kept_file_count), relative.end());
  std::string_view previous_folder;
  for (const std::string_view path : kept)
  {
    const size_t last = path.rfind('/');
    if (last == std::string_view::npos || path.substr(0, last) == previous_folder)
      continue;
    previous_folder = path.substr(0, last);
    for (size_t slash = last; slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1))
      if (!kept_folders.insert(path.substr(0, slash)).second)
        break;
  }
  std::vector<std::string> strays;
  auto next_kept = kept.begin();
  int reported = -1;
  for (size_t counter = 0; counter < files.size(); ++counter)
  {
    // A test of the event is a system call: once per thousand files.
    if (counter % 1024 == 0 && stopEvent.isSet())
      return false;
    // Each percent once: a tree of many thousands of files would flood the
    // launcher with equal values.
    if (const int percent = int(counter * 100 / files.size()); percent != reported)
      project->onProgress(float(reported = percent));
    while (next_kept != kept.end() && component_less(*next_kept, files[counter]))
      ++next_kept;
    if (next_kept == kept.end() || *next_kept != files[counter])
      strays.push_back(root + "/" + files[counter]);
  }
  for (const std::string &stray : strays)
  {
    const OvPath file(stray);
    if (stopEvent.isSet())
      return false;
    if (guard->belongsToDescription(file))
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
    const OvPath folder(root + "/" + *it);
    ov_log("Folder to clean: %s", folder.c_str());
    if (!guard->mayChange(folder) || !ov_delete_folder(folder))
      ov_log("Couldn't remove folder %s", folder.c_str());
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
