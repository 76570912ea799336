// OvdProject::Download::PeerBalancer: the libtorrent plugin that steers a
// download's HTTP seeds once a second while the torrent downloads. It adds
// seeds from the loader's seed set while the total speed is below the
// desired speed, drops dead and slow ones (at most eight seed connections
// in the normal case), and when the speed stays at or below the minimum
// switches on one highband seed, rotated or removed every 300 ticks.
// Dropped seeds' speeds go to the download's statistics as
// "slowest_<host>". Network thread only; the seed set has its own lock.
//
// It also keeps the web seeds going where libtorrent would let them sit.
// The seeds asked for blocks of a piece that fails its hash check have sent
// a bad copy: such a seed is added anew, so that it is asked again
// (libtorrent asks the old connection nothing more of that file, or has
// closed it already), and at its third bad copy of the same piece it is
// dropped, for this download and in the seed set. And a connection that
// has answered every request it holds but still counts requests as
// outstanding is restarted at once: libtorrent 2.0 loses the block that a
// web seed completes with pad-file zeros now and then, and would wait the
// 20 s of its inactivity time-out for it.
#pragma once

#include "ovd_download.h"
#include "ovd_seedUrls.h"
#include "ovd_speedHistory.h"
#include "ovd_torrentLink.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/torrent_status.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class OvdDownloadStats;

// Bytes per second as "12.5 KB/s".
std::string ovd_format_speed(uint64_t bytes_per_second);

class OvdProject::Download::PeerBalancer final : public lt::torrent_plugin
{
public:
  struct Limits
  {
    uint32_t minSpeed = 0;     // 0: no highband rules
    uint32_t desiredSpeed = 0; // 0: no seeds added for speed
    int foreignTimeout = 300;  // slow ticks before the highband seed
    int checkAt = 60;          // the early check, only below 60
  };

  PeerBalancer(std::shared_ptr<OvdTorrentLink> torrent, std::string project, std::string version, OvdSeedUrls &urls,
    const Limits &limits, std::shared_ptr<OvdDownloadStats> stats);

  // A web-seed connection as the balancer watches it.
  struct WebSeedConnection
  {
    explicit WebSeedConnection(const lt::peer_connection_handle &connection) :
      handle(connection), endpoint(connection.remote())
    {}
    lt::peer_connection_handle handle;
    const lt::tcp::endpoint endpoint; // kept for when the connection is gone
    std::string url;                  // once the endpoint's seed is known
    bool restart = false;             // at the next tick
  };
  // Web-seed connections are watched; no other peer plugin is added.
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &connection) override;
  void tick() override;
  void on_state(lt::torrent_status::state_t state) override { downloading = state == lt::torrent_status::downloading; }
  void on_piece_pass(lt::piece_index_t piece) override;
  void on_piece_failed(lt::piece_index_t piece) override;

  // The web-seed connection was asked for blocks.
  void requested(const std::shared_ptr<WebSeedConnection> &connection, const lt::peer_request &request);
  // The seed `url` sent a copy of `piece` that failed its hash check. True
  // when that was its third bad copy of the piece and it was dropped (and
  // replaced from the seed set when one is free); false when it is to be
  // asked again. A seed whose URL is not known is never dropped.
  bool badCopy(const std::string &url, int piece);

  bool highbandActive() const { return highbandOn; }
  const std::map<std::string, OvdSpeedHistory> &seedHistories() const { return seeds; }

private:
  // Samples this tick's speeds; the web-seed connection count, lowered by
  // the dead seeds that still have a connection.
  int gatherSpeeds(std::string *slowest, std::vector<std::string> *dead);
  void dropSeed(const std::string &url);
  void switchHighbandSeed();
  // Closes the web-seed connections marked for a restart and those whose
  // requests will not be answered; libtorrent opens new ones in the same
  // tick.
  void restartWebSeeds();

  OvdSpeedHistory history{60};
  std::map<std::string, OvdSpeedHistory> seeds;
  std::shared_ptr<OvdDownloadStats> stats;
  std::shared_ptr<OvdTorrentLink> torrent;
  OvdSeedUrls &urls;
  const std::string project, version;
  int ticks = 0, slowTicks = 0, highbandTicks = 0;
  bool belowMin = false, highbandOn = false;
  std::string highbandUrl;
  const Limits limits;
  bool downloading = false;
  std::vector<std::shared_ptr<WebSeedConnection>> webSeedConnections;
  // Per seed URL and piece, the bad copies it sent; per piece not yet
  // checked, the web-seed connections asked for blocks of it.
  std::map<std::string, std::map<int, int>> badCopies;
  std::map<int, std::set<std::shared_ptr<WebSeedConnection>>> askedFor;
  int pieceLength = 0;
};
