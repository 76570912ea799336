// OvdLoader: the engine object behind IOvdLoader. It owns the
// session-wide settings the launcher pushes in, the tracker and seed
// addresses, the forced peers and the project registry (one project per
// project name and game folder, created on first request and kept until the
// loader goes). Its slots may be called from any thread: one lock guards
// the settings, the address sets and the registry, and is never held while
// a project or a name resolution runs.
#pragma once

#include "ovd_seedUrls.h"
#include "ovd_storage.h"
#include "ovd_torrentEvents.h"
#include "ovd_torrentLink.h"

#include <ovload/ovd_engine.h>

#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <ov_threads.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class OvdProject;
namespace libtorrent
{
struct settings_pack;
struct session;
} // namespace libtorrent

class OvdLoader final : public IOvdLoader
{
public:
  // The package-description store lives in `store_folder` (empty: off).
  static OvdLoader *create(const OvPath &store_folder = OvdStorage::defaultFolder());

  void release() override;
  bool getNetStatus(OvdSessionTraffic *traffic) override;
  void setStats(IOvmira2DownloaderStats *stats) override;
  void addHttpSeed(const char *url, int32_t tier) override;
  void addHighbandSeed(const char *url) override;
  void forceHttpSeed(const char *url) override;
  void setListenPorts(uint16_t first, uint16_t last) override;
  int32_t setTrackers(const char *const *urls, int32_t count) override;
  int32_t setLocalTrackers(const char *const *urls, int32_t count) override;
  int32_t setSeedTrackers(const char *const *urls, int32_t count) override;
  void setHttpSeedSpeeds(int32_t minimum, int32_t desired) override;
  void setForeignCdnTimeout(int32_t value) override;
  void setHighbandCheckInterval(int32_t value) override;
  void setSilentMode(bool on) override;
  void setSilentModeLimits(int32_t download_limit, int32_t connections) override;
  void forceAddPeer(const char *host, int32_t port) override;
  void setDht(bool on) override;
  void setLsd(bool on) override;
  void setPeerExchange(bool on) override;
  void setMetadataExchange(bool on) override;
  void setAuxFlag(bool value) override;
  void setUtp(bool on) override;
  void setForceIncomingEncryption(bool on) override;
  void setForceOutgoingEncryption(bool on) override;
  void setEncryptionLevel(int32_t level) override;
  void setPreferRc4(bool on) override;
  void setDownloadLimit(int32_t bytes_per_second) override;
  void setUploadLimit(int32_t bytes_per_second) override;
  IOvmira2DownloaderProject *createProject(const char *name, const char *game_folder,
    IOvmira2DownloaderProjectCB *callback) override;

  void setOvpSignKey(const std::string &pem) override;
  void setAllowUnsignedOvp(bool allow) override;
  std::string ovpSignKey() override;
  bool allowUnsignedOvp() override;

  // The forced peers, as (IPv4 address text, port).
  std::set<std::pair<std::string, int32_t>> forcedPeers();
  // Waits until every name resolution of forceAddPeer has ended.
  void waitForResolutions();

  Settings settings() override;
  OvdSeedUrls &seeds() { return seedUrls; }
  // The statistics sink set now, or null; any thread.
  IOvmira2DownloaderStats *statsSinkNow();
  OvdSeedEndpoints &seedEndpoints() { return endpoints; }
  std::set<std::string> trackers(int which); // 0 trackers, 1 local, 2 seed
  OvdStorage &store() { return *storage; }
  void setDhtBootstrapNodes(const std::string &nodes);
  void setLoopbackOnly() override;
  // The settings a session made now with `s` would start with.
  static libtorrent::settings_pack sessionSettings(const Settings &s);

  // The process's torrent session, made on first use; any thread. Its
  // disk back end is the engine's own (ovd_disk_io_constructor).
  libtorrent::session *startSession();
  // From now on the torrent alerts of `info_hash` go to `events` (owned by
  // the caller, kept until unrouteAlerts returns); any thread.
  void routeAlerts(const libtorrent::sha1_hash &info_hash, OvdTorrentEvents *events);
  void unrouteAlerts(const libtorrent::sha1_hash &info_hash);
  // Pops every pending alert of the session under the alert lock: torrent
  // alerts go to the queue of their torrent's download (dropped when none
  // owns it), the statistics to the traffic counters. Any thread.
  void pumpAlerts();

private:
  class Resolver;
  explicit OvdLoader(const OvPath &store_folder);
  ~OvdLoader();
  int32_t addUrls(std::set<std::string> &to, const char *const *urls, int32_t count);
  void addForcedPeer(const std::string &address, int32_t port);
  class SessionStats;
  // Applies `change` to a running session with the current settings.
  void applyLive(const std::function<void(libtorrent::settings_pack &, const Settings &)> &change);
  void applySilentRule();
  void applyEncryption();
  void applySwitches();
  void applyDownloadLimit(int32_t bytes_per_second);
  void endSession();

  OvCritSec lock;
  Settings values;
  IOvmira2DownloaderStats *statsSink = nullptr;
  OvdSeedUrls seedUrls;
  OvdSeedEndpoints endpoints;
  std::set<std::string> trackerSets[3];
  std::set<std::pair<std::string, int32_t>> peers;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<OvdProject>> projects;
  std::string signKey;
  bool unsignedAllowed = false;
  OvThreadList resolvers{0};
  std::unique_ptr<OvdStorage> storage;
  // Deleted where the library's types are complete.
  struct SessionDeleter
  {
    void operator()(libtorrent::session *s) const;
  };
  struct StatsDeleter
  {
    void operator()(SessionStats *s) const;
  };
  std::unique_ptr<libtorrent::session, SessionDeleter> session;
  bool creatingSession = false;
  OvEvent sessionReady;
  uint64_t sessionStart = 0;
  OvdSessionTraffic traffic = {};
  bool trafficKnown = false;
  std::unique_ptr<SessionStats, StatsDeleter> stats;

  // Taken before `lock` when both are held.
  std::mutex alertLock;
  std::map<libtorrent::sha1_hash, OvdTorrentEvents *> alertRoutes;
  std::map<libtorrent::torrent_handle, OvdTorrentEvents *> routedHandles;
  int receivedMetric = -1, sentMetric = -1;
};
