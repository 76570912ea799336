// The download engine as the launcher sees it: the engine object, one
// project per game installation, the launcher's callback per project, the
// statistics sink and the small result objects. Slot order is the contract
// between the launcher and the engine, which are built against the same
// order: add nothing in the middle of a table.
//
// Texts are zero-terminated UTF-8. A result object created for the caller
// belongs to the caller, who ends it through its release slot; a list passed
// into a callback stays the engine's and is valid only during the call.
#pragma once

#include <ov_results.h>

#include <memory>
#include <stdint.h>

enum : int32_t
{
  OV2_STATE_UNKNOWN = 0, // idle: no action runs
  OV2_STATE_CHECKING = 1,
  OV2_STATE_PREPARING = 2,
  OV2_STATE_COPYING = 3,
  OV2_STATE_DOWNLOADING = 4,
  OV2_STATE_DONE = 5,
  OV2_STATE_SEEDING = 6,
  OV2_STATE_DOWNLOADING_OVP = 7,
  OV2_STATE_PATCH_PREPARING = 8,
  OV2_STATE_PATCH_GAMERES = 9,
  OV2_STATE_PATCH_TEX = 10,
  OV2_STATE_PATCH_FINISHING = 11,
};

// 3 is unused. A project that has reported nothing, or whose error was
// cleared by stop, holds OV2_ERROR_NONE; each code is reported once.
enum : int32_t
{
  OV2_ERROR_NONE = -1,
  OV2_ERROR_UNKNOWN = 0,
  OV2_ERROR_ACCESS_RIGHTS = 1,
  OV2_ERROR_SPACE = 2,
  OV2_ERROR_OVP = 4, // no usable package description, or an action failed its preparation
  OV2_ERROR_DISK = 5,
  OV2_ERROR_UNPACKING_ARCHIVE = 6,
  OV2_ERROR_FILE_LOCKED = 7,
  OV2_ERROR_NETWORK = 8, // no source left for a piece: every copy failed its hash check
  OV2_ERROR_OVP_ACCESS = 9,
  OV2_ERROR_NO_OVP_DOWNLOADED = 10,
};

// A file's status as IOvmira2OvpFile::getState gives it; the launcher writes
// the number into its files-status file and hands it to scripts.
enum OvdFileState : int32_t
{
  OV2_FILE_UNCHECKED = 0,    // as read, before an action looked at it
  OV2_FILE_READY = 1,        // complete on disk
  OV2_FILE_NOT_SELECTED = 2, // outside the chosen tags and packs: left alone
  OV2_FILE_TO_DOWNLOAD = 3,  // missing or broken: queued for the download
};

// Filled by the running download; the launcher copies it field by field.
struct OvdNetStatus
{
  float progress; // 0 to 1
  bool paused;
  int64_t projectSize;
  int64_t toDownload;
  int64_t wanted;
  int64_t downloaded;
  int64_t uploaded;
  int32_t peersUsed;
  int32_t p2pPeers;
  int32_t httpPeers;
  int64_t uploadSpeed;
  int64_t p2pDownloadSpeed;
  int64_t httpDownloadSpeed;
  int64_t eta; // seconds; -1 while nothing delivers data
  int64_t activeTime;
  int64_t finishedTime;
  int64_t seedingTime;
};
static_assert(sizeof(OvdNetStatus) == 120, "the launcher reads the record with this layout");

struct OvdSessionTraffic
{
  int64_t downloaded;
  int64_t uploaded;
  uint64_t uptime; // whole seconds since the session started
};

// One peer of a snapshot, zero-filled before it is written.
struct OvdPeerRecord
{
  char address[32];
  int32_t port;
  int32_t downloadSpeed;
  int32_t uploadSpeed;
  int64_t downloaded;
  int64_t uploaded;
  bool fromTracker, fromDht, fromPex, fromLsd, fromResume;
  bool choked;
  bool remoteChoked;
  bool outgoing;
  bool queued;
  bool connecting;
  bool handshake;
  bool onParole;
  bool snubbed;
  bool holePunched;
  bool seed;
  int32_t failCount;
  char client[512];
  int32_t protocol; // 0 TCP, 1 uTP, 2 HTTP seed (BEP 19), 3 HTTP seed (BEP 17)
  int32_t sendQuota;
  int32_t downloadRatePeak;
  int32_t roundTripTime;
};

// The kind query that queued notifications and project actions share.
class OvdRtti
{
public:
  enum : int
  {
    KIND_DOWNLOAD = 0, // download, update, uninstall, partial download, seed
    KIND_PROGRESS = 1, // a queued progress notification
  };
  // This object when it is of the kind, else null.
  virtual OvdRtti *rtti(int kind) { return (void)kind, nullptr; }

protected:
  ~OvdRtti() = default;
};

class IOvmira2DownloaderPeers
{
public:
  virtual uint32_t count() const = 0;
  // Null for an index at or past the count.
  virtual const OvdPeerRecord *peer(uint32_t index) const = 0;
  virtual void release() = 0;

protected:
  ~IOvmira2DownloaderPeers() = default;
};

class IOvmira2OvpFile
{
public:
  virtual const char *getPath() const = 0; // "/" separators
  virtual const char *getHash() const = 0;
  virtual int64_t getLength() const = 0;
  virtual int64_t getSize() const = 0;
  virtual uint32_t getTagCount() const = 0;
  virtual const char *getTag(uint32_t index) const = 0;
  virtual bool hasKind() const = 0;
  virtual int32_t getKind() const = 0;
  virtual bool inPack(const char *pack) const = 0;
  // A new list the caller releases, or null without packs.
  virtual IOvmira2Strings *getPacks() const = 0;
  virtual int32_t getState() const = 0; // an OvdFileState
  virtual int32_t getParent() const = 0;

protected:
  ~IOvmira2OvpFile() = default;
};

class IOvmira2Ovp
{
public:
  virtual const char *getProject() const = 0;
  virtual const char *getVersion() const = 0;
  virtual int32_t getPieceLength() const = 0;
  virtual uint32_t getFileCount() const = 0;
  // Null when out of range; the file belongs to this object.
  virtual IOvmira2OvpFile *getFile(uint32_t index) = 0;
  virtual void release() = 0;

protected:
  ~IOvmira2Ovp() = default;
};

// Implemented by the launcher. Called from the torrent engine's network
// thread. `tags` holds `tag_count` key and value pairs.
class IOvmira2DownloaderStats
{
public:
  virtual void count(const char *name, int32_t value, const char *const *tags, int32_t tag_count) = 0;
  virtual void gauge(const char *name, int32_t value, const char *const *tags, int32_t tag_count) = 0;
  virtual void timing(const char *name, float value, const char *const *tags, int32_t tag_count) = 0;

protected:
  ~IOvmira2DownloaderStats() = default;
};

// Implemented by the launcher. onFileComplete, onFilesStatus and
// translateUnpackPath are called on the project's action thread, never
// through the poll queue: the action goes on once they return, and what they
// share with the launcher's main thread needs a lock or an event of its own.
// The others arrive through poll for a queued project, else on the thread
// that raised them. The first onStateChanged runs inside createProject.
class IOvmira2DownloaderProjectCB
{
public:
  virtual void onStateChanged(int32_t state, int32_t previous) = 0;
  virtual void onProgress(float percent) = 0;
  virtual void onNetworkStats(const OvdNetStatus *status) = 0;
  virtual void onContentPackComplete(const char *pack) = 0;
  virtual void onFileComplete(const char *path) = 0;
  virtual void onActionTerminated() = 0;
  virtual void onFilesCheckResult(IOvmira2Strings *bad_files) = 0;
  virtual void onFilesCheckDone() = 0;
  virtual void onDownloadDone() = 0;
  virtual void onUninstallDone() = 0;
  virtual void onPurifyDone() = 0;
  virtual void onError(int32_t code) = 0;
  virtual void onTorrentPause(bool paused) = 0;
  virtual void onFilesToDownload(IOvmira2Strings *files) = 0;
  virtual void onDownloadSize(uint64_t files_size, uint64_t pieces_size) = 0;
  virtual int32_t onFilesStatus(IOvmira2Strings *files) = 0;
  // A replacement destination the engine releases, or null to keep it.
  virtual IOvmira2String *translateUnpackPath(const char *destination, const char *entry, int32_t flag) = 0;
  virtual bool usePollQueue() = 0;

protected:
  ~IOvmira2DownloaderProjectCB() = default;
};

// One game installation; owned by the engine, never released by the launcher.
class IOvmira2DownloaderProject
{
public:
  virtual int32_t getState() = 0;
  virtual bool getNetStatus(OvdNetStatus *status) = 0;
  virtual IOvmira2DownloaderPeers *getPeers() = 0;
  virtual IOvmira2Ovp *getOvp() = 0;
  virtual const char *getOvpPath() = 0;
  virtual bool poll() = 0;
  virtual void stop() = 0;
  virtual void stopActions() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual bool isPaused() = 0;
  virtual void checkFast() = 0;
  virtual void download() = 0;
  virtual bool downloadFiles(const char *const *paths, uint32_t count) = 0;
  virtual void update() = 0;
  virtual void seed() = 0;
  virtual void uninstall() = 0;
  virtual void purify(const char *const *masks, uint32_t count) = 0;
  virtual void purifyEx(const char *const *masks, uint32_t count, const char *const *ignore_masks,
    uint32_t ignore_count) = 0;
  virtual void confirmDownload() = 0;
  virtual void setOvpCache(const char *folder) = 0;
  virtual void enableContentPacks(const char *folder) = 0;
  virtual void enablePack(const char *pack) = 0;
  virtual void enableTag(const char *tag) = 0;
  virtual void enableOvpPacks() = 0;
  virtual void savePackRequests() = 0;
  virtual void setPackPriority(const char *pack, int32_t priority) = 0;
  virtual uint64_t getPackFilesSize(const char *pack) = 0;
  virtual uint64_t getPacksFilesSize(const char *const *packs, uint32_t count) = 0;
  virtual void setChangedFilesOnly() = 0;
  virtual void setStrictTags() = 0;
  virtual void setFileTimeCheckMode(int32_t mode) = 0;
  virtual void disablePlatformSelection() = 0;
  virtual void disableSparseFiles() = 0;
  virtual void addGlobalGroupName(const char *name) = 0;
  virtual void resetFastCheckResult() = 0;
  virtual void requireDownloadConfirmation() = 0;
  virtual void setPreviousOvpPath(const char *path) = 0;
  virtual void addExtraFile(const char *path) = 0;
  virtual void copyPacksFrom(IOvmira2DownloaderProject *other) = 0;
  virtual void addCleanupMask(const char *mask) = 0;
  virtual void addCleanupIgnoreMask(const char *mask) = 0;
  virtual const char *getErrorText() = 0;
  virtual void compareOvp() = 0;
  virtual bool stopCurrent() = 0;

protected:
  ~IOvmira2DownloaderProject() = default;
};

// The engine object; release ends the torrent session and every project.
class IOvmira2Downloader
{
public:
  virtual void release() = 0;
  virtual bool getNetStatus(OvdSessionTraffic *traffic) = 0;
  virtual void setStats(IOvmira2DownloaderStats *stats) = 0;
  virtual void addHttpSeed(const char *url, int32_t tier) = 0;
  virtual void addHighbandSeed(const char *url) = 0;
  virtual void forceHttpSeed(const char *url) = 0;
  virtual void setListenPorts(uint16_t first, uint16_t last) = 0;
  virtual int32_t setTrackers(const char *const *urls, int32_t count) = 0;
  virtual int32_t setLocalTrackers(const char *const *urls, int32_t count) = 0;
  virtual int32_t setSeedTrackers(const char *const *urls, int32_t count) = 0;
  virtual void setHttpSeedSpeeds(int32_t minimum, int32_t desired) = 0;
  virtual void setForeignCdnTimeout(int32_t value) = 0;
  virtual void setHighbandCheckInterval(int32_t value) = 0;
  virtual void setSilentMode(bool on) = 0;
  virtual void setSilentModeLimits(int32_t download_limit, int32_t connections) = 0;
  virtual void forceAddPeer(const char *host, int32_t port) = 0;
  virtual void setDht(bool on) = 0;
  virtual void setLsd(bool on) = 0;
  virtual void setPeerExchange(bool on) = 0;
  virtual void setMetadataExchange(bool on) = 0;
  virtual void setAuxFlag(bool value) = 0;
  virtual void setUtp(bool on) = 0;
  virtual void setForceIncomingEncryption(bool on) = 0;
  virtual void setForceOutgoingEncryption(bool on) = 0;
  virtual void setEncryptionLevel(int32_t level) = 0;
  virtual void setPreferRc4(bool on) = 0;
  virtual void setDownloadLimit(int32_t bytes_per_second) = 0;
  virtual void setUploadLimit(int32_t bytes_per_second) = 0;
  // Null when the project cannot be made.
  virtual IOvmira2DownloaderProject *createProject(const char *name, const char *game_folder,
    IOvmira2DownloaderProjectCB *callback) = 0;

protected:
  ~IOvmira2Downloader() = default;
};

// The engine's file lists, and their owner until they are handed over.
typedef OvSessionStrings OvdStrings;
struct OvdStringsOwner
{
  void operator()(OvdStrings *list) const { list->release(); }
};
typedef std::unique_ptr<OvdStrings, OvdStringsOwner> OvdStringsPtr;

// The peers snapshot behind getPeers.
class OvdPeersInfo final : public IOvmira2DownloaderPeers
{
public:
  uint32_t count() const override { return uint32_t(records.size()); }
  const OvdPeerRecord *peer(uint32_t index) const override { return index < records.size() ? &records[index] : nullptr; }
  void release() override { delete this; }

  std::vector<OvdPeerRecord> records;

private:
  ~OvdPeersInfo() = default;
};
