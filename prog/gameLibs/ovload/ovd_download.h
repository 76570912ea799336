// OvdProject::Download: the action that brings the game folder to what the
// package description lists, through the torrent engine ("Files download").
// The update, partial download, seed and uninstall actions derive from it.
//
// Its preparation builds the torrent from the description and refuses one
// whose layout the storage cannot serve: the storage expects the package
// files in package order, each starting a piece, an unaligned file followed
// by a pad file up to the next piece boundary.
#pragma once

#include "ovd_folderGuard.h"
#include "ovd_ltStorage.h"
#include "ovd_project.h"
#include "ovd_torrentEvents.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <vector>

// Milliseconds of a steady clock, for the download's waits and periods.
inline uint64_t ovd_now_ms()
{
  return uint64_t(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Pack names compare ignoring case.
struct OvdPackNameLess
{
  bool operator()(const std::string &a, const std::string &b) const;
};

class OvdDownloadStats;

class OvdProject::Download : public OvdProject::Action
{
public:
  class PeerBalancer;

  // Without `confirmation` the confirmation event is set at once.
  Download(OvdProject *project, const char *name, bool confirmation);
  // Takes the torrent out of the session and its alert routing.
  ~Download() override;

  OvdRtti *rtti(int kind) override { return kind == KIND_DOWNLOAD ? this : nullptr; }
  bool prepare() override;
  // The transfer loop, every 50 ms until the stop event.
  void run() override;
  void stop() override;
  void confirm() override { confirmEvent.set(); }
  void setPackPriority(const std::string &pack, int32_t priority) override;
  // Any thread: the loop pauses the torrent on its next turn.
  void pause() override { pauseRequestEvent.set(); }
  void resume() override;
  bool isPaused() override;
  void addForcedPeers(const std::set<std::pair<std::string, int32_t>> &peers) override;
  // Extracts an archive entry, or records it while the cleanup collects
  // what the archives hold.
  bool processFile(zip_t *archive, zip_uint64_t index, zip_file_t *entry, const OvPath &target,
    const zip_stat_t &info, int32_t kind) override;

  // The statistics counter "error" tagged with the code's name, then the
  // project gets the code (and onError when it changed).
  void reportError(int32_t code);
  // closeGameProcesses, with error 3 when a program of the game folder
  // stays; false then and when a stop cut the closing short, which is no
  // error: the action only ends.
  bool closeGamePrograms();
  // The download's percentage: the share of the selected files' bytes in
  // place, from the first downloading state on (the checks and copies before
  // it report none), 100 once the torrent finishes. A report below the last
  // one is dropped, so the percentage never falls within the download.
  void reportProgress(float percent);
  // The folder the torrent's files are written under: the package cache
  // folder when the project has one, else the game folder.
  OvPath saveFolder();
  // The torrent index of a package file; -1 outside the list.
  int torrentFileIndex(size_t file) const;
  // First and last piece of a package file in the torrent; -1 and -1
  // outside the list or for a file of size 0.
  std::pair<int, int> filePieces(size_t file) const;

  // Adds the torrent to the loader's session with its file priorities,
  // paused until its files count as checked: then it gets its HTTP seeds
  // and forced peers and runs (ovd_create_start_plugin). False when the
  // action cannot go on.
  bool startTorrent();
  // The share, in percent, of the wanted bytes (the files of a priority,
  // without pads, as libtorrent counts them) that the pieces the torrent is
  // added with hold.
  float percentHeld(const lt::add_torrent_params &params) const;
  // The next HTTP seed for the description's project and version, resolved
  // and logged: an ordinary one (one taken before when all are, with
  // `reuse`), else with `allow_highband` a highband one (`highband` set);
  // empty when none is left.
  std::string takeHttpSeed(bool allow_highband, bool reuse, bool &highband);
  // One more ordinary HTTP seed for the torrent, when one is left.
  void addHttpSeed();
  // 0 global, 1 local, 2 seeder.
  void addTrackers(int kind);
  // The forced peers with an address, logged.
  static std::vector<lt::tcp::endpoint> forcedEndpoints(const std::set<std::pair<std::string, int32_t>> &peers);
  void connectPeers(const std::set<std::pair<std::string, int32_t>> &peers);
  // Calls `apply` for each file of the pack that the selection holds, with
  // the pack's priority cut to libtorrent's highest; nothing for the files
  // outside packs ("-") with strict tags.
  void prioritizePack(const std::string &pack, int32_t priority,
    const std::function<void(lt::file_index_t, lt::download_priority_t)> &apply);
  // The statistics plugin, the peer balancer and the request gate
  // (ovd_peerRequests.h) join the torrent with the add (their factories run
  // as libtorrent creates it); `statistics` is the download's statistics
  // object from then on.
  void addPlugins(lt::add_torrent_params &params);
  // The package file of a path (relative, or full inside the game folder),
  // compared without case; -1, logged, when the package has none.
  int findFile(const OvPath &path);
  // Selects the requested files the selection lacks (into `added` too, when
  // given), with empty placeholders for those that will land in the package
  // cache and the content-pack request files of their packs; false when
  // nothing was added.
  bool requestPackFiles(OvdBitSet *added);
  // Writes "<ovp>.resume" declaring every selected file that lies in the
  // game folder with its size complete, so the seed is not hashed again.
  bool buildSeedResume();
  // Priority 0 in `priorities` for every file the selection leaves out, and
  // for the pad file that only serves such a file's last piece.
  void deselectFiles(std::vector<lt::download_priority_t> &priorities);

  // The files still to fetch (each marked 3, complete ones reported
  // ready), the wanted bytes and the bytes the files to fetch lack (their
  // missing pieces without the pad bytes, which the wanted bytes leave out
  // too); null when stopped.
  OvdStrings *listFilesToDownload(uint64_t &total, uint64_t &to_fetch);
  // Lists the files, keeps them as the unfinished-update marker, tells the
  // launcher and waits for its confirmation (or a stop) when one is needed.
  void waitForConfirmation();
  // The file's check state becomes 1 and the launcher hears of it once.
  void markFileReady(size_t file);

  // Pauses the torrent; with `wait` until libtorrent confirms (5 s once
  // the action stops).
  void pauseTorrent(bool wait);
  // Saves resume data when libtorrent has any to save, removes the torrent
  // and waits for its removal; every wait is bounded once the action stops.
  void removeTorrent();
  // Handles the torrent's events every 50 ms until `event` is set; false
  // after `ms` (OV_WAIT_INFINITE: no limit).
  bool waitPumping(OvEvent &event, uint32_t ms);
  // Any thread: the last network status, refreshed when the torrent is
  // downloading, finished or seeding.
  void getNetStatus(OvdNetStatus *out);
  // Any thread: a snapshot of the torrent's peers; null without a torrent.
  IOvmira2DownloaderPeers *getPeers();

  // Before the torrent is added: the folders it changes checked for write
  // access when files dropped by older descriptions are to go (else error
  // 1 and nothing changes), the selected files' places claimed, read-only
  // bits cleared, the dropped files removed, copies from the loader's
  // store. False when the download cannot go on.
  bool prepareLocalFiles();
  // The guard of what this run changes in the game folder, made at its
  // first use.
  const OvdFolderGuard &folderGuard();
  // Every selected file's place in the game folder and in the package
  // cache folder made the game's own (OvdFolderGuard::claim); false, with
  // error 1, when a link in the way stays.
  bool claimSelectedFiles();
  // The final steps of a pack ("-": the files outside packs).
  bool finishPack(const std::string &pack);
  // The final steps of the whole torrent, then onDownloadDone.
  void finish();
  bool postDownload();
  bool unpackIfSelected(size_t file, const OvPath &archive);
  // Moves the files of `folder` (relative to the game folder) that no kept
  // path holds and a cleanup mask names into ".obsolete".
  void cleanFolder(const OvPath &folder, const std::set<OvPath> &kept, std::set<OvPath> *visited);

  std::shared_ptr<const lt::torrent_info> torrentInfo;
  lt::torrent_handle handle;
  // Pack name -> package file indices; files outside packs under "-".
  std::map<std::string, std::vector<uint32_t>, OvdPackNameLess> packFiles;
  OvEvent confirmEvent;
  OvEvent pauseRequestEvent;
  // The seed writes into the game folder even with a package cache.
  bool forceGameFolder = false;
  // Set by the seed action: nothing is fetched, no game program is closed.
  bool seedMode = false;
  // The global trackers wait for the first tracker answer when local ones
  // exist.
  bool globalTrackersAdded = false;
  // The transfer loop reports the torrent's state once after the start,
  // unless an alert of a state past the resume check was handled by then.
  bool synthesizeState = false, stateAlertHandled = false;
  // 6, or 2 once an archive entry did not fit on the disk.
  int32_t unpackError = OV2_ERROR_UNPACKING_ARCHIVE;
  OvdTorrentEvents events;
  std::shared_ptr<OvdDownloadStats> statistics;

private:
  // The update family copies from the store before the torrent is added.
  friend class OvdProject::Update;
  bool mapTorrentFiles();
  // Resume data for the add: the saved file when it parses, with the
  // pieces of its unfinished files hashed again, else a check of what is
  // on disk; false when neither gives any (stopped).
  bool loadResume(lt::add_torrent_params &params);
  bool checkFilesForResume(lt::add_torrent_params &params);
  // Hashes every piece of the package files `files` where they lie (game
  // folder, else package cache): a good piece joins `have`, a file whose
  // every piece is good becomes complete (moved out of the cache), a file
  // longer than listed is cut to its size; false when stopped.
  bool checkFiles(const std::vector<size_t> &files, lt::typed_bitfield<lt::piece_index_t> &have,
    std::vector<bool> &complete);

  void leaveSession();
  void restartTorrent();
  void pumpEvents();
  void handleEvent(const OvdTorrentEvent &event);
  void onStateChanged(int state, int previous);
  void onFileComplete(int torrent_index, bool from_check);
  void onFileError(const OvdTorrentEvent &event);
  void onCacheFlushed();
  void requestCacheFlush();
  // Once a second: a piece that failed its hash check and that no web seed
  // of the torrent and no connected peer can send ends the download with
  // OV2_ERROR_NETWORK, after a few seconds when nothing can bring another
  // source (no trackers, DHT or local discovery), after two minutes else.
  void checkSourcesOfFailedPieces();
  // Whether this user may write the folders that placing the files and
  // removing `removed` change; each one refused is logged.
  bool checkWriteAccess(const std::vector<OvPath> &removed);
  void sampleStatus();
  void fillNetStatus(const lt::torrent_handle &torrent, const lt::torrent_status &status);
  // The action thread changes the handle under `sharedLock`; other threads
  // read a copy.
  void setHandle(const lt::torrent_handle &torrent);
  lt::torrent_handle sharedHandle();

  // Resume data goes to disk every 30 s while downloading and after each
  // finished file (flushed when it completed); what it claims of unfinished
  // files is hashed again on load.
  void requestResumeSave();
  void onResumeSaved(const OvdTorrentEvent &event);
  // Behind the cache flush, before packs or the torrent get their final
  // steps: the written pieces go on record, so that a failed step (a full
  // disk during an unpack) leaves the next start a complete torrent.
  void saveResumeBeforeFinalSteps();

  void clearReadOnly();
  // The files that the older descriptions beside the current one list and
  // it does not, where they are in the game and package cache folders.
  std::vector<OvPath> obsoleteFiles();
  void removeObsoleteFiles(const std::vector<OvPath> &obsolete);
  bool copyFromStorage(size_t file, const OvPath &target, bool &copied);
  void cleanupFolders();

  OvEvent resumeSavedEvent;
  OvEvent torrentRemovedEvent;
  OvEvent pauseSettledEvent;
  OvEvent resumedEvent;
  OvWaitableTimer pumpTimer;

  // The last percentage the download reported; -1 before the first.
  float reportedProgress = -1;
  // What the torrent was added with, the first percentage of the download.
  float percentAtStart = 0;
  bool wasDownloading = false;
  bool finishedHandled = false;
  bool torrentComplete = false;
  // The files to fetch go to the launcher at the first downloading state.
  bool confirmationAsked = false;
  bool restartRequested = false;
  // The torrent that refused its resume data, out of the download's view
  // until the restart removes it.
  lt::torrent_handle refused;
  // A resume save was asked for and its answer has not come yet; another
  // file finished meanwhile.
  bool resumeSaving = false;
  bool resumeSaveAgain = false;
  uint64_t lastResumeSave = 0;
  std::set<std::string, OvdPackNameLess> packsAttempted, packsPending, packsDuringFlush;
  // The files and errors of the file errors handled: each is taken once.
  std::set<std::pair<std::string, int>> fileErrorsSeen;
  // While the cleanup walks the archives: their entries, relative.
  std::set<OvPath> *extractTargets = nullptr;
  std::unique_ptr<OvdFolderGuard> guard;

  // Guards `handle` against the launcher's threads, and `netStatus`.
  std::mutex sharedLock;
  OvdNetStatus netStatus = {};

  std::vector<int32_t> torrentOfFile;
  lt::sha1_hash routedHash;
  // Pieces that failed their hash check and are still missing, and since
  // when one of them has had no source (0: each has one).
  std::set<int> failedPieces;
  uint64_t noSourceSince = 0;
};
