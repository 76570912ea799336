// The download's work on the game folder around the transfer: before the
// torrent is added (read-only bits, files older descriptions listed, copies
// from the loader's store) and after it completed (packs and the whole
// torrent: files ready, archives unpacked, version files, the cleanup under
// the project's masks, the markers of an unfinished update). These steps run
// while the torrent does not write: before its add, or after a cache flush.
#include "ovd_download.h"
#include "ovd_fileUtils.h"
#include "ovd_loader.h"
#include "ovd_storage.h"
#include "ovd_unpack.h"

#include <ovload/ovd_obsolete.h>

#include <ov_log.h>

#include <strings.h>
#include <sys/stat.h>

namespace
{
// libtorrent answers a resume save within milliseconds; a torrent that does
// not must not hold the final steps back.
const uint32_t LAST_RESUME_SAVE_WAIT_MS = 5000;
} // namespace

// The saved data lets a rerun after a failed unpack take the torrent as complete; postDownload
// deletes it once the archives are unpacked. A late answer is only logged, and the final steps go
// on.
void OvdProject::Download::saveResumeBeforeFinalSteps()
{
  requestResumeSave();
  if (resumeSaving && !waitPumping(resumeSavedEvent, LAST_RESUME_SAVE_WAIT_MS))
    ov_log("Torrent haven't generated resume info for reasonable time");
}

// False means an error was reported. A stop returns true, so the result alone does not tell that
// the files are prepared. The order matters: the obsolete files are listed and write access is
// checked before anything on disk changes.
bool OvdProject::Download::prepareLocalFiles()
{
  const std::vector<OvPath> obsolete = obsoleteFiles();
  if (stopEvent.isSet())
    return true;
  // A removal followed by a refused write would leave a game of neither
  // version.
  if (!obsolete.empty() && !checkWriteAccess(obsolete))
  {
    reportError(OV2_ERROR_ACCESS_RIGHTS);
    return false;
  }
  // Claiming may itself remove links, so it comes after the access check, and removeObsoleteFiles
  // looks again whether each file still exists.
  if (!claimSelectedFiles())
    return false;
  clearReadOnly();
  removeObsoleteFiles(obsolete);
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  // Shared by the whole loop, so that the copying state is announced once, at the first file
  // really copied.
  bool copied = false;
  for (size_t i = 0; i < files.size(); ++i)
  {
    OvdOvpData::FileEntry &entry = project->ovp.files[i];
    if (!selection.test(i))
      entry.state = OV2_FILE_NOT_SELECTED;
    else
    {
      bool in_cache = false;
      const OvPath target = ovd_resolve_file(project->folder, project->ovpCacheFolder, entry.path, &in_cache);
      // The fresh copy went to the cache folder, so the file of the same name in the game folder
      // is deleted. When nothing was copied, that file stays.
      if (copyFromStorage(i, target, copied) && in_cache)
        ovd_delete_file_logged(ov_path_join(project->folder, entry.path.text()), true);
    }
    if (stopEvent.isSet())
      return true;
  }
  return true;
}

// Built at the first call and reused by later ones, so claims and link checks all go through one
// guard.
const OvdFolderGuard &OvdProject::Download::folderGuard()
{
  if (!guard)
    guard = std::make_unique<OvdFolderGuard>(project->folder, project->ovpCacheFolder, project->ovpPath);
  return *guard;
}

// Claims each selected file under both roots, since it may end up in either; an empty cache folder
// is skipped. The first refusal is reported as an access error and ends the preparation.
bool OvdProject::Download::claimSelectedFiles()
{
  const OvdFolderGuard &places = folderGuard();
  for (size_t i = 0; i < project->ovp.files.size(); ++i)
  {
    if (!selection.test(i))
      continue;
    const std::string &path = project->ovp.files[i].path.text();
    // The cast gives both pointers the same type, which the braced list needs.
    for (const OvPath *root : {&project->folder, const_cast<const OvPath *>(&project->ovpCacheFolder)})
      if (!root->empty() && !places.claim(ov_path_join(*root, path)))
      {
        reportError(OV2_ERROR_ACCESS_RIGHTS);
        return false;
      }
  }
  return true;
}

// Only files of the game's own: what a link leads to keeps its mode.
void OvdProject::Download::clearReadOnly()
{
  const OvdFolderGuard &places = folderGuard();
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
  {
    const OvPath path = ovd_resolve_file(project->folder, project->ovpCacheFolder, entry.path, nullptr);
    struct stat st;
    // lstat looks at a link itself, so a link fails the regular file test. behindLink catches
    // ordinary files reached through a linked folder.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) || places.behindLink(path))
      continue;
    // Only the owner's write bit is added: mode 0444 becomes 0644. A failure is logged and does
    // not stop the download.
    if (!ovd_own_file(path) || chmod(path.c_str(), st.st_mode | S_IWUSR) != 0)
      ov_log("Couldn't remove Read Only attribute from %s", path.c_str());
  }
}

// Collects what older descriptions listed and the current one does not, and returns the full paths
// of those files that exist. A file that is merely not selected is still in the current
// description, so it is not obsolete. A protected folder gives an empty list, and so does a stop
// while the descriptions are read.
std::vector<OvPath> OvdProject::Download::obsoleteFiles()
{
  if (ovd_is_protected_folder(project->folder))
    return {};
  const OvPath backup = ovd_ovp_backup_path(project->ovpPath);
  // The trailing star also finds backups whose names continue after the base name.
  OvPathSet found = ov_find_files(project->folder, ov_path_file_name(backup.text()).text() + "*", false);
  if (!stopEvent.isSet() && !project->previousOvpPath.empty() && ov_file_exists(project->previousOvpPath))
    found.insert(project->previousOvpPath);
  std::set<OvPath> current;
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
    current.insert(entry.path);
  std::set<OvPath> obsolete;
  for (const OvPath &file : found)
  {
    if (stopEvent.isSet())
      return {};
    OvdOvpData old;
    // A description that cannot be loaded is skipped, so files that only it listed stay on disk.
    if (!ovd_load_ovp_file(file, old, 0))
      continue;
    for (const OvdOvpData::FileEntry &entry : old.files)
      if (!current.count(entry.path))
        obsolete.insert(entry.path);
  }
  // A name present under both roots gives two paths.
  std::vector<OvPath> present;
  for (const OvPath &name : obsolete)
    for (const OvPath *root : {&project->folder, const_cast<const OvPath *>(&project->ovpCacheFolder)})
      if (!root->empty() && ov_file_exists(ov_path_join(*root, name.text())))
        present.push_back(ov_path_join(*root, name.text()));
  return present;
}

void OvdProject::Download::removeObsoleteFiles(const std::vector<OvPath> &obsolete)
{
  std::vector<OvPath> folders;
  // A file behind a link the claim removed is gone already.
  for (const OvPath &path : obsolete)
    if (ov_file_exists(path) && folderGuard().mayChange(path) && ov_delete_file(path))
    {
      ov_log("Removed obsolete file %s", path.c_str());
      folders.push_back(ov_path_parent(path.text()));
    }
  // Climbs from each removed file's folder while the folders are empty. If data holds only old,
  // and old held only the removed file, then old goes first, data next, and the climb stops at the
  // game folder. Both roots stay even when empty.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    for (OvPath folder = *it; !folder.empty() && folder != project->folder && folder != project->ovpCacheFolder &&
                              ov_folder_exists(folder) && ov_folder_is_empty(folder);
         folder = ov_path_parent(folder.text()))
    {
      if (!ov_delete_folder(folder))
        break;
      ov_log("Removed empty folder %s", folder.c_str());
    }
}

// Returns true only when a fresh copy was put in place. False leaves the file to the torrent, or
// means that the one already there is good enough.
bool OvdProject::Download::copyFromStorage(size_t file, const OvPath &target, bool &copied)
{
  const OvdOvpData::FileEntry &entry = project->ovp.files[file];
  // A SHA-1 in hex has 40 characters; without a full hash the copy could not be verified.
  if (entry.hash.size() != 40)
    return false;
  const OvPath source = project->loader->store().findCopy(entry.hash, project->folder, entry.length);
  if (source.empty())
    return false;
  if (ov_file_exists(target))
  {
    // Size and time decide here without hashing. A file that differs in either is deleted before
    // the copy.
    if (ov_file_size(target) == entry.length &&
        ovd_file_times_match(entry.mtime, ov_file_mtime(target), project->fatVolume))
      return false;
    if (!ov_delete_file(target))
      return false;
  }
  if (!copied)
  {
    copied = true;
    project->setState(OV2_STATE_COPYING, false);
  }
  // The store's copy may change between its check and the copy; a copy
  // that is not the package's file is left to the torrent.
  if (!ovd_copy_file(source, target, &stopEvent, true) || ovd_file_sha1_hex(target) != entry.hash)
  {
    ov_log("Couldn't copy %s to %s", source.c_str(), target.c_str());
    ov_delete_file(target);
    return false;
  }
  ov_log("Copied %s to %s", source.c_str(), target.c_str());
  // Without the package's time, the size and time test above would take this file for a changed
  // one on the next start and copy it again.
  ovd_set_file_mtime(target, entry.mtime, project->fatVolume);
  return true;
}

// The pack "-" stands for the files that belong to no pack. Returns false on a stop or when an
// archive that is not ignorable fails to unpack; onCacheFlushed then leaves the remaining packs
// unfinished.
bool OvdProject::Download::finishPack(const std::string &pack)
{
  ov_log("Doing final steps for pack %s", pack.c_str());
  const bool all = pack == "-";
  const std::string tag = ovd_pack_tag(pack);
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (stopEvent.isSet())
      return false;
    const OvdOvpData::FileEntry &entry = files[i];
    // For "-" only files outside packs count. For a named pack one matching tag is enough,
    // compared without regard to case.
    bool member = !entry.inPack && all;
    if (entry.inPack)
      for (const std::string &t : entry.tags)
        member = member || strcasecmp(t.c_str(), tag.c_str()) == 0;
    if (!member || !selection.test(i))
      continue;
    markFileReady(i);
    if (entry.hasKind && !unpackIfSelected(i, ov_path_join(project->folder, entry.path.text())) && !entry.ignorable)
      return false;
  }
  // Written only after the pack's archives are unpacked, so a failed pack does not get the new
  // version. A pack named hd would get hd.ver in the content pack folder.
  if (!all && !project->contentPackFolder.empty())
  {
    const OvPath version(ov_path_join(project->contentPackFolder, pack).text() + ".ver");
    if (ov_write_file(version, project->ovp.version))
      ov_log("Version file %s updated", version.c_str());
    else
      ov_log("Couldn't save file %s", version.c_str());
  }
  return true;
}

// Called from onCacheFlushed once the whole torrent is complete. If postDownload fails or a stop
// comes, onDownloadDone is not called.
void OvdProject::Download::finish()
{
  ov_log("Torrent complete");
  if (!postDownload())
  {
    ov_log("Could not complete torrent post-download action");
    return;
  }
  if (stopEvent.isSet())
    return;
  for (size_t i = 0; i < project->ovp.files.size(); ++i)
    if (!selection.test(i))
      project->ovp.files[i].state = OV2_FILE_NOT_SELECTED;
    else
      markFileReady(i);
  if (stopEvent.isSet())
    return;
  reportProgress(100.f);
  project->onDownloadDone();
}

// The order keeps an interrupted update repeatable: resume data goes after the unpacking, and the
// update markers and old description backups go last. obsoleteFiles reads those backups on the
// next start.
bool OvdProject::Download::postDownload()
{
  if (stopEvent.isSet())
    return false;
  // A running program keeps its files busy, so the game's programs are closed before archives
  // replace anything.
  if (!closeGamePrograms())
    return false;
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (stopEvent.isSet())
      return false;
    // Goes over every selected archive, including those finishPack has already unpacked.
    if (selection.test(i) && files[i].hasKind &&
        !unpackIfSelected(i, ov_path_join(project->folder, files[i].path.text())) && !files[i].ignorable)
      return false;
  }
  // Kept until the archives are unpacked: a rerun after a failed unpack
  // (a full disk) takes the complete torrent from it instead of hashing it.
  if (ov_file_exists(ovd_resume_path(project->ovpPath)) && ov_delete_file(ovd_resume_path(project->ovpPath)))
    ov_log("Obsolete resume info has been removed");
  if (!project->contentPackFolder.empty())
    for (const std::string &pack : project->enabledPacks)
    {
      const OvPath version(ov_path_join(project->contentPackFolder, pack).text() + ".ver");
      // An enabled pack that the description no longer has loses its version file instead of
      // getting a new one.
      if (!project->ovp.packs.count(pack))
      {
        ov_log("Pack %s isn't presented in %s", pack.c_str(), project->ovpPath.c_str());
        if (ov_file_exists(version) && ov_delete_file(version))
          ov_log("File %s has been removed", version.c_str());
      }
      else if (ov_write_file(version, project->ovp.version))
        ov_log("Version file %s updated", version.c_str());
      else
        ov_log("Couldn't save file %s", version.c_str());
    }
  cleanupFolders();
  ovd_delete_update_list(project->ovpPath);
  ovd_remove_old_ovp_backups(project->ovpPath);
  return true;
}

// A stop during the walk returns true, so that it is not reported as an unpack error. Otherwise
// the code in unpackError is reported, which processFile sets when the disk is full.
bool OvdProject::Download::unpackIfSelected(size_t file, const OvPath &archive)
{
  if (!selection.test(file))
    return true;
  if (walkArchive(archive, project->ovp.files[file].kind) || stopEvent.isSet())
    return true;
  reportError(unpackError);
  return false;
}

// Handles one archive entry in one of two ways. While extractTargets is set, it only records where
// the entry would go and writes nothing; otherwise it claims the target, checks the space and
// unpacks.
bool OvdProject::Download::processFile(zip_t *, zip_uint64_t, zip_file_t *entry, const OvPath &target,
  const zip_stat_t &info, int32_t kind)
{
  if (extractTargets)
  {
    extractTargets->insert(ov_path_relative(target, project->folder));
    return true;
  }
  if (!folderGuard().claim(target))
    return false;
  // An entry that leaves its target as it is needs no space; one that
  // replaces it needs only what it adds.
  const int64_t size = int64_t(info.size);
  const int64_t present = ov_file_exists(target) ? ov_file_size(target) : 0;
  // A 100 MB entry over a 90 MB file needs more than 10 MB free; exactly 10 MB is refused. An
  // entry no larger than the file it replaces skips the check.
  if (size > present && ov_disk_free_space(project->folder) <= uint64_t(size - present))
  {
    unpackError = OV2_ERROR_SPACE;
    return false;
  }
  // Zero stands for an entry whose time the archive does not give.
  const int64_t mtime = (info.valid & ZIP_STAT_MTIME) ? int64_t(info.mtime) : 0;
  return ovd_unpack_entry(entry, target, size, mtime, kind == OVD_KIND_EXE, project->fatVolume, stopEvent);
}

void OvdProject::Download::cleanupFolders()
{
  // Nothing is moved out of a folder that is no game's, or whose
  // description is gone.
  if (project->cleanupMasks.empty() || ovd_is_protected_folder(project->folder) || !ov_file_exists(project->ovpPath))
    return;
  std::set<OvPath> kept;
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  // Turns the archive walks below into a dry run that adds the unpacked files to the kept set.
  // Without it, cleanup could move away what the archives had just put in place.
  extractTargets = &kept;
  for (size_t i = 0; i < files.size(); ++i)
    if (selection.test(i))
    {
      kept.insert(files[i].path);
      if (files[i].hasKind)
        walkArchive(ov_path_join(project->folder, files[i].path.text()), files[i].kind);
    }
  // The pointer refers to a local, and while it is set processFile unpacks nothing.
  extractTargets = nullptr;
  // Never the description itself, its resume data or its markers.
  for (const OvPath &own : {project->ovpPath, ovd_resume_path(project->ovpPath), ovd_update_path(project->ovpPath),
         ovd_ovp_backup_path(project->ovpPath)})
    kept.insert(ov_path_relative(own, project->folder));
  cleanFolder(project->folder, kept, nullptr);
}

// Paths are matched relative to the game folder at every depth. The top call passes no visited
// set, and the recursion shares the one made there, so a folder reached twice is cleaned once.
void OvdProject::Download::cleanFolder(const OvPath &folder, const std::set<OvPath> &kept, std::set<OvPath> *visited)
{
  std::set<OvPath> local;
  std::set<OvPath> &seen = visited ? *visited : local;
  if (!seen.insert(folder).second)
  {
    ov_log("Directory was already cleaned up: %s", folder.c_str());
    return;
  }
  const std::set<std::string> &masks = project->cleanupMasks, &ignored = project->cleanupIgnoreMasks;
  for (const OvPath &file : ov_find_files(folder, "*", false))
  {
    const OvPath relative = ov_path_relative(file, project->folder);
    // A file is moved only if it matches a cleanup mask, matches no ignore mask and is not kept.
    if (!kept.count(relative) && ovd_path_matches_any(relative, masks) && !ovd_path_matches_any(relative, ignored))
      ovd_move_to_obsolete(file, project->folder);
  }
  for (const OvPath &sub : ov_find_folders(folder, "*", false))
  {
    const OvPath relative = ov_path_relative(sub, project->folder);
    // What a link leads to is no folder of the game's.
    if (relative == OvPath(".obsolete") || ovd_path_matches_any(relative, ignored) || folderGuard().behindLink(sub))
      continue;
    // A folder that matches no mask is entered, and its contents are judged one by one. A matching
    // folder is cleared as a whole, except for the kept files.
    if (!ovd_path_matches_any(relative, masks))
    {
      cleanFolder(sub, kept, &seen);
      continue;
    }
    bool anyKept = false;
    for (const OvPath &file : ov_find_files(sub, "*", true))
    {
      if (kept.count(ov_path_relative(file, project->folder)))
        anyKept = true;
      else
        ovd_move_to_obsolete(file, project->folder);
    }
    // One kept file anywhere below is enough to leave the folder in place.
    if (anyKept)
      continue;
    if (ov_delete_tree(sub, false))
      ov_log("Obsolete folder %s removed", sub.c_str());
    else
      ov_log("Couldn't remove folder %s", sub.c_str());
  }
}
