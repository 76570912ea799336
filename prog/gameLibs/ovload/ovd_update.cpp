/*
 * Works out which files of an installed game an update has to fetch and writes resume data that
 * declares the others complete. run() records the selected files, drops old resume data and lets
 * prepareFastUpdate() fill `fetchSet`; store copies and a piece check then shrink that same set
 * before the plan is written. Download::run() does the transfer in either case: with a plan it
 * starts from it, without one it checks the files in full. So a step that cannot decide just
 * leaves no plan behind.
 */
#include "ovd_update.h"

#include "ovd_fileUtils.h"
#include "ovd_folderGuard.h"
#include "ovd_resumeData.h"

#include <ov_file.h>
#include <ov_log.h>

#include <algorithm>

bool ovd_write_resume_plan(OvdProject::Download &download, const OvdBitSet &candidates,
  const lt::typed_bitfield<lt::piece_index_t> &good)
{
  OvdProject *project = download.project;
  const lt::file_storage &fs = download.torrentInfo->files();
  OvdResume resume;
  resume.params.info_hashes = download.torrentInfo->info_hashes();
  // libtorrent puts a multi-file torrent in a folder of the torrent's name below the save path,
  // hence the parent of the game folder.
  resume.params.save_path = ov_path_parent(project->folder.text()).text();
  resume.params.have_pieces = good;
  // Pads `good` with unset bits up to the piece count, so that every set_bit() below stays in
  // range.
  resume.params.have_pieces.resize(download.torrentInfo->num_pieces(), false);
  // Nothing is wanted at first; only selected files that have a place in the torrent get the
  // default priority below.
  resume.params.file_priorities.assign(size_t(fs.num_files()), lt::dont_download);
  resume.files.resize(size_t(fs.num_files()));
  for (const lt::file_index_t t : fs.file_range())
    resume.mappedFiles.push_back(fs.file_path(t));
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    const int t = download.torrentFileIndex(i);
    if (t < 0)
      continue;
    const OvPath path = ov_path_join(project->folder, files[i].path.text());
    OvdResumeFile &file = resume.files[size_t(t)];
    // ov_file_size() is negative for a missing file, which is recorded as size 0.
    file.size = std::max<int64_t>(ov_file_size(path), 0);
    file.mtime = ov_file_mtime(path);
    if (!download.selection.test(i))
      continue;
    resume.params.file_priorities[size_t(t)] = lt::default_priority;
    // The length is measured again in the game folder, because the callers may have judged a
    // candidate at another place that ovd_resolve_file() gave them.
    file.complete = candidates.test(i) && file.size == files[i].length;
    if (!file.complete)
      continue;
    // Both ends are included: first 10 and last 12 mark three pieces. A negative `first` marks
    // none.
    const auto [first, last] = download.filePieces(i);
    for (int p = first; first >= 0 && p <= last; ++p)
      resume.params.have_pieces.set_bit(lt::piece_index_t(p));
  }
  const OvPath path = ovd_resume_path(project->ovpPath);
  if (!ov_write_file_bytes(path, ovd_write_resume(resume)))
  {
    ov_log("Couldn't save resume info %s", path.c_str());
    return false;
  }
  return true;
}

void OvdProject::Update::removeResume(bool log)
{
  const OvPath resume = ovd_resume_path(project->ovpPath);
  if (ov_file_exists(resume) && ov_delete_file(resume) && log)
    ov_log("Obsolete resume info has been removed");
}

void OvdProject::Update::run()
{
  // Must be read before the list is written just below, or every update would look like an
  // unfinished one.
  const bool unfinished = ovd_update_list_exists(project->ovpPath);
  {
    OvdStringsPtr selected(new OvdStrings);
    for (size_t i = 0; i < project->ovp.files.size(); ++i)
      if (selection.test(i))
        selected->items.push_back(project->ovp.files[i].path.text());
    ovd_write_update_list(project->ovpPath, *selected);
  }
  if (stopEvent.isSet())
    return stop();
  // Old resume data has to go before any branch that reaches Download::run() without a new plan,
  // since the transfer would start from it instead of checking the files.
  removeResume(true);
  if (stopEvent.isSet())
    return stop();
  OvdBitSet changed;
  OvdOvpData old;
  // Without the old description only the full check can tell what changed.
  if (!selectChangedFiles(changed, &old))
    return Download::run();
  if (stopEvent.isSet())
    return stop();
  // A program left running was reported; a stop ends the update here.
  if (!closeGamePrograms() && !stopEvent.isSet())
    return;
  if (stopEvent.isSet())
    return stop();
  // The fast update sets times and copies from the store in the files'
  // places.
  if (!claimSelectedFiles())
    return project->onTerminated();
  if (unfinished)
    ov_log("Already updating, fast update skipped, full files check must be performed");
  else if (!prepareFastUpdate(changed, old))
  {
    // Not an error for the update itself: unless it was stopped, the transfer below goes on
    // without a plan.
    ov_log("Breaked in resume info calculation");
    if (stopEvent.isSet())
      return stop();
  }
  if (stopEvent.isSet())
    return stop();
  Download::run();
}

bool OvdProject::Update::prepareFastUpdate(const OvdBitSet &changed, const OvdOvpData &old)
{
  ov_log("Creating resume info for updated files...");
  project->setState(OV2_STATE_CHECKING, false);
  std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  // Starts as the changed files. Below, files that are not selected or already current leave the
  // set, and unchanged files that are missing or do not fit join it.
  fetchSet.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (changed.test(i))
      fetchSet.set(i);
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (stopEvent.isSet())
      return false;
    const OvdOvpData::FileEntry &entry = files[i];
    if (!selection.test(i))
    {
      fetchSet.reset(i);
      continue;
    }
    const OvPath location = ovd_resolve_file(project->folder, project->ovpCacheFolder, entry.path, nullptr);
    // Size and time are compared before the SHA-1, which reads the whole file, so a file that is
    // plainly old costs no hashing.
    if (changed.test(i))
    {
      // A file the package comparison moved into place is there already.
      if (ov_file_exists(location) && ov_file_size(location) == entry.length &&
          ovd_file_times_match(entry.mtime, ov_file_mtime(location), project->fatVolume) &&
          ovd_file_sha1_hex(location) == entry.hash)
      {
        fetchSet.reset(i);
        ov_log("File %s is already up to date", location.c_str());
        continue;
      }
      ov_log("File to update due to hash changed: %s", location.c_str());
      continue;
    }
    if (!ov_file_exists(location))
    {
      fetchSet.set(i);
      ov_log("File to update due to file inexistent: %s", location.c_str());
      continue;
    }
    const int64_t size = ov_file_size(location);
    if (size != entry.length)
    {
      // An unchanged file should have its listed length; 900 bytes instead of 1000 means the
      // folder is not what the old description left. Returning true without a plan leads to the
      // full check and skips the log line about breaking off.
      if (!project->changedFilesOnly)
      {
        ov_log("File %s size mismatch (%lld instead of %lld), full files check must be performed", entry.path.c_str(),
          (long long)size, (long long)entry.length);
        fetchSet.clear();
        return true;
      }
      // Left clear, the plan would call this file complete.
      fetchSet.set(i);
      ov_log("File %s size mismatch", entry.path.c_str());
      continue;
    }
    const int64_t mtime = ov_file_mtime(location);
    // An unchanged file of the right size and time counts as current without being hashed.
    if (ovd_file_times_match(entry.mtime, mtime, project->fatVolume))
      continue;
    const auto before = std::find_if(old.files.begin(), old.files.end(),
      [&](const OvdOvpData::FileEntry &e) { return ov_path_iequal(e.path, entry.path); });
    // Without an old entry there is no earlier time to compare with, so the fast way is given up.
    if (before == old.files.end())
      return false;
    // Say the old description lists time 100 and the new one 200. A file at 200 has passed above,
    // one at 100 is moved on to 200 here, and one at 150 is put into the fetch set below, where
    // its good pieces can still be kept.
    if (ovd_file_times_match(before->mtime, mtime, project->fatVolume))
    {
      // The same content in both versions: only the time moves on.
      if (!ovd_set_file_mtime(location, entry.mtime, project->fatVolume))
        fetchSet.set(i);
      continue;
    }
    fetchSet.set(i);
    ov_log("File to update due to time mismatch: %s", location.c_str());
  }
  bool copied = false;
  copyChangedFromStorage(fetchSet, copied);
  if (stopEvent.isSet())
    return false;
  if (copied)
    project->setState(OV2_STATE_CHECKING, false);
  if (stopEvent.isSet())
    return false;
  // Works on the member itself, so files found complete by the piece check leave `fetchSet` too.
  return buildResumePlan(fetchSet);
}

void OvdProject::Update::copyChangedFromStorage(OvdBitSet &fetch, bool &copied)
{
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  OvdStringsPtr left(new OvdStrings);
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!fetch.test(i))
      continue;
    // A stop returns before the list is rewritten, so "<ovp>.update" still names all selected
    // files.
    if (stopEvent.isSet())
      return;
    if (copyFromStorage(i, ov_path_join(project->folder, files[i].path.text()), copied))
      fetch.reset(i);
    else
      left->items.push_back(files[i].path.text());
    if (stopEvent.isSet())
      return;
  }
  // With nothing left the list is not rewritten; the one from run() stays as the mark of a running
  // update.
  if (left->items.empty())
    return;
  ov_log("Total %u files to update", unsigned(left->items.size()));
  ovd_write_update_list(project->ovpPath, *left);
}

bool OvdProject::Update::buildResumePlan(OvdBitSet &fetch)
{
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  const OvdFolderGuard &guard = folderGuard();
  OvdBitSet keep;
  keep.resize(files.size());
  std::vector<size_t> updated;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!selection.test(i))
      continue;
    if (!fetch.test(i))
    {
      keep.set(i);
      continue;
    }
    // The torrent writes a fetched file piece by piece over what is there;
    // an old tail beyond the new size would stay. A folder leading outside
    // the game is not followed.
    const OvPath path = ov_path_join(project->folder, files[i].path.text());
    // A 1200-byte file listed with 1000 is cut to 1000 and so passes the size test below. If it
    // could not be cut, that test keeps it from being hashed in place, and it is fetched without
    // kept pieces.
    if (ov_file_size(path) > files[i].length && guard.mayChange(path))
      ovd_truncate_file(path, files[i].length);
    const OvPath location = ovd_resolve_file(project->folder, project->ovpCacheFolder, files[i].path, nullptr);
    if (ov_file_exists(location) && ov_file_size(location) <= files[i].length)
      updated.push_back(i);
  }
  if (!checkUpdatedFiles(updated, fetch, keep))
  {
    ov_log("Couldn't check updated files");
    return false;
  }
  ov_log("Calculated resume info for updated files");
  return true;
}

bool OvdProject::Update::checkUpdatedFiles(const std::vector<size_t> &updated, OvdBitSet &fetch, OvdBitSet &keep)
{
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  // An update changes a few pieces of a pack or appends to it: the pieces
  // the old file still holds are kept, only the others are fetched.
  lt::typed_bitfield<lt::piece_index_t> good(torrentInfo->num_pieces(), false);
  std::vector<bool> complete(files.size(), false);
  // With no file to hash, `good` and `complete` stay all false, and the plan is still written for
  // the files in `keep`.
  if (!updated.empty() && !checkFiles(updated, good, complete))
    return false;
  OvdStringsPtr left(new OvdStrings);
  bool found = false;
  for (size_t i = 0; i < files.size(); ++i)
  {
    // The file changes sides: out of `fetch`, into `keep`, so the plan declares it complete as a
    // whole.
    if (complete[i])
    {
      ov_log("File %s is already up to date", ov_path_join(project->folder, files[i].path.text()).c_str());
      fetch.reset(i);
      keep.set(i);
      found = true;
    }
    else if (fetch.test(i))
      left->items.push_back(files[i].path.text());
  }
  // "<ovp>.update" names what still comes from the network.
  if (found && !left->items.empty())
    ovd_write_update_list(project->ovpPath, *left);
  // `keep` stands for whole files, `good` for single pieces. If a pack covers pieces 0 to 9 and
  // only piece 4 differs, the other nine are declared present and one is fetched.
  return ovd_write_resume_plan(*this, keep, good);
}
