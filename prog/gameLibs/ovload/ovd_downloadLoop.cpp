// The download's transfer loop: the torrent's events in order, its state
// mapped onto the project's, the files reported as they become complete in
// the game folder, packs finished behind a cache flush, the torrent's final
// steps, progress, network status, file errors and the restart after
// rejected resume data.
#include "ovd_download.h"
#include "ovd_diskIo.h"
#include "ovd_fileUtils.h"
#include "ovd_loader.h"
#include "ovd_netStatus.h"

#include <ovload/ovd_obsolete.h>
#include <ovload/ovd_process.h>

#include <ov_log.h>
#include <ov_text.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>


namespace
{
// A finished torrent the project still shows as downloading for this many
// one-second samples is moved on by the loop itself.
const int FINISHED_WATCHDOG_SECONDS = 6;
const uint64_t RESUME_SAVE_PERIOD_MS = 30000;
// How long a failed piece may go without a source: time for a replacement
// seed to be taken, or for trackers, DHT and local discovery to find peers.
const uint64_t NO_SOURCE_LOCAL_MS = 3000, NO_SOURCE_DISCOVERY_MS = 120000;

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

std::string joined(const std::set<std::string, OvdPackNameLess> &packs)
{
  std::string text;
  for (const std::string &pack : packs)
    text += (text.empty() ? "" : ", ") + pack;
  return text;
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
  OvWaitableTimer second;
  pumpTimer.start(50);
  second.start(1000);
  int finishedSeconds = 0;
  lastResumeSave = ovd_now_ms();
  // libtorrent throws for a handle whose torrent is gone; the download
  // then ends as a stopped one.
  try
  {
    while (!stopEvent.isSet())
    {
      if (pauseRequestEvent.isSet())
      {
        pauseRequestEvent.reset();
        pauseTorrent(true);
      }
      pumpEvents();
      if (stopEvent.isSet())
        break;
      if (restartRequested)
      {
        restartTorrent();
        if (stopEvent.isSet())
          break;
        if (!handle.is_valid())
        {
          project->onTerminated();
          return;
        }
      }
      if (stopEvent.isSet())
        break;
      if (synthesizeState && resumedEvent.isSet() && handle.is_valid())
      {
        synthesizeState = false;
        const int state = int(handle.status({}).state);
        if (state != lt::torrent_status::checking_resume_data)
        {
          resumedEvent.reset();
          // libtorrent posts a state's alert before the state can be read,
          // so the alerts of the state just read are handled first: a
          // torrent complete at its add then runs its final steps before
          // anything reports it seeding, and a state is made up only when
          // libtorrent posted none.
          pumpEvents();
          if (!stateAlertHandled && !restartRequested && !stopEvent.isSet())
            onStateChanged(state, lt::torrent_status::checking_files);
        }
      }
      if (stopEvent.isSet())
        break;
      if (second.isSignalled() && handle.is_valid())
      {
        const int state = int(handle.status({}).state);
        sampleStatus();
        checkSourcesOfFailedPieces();
        if (project->getState() == OV2_STATE_DOWNLOADING &&
            (state == lt::torrent_status::finished || state == lt::torrent_status::seeding))
          ++finishedSeconds;
      }
      if (finishedSeconds >= FINISHED_WATCHDOG_SECONDS)
      {
        finishedSeconds = 0;
        if (IOvmira2DownloaderStats *sink = project->loader->statsSinkNow())
        {
          const char *const tags[] = {"error", "finish"};
          sink->count("error", 1, tags, 1);
        }
        ov_log("Torrent is finished but we still treat it as downloading");
        wasDownloading = false;
        onStateChanged(lt::torrent_status::finished, lt::torrent_status::downloading);
        onStateChanged(lt::torrent_status::seeding, lt::torrent_status::finished);
      }
      if (wasDownloading && ovd_now_ms() - lastResumeSave >= RESUME_SAVE_PERIOD_MS)
        requestResumeSave();
      if (!stopEvent.isSet())
        pumpTimer.wait(OV_WAIT_INFINITE);
    }
  }
  catch (const std::exception &e)
  {
    ov_log("LT error: %s", e.what());
  }
  stop();
}

void OvdProject::Download::stop()
{
  confirmEvent.set();
  try
  {
    removeTorrent();
  }
  catch (const std::exception &e)
  {
    ov_log("LT error: %s", e.what());
  }
  leaveSession();
  Action::stop();
}

void OvdProject::Download::restartTorrent()
{
  restartRequested = false;
  ov_log("Restarting torrent due to resume info fail");
  project->fastCheckResult.clear();
  if (refused.is_valid())
    if (lt::session *session = project->loader->startSession())
    {
      torrentRemovedEvent.reset();
      session->remove_torrent(refused);
      // The same torrent cannot be added again before the session let go.
      waitPumping(torrentRemovedEvent, 5000);
    }
  refused = lt::torrent_handle();
  leaveSession();
  finishedHandled = wasDownloading = torrentComplete = false;
  // A stop asked for meanwhile ends the download: no torrent is added.
  if (!stopEvent.isSet())
    startTorrent();
}

void OvdProject::Download::sampleStatus()
{
  const lt::torrent_status status = handle.status(lt::torrent_handle::query_accurate_download_counters);
  if (status.state == lt::torrent_status::downloading)
    reportProgress(ovd_download_progress(status) * 100.f);
  if (status.state == lt::torrent_status::downloading || status.state == lt::torrent_status::finished ||
      status.state == lt::torrent_status::seeding)
  {
    fillNetStatus(handle, status);
    if (stopEvent.isSet())
      return;
    OvdNetStatus copy;
    {
      std::lock_guard<std::mutex> guard(sharedLock);
      copy = netStatus;
    }
    project->onNetStatus(&copy);
  }
}

void OvdProject::Download::reportProgress(float percent)
{
  if (percent < reportedProgress)
    return;
  reportedProgress = percent;
  project->onProgress(percent);
}

void OvdProject::Download::pumpEvents()
{
  project->loader->pumpAlerts();
  OvdTorrentEvent event;
  bool finishedFile = false;
  // A file completes while its last piece's event is handled; it is taken
  // up before the next event, which may already be the torrent's end.
  const auto takeCompletedFiles = [&] {
    for (int index; project->storageState->popCompletedFile(index);)
      if (!stopEvent.isSet() && !seedMode)
      {
        onFileComplete(index, !wasDownloading);
        finishedFile = true;
      }
  };
  takeCompletedFiles();
  while (events.pop(event))
  {
    if (event.kind == OvdTorrentEvent::URL_SEED_FAILED)
    {
      ov_log("LT: %s error %s", event.file.c_str(), event.error.message().c_str());
      // A removed torrent's seeds fail as their connections close.
      if (!stopEvent.isSet() && handle.is_valid())
        addHttpSeed();
      continue;
    }
    // libtorrent reports every block that failed as an error of its own: a
    // full disk fails each block queued behind the first.
    if (event.kind == OvdTorrentEvent::FILE_ERROR && !fileErrorsSeen.emplace(event.file, event.error.value()).second)
      continue;
    if (!event.progress)
      ov_log("LT: %s", event.message.c_str());
    handleEvent(event);
    takeCompletedFiles();
  }
  if (finishedFile && wasDownloading && !stopEvent.isSet())
    requestResumeSave();
}

void OvdProject::Download::handleEvent(const OvdTorrentEvent &event)
{
  if (event.kind == OvdTorrentEvent::REMOVED)
  {
    torrentRemovedEvent.set();
    return;
  }
  if (!handle.is_valid())
    return;
  switch (event.kind)
  {
    case OvdTorrentEvent::RESUME_SAVED: onResumeSaved(event); return;
    case OvdTorrentEvent::PAUSED:
      ov_log("Torrent paused");
      pauseSettledEvent.set();
      project->onTorrentPause(true);
      return;
    case OvdTorrentEvent::PIECE_FINISHED: project->storageState->pieceFinished(event.piece); return;
    case OvdTorrentEvent::HASH_FAILED:
      project->storageState->pieceFailed(event.piece);
      failedPieces.insert(event.piece);
      return;
    default: break;
  }
  if (stopEvent.isSet())
  {
    ov_log("LT message skipped due to action stop");
    return;
  }
  switch (event.kind)
  {
    case OvdTorrentEvent::STATE_CHANGED:
      stateAlertHandled = stateAlertHandled || event.state != lt::torrent_status::checking_resume_data;
      onStateChanged(event.state, event.previous);
      break;
    case OvdTorrentEvent::CACHE_FLUSHED:
      ov_log("Cache flushed due to %s", torrentComplete ? "torrent complete" : "pack complete");
      onCacheFlushed();
      break;
    case OvdTorrentEvent::RESUME_SAVE_FAILED:
      resumeSaving = false;
      ov_log("Couldn't get resume info");
      if (event.error != lt::errors::resume_data_not_modified)
        ovd_delete_file_logged(ovd_resume_path(project->ovpPath), true);
      resumeSavedEvent.set();
      break;
    case OvdTorrentEvent::RESUME_REJECTED:
      ov_log("Resume info rejected due to: %s", event.error.message().c_str());
      ovd_delete_file_logged(ovd_resume_path(project->ovpPath), false);
      // libtorrent checks every piece itself once it refused the resume
      // data: finished, the torrent has all it wants checked and its final
      // steps ran or run, so a restart would only check the files again.
      if (finishedHandled)
      {
        ov_log("Torrent finished after its resume info was rejected, no restart needed");
        break;
      }
      seedMode = false;
      restartRequested = true;
      // What the torrent reports from now on (its own check, its states,
      // even its end when the check found everything) is not the
      // download's: without the handle only its removal is taken, and the
      // loop restarts it on its next turn however many events wait.
      refused = handle;
      setHandle(lt::torrent_handle());
      break;
    case OvdTorrentEvent::RESUMED:
      ov_log("Torrent resumed");
      resumedEvent.set();
      pauseSettledEvent.set();
      project->onTorrentPause(false);
      break;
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
  if (seedMode && state != lt::torrent_status::finished && state != lt::torrent_status::seeding)
    return;
  if (state == lt::torrent_status::finished)
  {
    if (finishedHandled)
      return;
    finishedHandled = true;
    if (previous == lt::torrent_status::downloading)
      reportProgress(100.f);
    for (int p = 0; p < project->storageState->pieceCount(); ++p)
      project->storageState->pieceFinished(p);
    if (!seedMode)
    {
      ov_log("Download complete, doing final steps");
      torrentComplete = true;
      if (wasDownloading)
        requestCacheFlush();
      else
        onCacheFlushed();
    }
    wasDownloading = false;
    project->fastCheckResult.clear();
  }
  else if (state == lt::torrent_status::downloading)
  {
    wasDownloading = true;
    if (!confirmationAsked)
    {
      confirmationAsked = true;
      // The torrent may have run a while before its state is handled here.
      reportProgress(percentAtStart);
      waitForConfirmation();
    }
    if (stopEvent.isSet())
      return;
    if (!checkWriteAccess({}))
    {
      pauseTorrent(true);
      reportError(OV2_ERROR_ACCESS_RIGHTS);
      stopEvent.set();
    }
  }
  else if (state == lt::torrent_status::seeding && previous == lt::torrent_status::downloading && !finishedHandled)
  {
    ov_log("Torrent become seeding before finished");
    wasDownloading = false;
    onStateChanged(lt::torrent_status::finished, previous);
    return;
  }
  if (state == lt::torrent_status::seeding && torrentComplete && !seedMode)
    return;
  project->setState(project_state(state), false);
  if (seedMode && state == lt::torrent_status::finished)
    project->setState(OV2_STATE_SEEDING, false);
}

bool OvdProject::Download::checkWriteAccess(const std::vector<OvPath> &removed)
{
  const OvPath root = saveFolder();
  std::set<OvPath> folders = {root};
  for (const OvdOvpData::FileEntry &entry : project->ovp.files)
    folders.insert(folderGuard().placeOf(ov_path_join(root, entry.path.text())));
  for (const OvPath &path : removed)
    folders.insert(folderGuard().placeOf(path));
  bool ok = true;
  for (const OvPath &folder : folders)
    if (!folder.empty() && !ov_has_access(folder))
    {
      ov_log("No write permissions on folder %s", folder.c_str());
      ok = false;
    }
  return ok;
}

void OvdProject::Download::onFileComplete(int torrent_index, bool from_check)
{
  const std::vector<int32_t> &files = project->storageState->torrentFiles();
  if (torrent_index < 0 || size_t(torrent_index) >= files.size() || files[size_t(torrent_index)] < 0)
    return;
  const size_t file = size_t(files[size_t(torrent_index)]);
  OvdOvpData::FileEntry &entry = project->ovp.files[file];
  if (!selection.test(file) || entry.state == OV2_FILE_READY)
    return;
  markFileReady(file);
  ov_log(from_check ? "File %s checked" : "File %s complete", entry.path.c_str());

  std::vector<std::string> packs;
  for (const std::string &tag : entry.tags)
    if (std::string pack = ovd_pack_name(tag); entry.inPack && !pack.empty() && !packsAttempted.count(pack))
      packs.push_back(std::move(pack));
  if (!entry.inPack && !packsAttempted.count("-"))
    packs.push_back("-");
  if (stopEvent.isSet() || packs.empty())
    return;
  const bool wasEmpty = packsPending.empty();
  auto &target = packsPending.empty() || torrentComplete ? packsPending : packsDuringFlush;
  for (const std::string &pack : packs)
  {
    if (stopEvent.isSet())
      return;
    const auto found = packFiles.find(pack);
    if (found == packFiles.end() || target.count(pack) || packsPending.count(pack))
      continue;
    bool complete = true;
    for (const uint32_t member : found->second)
      complete = complete && (!selection.test(member) || project->storageState->isFileComplete(int(member)));
    if (!complete)
      continue;
    ov_log("Pack %s complete", pack.c_str());
    target.insert(pack);
  }
  if (wasEmpty && !packsPending.empty() && !torrentComplete)
  {
    if (from_check)
    {
      ov_log("Pack complete during files check or resume, cache flush skipped");
      onCacheFlushed();
    }
    else
    {
      ov_log("Need to flush cache due to pack complete");
      requestCacheFlush();
    }
  }
}

void OvdProject::Download::requestCacheFlush()
{
  ov_log("Flushing cache...");
  if (handle.is_valid())
    handle.flush_cache();
  else
    ov_log("Torrent handle invalid, nothing to flush");
}

void OvdProject::Download::onCacheFlushed()
{
  if (torrentComplete)
  {
    packsPending.insert(packsDuringFlush.begin(), packsDuringFlush.end());
    packsDuringFlush.clear();
  }
  std::vector<std::string> finished;
  if (!packsPending.empty() || torrentComplete)
  {
    saveResumeBeforeFinalSteps();
    if (!packsPending.empty())
      ov_log("%zu packs was marked as done: %s", packsPending.size(), joined(packsPending).c_str());
    bool failed = false;
    for (const std::string &pack : packsPending)
    {
      if (stopEvent.isSet())
        return;
      packsAttempted.insert(pack);
      if (!finishPack(pack))
      {
        ov_log("Could not complete pack %s post-download action", pack.c_str());
        failed = true;
        break;
      }
      finished.push_back(pack);
    }
    packsPending.clear();
    if (failed)
      return;
    if (torrentComplete)
    {
      if (stopEvent.isSet())
        return;
      torrentComplete = false;
      finish();
      project->setState(OV2_STATE_SEEDING, false);
    }
  }
  for (const std::string &pack : finished)
    if (!stopEvent.isSet())
      project->onPackComplete(pack);
  if (!packsDuringFlush.empty())
  {
    ov_log("%zu packs was done during cache flush: %s", packsDuringFlush.size(), joined(packsDuringFlush).c_str());
    ov_log("Need to flush cache due to pack complete during previous cache flush");
    packsPending = packsDuringFlush;
    packsDuringFlush.clear();
    requestCacheFlush();
  }
}

void OvdProject::Download::checkSourcesOfFailedPieces()
{
  for (auto it = failedPieces.begin(); it != failedPieces.end();)
    it = handle.have_piece(lt::piece_index_t(*it)) ? failedPieces.erase(it) : std::next(it);
  // A web seed of the torrent is asked again until the balancer drops it.
  if (failedPieces.empty() || !handle.url_seeds().empty())
  {
    noSourceSince = 0;
    return;
  }
  std::vector<lt::peer_info> peers;
  handle.get_peer_info(peers);
  int orphan = -1;
  for (const int piece : failedPieces)
  {
    const lt::piece_index_t index(piece);
    const bool had = std::any_of(peers.begin(), peers.end(), [&](const lt::peer_info &peer) {
      return !(peer.connection_type & lt::peer_info::web_seed) && index < lt::piece_index_t(peer.pieces.size()) &&
             peer.pieces.get_bit(index);
    });
    if (!had)
    {
      orphan = piece;
      break;
    }
  }
  if (orphan < 0)
  {
    noSourceSince = 0;
    return;
  }
  const uint64_t now = ovd_now_ms();
  if (!noSourceSince)
    noSourceSince = now;
  const OvdLoader::Settings settings = project->loader->settings();
  const bool discovery = settings.dht || settings.lsd || !handle.trackers().empty();
  if (now - noSourceSince < (discovery ? NO_SOURCE_DISCOVERY_MS : NO_SOURCE_LOCAL_MS))
    return;
  const int file = project->storageState->piece(orphan).file;
  const OvPath path = file < 0 ? project->folder : project->storageState->filePath(file);
  ov_log("No source left for piece %d of %s: its copies failed the hash check", orphan, path.c_str());
  project->errorText = path.text();
  reportError(OV2_ERROR_NETWORK);
  stopEvent.set();
}

void OvdProject::Download::onFileError(const OvdTorrentEvent &event)
{
  resumeSavedEvent.set();
  pauseSettledEvent.set();
  ov_log("File system error %d", event.error.value());
  // libtorrent names the file under its save path and the torrent's own
  // top folder; the file itself is where the storage put it.
  OvPath file(event.file);
  const std::string &name = event.file;
  for (size_t i = 0; i < project->ovp.files.size(); ++i)
  {
    const std::string &relative = project->ovp.files[i].path.text();
    if (name.size() > relative.size() && name.compare(name.size() - relative.size(), relative.size(), relative) == 0 &&
        name[name.size() - relative.size() - 1] == '/')
    {
      file = project->storageState->filePath(int(i));
      break;
    }
  }
  project->errorText = file.text();
  const int32_t code = ovd_file_error_code(event.error.value());
  // A running program keeps its file busy; renamed aside, the next start
  // writes a fresh one beside it.
  if (code == OV2_ERROR_FILE_LOCKED && ov_file_exists(file))
  {
    ovd_close_file_blockers(file);
    project->storageState->releaseFiles();
    ovd_move_to_obsolete(file, project->folder);
  }
  reportError(code);
  stopEvent.set();
}
