/*
 * Checks the installed files against the loaded list without hashing the listed files themselves:
 * selected files by size and time, and archives that have a kind also by their entries. Failures
 * are gathered in a list and in fastCheckResult, and the list goes to onCheckDone at the end.
 * walkArchive calls processFile for the entries, and the extracting flag decides whether that
 * compares the installed file or writes it anew. run creates the folder guard first, because both
 * the size checks and the unpacking ask it about paths.
 */
#include "ovd_checkFast.h"

#include "ovd_fileUtils.h"
#include "ovd_unpack.h"

#include <ov_log.h>

namespace
{
// Indexed by the time check mode, which run first brings into the range 0 to 2.
const char *const MODE_TEXT[] = {"", " ignoring file times", " forcing file times"};
}

void OvdProject::CheckFast::run()
{
  project->resetStatus();
  project->setState(OV2_STATE_CHECKING, false);
  guard = std::make_unique<OvdFolderGuard>(project->folder, project->ovpCacheFolder, project->ovpPath);
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  const size_t count = files.size();
  project->fastCheckResult.resize(count);
  int mode = project->fileTimeCheckMode;
  // An existing update list forces the strict mode 0, as does a mode out of range.
  if (ovd_update_list_exists(project->ovpPath) || mode < 0 || mode > 2)
    mode = 0;
  ov_log("Doing fast check%s...", MODE_TEXT[mode]);
  if (stopEvent.isSet())
    return stop();
  project->onProgress(0);
  OvdStrings *listed = ovd_read_update_list(project->ovpPath);
  // Starts from the files already listed, or from an empty list when none could be read.
  OvdStringsPtr bad(listed ? listed : new OvdStrings);
  if (stopEvent.isSet())
    return stop();
  checkPackRequests(*bad);
  std::vector<bool> is_bad(count);
  for (size_t i = 0; i < count; ++i)
  {
    if (!selection.test(i))
      continue;
    const OvdOvpData::FileEntry &entry = files[i];
    const OvPath path = ov_path_join(project->folder, entry.path.text());
    if (stopEvent.isSet())
      return stop();
    bool fine = checkSizeAndTime(path, i, mode);
    if (stopEvent.isSet())
      return stop();
    // The first walk compares. If it fails, a second walk unpacks the entries, after programs
    // running from the game folder are closed. An ignorable archive passes even when that repair
    // fails.
    if (fine && entry.hasKind && !walkArchive(path, entry.kind))
    {
      if (stopEvent.isSet())
        return stop();
      extracting = true;
      const bool repaired = closeGameProcesses() && walkArchive(path, entry.kind);
      extracting = false;
      fine = repaired || entry.ignorable;
      if (stopEvent.isSet())
        return stop();
    }
    if (!fine)
    {
      is_bad[i] = true;
      markBad(*bad, i);
    }
    if (stopEvent.isSet())
      return stop();
    // Integer division gives whole percents: with 8 files, i = 3 reports 37.
    project->onProgress(float(i * 100 / count));
  }
  {
    // getOvp copies the states on the launcher's thread.
    OvCritSecGuard guard(project->lock);
    for (size_t i = 0; i < count; ++i)
      project->ovp.files[i].state = !selection.test(i) ? OV2_FILE_NOT_SELECTED : is_bad[i] ? OV2_FILE_TO_DOWNLOAD : OV2_FILE_READY;
  }
  if (stopEvent.isSet())
    return stop();
  project->onProgress(100.0f);
  // A null list tells the project that nothing is bad; otherwise the list is released to it.
  project->onCheckDone(bad->items.empty() ? nullptr : bad.release());
  project->resetStatus();
  ov_log("Fast check done");
}

// A stop can also return true, so run looks at stopEvent before using the result. A listed time of
// 0 leaves the size as the sole test. On a time mismatch mode 0 fails the file, mode 1 accepts it
// as it is, and mode 2 accepts it but sets the listed time.
bool OvdProject::CheckFast::checkSizeAndTime(const OvPath &path, size_t index, int mode)
{
  const OvdOvpData::FileEntry &entry = project->ovp.files[index];
  const int64_t size = installedSize(path);
  if (size < 0)
  {
    ov_log("File %s doesn't exist", path.c_str());
    return false;
  }
  if (size != entry.length)
  {
    ov_log("File %s size mismatch: %lld instead of %lld", path.c_str(), (long long)size, (long long)entry.length);
    return false;
  }
  if (entry.mtime == 0 || stopEvent.isSet())
    return true;
  const int64_t time = ov_file_mtime(path);
  if (ovd_file_times_match(entry.mtime, time, project->fatVolume))
    return true;
  ov_log("File %s time mismatch: %lld instead of %lld", path.c_str(), (long long)time, (long long)entry.mtime);
  if (mode == 0)
    return false;
  if (mode == 2)
  {
    // The content was not looked at: the download hashes this file before
    // trusting it, and until then it counts as bad.
    ovd_set_file_mtime(path, entry.mtime, project->fatVolume);
    project->fastCheckResult.set(index);
  }
  return true;
}

// The -1 makes a path behind a link look like a missing file, so callers reject it without reading
// it.
int64_t OvdProject::CheckFast::installedSize(const OvPath &path)
{
  if (!guard->behindLink(path))
    return ov_file_size(path);
  ov_log("File %s lies behind a link, outside the game folder", path.c_str());
  return -1;
}

// Records the file in both places later steps can read: its path in the list and its index in
// fastCheckResult.
void OvdProject::CheckFast::markBad(OvdStrings &bad, size_t index)
{
  bad.items.push_back(project->ovp.files[index].path.text());
  project->fastCheckResult.set(index);
}

// Finds pack requests without a version file beside them: hd.rq2 needs hd.ver. If the pack is
// known, enabled and has files under its tag, the selected pack files with that tag are marked
// bad. An enabled pack without files just gets its version file written, since it has nothing to
// download.
void OvdProject::CheckFast::checkPackRequests(OvdStrings &bad)
{
  ov_log("Checking .rq2 and .ver files match...");
  const OvPathSet requests =
    project->contentPackFolder.empty() ? OvPathSet() : ov_find_files(project->contentPackFolder, "*.rq2", false);
  if (stopEvent.isSet())
    return;
  std::set<std::string> missing;
  for (const OvPath &request : requests)
  {
    ov_log("Found pack request %s", request.c_str());
    const OvPath version(ov_path_strip_extension(request.text()).text() + ".ver");
    if (stopEvent.isSet())
      return;
    if (ov_file_exists(version))
      continue;
    const std::string pack = ov_path_strip_extension(ov_path_file_name(request.text()).text()).text();
    if (!project->ovp.packs.count(pack) || !project->enabledPacks.count(pack))
      continue;
    const std::string tag = ovd_pack_tag(pack);
    const auto listed = project->ovp.tagFiles.find(tag);
    if (listed != project->ovp.tagFiles.end() && !listed->second.empty())
    {
      missing.insert(tag);
      ov_log("%s matches pack %s and have no corresponding %s", request.c_str(), pack.c_str(), version.c_str());
    }
    else if (ov_write_file(version, project->ovp.version))
      ov_log("Version file %s for empty pack %s updated", version.c_str(), pack.c_str());
  }
  if (missing.empty())
    return;
  for (size_t i = 0; i < project->ovp.files.size(); ++i)
  {
    const OvdOvpData::FileEntry &entry = project->ovp.files[i];
    if (selection.test(i) && entry.inPack && entry.hasAnyTag(missing))
      markBad(bad, i);
  }
}

// Handles one non-empty entry for walkArchive; returning false ends the walk.
bool OvdProject::CheckFast::processFile(zip_t *, zip_uint64_t, zip_file_t *entry, const OvPath &target,
  const zip_stat_t &info, int32_t kind)
{
  const int64_t size = int64_t(info.size);
  if (extracting)
  {
    // Room for the entry beyond what the file already takes.
    const int64_t current = std::max<int64_t>(ov_file_size(target), 0);
    // A 300-byte entry over a 100-byte file grows by 200 and needs more than 200 bytes free; a
    // negative current size counts as 0.
    const int64_t growth = size - current;
    if (growth > 0 && ov_disk_free_space(project->folder) <= uint64_t(growth))
    {
      ov_log("No room for %s: %lld more bytes needed", target.c_str(), (long long)growth);
      return false;
    }
    const int64_t mtime = (info.valid & ZIP_STAT_MTIME) ? int64_t(info.mtime) : 0;
    // The target has to be claimed from the guard before anything is written to it.
    return guard->claim(target) &&
           ovd_unpack_entry(entry, target, size, mtime, kind == OVD_KIND_EXE, project->fatVolume, stopEvent);
  }
  // The size is compared first because the CRC needs the file's content. An entry without a stored
  // CRC or time cannot be confirmed and counts as a mismatch, which leads run to try unpacking.
  const int64_t found = installedSize(target);
  if (found < 0)
  {
    ov_log("File %s doesn't exist", target.c_str());
    return false;
  }
  if (found != size)
  {
    ov_log("File %s size mismatch: %lld instead of %lld", target.c_str(), (long long)found, (long long)size);
    return false;
  }
  ov_log("In-zip file %s size match: %lld", target.c_str(), (long long)size);
  if (!(info.valid & ZIP_STAT_CRC))
  {
    ov_log("Couldn't get in-zip CRC for file %s", target.c_str());
    return false;
  }
  const uint32_t crc = ovd_file_crc32(target);
  if (crc != info.crc)
  {
    ov_log("In-zip file %s CRC mismatch: %08x instead of %08x", target.c_str(), crc, info.crc);
    return false;
  }
  if (!(info.valid & ZIP_STAT_MTIME))
  {
    ov_log("Couldn't get in-zip file time for %s", target.c_str());
    return false;
  }
  const int64_t time = ov_file_mtime(target);
  if (!ovd_file_times_match(int64_t(info.mtime), time, project->fatVolume))
  {
    ov_log("In-zip file %s time mismatch: %lld instead of %lld", target.c_str(), (long long)time,
      (long long)info.mtime);
    return false;
  }
  return true;
}
