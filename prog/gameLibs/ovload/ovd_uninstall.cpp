/*
 * Deletes the listed files of a game one by one, then the folders they lay in. Each path first
 * adds its parent folders to `folders`, and each file that stays goes into `failed`, which decides
 * at the end what the project is told. A stop between files ends the run before any folder is
 * removed.
 */
#include "ovd_uninstall.h"

#include "ovd_fileUtils.h"

#include <ov_file.h>
#include <ov_log.h>

OvdProject::Uninstall::Uninstall(OvdProject *owner) :
  Download(owner, "Files download", true), failed(new OvdStrings)
{}

void OvdProject::Uninstall::run()
{
  if (stopEvent.isSet())
    return stop();
  project->onProgress(0);
  if (!folderGuard().usable())
    return stop();
  project->addExtraFile("unins000.exe");
  closeGameProcesses();
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (stopEvent.isSet())
      return stop();
    const OvdOvpData::FileEntry &entry = files[i];
    const OvPath path = ov_path_join(project->folder, entry.path.text());
    // Done for missing files as well, so folders left by an earlier, stopped run are still
    // collected.
    addFolders(path);
    if (ov_file_exists(path))
    {
      // The archive is walked before it is deleted, because its entries name the unpacked files.
      if (entry.hasKind)
        walkArchive(path, entry.kind);
      removeFile(path);
    }
    project->onProgress(float(i * 100 / files.size()));
  }
  removeFolders();
  if (stopEvent.isSet())
    return stop();
  project->onProgress(100);
  if (failed->items.empty())
    project->onUninstallDone();
  else
    project->onCheckDone(failed.release());
  project->resetStatus();
}

bool OvdProject::Uninstall::processFile(zip_t *, zip_uint64_t, zip_file_t *, const OvPath &target,
  const zip_stat_t &, int32_t)
{
  addFolders(target);
  if (!ov_file_exists(target))
    ov_log("File %s already gone", target.c_str());
  else
    removeFile(target);
  return true;
}

void OvdProject::Uninstall::removeFile(const OvPath &path)
{
  if (folderGuard().mayChange(path) && ovd_delete_file_logged(path, true))
    return;
  failed->items.push_back(ov_path_relative(path, project->folder).text());
}

void OvdProject::Uninstall::addFolders(const OvPath &path)
{
  const std::string &game = project->folder.text();
  // With the game in "/g/foo", the path "/g/foo/a/b/c.txt" adds "/g/foo/a/b" and "/g/foo/a" and
  // stops at the game folder itself. The '/' test keeps out a sibling such as "/g/foobar".
  for (OvPath folder = ov_path_parent(path.text());
       folder.text().size() > game.size() && folder.text().compare(0, game.size(), game) == 0 &&
       folder.text()[game.size()] == '/';
       folder = ov_path_parent(folder.text()))
    folders.insert(folder);
}

// Sub-folders sort after their parents, so the last goes first.
void OvdProject::Uninstall::removeFolders()
{
  // A folder that stays is only logged; it does not join `failed`.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (ov_folder_exists(*it) && (!folderGuard().mayChange(*it) || !ov_delete_folder(*it)))
      ov_log("Couldn't remove folder %s", it->c_str());
}
