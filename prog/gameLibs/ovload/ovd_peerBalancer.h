// OvdProject::Download::PeerBalancer: the libtorrent plugin that steers a
// download's HTTP seeds once a second while the torrent downloads. It adds
// seeds from the loader's seed set while the total speed is below the
// desired speed, drops dead and slow ones (at most eight seed connections
// in the normal case), and when the speed stays at or below the minimum
// switches on one highband seed, rotated or removed every 300 ticks.
// Dropped seeds' speeds go to the download's statistics as
// "slowest_<host>". Network thread only; the seed set has its own lock.
#pragma once

#include "ovd_download.h"
#include "ovd_seedUrls.h"
#include "ovd_speedHistory.h"
#include "ovd_torrentLink.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_status.hpp>

#include <map>
#include <memory>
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

  void tick() override;
  void on_state(lt::torrent_status::state_t state) override { downloading = state == lt::torrent_status::downloading; }

  bool highbandActive() const { return highbandOn; }
  const std::map<std::string, OvdSpeedHistory> &seedHistories() const { return seeds; }

private:
  // Samples this tick's speeds; the web-seed connection count, lowered by
  // the dead seeds that still have a connection.
  int gatherSpeeds(std::string *slowest, std::vector<std::string> *dead);
  void dropSeed(const std::string &url);
  void switchHighbandSeed();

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
};
