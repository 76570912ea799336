// Download-engine stand-ins with scripted timing. A project's `queued`
// notifications wait for poll (each logged "project <name> poll"), and a stop
// makes it idle after `stopTakesMs` (never when negative). A loader's
// release takes `releaseTakesMs` and notes the watchdog it ran under. While
// `downloading`, a project reports `netStatus` and a snapshot of `peers`.
#pragma once

#include "../main_loop.h"

#include <ovd_interfaces.h>
#include <ov_watchdog.h>

#include <util/kvl_log.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// A test drives this project through its public members, set directly, while the code under test
// sees only the interface. Time passes in one place: a stop starts a thread that sleeps, queues a
// notification and then turns the state idle. That thread shares `state` and `queued` with the
// polling side, hence the atomics; the other members are plain and should be set before the stop.
class FakeDownloadProject final : public IOvmira2DownloaderProject
{
public:
  explicit FakeDownloadProject(std::string n) : name(std::move(n)) {}
  // The thread writes to this object, and destroying a std::thread that is still joinable ends the
  // process, so destruction can block for up to `stopTakesMs`.
  ~FakeDownloadProject()
  {
    if (stopper.joinable())
      stopper.join();
  }

  int32_t getState() override { return state; }
  // Takes one notification per call and answers whether more wait. With `queued` at 2, the first
  // call logs and returns true, the second logs and returns false, and a third returns false
  // without logging.
  bool poll() override
  {
    if (queued == 0)
      return false;
    logdbg("project %s poll", name.c_str());
    return --queued > 0;
  }
  void stop() override
  {
    stops++;
    // A finished thread stays joinable until joined, so a project starts at most one; further
    // stops only raise `stops`. A negative time returns here too, leaving the state as it was.
    if (stopTakesMs < 0 || stopper.joinable())
      return;
    stopper = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stopTakesMs));
      // Queued before the state changes, so code that sees the project idle can already poll the
      // notification. Even with `stopTakesMs` at 0 this happens on the thread, possibly after stop
      // has returned.
      queued++;
      state = OV2_STATE_UNKNOWN;
    });
  }

  // When not downloading, `status` is left untouched, so the caller must look at the result first.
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
    // A new object for each call; the project keeps no pointer to it, so freeing it is up to the
    // receiver.
    OvdPeersInfo *snapshot = new OvdPeersInfo;
    snapshot->records = peers;
    return snapshot;
  }
  IOvmira2Ovp *getOvp() override { return nullptr; }
  const char *getOvpPath() override { return ""; }
  // From here on the overrides change no state and queue no notification; a test that needs such
  // an effect sets the members itself.
  void stopActions() override {}
  bool pause() override { return false; }
  bool resume() override { return false; }
  bool isPaused() override { return false; }
  void checkFast() override {}
  void download() override {}
  bool downloadFiles(const char *const *, uint32_t) override { return false; }
  void update() override {}
  void seed() override {}
  void uninstall() override {}
  void purify(const char *const *, uint32_t) override {}
  void purifyEx(const char *const *, uint32_t, const char *const *, uint32_t) override {}
  void confirmDownload() override {}
  void setOvpCache(const char *) override {}
  void enableContentPacks(const char *) override {}
  void enablePack(const char *) override {}
  void enableTag(const char *) override {}
  void enableOvpPacks() override {}
  void savePackRequests() override {}
  void setPackPriority(const char *, int32_t) override {}
  uint64_t getPackFilesSize(const char *) override { return 0; }
  uint64_t getPacksFilesSize(const char *const *, uint32_t) override { return 0; }
  void setChangedFilesOnly() override {}
  void setStrictTags() override {}
  void setFileTimeCheckMode(int32_t) override {}
  void disablePlatformSelection() override {}
  void disableSparseFiles() override {}
  void addGlobalGroupName(const char *) override {}
  void resetFastCheckResult() override {}
  void requireDownloadConfirmation() override {}
  void setPreviousOvpPath(const char *) override {}
  void addExtraFile(const char *) override {}
  void copyPacksFrom(IOvmira2DownloaderProject *) override {}
  void addCleanupMask(const char *) override {}
  void addCleanupIgnoreMask(const char *) override {}
  const char *getErrorText() override { return ""; }
  void compareOvp() override {}
  bool stopCurrent() override { return false; }

  const std::string name;
  // Starts at the same value a stop ends with, so a test must set another state before it can
  // observe a stop taking effect.
  std::atomic<int32_t> state{OV2_STATE_UNKNOWN};
  std::atomic<int> queued{0};
  int stopTakesMs = 0;
  int stops = 0;
  bool downloading = false;
  OvdNetStatus netStatus{};
  std::vector<OvdPeerRecord> peers;

private:
  std::thread stopper;
};

// Stands in for the loader at shutdown: release blocks the calling thread for the given time and
// records the watchdog settings in force at its start. It doesn't delete the object, so a test can
// read the results afterwards.
class FakeDownloadLoader final : public IOvmira2Downloader
{
public:
  explicit FakeDownloadLoader(int release_takes_ms) : releaseTakesMs(release_takes_ms) {}
  void release() override
  {
    // Read before the sleep, to catch what the caller had set up for the release. Without a
    // watchdog both fields keep their defaults, 0 and false.
    if (OvWatchdog *wd = launcher_watchdog())
    {
      limitDuringRelease = wd->limit;
      terminatesDuringRelease = wd->onTerminate.load() != nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(releaseTakesMs));
    // Set last, so it stays false for as long as the release is still blocking.
    released = true;
  }
  bool getNetStatus(OvdSessionTraffic *) override { return false; }
  void setStats(IOvmira2DownloaderStats *) override {}
  void addHttpSeed(const char *, int32_t) override {}
  void addHighbandSeed(const char *) override {}
  void forceHttpSeed(const char *) override {}
  void setListenPorts(uint16_t, uint16_t) override {}
  int32_t setTrackers(const char *const *, int32_t) override { return 0; }
  int32_t setLocalTrackers(const char *const *, int32_t) override { return 0; }
  int32_t setSeedTrackers(const char *const *, int32_t) override { return 0; }
  void setHttpSeedSpeeds(int32_t, int32_t) override {}
  void setForeignCdnTimeout(int32_t) override {}
  void setHighbandCheckInterval(int32_t) override {}
  void setSilentMode(bool) override {}
  void setSilentModeLimits(int32_t, int32_t) override {}
  void forceAddPeer(const char *, int32_t) override {}
  void setDht(bool) override {}
  void setLsd(bool) override {}
  void setPeerExchange(bool) override {}
  void setMetadataExchange(bool) override {}
  void setAuxFlag(bool) override {}
  void setUtp(bool) override {}
  void setForceIncomingEncryption(bool) override {}
  void setForceOutgoingEncryption(bool) override {}
  void setEncryptionLevel(int32_t) override {}
  void setPreferRc4(bool) override {}
  void setDownloadLimit(int32_t) override {}
  void setUploadLimit(int32_t) override {}
  // Gives no project, so a FakeDownloadProject has to be constructed directly.
  IOvmira2DownloaderProject *createProject(const char *, const char *, IOvmira2DownloaderProjectCB *) override
  {
    return nullptr;
  }

  const int releaseTakesMs;
  bool released = false;
  // The watchdog as the release found it.
  uint32_t limitDuringRelease = 0;
  bool terminatesDuringRelease = false;
};
