// A download loader that writes down every address and speed setting it is
// given, one line per call in call order ("setTrackers a b", "addHttpSeed
// url 3"); any thread.
#pragma once

#include <ovload/ovd_interfaces.h>

#include <mutex>
#include <string>
#include <vector>

// Takes the place of a real loader where only the settings handed over matter. Setters with an
// empty body leave no trace, so a test can't tell from calls() whether they were used.
class RecordingLoader final : public IOvmira2Downloader
{
public:
  std::vector<std::string> calls()
  {
    // The copy is made under the lock, so the caller can go through it while other threads keep
    // recording.
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
  }

  // Does not delete the object: its lifetime stays with whoever created it, and it can still be
  // read after a release.
  void release() override {}
  bool getNetStatus(OvdSessionTraffic *) override { return false; }
  void setStats(IOvmira2DownloaderStats *) override {}
  void addHttpSeed(const char *url, int32_t tier) override { record("addHttpSeed " + std::string(url) + " " + std::to_string(tier)); }
  void addHighbandSeed(const char *url) override { record("addHighbandSeed " + std::string(url)); }
  void forceHttpSeed(const char *url) override { record("forceHttpSeed " + std::string(url)); }
  void setListenPorts(uint16_t, uint16_t) override {}
  int32_t setTrackers(const char *const *urls, int32_t count) override { return list("setTrackers", urls, count); }
  int32_t setLocalTrackers(const char *const *urls, int32_t count) override { return list("setLocalTrackers", urls, count); }
  int32_t setSeedTrackers(const char *const *urls, int32_t count) override { return list("setSeedTrackers", urls, count); }
  void setHttpSeedSpeeds(int32_t minimum, int32_t desired) override
  {
    record("setHttpSeedSpeeds " + std::to_string(minimum) + " " + std::to_string(desired));
  }
  void setForeignCdnTimeout(int32_t) override {}
  void setHighbandCheckInterval(int32_t value) override { record("setHighbandCheckInterval " + std::to_string(value)); }
  void setSilentMode(bool) override {}
  void setSilentModeLimits(int32_t download_limit, int32_t connections) override
  {
    record("setSilentModeLimits " + std::to_string(download_limit) + " " + std::to_string(connections));
  }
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
  // There are no projects here; callers get null whatever they ask for.
  IOvmira2DownloaderProject *createProject(const char *, const char *, IOvmira2DownloaderProjectCB *) override
  {
    return nullptr;
  }

private:
  // The only place that writes to the list. It takes the lock itself, so it must not be called
  // with the lock held.
  void record(const std::string &line)
  {
    std::lock_guard<std::mutex> guard(lock);
    recorded.push_back(line);
  }
  // Joins the name and the addresses with spaces: two addresses "a" and "b" give "setTrackers a
  // b", and a count of 0 gives the bare name. The whole list becomes one line, so calls from two
  // threads can't mix.
  int32_t list(const char *name, const char *const *urls, int32_t count)
  {
    std::string line = name;
    for (int32_t i = 0; i < count; i++)
      line += std::string(" ") + urls[i];
    record(line);
    // Reports every address as accepted.
    return count;
  }
  std::mutex lock;
  std::vector<std::string> recorded;
};
