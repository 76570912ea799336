// The statistics of one download. OvdDownloadStats sends counters and
// gauges to the loader's statistics sink (none while the launcher has set
// none) and keeps the per-second speed samples of the once-a-minute report.
// OvdDownloadStatsLt is the libtorrent plugin that takes those samples on
// the network thread: p2p and HTTP-seed rates while the torrent downloads,
// the averages every 60 downloading ticks ("download_kbs",
// "download_p2p_kbs", "download_http_kbs", one "http_<host>" per seed host
// and "error" tagged "stuck" below 1 KB/s), and, after 300 ticks finished
// or seeding, the seed trackers once and "seeder" every 60 ticks.
//
// The samples belong to the network thread; count and gauge are also
// called from the action thread, and the sink calls are serialised here so
// that a sink need not be thread-safe itself.
#pragma once

#include "ovd_speedHistory.h"
#include "ovd_torrentLink.h"

#include <ovload/ovd_interfaces.h>

#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_status.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The sink in use now; null when none is set.
typedef std::function<IOvmira2DownloaderStats *()> OvdStatsSink;

class OvdDownloadStats
{
public:
  static constexpr size_t SAMPLES = 60;

  explicit OvdDownloadStats(OvdStatsSink sink_source) : sink(std::move(sink_source)) {}
  virtual ~OvdDownloadStats() = default;

  // The counter with value 1 and, when `tag` is given, one tag.
  void count(const char *metric, const char *tag, const char *value);
  void gauge(const char *metric, int32_t value);
  // "error" tagged with the name of an engine error code; codes without a
  // name of their own count as "metric_lost".
  void countError(int32_t code);
  // Run on every downloading tick; sends on each 60th.
  void report();

  int ticks = 0;
  std::map<std::string, OvdSpeedHistory> hosts;
  OvdSpeedHistory history{SAMPLES};

private:
  OvdStatsSink sink;
  std::mutex sinkLock;
};

class OvdDownloadStatsLt final : public lt::torrent_plugin, public OvdDownloadStats
{
public:
  OvdDownloadStatsLt(std::set<std::string> seed_trackers, OvdStatsSink sink);

  // The torrent it measures; set by the factory as libtorrent creates the
  // torrent, before the first tick.
  void attach(std::shared_ptr<OvdTorrentLink> link) { torrent = std::move(link); }
  void tick() override;
  void on_state(lt::torrent_status::state_t state) override { torrentState = state; }
  // Host of each matched web-seed connection -> the sum of their rates.
  static std::map<std::string, uint32_t> hostSpeeds(const std::vector<OvdConnection> &connections);

private:
  std::shared_ptr<OvdTorrentLink> torrent;
  const std::set<std::string> seedTrackers;
  bool trackersAdded = false;
  int seedTicks = 0;
  lt::torrent_status::state_t torrentState = lt::torrent_status::checking_resume_data;
};

// A metric name made of a prefix and a host, '.' and '-' turned into '_'.
std::string ovd_host_metric(const char *prefix, const std::string &host);
