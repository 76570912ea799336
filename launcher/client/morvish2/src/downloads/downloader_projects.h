// The launcher's download projects: one DownloaderProject per (project name,
// game folder) that a script has named, created on first use and kept until
// the download loader is released. Each one is the launcher's side of one
// engine project: it asks the loader for the engine project, receives the
// engine's notifications (delivered by the main loop's poll), keeps the
// script closures of the operation running now and routes results to them,
// and writes the project's files-status file.
//
// Threads: everything runs on the main thread, except the engine's three
// direct notifications (file ready, the package comparison's list, the
// unpack-path question), which arrive on the engine's action thread, and
// downloader_engine_projects, which the status server calls from its own.
#pragma once

#include "script_call.h"
#include "script_cb.h"

#include <ovload/ovd_interfaces.h>

#include <ov_path.h>
#include <ov_threads.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <stdint.h>
#include <string>
#include <vector>

namespace Vbind
{
class Object;
}

class DownloaderProject final : public IOvmira2DownloaderProjectCB
{
public:
  // The kind of the long operation most recently started.
  enum Operation : int
  {
    OPERATION_NONE = 0,
    OPERATION_CHECK = 1,
    OPERATION_DOWNLOAD = 2,
    OPERATION_UPDATE = 3,
    OPERATION_UNINSTALL = 4,
    OPERATION_SEEDING = 5,
    OPERATION_PURIFY = 6,
    OPERATION_UPDATE_OVP = 7,
  };

  // A zip archive carried as a top-level section of the package description,
  // mounted into the file manager by mountZipSections. `callback` holds a
  // closure (called with whether the mount worked) or a string (the name of
  // the event-bus event that gets {"mounted", "files"}).
  struct ZipSectionHandler
  {
    std::string mountName;
    SqMainHolder callback;
    bool checkSignature = false;
  };

  // Asks the loader of the run state for the engine project (none when there
  // is no loader or it refuses), points its package cache at
  // "<folder>/<name>_ovpcache" and adds the self-updater to its extra files.
  DownloaderProject(const std::string &name, const OvPath &folder, bool seeding_on);
  ~DownloaderProject();
  DownloaderProject(const DownloaderProject &) = delete;
  DownloaderProject &operator=(const DownloaderProject &) = delete;

  // Long operations: each stops this project's own worker, clears the
  // progress, asks the engine to stop what it does, stores the closures
  // (a value that is not a closure empties its holder) and queues the
  // engine action. A project without an engine project logs and does
  // nothing more; a sink given to it is told (false, false) at once.
  void checkFilesFast(const Vbind::Object &progress, const Vbind::Object &check_done,
    const Vbind::Object &broken_files);
  // The same check reported to `sink` only: (true, true) no damaged files,
  // (true, false) damaged files, (false, false) failed. The caller keeps the
  // sink alive until it has been told.
  void checkFilesFast(IScriptCall *sink);
  void download(const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error,
    const Vbind::Object &state, const Vbind::Object &net_status, const Vbind::Object &pack_complete);
  void updateGameVersion(const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error,
    const Vbind::Object &state, const Vbind::Object &net_status, const Vbind::Object &pack_complete);
  void uninstall(const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error);
  // Empties every holder and the sink first; `net_status` is the only closure kept.
  void forceSeeding(const Vbind::Object &net_status);
  // A done closure of fewer than two declared parameters (the implicit
  // `this` counted) is called without arguments when purifying ends, one of
  // two or more with true; a value that is not a closure leaves both holders
  // as they are.
  void purify(const Vbind::Object &done, const std::vector<std::string> &masks,
    const std::vector<std::string> &ignore_masks);
  // Fetches the project's newest package description and installs it at
  // `ovp_path` on the project's own worker ("Download ovp"); the closures
  // are also the holders' for what the engine reports meanwhile.
  void updateOvp(const OvPath &ovp_path, const std::string &project_name, const std::string &tag,
    const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error, const Vbind::Object &state);
  // Stops the worker and the engine's actions; closures and progress stay.
  void stopDownload();

  // Forwards to the engine project; no-ops (0, null, false) without one.
  void addCleanupMask(const char *mask);
  void addCleanupIgnoreMask(const char *mask);
  void enableContentPack(const char *pack);
  void enableContentPacks(const char *folder);
  void ignoreFileTimeInFastCheck();
  void forceFileTimeInFastCheck();
  uint64_t getPackFilesSize(const char *pack);
  uint64_t getPacksFilesSize(const std::set<std::string> &packs);
  void setPackPriority(const char *pack, int32_t priority);
  void resetFastCheckResult();
  // A new copy the caller releases, or null.
  IOvmira2Ovp *getOvp();
  // Whether the package description file exists.
  bool ovpExist();

  // Replaces (and releases) the handler of the same section name.
  void addZipSectionHandler(const std::string &section, const std::string &mount_name, const Vbind::Object &callback,
    bool check_signature);
  // False when no handler is registered or the package description file is
  // missing; otherwise mounts the sections and tells every handler.
  bool handleZipSections();
  // Any thread: mounts each handler's section (a missing one counts as not
  // mounted) and tells the handler; event-bus sends and closure calls
  // happen on the main thread.
  void mountZipSections();

  // Rewrites "<folder>/content/<name>.blk" with the status of every file of
  // the loaded package description; failures are only logged.
  void saveFilesStatus();

  // The engine's notifications.
  void onStateChanged(int32_t state, int32_t previous) override;
  void onProgress(float percent) override;
  void onNetworkStats(const OvdNetStatus *status) override;
  void onContentPackComplete(const char *pack) override;
  void onFileComplete(const char *path) override;
  void onActionTerminated() override;
  void onFilesCheckResult(IOvmira2Strings *bad_files) override;
  void onFilesCheckDone() override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onError(int32_t code) override;
  void onTorrentPause(bool paused) override;
  void onFilesToDownload(IOvmira2Strings *files) override;
  void onDownloadSize(uint64_t files_size, uint64_t pieces_size) override;
  // The package comparison's list of differing files (action thread).
  int32_t onFilesStatus(IOvmira2Strings *files) override;
  IOvmira2String *translateUnpackPath(const char *destination, const char *entry, int32_t flag) override;
  bool usePollQueue() override { return true; }

  // Sets the worker's stop event and waits for it; the list deletes it later.
  void stopWorker();
  // Empties every closure holder, the sink and the zip-section handlers,
  // and stops the project's threads; the shutdown's last step per project.
  void dropScriptState();

  // The script closures that get the results of the operation running now.
  struct Closures
  {
    SqMainHolder onDone, onCheckDone, onError, onProgress, onState, onBrokenFiles, onPackComplete, onNetStatus;
    // Main thread: empties all eight, with their queued calls.
    void reset();
  };

  bool seedingOn;
  Closures closures;
  IScriptCall *syncSink = nullptr;
  std::map<std::string, std::unique_ptr<ZipSectionHandler>> zipSectionHandlers;
  // The last whole percent reported; the package-description worker reports too.
  std::atomic<int> lastPercent{-1};
  int operation = OPERATION_NONE;
  // Null when the loader made none. Atomic for the status server's threads.
  std::atomic<IOvmira2DownloaderProject *> project{nullptr};
  // The package-description update running now, owned by `workers`.
  OvBetterThread *worker = nullptr;
  OvThreadList workers{0};
  const std::string name;
  const OvPath folder;
  OvPath ovpCacheFolder;
  // Set while the engine reports no action running.
  OvEvent idleEvent;
  bool cleanInstall = false;
  // Set once the engine's package comparison delivered its list into changedFiles.
  OvEvent compareDoneEvent;
  std::set<OvPath> changedFiles;

private:
  // Common start of the long operations; false without an engine project.
  bool beginOperation(bool save_status_first);
  // The closures of a download or an update.
  void storeTransferClosures(const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error,
    const Vbind::Object &state, const Vbind::Object &net_status, const Vbind::Object &pack_complete);
  // zipSectionHandlers may gain entries on the main thread while a worker mounts.
  OvCritSec handlersLock;
};

// The project of the pair, created on first use; never null. Main thread.
DownloaderProject *get_downloader_project(const std::string &name, const std::string &folder);
// Any thread: the engine project of every record in the map's order, null
// where a record has none. An engine project stays valid until the loader
// is released.
std::vector<IOvmira2DownloaderProject *> downloader_engine_projects();
// Delivers at most one queued notification of every project; true when any
// project has more waiting.
bool poll_downloader_projects();
// True when no project runs an action (idle, done or seeding).
bool downloader_projects_idle();
// The seeding flag of every project that exists now.
void set_downloader_projects_seeding(bool on);

// How long one project may take to stop at exit.
constexpr uint32_t PROJECT_STOP_LIMIT_MS = 60000;
// Stops every project and waits for each one that ran an action until the
// engine reports it idle (its notifications delivered meanwhile), at most
// `limit_ms` each with the watchdog paused. A project that does not stop in
// time is logged and the post-exit command is forgotten, so nothing starts
// over a game that is still being written; the statistics count an "error"
// timeout_shutdown and the user is asked whether the launcher should start
// again after exit. Every project's closures are dropped; "exit" is counted.
void stop_downloader_projects(uint32_t limit_ms = PROJECT_STOP_LIMIT_MS);
// Deletes every project; called once the loader has released their engine
// projects, so that no notification can reach a deleted one.
void destroy_downloader_projects();
