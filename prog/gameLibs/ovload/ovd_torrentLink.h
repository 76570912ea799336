// What the peer balancer and the statistics plugin need of their torrent,
// behind one small interface so the rules can be driven by a fake peer list
// and tick clock: the connections with their payload rates, the web seeds,
// and the trackers. Both plugins run on libtorrent's network thread, where
// the handle's queries run inline and its changes are posted.
//
// libtorrent 2.0 does not say which seed URL a web-seed connection serves,
// so a connection is matched by its remote endpoint against the endpoints
// of the torrent's seed URLs; seeds sharing an endpoint count as one (the
// first URL). The endpoints are resolved on workers (OvdSeedEndpoints),
// never on the network thread; a seed whose name is not resolved yet has no
// connections of its own. libtorrent keeps the seed URLs of a multi-file
// torrent with a '/' appended; the link speaks of them as they were added.
#pragma once

#include <ov_threads.h>

#include <libtorrent/fwd.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct OvdConnection
{
  bool webSeed = false;
  uint32_t downloadRate = 0; // payload bytes per second
  std::string seedUrl;       // web seeds only; empty when not matched
};

class OvdTorrentLink
{
public:
  virtual ~OvdTorrentLink() = default;
  virtual std::vector<OvdConnection> connections() = 0;
  virtual void addWebSeed(const std::string &url) = 0;
  virtual void removeWebSeed(const std::string &url) = 0;
  virtual void addTracker(const std::string &url) = 0;
  // The seed URL a web-seed connection to `endpoint` serves; empty when
  // not matched.
  virtual std::string webSeedAt(const lt::tcp::endpoint &endpoint) = 0;
};

// The process's cache of seed URL endpoints. Any thread.
class OvdSeedEndpoints
{
public:
  ~OvdSeedEndpoints();
  // Starts resolving the URL's host and port (80, or 443 for https, unless
  // the URL names one) on a worker, unless it is known or under way.
  void resolve(const std::string &url);
  // The first of `urls` whose endpoints hold `endpoint`; empty when none.
  std::string seedOf(const lt::tcp::endpoint &endpoint, const std::set<std::string> &urls);
  // Waits for every resolution under way; for tests.
  void waitForResolutions();

private:
  class Resolver;
  void store(const std::string &url, std::vector<lt::tcp::endpoint> endpoints);

  std::mutex lock;
  std::map<std::string, std::vector<lt::tcp::endpoint>> known;
  std::set<std::string> underWay;
  OvThreadList workers{4};
};

// The link of a torrent in a session.
class OvdLtTorrentLink final : public OvdTorrentLink
{
public:
  OvdLtTorrentLink(const lt::torrent_handle &torrent, OvdSeedEndpoints &endpoints) :
    handle(torrent), seedEndpoints(endpoints)
  {}
  std::vector<OvdConnection> connections() override;
  void addWebSeed(const std::string &url) override;
  void removeWebSeed(const std::string &url) override;
  void addTracker(const std::string &url) override;
  std::string webSeedAt(const lt::tcp::endpoint &endpoint) override;

private:
  // Of the torrent's seed URLs `seeds`, as resolved so far.
  std::string seedAt(const lt::tcp::endpoint &endpoint, const std::set<std::string> &seeds);

  lt::torrent_handle handle;
  OvdSeedEndpoints &seedEndpoints;
};
