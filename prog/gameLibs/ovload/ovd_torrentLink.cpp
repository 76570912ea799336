/*
 * Finds out which web seed a connection belongs to by comparing its remote endpoint with the
 * resolved endpoints of the torrent's seed URLs. The link asks a shared cache to resolve each URL:
 * a numeric address is stored at once, a name goes to a worker thread that hands its result back
 * under the cache's mutex. Until that result is in, the name's connections carry an empty seed
 * URL, so a caller sees the match in a later call.
 */
#include "ovd_torrentLink.h"

#include <ov_file.h>
#include <ov_log.h>
#include <ov_url.h>
#include <osApiWrappers/kvl_hostNames.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/peer_info.hpp>

#include <netdb.h>
#include <string.h>
#include <stdlib.h>

namespace
{
uint16_t url_port(const std::string &url)
{
  int start = 0, end = 0;
  ov_url_host_span(url, start, end);
  if (end >= 0 && size_t(end) < url.size() && url[size_t(end)] == ':')
  {
    // strtol stops at the first character that is no digit, so ":8080/files" gives 8080. A port
    // such as ":0" or ":70000" falls through to the scheme's default.
    const long port = strtol(url.c_str() + end + 1, nullptr, 10);
    if (port > 0 && port < 65536)
      return uint16_t(port);
  }
  return ov_url_scheme(url) == "https" ? 443 : 80;
}
} // namespace

class OvdSeedEndpoints::Resolver final : public OvBetterThread
{
public:
  Resolver(OvdSeedEndpoints *owner, std::string seed_url) :
    OvBetterThread("Seed name resolution"), endpoints(owner), url(std::move(seed_url))
  {}
  // Waits for run() to end, because it reads `url` until its last call.
  ~Resolver() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }
  void run() override
  {
    std::vector<lt::tcp::endpoint> found;
    const uint16_t port = url_port(url);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (kvl_getaddrinfo(ov_url_host(url).c_str(), nullptr, &hints, &list) == 0)
    {
      for (const addrinfo *a = list; a; a = a->ai_next)
      {
        lt::tcp::endpoint endpoint;
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
        {
          // The size is set before the copy and the port after it: the lookup names no service, so
          // the copied address brings no port of its own.
          endpoint.resize(a->ai_addrlen);
          memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
          endpoint.port(port);
          found.push_back(endpoint);
        }
      }
      freeaddrinfo(list);
    }
    else
      ov_log("Couldn't resolve HTTP seed %s", url.c_str());
    // A failed lookup is reported too, with an empty list. Otherwise the URL would stay in
    // `underWay` and waitForResolutions() would not return. The URL then counts as known and is
    // not looked up again.
    endpoints->store(url, std::move(found));
  }

private:
  OvdSeedEndpoints *const endpoints;
  const std::string url;
};

// The workers end in store(), so they are stopped while the mutex and both containers still exist.
OvdSeedEndpoints::~OvdSeedEndpoints() { workers.stopAll(); }

void OvdSeedEndpoints::resolve(const std::string &url)
{
  // A host given as an address needs no lookup: the seed is known by its
  // endpoint at once, even when its first answers come before a worker
  // could have run.
  lt::error_code error;
  const lt::address address = lt::make_address(ov_url_host(url), error);
  {
    std::lock_guard<std::mutex> guard(lock);
    // The check and the insert below share one lock, so two threads asking for the same URL start
    // one worker.
    if (known.count(url) || underWay.count(url))
      return;
    if (!error)
    {
      known[url] = {lt::tcp::endpoint(address, url_port(url))};
      return;
    }
    underWay.insert(url);
  }
  workers.add(new Resolver(this, url));
}

void OvdSeedEndpoints::store(const std::string &url, std::vector<lt::tcp::endpoint> endpoints)
{
  std::lock_guard<std::mutex> guard(lock);
  known[url] = std::move(endpoints);
  underWay.erase(url);
}

std::string OvdSeedEndpoints::seedOf(const lt::tcp::endpoint &endpoint, const std::set<std::string> &urls)
{
  std::lock_guard<std::mutex> guard(lock);
  for (const std::string &url : urls)
  {
    const auto found = known.find(url);
    if (found == known.end())
      continue;
    for (const lt::tcp::endpoint &candidate : found->second)
      if (candidate == endpoint)
        return url;
  }
  return std::string();
}

void OvdSeedEndpoints::waitForResolutions()
{
  for (;;)
  {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (underWay.empty())
        return;
    }
    // Sleeps with the lock released, since store() needs it to finish a resolution.
    ov_sleep(10);
  }
}

std::vector<OvdConnection> OvdLtTorrentLink::connections()
{
  std::vector<OvdConnection> out;
  if (!handle.is_valid())
    return out;
  std::vector<lt::peer_info> peers;
  handle.get_peer_info(peers);
  const std::set<std::string> seeds = handle.url_seeds();
  for (const std::string &url : seeds)
    seedEndpoints.resolve(url);
  out.reserve(peers.size());
  for (const lt::peer_info &peer : peers)
  {
    OvdConnection connection;
    connection.webSeed = bool(peer.connection_type & lt::peer_info::web_seed);
    // A negative rate is raised to 0 before the cast, which would turn -1 into 4294967295.
    connection.downloadRate = uint32_t(std::max(peer.payload_down_speed, 0));
    if (connection.webSeed)
      connection.seedUrl = seedAt(peer.ip, seeds);
    out.push_back(std::move(connection));
  }
  return out;
}

// Starts no lookup: it matches only against what connections() or addWebSeed() had resolved
// earlier.
std::string OvdLtTorrentLink::webSeedAt(const lt::tcp::endpoint &endpoint)
{
  return handle.is_valid() ? seedAt(endpoint, handle.url_seeds()) : std::string();
}

std::string OvdLtTorrentLink::seedAt(const lt::tcp::endpoint &endpoint, const std::set<std::string> &seeds)
{
  std::string url = seedEndpoints.seedOf(endpoint, seeds);
  if (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

void OvdLtTorrentLink::addWebSeed(const std::string &url)
{
  seedEndpoints.resolve(url);
  handle.add_url_seed(url);
}

void OvdLtTorrentLink::removeWebSeed(const std::string &url)
{
  // libtorrent may hold the URL with a '/' appended, so both spellings are removed.
  handle.remove_url_seed(url);
  handle.remove_url_seed(url + "/");
}

void OvdLtTorrentLink::addTracker(const std::string &url) { handle.add_tracker(lt::announce_entry(url)); }
