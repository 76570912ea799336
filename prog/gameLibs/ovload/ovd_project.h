// OvdProject: one game installation, a project name and a game folder with
// the package description "<name>.ovp" in it. Every request of the launcher
// becomes one action object run by the project's action thread, one at a
// time: a new request replaces one that has not started and asks the
// running one to stop. The project holds what the actions read (the loaded
// description under `lock`, the pack and tag selection, the flags and
// folders the launcher set, the fast-check result) and reports through its
// notification operations, which call the callback at once; the queued
// project (OvdProjectPoll) stores them for the launcher's main thread.
//
// The selection fields have no lock: the launcher sets them while no action
// runs, the preparation reads them.
#pragma once

#include "ovd_ovp.h"

#include <ovload/ovd_interfaces.h>

#include <ov_threads.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <zip.h>

class LtStorageState;
class OvdLoader;

// "/", the user's home folder and the system's own folders: no game lives
// there, so no action closes programs or deletes files for such a folder.
bool ovd_is_protected_folder(const OvPath &folder);

// One bit per package file.
class OvdBitSet
{
public:
  void resize(size_t count)
  {
    bits = count;
    words.assign((count + 31) / 32, 0);
  }
  void clear() { resize(0); }
  size_t size() const { return bits; }
  bool test(size_t i) const { return i < bits && (words[i / 32] >> (i % 32)) & 1; }
  void set(size_t i)
  {
    if (i < bits)
      words[i / 32] |= 1u << (i % 32);
  }
  void reset(size_t i)
  {
    if (i < bits)
      words[i / 32] &= ~(1u << (i % 32));
  }

private:
  std::vector<uint32_t> words;
  size_t bits = 0;
};

class OvdProject : public IOvmira2DownloaderProject
{
public:
  class Action;
  class ActionManager;
  class CheckFast;
  class Download;
  class Update;
  class Uninstall;
  class Purify;
  class OvpCompare;
  class PartialDownload;
  class Seed;

  OvdProject(OvdLoader *loader, const std::string &name, const OvPath &folder, IOvmira2DownloaderProjectCB *callback);
  virtual ~OvdProject();

  // IOvmira2DownloaderProject, slots 0 to 44.
  int32_t getState() override { return state; }
  bool getNetStatus(OvdNetStatus *status) override;
  IOvmira2DownloaderPeers *getPeers() override;
  IOvmira2Ovp *getOvp() override;
  const char *getOvpPath() override { return ovpPath.c_str(); }
  bool poll() override { return false; }
  void stop() override;
  void stopActions() override { stopAll(); }
  bool pause() override;
  bool resume() override;
  bool isPaused() override;
  void checkFast() override;
  void download() override;
  bool downloadFiles(const char *const *paths, uint32_t count) override;
  void update() override;
  void seed() override;
  void uninstall() override;
  void purify(const char *const *masks, uint32_t count) override;
  void purifyEx(const char *const *masks, uint32_t count, const char *const *ignore_masks, uint32_t ignore_count) override;
  void confirmDownload() override;
  void setOvpCache(const char *folder) override;
  void enableContentPacks(const char *folder) override;
  void enablePack(const char *pack) override;
  void enableTag(const char *tag) override;
  void enableOvpPacks() override { ovpPacks = true; }
  void savePackRequests() override { packRequests = true; }
  void setPackPriority(const char *pack, int32_t priority) override;
  uint64_t getPackFilesSize(const char *pack) override;
  uint64_t getPacksFilesSize(const char *const *packs, uint32_t count) override;
  void setChangedFilesOnly() override { changedFilesOnly = true; }
  void setStrictTags() override;
  void setFileTimeCheckMode(int32_t mode) override;
  void disablePlatformSelection() override { ovd_ovp_force_pc_platform(); }
  void disableSparseFiles() override { sparseFiles = false; }
  void addGlobalGroupName(const char *name) override;
  void resetFastCheckResult() override { fastCheckResult.clear(); }
  void requireDownloadConfirmation() override { confirmationRequired = true; }
  void setPreviousOvpPath(const char *path) override;
  void addExtraFile(const char *path) override;
  void copyPacksFrom(IOvmira2DownloaderProject *other) override;
  void addCleanupMask(const char *mask) override;
  void addCleanupIgnoreMask(const char *mask) override;
  const char *getErrorText() override { return errorText.c_str(); }
  void compareOvp() override;
  bool stopCurrent() override;

  // Notifications, called on the action thread; the queued project stores
  // them instead. Lists handed over belong to the receiver.
  virtual void onStatus(int32_t state, int32_t previous);
  virtual void onProgress(float percent);
  virtual void onError(int32_t code);
  virtual void onNetStatus(const OvdNetStatus *status);
  virtual void onTerminated();
  virtual void onCheckDone(OvdStrings *bad_files);
  virtual void onDownloadDone();
  virtual void onUninstallDone();
  virtual void onPurifyDone();
  virtual void onFilesToDownload(OvdStrings *files, uint64_t files_size, uint64_t pieces_size);
  virtual void onPackComplete(const std::string &pack);
  virtual void onFileComplete(const OvdOvpData::FileEntry &entry);
  virtual void onTorrentPause(bool paused);
  virtual void onOvpCompareDone(OvdStrings *files);
  virtual void stopAll();

  // For the actions, on the action thread.
  void setState(int32_t new_state, bool force);
  void setError(int32_t code);
  // onError even when the code is the last one: a request that failed again
  // is news to the launcher.
  void repeatError(int32_t code);
  void resetStatus();
  // 0: use whatever is loaded; 1: reuse an unchanged file, clearing every
  // entry's state; 2: always read. Only a description whose signature
  // verifies with the loader's key is used, unless the loader allows
  // unsigned ones (logged).
  bool loadOvp(int mode);
  bool loadPreviousOvp(OvdOvpData &record);
  bool isFileWanted(size_t index);
  void selectOvpPacks();
  void writePackRequests();
  IOvmira2String *translateUnpackPath(const char *destination, const char *entry, int32_t flag);
  // Hands the loader's forced peers to the running action; any thread.
  void forcePeers(const std::set<std::pair<std::string, int32_t>> &peers);

  const std::string name;
  const OvPath folder;
  OvdLoader *const loader;
  IOvmira2DownloaderProjectCB *const callback;

  OvCritSec lock; // guards ovp and its file size and time
  OvdOvpData ovp;
  int64_t ovpFileSize = 0;
  int64_t ovpFileTime = 0;
  OvPath ovpPath;
  OvPath previousOvpPath;
  OvPath ovpCacheFolder;
  bool fatVolume = false;
  std::string errorText;
  OvdBitSet fastCheckResult;

  OvPath contentPackFolder;
  std::set<std::string> enabledPacks;
  std::set<std::string> enabledTags;
  std::set<std::string> partialPacks;
  std::map<std::string, int32_t> packPriorities;
  bool ovpPacks = false;
  bool changedFilesOnly = false;
  bool strictTags = false;
  bool packRequests = false;
  bool selectionLogged = false;
  bool sparseFiles = true;
  bool confirmationRequired = false;
  int32_t fileTimeCheckMode = 0; // 0 check, 1 ignore, 2 force
  std::set<OvPath> extraFiles;
  std::set<OvPath> requestedFiles;
  std::set<std::string> cleanupMasks;
  std::set<std::string> cleanupIgnoreMasks;
  // How the torrent lands on the files above; the download attaches it.
  std::unique_ptr<LtStorageState> storageState;

protected:
  // Posts an action built for this project; null only cancels and stops.
  void post(Action *action);
  // Stops the running action and ends the action thread; for destructors,
  // so no action reports into a half-destroyed project.
  void endActions();

private:
  void retireCache();

  // Written on the action thread (and by stop on the caller's), read on the
  // launcher's main thread while an action runs.
  std::atomic<int32_t> state{OV2_STATE_UNKNOWN};
  std::atomic<int32_t> lastError{OV2_ERROR_NONE};
  std::unique_ptr<ActionManager> actions;
  std::unique_ptr<OvBetterThread> obsoleteCleaner;
};

// The base of every project action; run by the action manager on its
// thread, which deletes it afterwards.
class OvdProject::Action : public OvdRtti
{
public:
  Action(OvdProject *project, const char *name);
  virtual ~Action();

  virtual bool prepare();
  virtual void run() = 0;
  // The loader's set of forced peers changed; the download connects them.
  virtual void addForcedPeers(const std::set<std::pair<std::string, int32_t>> &peers) {}
  virtual void pause() {}
  virtual void resume() {}
  virtual bool isPaused() { return false; }
  virtual void setPackPriority(const std::string &pack, int32_t priority) {}
  virtual void confirm() {}
  // One entry of an archive met by walkArchive.
  virtual bool processFile(zip_t *archive, zip_uint64_t index, zip_file_t *entry, const OvPath &target,
    const zip_stat_t &info, int32_t kind)
  {
    return false;
  }
  virtual void stop();

  // New or changed files against the previous description.
  bool selectChangedFiles(OvdBitSet &bits, OvdOvpData *old_record);
  // Every entry of an archive of the package through processFile.
  bool walkArchive(const OvPath &archive, int32_t kind);
  // Stops every program of this user running from the game folder, except
  // this program, the crash-report sender and the project's extra files.
  bool closeGameProcesses();

  OvdProject *const project;
  const std::string name;
  OvdBitSet selection;
  OvEvent stopEvent;
};

class OvdProject::ActionManager final : public OvBetterThread
{
public:
  explicit ActionManager(OvdProject *project);
  ~ActionManager() override;

  void run() override;
  void setAction(Action *action);
  void cancelPending();
  void stop();
  bool stopCurrent();
  Action *queryRunning(int kind);
  void pause();
  void resume();
  bool isPaused();
  void setPackPriority(const std::string &pack, int32_t priority);
  void confirm();
  // The running download's status and peers; false and null without one.
  bool getNetStatus(OvdNetStatus *status);
  IOvmira2DownloaderPeers *getPeers();
  void forcePeers(const std::set<std::pair<std::string, int32_t>> &peers);

private:
  void cancelPendingLocked();

  OvdProject *const project;
  OvCritSec lock;
  OvEvent wakeEvent;
  // Written under the lock; confirm reads it without.
  std::atomic<Action *> current{nullptr};
  Action *pending = nullptr;
};
