// The download's transfer loop: the torrent's events in order, its state
// mapped onto the project's, the files reported as they become complete in
// the game folder, progress and file errors.
#include "ovd_download.h"
#include "ovd_loader.h"

#include <ov_log.h>

#include <libtorrent/torrent_status.hpp>

namespace
{
int32_t project_state(int torrent_state)
{
  switch (torrent_state)
  {
    case lt::torrent_status::checking_files: return OV2_STATE_CHECKING;
    case lt::torrent_status::downloading_metadata:
    case lt::torrent_status::downloading: return OV2_STATE_DOWNLOADING;
    case lt::torrent_status::finished: return OV2_STATE_DONE;
    case lt::torrent_status::seeding: return OV2_STATE_SEEDING;
    default: return OV2_STATE_PREPARING;
  }
}
} // namespace

void OvdProject::Download::run()
{
  if (stopEvent.isSet())
  {
    stop();
    return;
  }
  project->setState(OV2_STATE_PREPARING, false);
  if (!startTorrent())
  {
    project->onTerminated();
    return;
  }
  OvWaitableTimer pump_timer, second;
  pump_timer.start(50);
  second.start(1000);
  while (!stopEvent.isSet())
  {
    pumpEvents();
    if (stopEvent.isSet())
      break;
    if (synthesizeState && handle.is_valid())
    {
      synthesizeState = false;
      const int state = int(handle.status({}).state);
      if (state != lt::torrent_status::checking_resume_data)
        onStateChanged(state, lt::torrent_status::checking_files);
    }
    if (second.isSignalled())
      sampleStatus();
    if (!stopEvent.isSet())
      pump_timer.wait(OV_WAIT_INFINITE);
  }
  stop();
}

void OvdProject::Download::stop()
{
  confirmEvent.set();
  leaveSession();
  Action::stop();
}

void OvdProject::Download::sampleStatus()
{
  if (!handle.is_valid())
    return;
  const lt::torrent_status status = handle.status(lt::torrent_handle::query_accurate_download_counters);
  if (status.state == lt::torrent_status::downloading)
  {
    // Nothing counted to fetch yet: the torrent's own progress, not "done".
    float progress = status.progress;
    if (bytesToDownload > 0)
    {
      const int64_t remaining = status.total_wanted - status.total_wanted_done;
      progress = remaining <= 0 ? 1.f : float(double(bytesToDownload - remaining) / double(bytesToDownload));
    }
    project->onProgress(progress * 100.f);
  }
  else if (status.state == lt::torrent_status::checking_files)
    project->onProgress(status.progress * 100.f);
}

void OvdProject::Download::pumpEvents()
{
  project->loader->pumpAlerts();
  OvdTorrentEvent event;
  while (events.pop(event))
  {
    if (!event.progress)
      ov_log("LT: %s", event.message.c_str());
    handleEvent(event);
  }
  for (int index; project->storageState->popCompletedFile(index);)
    if (!stopEvent.isSet())
      onFileComplete(index);
}

void OvdProject::Download::handleEvent(const OvdTorrentEvent &event)
{
  switch (event.kind)
  {
    case OvdTorrentEvent::PIECE_FINISHED: project->storageState->pieceFinished(event.piece); return;
    case OvdTorrentEvent::HASH_FAILED: project->storageState->pieceFailed(event.piece); return;
    default: break;
  }
  if (stopEvent.isSet())
  {
    ov_log("LT message skipped due to action stop");
    return;
  }
  switch (event.kind)
  {
    case OvdTorrentEvent::STATE_CHANGED: onStateChanged(event.state, event.previous); break;
    case OvdTorrentEvent::URL_SEED_FAILED: addHttpSeed(false); break;
    case OvdTorrentEvent::TRACKER_REPLY:
      if (!globalTrackersAdded)
      {
        globalTrackersAdded = true;
        addTrackers(0);
      }
      break;
    case OvdTorrentEvent::FILE_ERROR: onFileError(event); break;
    default: break;
  }
}

void OvdProject::Download::onStateChanged(int state, int previous)
{
  if (state == lt::torrent_status::finished)
  {
    if (finishedHandled)
      return;
    finishedHandled = true;
    if (previous == lt::torrent_status::downloading)
      project->onProgress(100.f);
    for (int p = 0; p < project->storageState->pieceCount(); ++p)
      project->storageState->pieceFinished(p);
    wasDownloading = false;
    project->fastCheckResult.clear();
  }
  else if (state == lt::torrent_status::downloading)
  {
    wasDownloading = true;
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_accurate_download_counters);
    bytesToDownload = status.total_wanted - status.total_wanted_done;
  }
  else if (state == lt::torrent_status::seeding && previous == lt::torrent_status::downloading && !finishedHandled)
  {
    ov_log("Torrent become seeding before finished");
    onStateChanged(lt::torrent_status::finished, previous);
  }
  project->setState(project_state(state), false);
}

void OvdProject::Download::onFileComplete(int torrent_index)
{
  const std::vector<int32_t> &files = project->storageState->torrentFiles();
  if (torrent_index < 0 || size_t(torrent_index) >= files.size() || files[size_t(torrent_index)] < 0)
    return;
  const size_t file = size_t(files[size_t(torrent_index)]);
  OvdOvpData::FileEntry &entry = project->ovp.files[file];
  if (!selection.test(file) || entry.state == 1)
    return;
  entry.state = 1;
  project->onFileComplete(entry);
  ov_log(wasDownloading ? "File %s complete" : "File %s checked", entry.path.c_str());
}

void OvdProject::Download::onFileError(const OvdTorrentEvent &event)
{
  ov_log("File system error %d", event.error.value());
  project->errorText = event.file;
  reportError(ovd_file_error_code(event.error.value()));
  stopEvent.set();
}
