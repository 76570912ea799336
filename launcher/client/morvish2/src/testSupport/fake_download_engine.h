// Download-engine stand-ins with scripted timing. A project's `queued`
// notifications wait for poll (each logged "project <name> poll"), and so do
// those given to `notify`, which poll delivers to its `callback` one at a
// time. A stop makes it idle after `stopTakesMs` (never when negative) and
// queues the idle report. The operations a launcher project forwards are
// noted in `calls`, and getOvp answers a copy of `ovp` when one is set. A
// loader's release takes `releaseTakesMs` and notes the watchdog it ran under,
// its createProject makes a fake per call, and its network settings are noted
// in `settings`. While `downloading`, a project reports `netStatus` and a
// snapshot of `peers`.
#pragma once

#include "downloader_projects.h"
#include "launcher_watchdog.h"
#include "run_state.h"

#include <ovload/ovd_interfaces.h>
#include <ovload/ovd_ovpStatus.h>
#include <ov_watchdog.h>

#include <util/kvl_log.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeDownloadProject final : public IOvmira2DownloaderProject
{
public:
  explicit FakeDownloadProject(std::string n) : name(std::move(n)) {}
  ~FakeDownloadProject()
  {
    if (stopper.joinable())
      stopper.join();
    if (ovp)
      ovp->release();
  }

  using Notification = std::function<void(IOvmira2DownloaderProjectCB &)>;
  // Any thread: queued for poll.
  void notify(Notification n)
  {
    std::lock_guard<std::mutex> guard(notesLock);
    notes.push_back(std::move(n));
  }
  size_t pendingNotifications()
  {
    std::lock_guard<std::mutex> guard(notesLock);
    return notes.size();
  }

  int32_t getState() override { return state; }
  bool poll() override
  {
    Notification next;
    {
      std::lock_guard<std::mutex> guard(notesLock);
      if (!notes.empty())
      {
        next = std::move(notes.front());
        notes.pop_front();
      }
    }
    if (next)
    {
      logdbg("project %s poll", name.c_str());
      if (callback)
        next(*callback);
      return pendingNotifications() > 0 || queued > 0;
    }
    if (queued == 0)
      return false;
    logdbg("project %s poll", name.c_str());
    return --queued > 0;
  }
  void stop() override
  {
    stops++;
    calls.push_back("stop");
    if (stopTakesMs < 0 || stopper.joinable())
      return;
    stopper = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stopTakesMs));
      const int32_t previous = state.exchange(OV2_STATE_UNKNOWN);
      notify([previous](IOvmira2DownloaderProjectCB &cb) { cb.onStateChanged(OV2_STATE_UNKNOWN, previous); });
    });
  }

  bool getNetStatus(OvdNetStatus *status) override
  {
    if (downloading)
      *status = netStatus;
    return downloading;
  }
  IOvmira2DownloaderPeers *getPeers() override
  {
    if (!downloading)
      return nullptr;
    OvdPeersInfo *snapshot = new OvdPeersInfo;
    snapshot->records = peers;
    return snapshot;
  }
  IOvmira2Ovp *getOvp() override { return ovp ? new OvdOvpStatus(*ovp) : nullptr; }
  const char *getOvpPath() override { return ovpPath.c_str(); }
  void stopActions() override { calls.push_back("stopActions"); }
  bool pause() override { return calls.push_back("pause"), switchAnswer; }
  bool resume() override { return calls.push_back("resume"), switchAnswer; }
  bool isPaused() override { return false; }
  void checkFast() override { calls.push_back("checkFast"); }
  void download() override { calls.push_back("download"); }
  bool downloadFiles(const char *const *, uint32_t) override { return false; }
  void update() override { calls.push_back("update"); }
  void seed() override { calls.push_back("seed"); }
  void uninstall() override { calls.push_back("uninstall"); }
  void purify(const char *const *, uint32_t) override {}
  void purifyEx(const char *const *masks, uint32_t count, const char *const *ignore_masks,
    uint32_t ignore_count) override
  {
    calls.push_back("purifyEx" + joined(masks, count) + " |" + joined(ignore_masks, ignore_count));
  }
  void confirmDownload() override {}
  void setOvpCache(const char *folder) override { calls.push_back(std::string("setOvpCache ") + folder); }
  void enableContentPacks(const char *folder) override { calls.push_back(std::string("enableContentPacks ") + folder); }
  void enablePack(const char *pack) override { calls.push_back(std::string("enablePack ") + pack); }
  void enableTag(const char *) override {}
  void enableOvpPacks() override {}
  void savePackRequests() override {}
  void setPackPriority(const char *pack, int32_t priority) override
  {
    calls.push_back(std::string("setPackPriority ") + pack + " " + std::to_string(priority));
  }
  uint64_t getPackFilesSize(const char *pack) override
  {
    calls.push_back(std::string("getPackFilesSize ") + pack);
    return packSize;
  }
  uint64_t getPacksFilesSize(const char *const *packs, uint32_t count) override
  {
    calls.push_back("getPacksFilesSize" + joined(packs, count));
    return packSize * count;
  }
  void setChangedFilesOnly() override {}
  void setStrictTags() override {}
  void setFileTimeCheckMode(int32_t mode) override { calls.push_back("setFileTimeCheckMode " + std::to_string(mode)); }
  void disablePlatformSelection() override {}
  void disableSparseFiles() override {}
  void addGlobalGroupName(const char *) override {}
  void resetFastCheckResult() override { calls.push_back("resetFastCheckResult"); }
  void requireDownloadConfirmation() override {}
  void setPreviousOvpPath(const char *) override {}
  void addExtraFile(const char *path) override { calls.push_back(std::string("addExtraFile ") + path); }
  void copyPacksFrom(IOvmira2DownloaderProject *) override {}
  void addCleanupMask(const char *mask) override { calls.push_back(std::string("addCleanupMask ") + mask); }
  void addCleanupIgnoreMask(const char *mask) override { calls.push_back(std::string("addCleanupIgnoreMask ") + mask); }
  const char *getErrorText() override { return errorText; }
  void compareOvp() override {}
  bool stopCurrent() override
  {
    calls.push_back("stopCurrent");
    return true;
  }

  const std::string name;
  std::atomic<int32_t> state{OV2_STATE_UNKNOWN};
  std::atomic<int> queued{0};
  int stopTakesMs = 0;
  int stops = 0;
  bool downloading = false;
  OvdNetStatus netStatus{};
  std::vector<OvdPeerRecord> peers;
  IOvmira2DownloaderProjectCB *callback = nullptr;
  std::vector<std::string> calls; // main thread
  OvdOvpStatus *ovp = nullptr;     // owned; getOvp copies it
  std::string ovpPath;
  uint64_t packSize = 0;
  bool switchAnswer = false;        // what pause and resume answer
  const char *errorText = nullptr; // the last error's text, or none

private:
  static std::string joined(const char *const *texts, uint32_t count)
  {
    std::string out;
    for (uint32_t i = 0; i < count; i++)
      out += std::string(" ") + texts[i];
    return out;
  }

  std::mutex notesLock;
  std::deque<Notification> notes;
  std::thread stopper;
};

// Makes the fake the engine project of the launcher's record of the pair
// (made over `state` when new) and the record its callback, as the loader
// would have.
inline DownloaderProject *attach_fake_project(LauncherRunState &state, FakeDownloadProject &fake,
  const std::string &name, const std::string &folder)
{
  DownloaderProject *p = get_downloader_project(state, name, folder);
  p->project = &fake;
  fake.callback = p;
  return p;
}

class FakeDownloadLoader final : public IOvmira2Downloader
{
public:
  explicit FakeDownloadLoader(int release_takes_ms) : releaseTakesMs(release_takes_ms) {}
  void release() override
  {
    if (OvWatchdog *wd = launcher_watchdog())
    {
      limitDuringRelease = wd->limit;
      terminatesDuringRelease = wd->onTerminate.load() != nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(releaseTakesMs));
    released = true;
  }
  bool getNetStatus(OvdSessionTraffic *) override { return false; }
  void setStats(IOvmira2DownloaderStats *) override {}
  void addHttpSeed(const char *, int32_t) override {}
  void addHighbandSeed(const char *) override {}
  void forceHttpSeed(const char *url) override { note("forceHttpSeed " + std::string(url)); }
  void setListenPorts(uint16_t, uint16_t) override {}
  int32_t setTrackers(const char *const *, int32_t) override { return 0; }
  int32_t setLocalTrackers(const char *const *, int32_t) override { return 0; }
  int32_t setSeedTrackers(const char *const *, int32_t) override { return 0; }
  void setHttpSeedSpeeds(int32_t, int32_t) override {}
  void setForeignCdnTimeout(int32_t value) override { note("setForeignCdnTimeout " + std::to_string(value)); }
  void setHighbandCheckInterval(int32_t) override {}
  void setSilentMode(bool) override {}
  void setSilentModeLimits(int32_t, int32_t) override {}
  void forceAddPeer(const char *host, int32_t port) override
  {
    note("forceAddPeer " + std::string(host) + " " + std::to_string(port));
  }
  void setDht(bool on) override { note("setDht " + std::to_string(on)); }
  void setLsd(bool) override {}
  void setPeerExchange(bool on) override { note("setPeerExchange " + std::to_string(on)); }
  void setMetadataExchange(bool) override {}
  void setAuxFlag(bool) override {}
  void setUtp(bool on) override { note("setUtp " + std::to_string(on)); }
  void setForceIncomingEncryption(bool) override {}
  void setForceOutgoingEncryption(bool) override {}
  void setEncryptionLevel(int32_t) override {}
  void setPreferRc4(bool) override {}
  void setDownloadLimit(int32_t value) override { note("setDownloadLimit " + std::to_string(value)); }
  void setUploadLimit(int32_t value) override { note("setUploadLimit " + std::to_string(value)); }
  // A new fake per call, kept in `made`, unless `refuseProjects`, or the
  // shared project when one is set (its callback left alone).
  IOvmira2DownloaderProject *createProject(const char *name, const char *, IOvmira2DownloaderProjectCB *cb) override
  {
    if (refuseProjects)
      return nullptr;
    if (sharedProject)
      return sharedProject;
    made.push_back(std::make_unique<FakeDownloadProject>(name));
    made.back()->callback = cb;
    return made.back().get();
  }

  const int releaseTakesMs;
  bool released = false;
  bool refuseProjects = false;
  IOvmira2DownloaderProject *sharedProject = nullptr;
  std::vector<std::unique_ptr<FakeDownloadProject>> made;
  // The watchdog as the release found it.
  uint32_t limitDuringRelease = 0;
  bool terminatesDuringRelease = false;
  // The network settings made, one line each ("setDht 1"), in call order.
  std::vector<std::string> settings;

private:
  void note(std::string setting) { settings.push_back(std::move(setting)); }
};
