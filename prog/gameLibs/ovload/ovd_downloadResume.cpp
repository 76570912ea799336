// The download's resume data: what the torrent starts from (the saved file,
// or a check of the files on disk), its saving while the transfer runs, and
// the list of files still to fetch that the launcher confirms.
//
// A saved file must never be trusted beyond what the disk holds, also after
// the process is killed: a file becomes complete only once its data were
// flushed (the storage's barrier at a file's last piece), so what the save
// calls complete is on the disk and is checked by size and time on load;
// the pieces it claims for unfinished files may still have been in the
// page cache, so those are hashed again on load. The file is replaced
// atomically (temporary file, fsync, rename).
#include "ovd_download.h"
#include "ovd_fileUtils.h"
#include "ovd_pieceChecker.h"

#include <ov_log.h>
#include <ov_text.h>

#include <libtorrent/error_code.hpp>


namespace
{
std::vector<std::string> torrent_paths(const lt::file_storage &fs)
{
  std::vector<std::string> paths;
  paths.reserve(size_t(fs.num_files()));
  for (const lt::file_index_t t : fs.file_range())
    paths.push_back(fs.file_path(t));
  return paths;
}
} // namespace

bool OvdProject::Download::loadResume(lt::add_torrent_params &params)
{
  const OvPath path = ovd_resume_path(project->ovpPath);
  OvBytes bytes;
  if (!ov_file_exists(path) || !ov_read_file(path, bytes))
    return false;
  auto resume = std::make_shared<OvdResume>();
  if (!ovd_parse_resume(bytes, *resume))
    return false;
  if (resume->params.info_hashes.v1 != torrentInfo->info_hashes().v1)
  {
    ov_log("Resume info of %s belongs to another torrent", path.c_str());
    return false;
  }
  const lt::file_storage &fs = torrentInfo->files();
  if (resume->params.file_priorities.size() != size_t(fs.num_files()) || resume->files.size() != size_t(fs.num_files()))
  {
    ov_log("Resume info lists %zu files for %d torrent files", resume->files.size(), fs.num_files());
    return false;
  }
  for (size_t t = 0; t < resume->files.size(); ++t)
  {
    const bool wanted = params.file_priorities[t] != lt::dont_download;
    if (wanted != (resume->params.file_priorities[t] != lt::dont_download))
    {
      ov_log("File %s priority mismatch: %s in selection, %s in resume info", fs.file_path(lt::file_index_t(int(t))).c_str(),
        wanted ? "download" : "skip", wanted ? "skip" : "download");
      return false;
    }
  }
  // Pieces of unfinished files may have been written after the last flush.
  OvdPieceChecker checker(*torrentInfo, project->folder, project->ovpCacheFolder);
  lt::typed_bitfield<lt::piece_index_t> &have = resume->params.have_pieces;
  size_t rehashed = 0, dropped = 0;
  for (const lt::file_index_t t : fs.file_range())
  {
    const size_t ti = size_t(static_cast<int>(t));
    if (fs.pad_file_at(t) || fs.file_size(t) == 0 || resume->files[ti].complete)
      continue;
    const lt::piece_index_t first = fs.map_file(t, 0, 1).piece;
    const lt::piece_index_t last = fs.map_file(t, fs.file_size(t) - 1, 1).piece;
    for (lt::piece_index_t p = first; p <= last && p < lt::piece_index_t(have.size()); ++p)
    {
      if (!have.get_bit(p))
        continue;
      if (stopEvent.isSet())
        return false;
      ++rehashed;
      if (!checker.checkPiece(int(static_cast<int>(p))))
      {
        have.clear_bit(p);
        ++dropped;
      }
    }
    checker.closeFile(int(ti));
  }
  if (rehashed)
    ov_log("Rehashed %zu pieces of unfinished files from resume info, %zu dropped", rehashed, dropped);
  const std::vector<lt::download_priority_t> priorities = params.file_priorities;
  params = resume->params;
  params.file_priorities = priorities;
  project->storageState->setResume(resume);
  return true;
}

bool OvdProject::Download::checkFiles(const std::vector<size_t> &toCheck, lt::typed_bitfield<lt::piece_index_t> &have,
  std::vector<bool> &complete)
{
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  ov_log("Checking %zu of %zu files...", toCheck.size(), files.size());
  const uint64_t started = ovd_now_ms();
  OvdPieceChecker checker(*torrentInfo, project->folder, project->ovpCacheFolder);
  for (size_t i : toCheck)
  {
    bool in_cache = false;
    const OvPath path = ovd_resolve_file(project->folder, project->ovpCacheFolder, files[i].path, &in_cache);
    const auto [first, last] = filePieces(i);
    if (!ov_file_exists(path) || first < 0)
      continue;
    bool all = true;
    for (int p = first; p <= last; ++p)
    {
      if (stopEvent.isSet())
        return false;
      if (checker.checkPiece(p))
        have.set_bit(lt::piece_index_t(p));
      else
        all = false;
    }
    checker.closeFile(torrentFileIndex(i));
    if (ov_file_size(path) > files[i].length && !ovd_truncate_file(path, files[i].length))
    {
      // Its last piece is fetched again, which rewrites the file's tail.
      have.clear_bit(lt::piece_index_t(last));
      all = false;
    }
    if (all && in_cache)
      all = ovd_ovp_cache_pop(project->folder, project->ovpCacheFolder, files[i].path, files[i].mtime, project->fatVolume);
    complete[i] = all;
  }
  const uint64_t elapsed = ovd_now_ms() - started;
  ov_log("Files checked for %u.%03u seconds", unsigned(elapsed / 1000), unsigned(elapsed % 1000));
  return true;
}

bool OvdProject::Download::checkFilesForResume(lt::add_torrent_params &params)
{
  const std::vector<OvdOvpData::FileEntry> &files = project->ovp.files;
  const lt::file_storage &fs = torrentInfo->files();
  // After a fast check only the files it found wrong are hashed.
  const bool fast = project->fastCheckResult.size() == files.size();
  std::vector<size_t> toCheck;
  for (size_t i = 0; i < files.size(); ++i)
    if (selection.test(i) && (!fast || project->fastCheckResult.test(i)))
      toCheck.push_back(i);
  lt::typed_bitfield<lt::piece_index_t> have(fs.num_pieces(), false);
  std::vector<bool> complete(files.size(), false);
  if (!checkFiles(toCheck, have, complete))
    return false;
  if (fast)
    for (size_t i = 0; i < files.size(); ++i)
      if (selection.test(i) && !project->fastCheckResult.test(i))
      {
        const auto [first, last] = project->storageState->filePieces(int(i));
        for (int p = first; first >= 0 && p <= last; ++p)
          have.set_bit(lt::piece_index_t(p));
        complete[i] = true;
      }
  // The same record a save would write, so the back end's resume check
  // finds the files as they lie now.
  auto resume = std::make_shared<OvdResume>();
  resume->params.info_hashes = torrentInfo->info_hashes();
  resume->params.have_pieces = have;
  resume->params.file_priorities = params.file_priorities;
  resume->mappedFiles = torrent_paths(fs);
  resume->files.resize(size_t(fs.num_files()));
  for (size_t i = 0; i < files.size(); ++i)
  {
    const int t = torrentFileIndex(i);
    const OvPath path = complete[i] || project->ovpCacheFolder.empty()
                          ? ov_path_join(project->folder, files[i].path.text())
                          : ovd_resolve_file(project->ovpCacheFolder, project->folder, files[i].path, nullptr);
    if (t >= 0 && ov_file_exists(path))
      resume->files[size_t(t)] = {ov_file_size(path), ov_file_mtime(path), complete[i]};
  }
  if (stopEvent.isSet())
    return false;
  ov_log("Resume info with %zu manually checked files used", toCheck.size());
  const std::vector<lt::download_priority_t> priorities = params.file_priorities;
  params.info_hashes = resume->params.info_hashes;
  params.have_pieces = have;
  params.file_priorities = priorities;
  project->storageState->setResume(resume);
  return true;
}

void OvdProject::Download::requestResumeSave()
{
  if (!handle.is_valid())
    return;
  if (resumeSaving)
  {
    resumeSaveAgain = true;
    return;
  }
  if (!handle.need_save_resume_data())
    return;
  resumeSaving = true;
  resumeSaveAgain = false;
  lastResumeSave = ovd_now_ms();
  resumeSavedEvent.reset();
  handle.save_resume_data({});
}

void OvdProject::Download::onResumeSaved(const OvdTorrentEvent &event)
{
  resumeSaving = false;
  if (stopEvent.isSet() && resumeSavedEvent.isSet())
    return;
  OvdResume resume;
  resume.params = *event.resume;
  resume.files = project->storageState->resumeFiles();
  resume.mappedFiles = torrent_paths(torrentInfo->files());
  const OvPath path = ovd_resume_path(project->ovpPath);
  try
  {
    if (ov_write_file_bytes(path, ovd_write_resume(resume)))
      ov_log("Resume info has been saved into %s", path.c_str());
  }
  catch (const std::exception &e)
  {
    ov_log("LT error: %s", e.what());
  }
  resumeSavedEvent.set();
  if (resumeSaveAgain && !stopEvent.isSet())
    requestResumeSave();
}

OvdStrings *OvdProject::Download::listFilesToDownload(uint64_t &total, uint64_t &to_fetch)
{
  total = to_fetch = 0;
  OvdStringsPtr list(new OvdStrings);
  const lt::file_storage &fs = torrentInfo->files();
  const std::vector<lt::download_priority_t> priorities = handle.get_file_priorities();
  const std::vector<int32_t> &packageOf = project->storageState->torrentFiles();
  for (const lt::file_index_t t : fs.file_range())
  {
    const size_t ti = size_t(static_cast<int>(t));
    if (fs.pad_file_at(t) || ti >= packageOf.size() || packageOf[ti] < 0)
      continue;
    if (ti < priorities.size() && priorities[ti] == lt::dont_download)
      continue;
    if (stopEvent.isSet())
      return nullptr;
    const int file = packageOf[ti];
    OvdOvpData::FileEntry &entry = project->ovp.files[size_t(file)];
    total += uint64_t(entry.length);
    if (project->storageState->isFileComplete(file))
    {
      onFileComplete(int(ti), true);
      continue;
    }
    ov_log("Update file %s", entry.path.c_str());
    list->items.push_back(entry.path.text());
    entry.state = OV2_FILE_TO_DOWNLOAD;
    const auto [first, last] = project->storageState->filePieces(file);
    for (int p = first; first >= 0 && p <= last; ++p)
      if (!project->storageState->isPieceComplete(p))
        to_fetch += uint64_t(project->storageState->piece(p).size);
  }
  if (stopEvent.isSet())
    return nullptr;
  if (!list->items.empty())
  {
    ov_log("Total %u files to update", unsigned(list->items.size()));
    ov_log("Will download %s of total %s", ov_format_size(int64_t(to_fetch), "GB", "MB", "KB", "B").c_str(),
      ov_format_size(int64_t(total), "GB", "MB", "KB", "B").c_str());
  }
  return list.release();
}

void OvdProject::Download::waitForConfirmation()
{
  uint64_t total = 0, to_fetch = 0;
  OvdStringsPtr list(listFilesToDownload(total, to_fetch));
  if (stopEvent.isSet() || !list)
    return;
  // A torrent whose files all came from the cache can report downloading
  // after it finished: a list of files still to come, written then, would
  // outlive the finished download and fail the next check.
  if (!finishedHandled)
    ovd_write_update_list(project->ovpPath, *list);
  if (stopEvent.isSet())
    return;
  project->onFilesToDownload(list.release(), total, to_fetch);
  if (!confirmEvent.isSet())
  {
    // A stop ends the wait as a confirmation does.
    ov_log("Waiting for download confirmation...");
    confirmEvent.waitWith(stopEvent, OV_WAIT_INFINITE);
  }
  // The torrent was added requesting nothing before the launcher agreed.
  if (!stopEvent.isSet())
    handle.unset_flags(lt::torrent_flags::upload_mode);
}

void OvdProject::Download::markFileReady(size_t file)
{
  OvdOvpData::FileEntry &entry = project->ovp.files[file];
  if (entry.state == OV2_FILE_READY)
    return;
  entry.state = OV2_FILE_READY;
  project->onFileComplete(entry);
}
