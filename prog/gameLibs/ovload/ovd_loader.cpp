/*
 * Keeps what the launcher configures (settings, trackers, forced peers, keys) together with the
 * projects, and hands the settings out as copies taken under one lock. A setter stores its value
 * under that lock, and those that concern a running session apply it after the lock is released.
 * Projects belong to the loader and live until its destructor, which takes them down in a fixed
 * order. Forced peers arrive from resolver threads and are passed on to the projects existing at
 * that moment.
 */
#include "ovd_loader.h"

#include "ovd_projectPoll.h"

#include <ov_log.h>
#include <osApiWrappers/kvl_charLocale.h>
#include <osApiWrappers/kvl_hostNames.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

// Resolves one forced peer off the caller's thread: a name lookup can take
// seconds and the launcher calls from its main thread.
class OvdLoader::Resolver final : public OvBetterThread
{
public:
  Resolver(OvdLoader *owner, std::string host_name, int32_t peer_port) :
    OvBetterThread("Peer name resolution"), loader(owner), host(std::move(host_name)), port(peer_port)
  {}
  // The wait has to be here and not in the base class, because run() uses host and port, which are
  // gone by the time a base destructor runs. run() does not look at the stop event, so a lookup
  // under way finishes first and still adds its peer.
  ~Resolver() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }
  void run() override
  {
    addrinfo hints = {};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (kvl_getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
    {
      ov_log("Couldn't resolve peer %s", host.c_str());
      return;
    }
    char text[INET_ADDRSTRLEN] = "";
    // Only the first address found is used, and it is copied to text before the list is freed.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text, sizeof(text));
    freeaddrinfo(found);
    loader->addForcedPeer(text, port);
  }

private:
  OvdLoader *const loader;
  const std::string host;
  const int32_t port;
};

OvdLoader *OvdLoader::create(const OvPath &store_folder) { return new OvdLoader(store_folder); }

IOvdLoader *IOvdLoader::create() { return OvdLoader::create(); }

IOvdLoader *IOvdLoader::create(const OvPath &store_folder) { return OvdLoader::create(store_folder); }

OvdLoader::OvdLoader(const OvPath &store_folder) : storage(std::make_unique<OvdStorage>(store_folder))
{
  // The engine's disk back end takes names as they are, but libtorrent's own
  // file functions (its storage, piece hashing of a folder), which a program
  // may use beside the engine, map them through the character locale: in
  // the ASCII one of a session without LANG no name outside ASCII maps. The
  // locale is set here, before the session's threads exist.
  if (character_locale_is_utf8())
    return;
  // Without such a locale the loader still works and only logs the limitation.
  if (const char *name = use_utf8_character_locale())
    ov_log("File names are mapped through the character locale %s", name);
  else
    ov_log("No UTF-8 character locale: libtorrent's storage cannot map file names outside ASCII");
}

OvdLoader::~OvdLoader()
{
  // The projects are moved out under the lock and stopped without it, so a project that calls back
  // into the loader while stopping does not meet a held lock.
  std::map<std::pair<std::string, std::string>, std::unique_ptr<OvdProject>> ending;
  {
    OvCritSecGuard guard(lock);
    ending.swap(projects);
  }
  for (auto &entry : ending)
    entry.second->stopActions();
  // The storage goes before the projects are destroyed, so a project's destructor must not use it.
  storage.reset();
  // A resolver in addForcedPeer may hold project pointers it collected before the swap, so the
  // resolvers end before the projects are destroyed.
  resolvers.stopAll();
  ending.clear();
  endSession();
}

// The loader must come from create(), and the projects it returned are gone after this call.
void OvdLoader::release() { delete this; }

void OvdLoader::setStats(IOvmira2DownloaderStats *sink)
{
  {
    OvCritSecGuard guard(lock);
    statsSink = sink;
  }
  ov_log("Enabled statsd in ovload");
}

// The lock covers the read of the pointer and not its use, so the sink has to stay alive while
// callers work with it.
IOvmira2DownloaderStats *OvdLoader::statsSinkNow()
{
  OvCritSecGuard guard(lock);
  return statsSink;
}

// Tiers below 1 are reserved: 0 for highband seeds and -1 for forced ones. A caller's 0 or -5
// therefore becomes 1.
void OvdLoader::addHttpSeed(const char *url, int32_t tier)
{
  if (url)
    seedUrls.add(url, std::max(1, tier));
}

void OvdLoader::addHighbandSeed(const char *url)
{
  if (url)
    seedUrls.add(url, 0);
}

void OvdLoader::forceHttpSeed(const char *url)
{
  if (url)
    seedUrls.add(url, -1);
}

void OvdLoader::setListenPorts(uint16_t first, uint16_t last)
{
  OvCritSecGuard guard(lock);
  values.listenPortFirst = first;
  values.listenPortLast = last;
}

// URLs add up over several calls; nothing is taken out of the set. The result is the count as
// given, with null entries and duplicates included.
int32_t OvdLoader::addUrls(std::set<std::string> &to, const char *const *urls, int32_t count)
{
  OvCritSecGuard guard(lock);
  for (int32_t i = 0; urls && i < count; ++i)
    if (urls[i])
      to.insert(urls[i]);
  return count;
}

int32_t OvdLoader::setTrackers(const char *const *urls, int32_t count) { return addUrls(trackerSets[0], urls, count); }
int32_t OvdLoader::setLocalTrackers(const char *const *urls, int32_t count)
{
  return addUrls(trackerSets[1], urls, count);
}
int32_t OvdLoader::setSeedTrackers(const char *const *urls, int32_t count)
{
  return addUrls(trackerSets[2], urls, count);
}

void OvdLoader::setHttpSeedSpeeds(int32_t minimum, int32_t desired)
{
  OvCritSecGuard guard(lock);
  values.httpSeedSpeedMin = minimum;
  values.httpSeedSpeedGood = desired;
}

void OvdLoader::setForeignCdnTimeout(int32_t value)
{
  OvCritSecGuard guard(lock);
  values.foreignCdnTimeout = value;
}

void OvdLoader::setHighbandCheckInterval(int32_t value)
{
  OvCritSecGuard guard(lock);
  // Zero selects 60; a negative value is stored as it is.
  values.highbandCheckInterval = value ? value : 60;
}

void OvdLoader::setSilentMode(bool on)
{
  {
    OvCritSecGuard guard(lock);
    values.silentMode = on;
  }
  ov_log("Silent mode %s", on ? "on" : "off");
  applySilentRule();
}

// The limits are only stored here; unlike setSilentMode, this call applies no rule.
void OvdLoader::setSilentModeLimits(int32_t download_limit, int32_t connections)
{
  OvCritSecGuard guard(lock);
  values.silentDownloadLimit = download_limit;
  values.silentConnections = connections;
}

// Returns before the name is resolved, so a failed lookup shows up only in the log.
void OvdLoader::forceAddPeer(const char *host, int32_t port)
{
  if (host && *host)
    resolvers.add(new Resolver(this, host, port));
}

void OvdLoader::waitForResolutions() { resolvers.stopAll(); }

// Every running action gets the whole set; the projects are called outside
// the loader's lock, as a download hands the peers to the torrent library.
void OvdLoader::addForcedPeer(const std::string &address, int32_t port)
{
  std::set<std::pair<std::string, int32_t>> all;
  std::vector<OvdProject *> running;
  {
    OvCritSecGuard guard(lock);
    // Peers are compared by resolved address and port: two names of one host at the same port
    // count once, and the projects are not called again.
    if (!peers.insert({address, port}).second)
      return;
    all = peers;
    for (auto &entry : projects)
      running.push_back(entry.second.get());
  }
  ov_log("Forced peer %s:%d", address.c_str(), int(port));
  for (OvdProject *project : running)
    project->forcePeers(all);
}

// The lock ends with the macro's own block, so the apply call that follows a store runs without
// it. The do-while makes it a single statement.
#define OVD_STORE(field, value) \
  do \
  { \
    OvCritSecGuard guard(lock); \
    values.field = value; \
  } while (0)

// The value is stored first, because applySwitches takes no argument and can find it only in the
// stored settings.
void OvdLoader::setDht(bool on)
{
  OVD_STORE(dht, on);
  applySwitches();
}
void OvdLoader::setLsd(bool on)
{
  OVD_STORE(lsd, on);
  applySwitches();
}
// This switch and the two after it are stored without an apply call.
void OvdLoader::setPeerExchange(bool on) { OVD_STORE(peerExchange, on); }
void OvdLoader::setMetadataExchange(bool on) { OVD_STORE(metadataExchange, on); }
void OvdLoader::setAuxFlag(bool value) { OVD_STORE(auxFlag, value); }
void OvdLoader::setUtp(bool on)
{
  OVD_STORE(utp, on);
  applySwitches();
}
void OvdLoader::setForceIncomingEncryption(bool on)
{
  OVD_STORE(forceIncomingEncryption, on);
  applyEncryption();
}
void OvdLoader::setForceOutgoingEncryption(bool on)
{
  OVD_STORE(forceOutgoingEncryption, on);
  applyEncryption();
}
void OvdLoader::setEncryptionLevel(int32_t level)
{
  OVD_STORE(encryptionLevel, level);
  applyEncryption();
}
void OvdLoader::setPreferRc4(bool on)
{
  OVD_STORE(preferRc4, on);
  applyEncryption();
}
void OvdLoader::setDhtBootstrapNodes(const std::string &nodes) { OVD_STORE(dhtBootstrapNodes, nodes); }
// All the values change under one hold of the lock, so settings() cannot return a mix of old and
// new ones. A later setDht(true) or setLsd(true) switches that one on again.
void OvdLoader::setLoopbackOnly()
{
  {
    OvCritSecGuard guard(lock);
    values.dht = values.lsd = values.upnp = values.natpmp = false;
    values.dhtBootstrapNodes.clear();
    values.listenAddress = "127.0.0.1";
  }
  applySwitches();
}
#undef OVD_STORE

void OvdLoader::setDownloadLimit(int32_t bytes_per_second)
{
  {
    OvCritSecGuard guard(lock);
    values.downloadLimit = bytes_per_second;
  }
  // 5242880 is logged as 5.00 MB/sec; a negative limit shows up as a large unsigned number.
  ov_log("Set download limit to %u (%.2f MB/sec)", unsigned(bytes_per_second), bytes_per_second / 1048576.0);
  // In silent mode too: the silent limit comes back with the next setSilentMode.
  applyDownloadLimit(bytes_per_second);
}

void OvdLoader::setUploadLimit(int32_t bytes_per_second)
{
  {
    OvCritSecGuard guard(lock);
    values.uploadLimit = bytes_per_second;
  }
  ov_log("Set upload limit to %u (%.2f MB/sec)", unsigned(bytes_per_second), bytes_per_second / 1048576.0);
  applySwitches();
}

// Gives one project per name and folder. A second call with the same pair returns the existing
// project and ignores the new callback; a missing or empty argument gives null.
IOvmira2DownloaderProject *OvdLoader::createProject(const char *name, const char *game_folder,
  IOvmira2DownloaderProjectCB *callback)
{
  if (!name || !*name || !game_folder || !*game_folder || !callback)
    return nullptr;
  const std::pair<std::string, std::string> key(name, OvPath(game_folder).text());
  {
    OvCritSecGuard guard(lock);
    const auto found = projects.find(key);
    if (found != projects.end())
      return found->second.get();
  }
  // Made outside the lock: the constructor reports to the launcher.
  std::unique_ptr<OvdProject> made;
  // The callback is asked once, so the way a project reports is fixed when it is made.
  if (callback->usePollQueue())
    made = std::make_unique<OvdProjectPoll>(this, name, OvPath(game_folder), callback);
  else
    made = std::make_unique<OvdProject>(this, name, OvPath(game_folder), callback);
  {
    OvCritSecGuard guard(lock);
    auto &slot = projects[key];
    // Another call may have added the same project while the lock was free. The first one stays,
    // and the spare is destroyed after the guard, outside the lock.
    if (slot)
      return slot.get();
    slot = std::move(made);
  }
  // Reached only by the call that added the project, so a repeated request writes no new record.
  storage->queueProjectName(name);
  storage->saveFolderRecord(OvPath(game_folder), name);
  OvCritSecGuard guard(lock);
  return projects[key].get();
}

void OvdLoader::setOvpSignKey(const std::string &pem)
{
  OvCritSecGuard guard(lock);
  signKey = pem;
}

void OvdLoader::setAllowUnsignedOvp(bool allow)
{
  OvCritSecGuard guard(lock);
  unsignedAllowed = allow;
}

std::string OvdLoader::ovpSignKey()
{
  OvCritSecGuard guard(lock);
  return signKey;
}

bool OvdLoader::allowUnsignedOvp()
{
  OvCritSecGuard guard(lock);
  return unsignedAllowed;
}

std::set<std::pair<std::string, int32_t>> OvdLoader::forcedPeers()
{
  OvCritSecGuard guard(lock);
  return peers;
}

// Returns a copy, so a caller works with one consistent state and does not see later changes until
// it asks again.
OvdLoader::Settings OvdLoader::settings()
{
  OvCritSecGuard guard(lock);
  return values;
}

std::set<std::string> OvdLoader::trackers(int which)
{
  OvCritSecGuard guard(lock);
  // 0 holds the general trackers, 1 the local ones and 2 the seed trackers, in the order the
  // setters fill them; another number gives an empty set.
  return which >= 0 && which < 3 ? trackerSets[which] : std::set<std::string>();
}
