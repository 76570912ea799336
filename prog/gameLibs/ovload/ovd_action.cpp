/*
 * Shared groundwork for the project's actions: choosing which files an action covers, walking a
 * zip archive entry by entry, and closing programs that run from the game folder. prepare has to
 * succeed before an action's own work starts, since it loads the file list and fills the
 * selection. walkArchive opens the entries and hands them to processFile, which the concrete
 * action supplies, so the same walk can check or extract. The longer steps poll stopEvent and
 * return false when it is set, so callers look at the event to tell a stop from a failure.
 */
#include "ovd_fileUtils.h"
#include "ovd_project.h"
#include "ovd_unpack.h"

#include <ovload/ovd_process.h>

#include <ov_log.h>

#include <map>
#include <stdlib.h>

OvdProject::Action::Action(OvdProject *owner, const char *action_name) : project(owner), name(action_name) {}

OvdProject::Action::~Action() { ov_log("%s destructor", name.c_str()); }

// Reports that the action ended early; it does not set stopEvent, which is what makes the work
// end.
void OvdProject::Action::stop()
{
  ov_log("Action \"%s\" stopped", name.c_str());
  project->onTerminated();
}

// Loads the list before anything else, because the selection is sized by it: bit i stands for
// ovp.files[i].
bool OvdProject::Action::prepare()
{
  if (!project->loadOvp(1))
    return false;
  if (project->ovpPacks)
    project->selectOvpPacks();
  if (project->packRequests)
    project->writePackRequests();
  const size_t count = project->ovp.files.size();
  selection.resize(count);
  if (project->changedFilesOnly)
  {
    if (!selectChangedFiles(selection, nullptr) || stopEvent.isSet())
      return false;
  }
  else
    for (size_t i = 0; i < count; ++i)
      if (project->isFileWanted(i))
        selection.set(i);
  // The flag keeps later actions from logging the same skipped files again while it stays set.
  if (!project->selectionLogged)
    for (size_t i = 0; i < count; ++i)
      if (!selection.test(i))
        ov_log("Skipped file %s", project->ovp.files[i].path.c_str());
  project->selectionLogged = true;
  return true;
}

// Sets the bits of wanted files that are new or whose hash differs from the previous record. With
// a and b wanted, and just a recorded under the same hash, a is erased and b's bit is set. A
// caller that passes old_record has the previous record loaded into it.
bool OvdProject::Action::selectChangedFiles(OvdBitSet &bits, OvdOvpData *old_record)
{
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  bits.resize(files.size());
  OvdOvpData local;
  OvdOvpData &old = old_record ? *old_record : local;
  if (!project->loadPreviousOvp(old) || stopEvent.isSet())
    return false;
  std::map<OvPath, size_t> wanted;
  for (size_t i = 0; i < files.size(); ++i)
    if (project->isFileWanted(i))
      wanted[files[i].path] = i;
  if (stopEvent.isSet())
    return false;
  for (const OvdOvpData::FileEntry &before : old.files)
  {
    const auto found = wanted.find(before.path);
    if (found != wanted.end() && files[found->second].hash == before.hash)
      wanted.erase(found);
  }
  for (const auto &left : wanted)
    bits.set(left.second);
  return true;
}

// errorText is cleared first and then names the entry that was refused or not finished; a failure
// to open or read the archive leaves it empty.
bool OvdProject::Action::walkArchive(const OvPath &archive_path, int32_t kind)
{
  if (stopEvent.isSet())
    return false;
  project->errorText.clear();
  ov_log("Processing %s...", archive_path.c_str());
  int error = 0;
  zip_t *archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &error);
  if (!archive)
  {
    ov_log("Couldn't open %s, error %d", archive_path.c_str(), error);
    return false;
  }
  // Discards the archive on every return below; it was opened read-only, so there is nothing to
  // write back.
  struct Closer
  {
    zip_t *a;
    ~Closer() { zip_discard(a); }
  } closer{archive};
  if (stopEvent.isSet())
    return false;
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  ov_log("%lld files in %s", (long long)entries, ov_path_file_name(archive_path.text()).c_str());
  const OvPath base = ov_path_parent(archive_path.text());
  for (zip_int64_t i = 0; i < entries; ++i)
  {
    zip_stat_t info;
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &info) != 0)
    {
      ov_log("Couldn't read %s due to: %s", archive_path.c_str(), zip_strerror(archive));
      return false;
    }
    if (!(info.valid & ZIP_STAT_NAME) || !(info.valid & ZIP_STAT_SIZE))
      continue;
    if (stopEvent.isSet())
      return false;
    // Folder entries and empty files have no bytes to check or unpack.
    if (info.size == 0)
      continue;
    // Entries that would land outside the game folder are refused here, so
    // no action ever writes, checks or removes them.
    OvPath target = ovd_zip_entry_target(archive, zip_uint64_t(i), base);
    if (target.empty())
    {
      project->errorText += "\n";
      project->errorText += info.name;
      return false;
    }
    zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (!entry)
    {
      zip_error_t *e = zip_get_error(archive);
      ov_log("Couldn't open file %s in %s. Error %d (%s)", info.name, archive_path.c_str(), zip_error_code_zip(e),
        zip_error_strerror(e));
      return false;
    }
    if (IOvmira2String *translated = project->translateUnpackPath(target.c_str(), info.name, kind))
    {
      ov_log("%s translated to %s", target.c_str(), translated->c_str());
      target = OvPath(translated->c_str());
      translated->release();
    }
    const bool ok = !stopEvent.isSet() && processFile(archive, zip_uint64_t(i), entry, target, info, kind);
    // Closed before the result is looked at, so a failed or stopped step does not leave the entry
    // open.
    zip_fclose(entry);
    if (!ok)
    {
      if (!stopEvent.isSet())
        ov_log("Stop processing %s", archive_path.c_str());
      project->errorText.append("\n").append(target.text());
      return false;
    }
  }
  ov_log("%s done", archive_path.c_str());
  return true;
}

// Compares whole paths, so a folder inside a listed one is not protected: /opt matches, /opt/game
// does not. An unset or empty HOME adds no match.
bool ovd_is_protected_folder(const OvPath &folder)
{
  const OvPath full = ov_path_make_full(ov_current_folder(), folder);
  static const char *const system[] = {"/", "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib64", "/opt",
    "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var", "/usr/bin", "/usr/lib", "/usr/local",
    "/usr/share"};
  for (const char *path : system)
    if (full == OvPath(path))
      return true;
  const char *home = getenv("HOME");
  return home && *home && full == OvPath(home);
}

// True also when nothing had to be closed; false means a stop, a failed listing or a program that
// could not be stopped.
bool OvdProject::Action::closeGameProcesses()
{
  // Every program of such a folder would match; none is the game's.
  if (ovd_is_protected_folder(project->folder))
  {
    ov_log("Game folder %s is a system folder, no program is closed", project->folder.c_str());
    return true;
  }
  // This program and the project's extra files are spared even when they lie in the game folder.
  std::set<OvPath> spare = {ov_exe_path(), ov_path_join(ov_exe_folder(), "dumpcourier.exe")};
  spare.insert(project->extraFiles.begin(), project->extraFiles.end());
  const std::string pattern = project->folder.text() + "/*";
  if (stopEvent.isSet())
    return false;
  std::map<OvPath, uint32_t> processes;
  if (!ovd_list_processes(processes) || stopEvent.isSet())
    return false;
  for (const auto &[image, pid] : processes)
  {
    if (!image.matchesPatternString(pattern))
      continue;
    if (spare.count(image))
      ov_log("%s is running and ignored", image.c_str());
    else
    {
      ov_log("Terminating %s (PID %d)...", image.c_str(), int(pid));
      if (!ovd_stop_process(pid))
        return false;
    }
    if (stopEvent.isSet())
      return false;
  }
  return true;
}
