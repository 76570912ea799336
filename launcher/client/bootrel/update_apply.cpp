// The apply phase of the update job: the archive saved and extracted, the
// launcher asked to quit and waited for, the files deployed under the
// journal, and the post-install work handed to a fresh instance.
#include "updating_job.h"

#include "bootrel_handover.h"
#include "file_entry.h"
#include "bootrel_stats.h"
#include "launcher_wait.h"

#include <relativePath.h>

#include <ov_file.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace bootrel
{
namespace
{
// Gives the part after the last slash: "a/b/.delete" becomes ".delete", and a name without a slash
// comes back whole.
std::string fileNameOf(const std::string &relative)
{
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}


// Flushes the folder's own entries, because fsync on a file does not cover the name that leads to
// it. An error here is not passed on.
void syncFolder(const OvPath &folder)
{
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    fsync(fd);
    close(fd);
  }
}

// The parents of `name` that do not exist yet, top first, each once.
void plannedFolders(const OvPath &root, const std::string &name, std::set<std::string> &planned,
  std::vector<std::string> &folders)
{
  // For "a/b/c.txt" the cuts are "a" and then "a/b"; the file name itself is never taken for a
  // folder. The shared `planned` set keeps "a" from being listed again for the next file below it.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
  {
    const std::string folder = name.substr(0, slash);
    if (!planned.count(folder) && !entry_exists(OvPath(root, folder)))
    {
      planned.insert(folder);
      folders.push_back(folder);
    }
  }
}
} // namespace

bool UpdatingJob::saveArchive(const OvBytes &archive)
{
  // An archive from an earlier run goes first; if it can't be deleted, nothing is written.
  if (ov_file_exists(archivePath) && !ov_delete_file(archivePath))
    return false;
  logdbg("Saving %lld bytes to %s...", (long long)archive.size(), archivePath.c_str());
  return ov_write_file_bytes(archivePath, archive);
}

// Leaves the unpack folder itself in place but empty, as unpack_update_archive requires. Files go
// before folders, so that each folder is empty when its turn comes.
bool UpdatingJob::cleanUnpackFolder()
{
  logdbg("Clean unpack folder...");
  for (const OvPath &file : ov_find_files(unpackFolder, "*", true))
    if (!ov_delete_file(file))
    {
      logdbg("Couldn't remove file %s", file.c_str());
      return false;
    }
  const OvPathSet folders = ov_find_folders(unpackFolder, "*", true);
  // Walking the ordered set backwards reaches "a/b" before "a", so children are gone before their
  // parent.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    if (!ov_delete_folder(*folder))
    {
      logdbg("Couldn't remove folder %s", folder->c_str());
      return false;
    }
  return true;
}

namespace
{
// The manifest and the removal list wait in the update folder until the
// deployment is committed (place_staged_manifest).
bool stageManifest(const OvPath &launcher_folder, const UpdateArchive &unpacked)
{
  const OvPath manifest(launcher_folder, std::string(DEPLOY_UPDATE_FOLDER) + "/" + DEPLOY_MANIFEST);
  const OvPath deleteList(launcher_folder, std::string(DEPLOY_UPDATE_FOLDER) + "/" + DEPLOY_DELETE_LIST);
  // Old copies are removed even when this archive brings neither file; otherwise a list from an
  // earlier update could be placed after this deployment.
  for (const OvPath &stale : {manifest, deleteList})
    if (entry_exists(stale) && !ov_delete_file(stale))
      return false;
  if (unpacked.hasManifest && !ov_write_file(manifest, unpacked.manifest))
    return false;
  std::string lines;
  for (const std::string &line : unpacked.deleteLines)
    lines += line + "\n";
  return lines.empty() || ov_write_file(deleteList, lines);
}
} // namespace

// Everything that can fail on the archive alone is done while the launcher may still be running;
// only then is it asked to quit. Each failing step sets its status and returns false.
bool UpdatingJob::applyUpdate(OvBytes archive)
{
  initPaths();
  logdbg("Updating launcher...");
  logdbg("=======");
  logdbg("Create folders...");
  for (const OvPath &folder : {updateFolder, unpackFolder, backupFolder})
    if ((!ov_folder_exists(folder) && !ov_create_folder(folder)) ||
        !path_has_no_links(contentsFolder, ov_path_relative(folder, contentsFolder).text(), true))
    {
      logdbg("Couldn't create folder %s", folder.c_str());
      logdbg("ERROR applying update package (could not create folders");
      setStatus(STATUS_FOLDERS_NOT_CREATED);
      return false;
    }
  if (!saveArchive(archive))
  {
    logdbg("ERROR applying update package (could not save zip archive)");
    setStatus(STATUS_ARCHIVE_NOT_SAVED);
    return false;
  }
  // Swapping with an empty temporary gives the archive's memory back now instead of at the end of
  // the function; the later steps read the saved file.
  OvBytes().swap(archive);
  if (!cleanUnpackFolder())
  {
    logdbg("ERROR applying update package (could not clean unpack folder)");
    setStatus(STATUS_UNPACK_NOT_CLEANED);
    return false;
  }
  UpdateArchive unpacked;
  // Staging has to come second, as it writes out the manifest and lines that the unpack has just
  // filled in.
  if (!unpack_update_archive(archivePath, contentsFolder, unpackFolder, unpacked) ||
      !stageManifest(contentsFolder, unpacked))
  {
    logdbg("ERROR applying update package (could not unpack zip package)");
    setStatus(STATUS_NOT_UNPACKED);
    return false;
  }
  settings.steps.after("unpacked");
  if (!create_restart_request(settings))
  {
    logdbg("ERROR: Failed to notify the gui app that it had to quit. Update will not be applied");
    setStatus(STATUS_LAUNCHER_NOT_ASKED);
    return false;
  }
  if (!waitForLauncherToQuit())
  {
    // Nobody is to quit for an update that will not come.
    remove_restart_request(settings);
    logdbg("ERROR: the gui app did not quit. Update will not be applied");
    setStatus(STATUS_LAUNCHER_NOT_ASKED);
    return false;
  }
  // If the launcher closed for another reason, the request is still there, the result is not
  // RESTART_REQUEST_ABSENT, and restartLauncher turns false.
  if (settings.restartLauncher && settings.cmd.has(Option::ConditionalGuiAppRestart))
    // Only a request the launcher removed itself says it quit to be updated.
    settings.restartLauncher = remove_restart_request(settings) == RESTART_REQUEST_ABSENT;
  if (!settings.restartLauncher)
    logdbg("Restart of gui app suppressed");
  if (!deploy(unpacked))
  {
    logdbg("ERROR applying update package (could not replace files)");
    setStatus(STATUS_FILES_NOT_REPLACED);
    return false;
  }
  if (startPostInstallInstance())
  {
    // The journal is committed: the fresh instance may take the lock at once.
    settings.deployLock.release();
    logdbg("Post install operations will be held by the new instance of bootrel. See next log for details");
    setStatus(STATUS_HANDED_OVER);
    return true;
  }
  logdbg("Error: failed to run fresh bootrel for post install operations. Will try to do them on our own...");
  send_stat_counter("error_post_install_run", 1);
  // The deployment lock was not released on this path, so the work goes on under it, and its
  // result becomes the result of the update.
  return runPostInstall();
}

// Waits in two stages: for the process, when a handle is kept or can be found, and then for the
// launcher program. Without a handle the first stage is skipped, and the second alone decides the
// result.
bool UpdatingJob::waitForLauncherToQuit()
{
  logdbg("Waiting for gui app to quit...");
  setStatus(STATUS_WAITING_FOR_LAUNCHER);
  if (!settings.keptProcess.valid())
    find_gui_app_process(settings);
  if (settings.keptProcess.valid())
  {
    if (!settings.keptProcess.waitForExit(stopEvent))
      return false;
    settings.keptProcess.close();
  }
  else
  {
    logdbg("Failed to obtain gui app process handle");
    send_stat_counter("failed_to_wait_for_gui_app_quit", 1);
    logdbg("Will not wait for gui app to quit before replacing files");
  }
  return wait_for_launcher_program(settings, stopEvent);
}

// Plans the changes, records them in the journal, links the old files into the backup folder,
// renames the new ones into place and commits. The lock stays held on return, for applyUpdate to
// release or keep.
bool UpdatingJob::deploy(const UpdateArchive &unpacked)
{
  // These point into unpacked.files, which must not change while they are in use.
  std::vector<const UnpackedFile *> moving;
  for (const UnpackedFile &f : unpacked.files)
  {
    // A ".delete" in a subfolder is installed when it is missing there, but an installed one is
    // not replaced.
    if (f.unchanged)
      logdbg("Not changed %s", OvPath(contentsFolder, f.name).c_str());
    else if (f.isNew || fileNameOf(f.name) != ".delete")
      moving.push_back(&f);
  }
  if (!settings.deployLock.held() && !settings.deployLock.acquire(contentsFolder, settings.build->deployLockWaitMs))
  {
    logdbg("Couldn't lock %s for the deployment", contentsFolder.c_str());
    return false;
  }
  logdbg("Creating folders...");
  DeployJournal journal;
  std::set<std::string> planned;
  std::vector<std::string> folders;
  for (const UnpackedFile *f : moving)
    plannedFolders(contentsFolder, f->name, planned, folders);
  for (const std::string &folder : folders)
    journal.entries.push_back({DeployEntryKind::Folder, folder});
  for (const UnpackedFile *f : moving)
    journal.entries.push_back({f->isNew ? DeployEntryKind::New : DeployEntryKind::Replace, f->name});
  // This run's backups only: what an earlier update left there is no part of it.
  if (ov_folder_exists(backupFolder) && !ov_delete_tree(backupFolder, true))
  {
    logdbg("Couldn't empty folder %s", backupFolder.c_str());
    return false;
  }
  // The journal has to exist before the first installed file or folder changes, so that an
  // interrupted deployment has a record to be undone by. Up to here a plain return is enough.
  if (!settings.steps.before("prepare") || !write_deploy_journal(contentsFolder, journal))
  {
    logdbg("Couldn't write the deploy journal of %s", contentsFolder.c_str());
    return false;
  }
  settings.steps.after("prepared");

  // From here on a failure clears `ok` instead of returning, so that it reaches the rollback
  // below.
  bool ok = true;
  for (const std::string &folder : folders)
    if (!ov_create_folder(OvPath(contentsFolder, folder)))
    {
      logdbg("Couldn't create folder %s", OvPath(contentsFolder, folder).c_str());
      ok = false;
      break;
    }
  if (ok)
    logdbg("Deploying files...");
  std::set<OvPath> touched;
  for (size_t i = 0; ok && i < moving.size(); i++)
  {
    if (moving[i]->isNew)
      continue;
    const OvPath target(contentsFolder, moving[i]->name), backup(backupFolder, moving[i]->name);
    const OvPath backupParent = ov_path_parent(backup.text());
    logdbg("Backup %s to %s", target.c_str(), backup.c_str());
    // A hard link gives the old file a second name while the target stays in place. It needs both
    // folders on one file system and fails if the backup name exists, hence the emptying above.
    if ((!ov_folder_exists(backupParent) && !ov_create_folders(backupParent)) || !settings.steps.before("link") ||
        link(target.c_str(), backup.c_str()) != 0)
    {
      logdbg("Couldn't move file %s to %s, error %d", target.c_str(), backup.c_str(), errno);
      ok = false;
      break;
    }
    touched.insert(backupParent);
    settings.steps.after("linked");
  }
  // The backup names are flushed before the first rename; otherwise a crash could keep a
  // replacement and lose the way back.
  for (const OvPath &folder : touched)
    syncFolder(folder);
  touched.clear();
  for (size_t i = 0; ok && i < moving.size(); i++)
  {
    const OvPath source(unpackFolder, moving[i]->name), target(contentsFolder, moving[i]->name);
    logdbg("Rename %s to %s", source.c_str(), target.c_str());
    // rename swaps the file in one step: the target path leads to either the old file or the new
    // one, and the old content lives on under its backup name.
    if (!settings.steps.before("replace") || rename(source.c_str(), target.c_str()) != 0)
    {
      logdbg("Couldn't move file %s to %s, error %d", source.c_str(), target.c_str(), errno);
      ok = false;
      break;
    }
    touched.insert(ov_path_parent(target.text()));
    settings.steps.after("replaced");
  }
  // The renames are flushed before the commit, so that a committed journal does not reach the disk
  // ahead of them.
  for (const OvPath &folder : touched)
    syncFolder(folder);
  if (ok)
  {
    journal.state = DeployState::Committed;
    ok = settings.steps.before("commit") && write_deploy_journal(contentsFolder, journal);
  }
  if (!ok)
  {
    logdbg("Restoring old files");
    // The journal goes only after a complete rollback; otherwise it stays as the record of what is
    // still to be undone.
    if (roll_back_deployment(contentsFolder, journal))
      delete_deploy_journal(contentsFolder);
    return false;
  }
  settings.steps.after("committed");
  // Placed only after the commit, so that a rolled back deployment does not leave the new manifest
  // beside the old files.
  place_staged_manifest(contentsFolder);
  settings.steps.after("placed");
  return true;
}

// Repeats this run's command line without the viewer id and one-time token, which are thereby kept
// out of the argument list; settings.tokens is given to execute separately. A suppressed restart
// is passed on as -no_gui_app.
bool UpdatingJob::startPostInstallInstance()
{
  std::vector<std::string> args;
  for (const std::string &token : settings.cmd.tokens())
    if (!viewer_id_value(token) && !onetime_token_value(token))
      args.push_back(token);
  args.push_back("-postinstall");
  if (!settings.restartLauncher)
    args.push_back("-no_gui_app");
  return execute(settings.ownExe, args, &settings.tokens, false, nullptr);
}
} // namespace bootrel
