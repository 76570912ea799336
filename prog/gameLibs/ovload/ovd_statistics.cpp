/*
 * Turns the rates of a torrent's connections into speed samples, one per tick for the whole
 * download and one per seed host, and sends their averages as gauges after each minute of
 * downloading. tick pushes the samples first and then calls report, which averages the histories
 * just filled. count and gauge are the two ways out; both ask for the sink anew under one lock, so
 * a sink set or cleared between calls is noticed.
 */
#include "ovd_statistics.h"

#include <ov_log.h>
#include <ov_url.h>

#include <algorithm>

namespace
{
// Below this many bytes per second a minute counts as stuck.
constexpr uint32_t STUCK_BELOW = 1024;
// Finished or seeding this long before the seed trackers join.
constexpr int SEEDER_AFTER_TICKS = 300;
constexpr int TICKS_PER_MINUTE = 60;

const char *const ERROR_METRICS[] = {"unknown", "access", "space", "running", "ovp", "disk", "unzip", "locked", "network"};
} // namespace

// The replacement runs over prefix and host alike: "http_" and "a-1.b" give "http_a_1_b". Hosts
// that differ only in these characters share one name.
std::string ovd_host_metric(const char *prefix, const std::string &host)
{
  std::string name = prefix + host;
  std::replace(name.begin(), name.end(), '.', '_');
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

void OvdDownloadStats::count(const char *metric, const char *tag, const char *value)
{
  std::lock_guard<std::mutex> guard(sinkLock);
  IOvmira2DownloaderStats *to = sink ? sink() : nullptr;
  if (!to)
    return;
  const char *const tags[] = {tag, value};
  to->count(metric, 1, tag ? tags : nullptr, tag ? 1 : 0);
}

void OvdDownloadStats::gauge(const char *metric, int32_t value)
{
  std::lock_guard<std::mutex> guard(sinkLock);
  if (IOvmira2DownloaderStats *to = sink ? sink() : nullptr)
    to->gauge(metric, value, nullptr, 0);
}

void OvdDownloadStats::countError(int32_t code)
{
  // The code is an index into ERROR_METRICS: 5 counts as "disk", while 9 or -1 keeps this name.
  const char *name = "metric_lost";
  if (code >= 0 && size_t(code) < std::size(ERROR_METRICS))
    name = ERROR_METRICS[code];
  else
    ov_log("Error code %d is out of metrics name range", int(code));
  count("error", "error", name);
}

void OvdDownloadStats::report()
{
  // A host goes once its 60 samples average 0; with fewer samples full() is false and it stays.
  for (auto it = hosts.begin(); it != hosts.end();)
    it = it->second.full() && it->second.average().second == 0 ? hosts.erase(it) : std::next(it);
  if (ticks % TICKS_PER_MINUTE != 0)
    return;
  {
    // The block releases the lock before count and gauge take it again; std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(sinkLock);
    if (!sink || !sink())
      return;
  }
  const OvdSpeedSample average = history.average();
  const uint32_t total = average.first + average.second;
  if (total < STUCK_BELOW)
    count("error", "error", "stuck");
  // Each figure is truncated separately: 1536 from peers plus 1536 over HTTP give 3 in total, but
  // 1 and 1 for the parts.
  gauge("download_kbs", int32_t(total / 1024));
  gauge("download_p2p_kbs", int32_t(average.first / 1024));
  gauge("download_http_kbs", int32_t(average.second / 1024));
  for (const auto &[host, samples] : hosts)
    gauge(ovd_host_metric("http_", host).c_str(), int32_t(samples.average().second / 1024));
}

OvdDownloadStatsLt::OvdDownloadStatsLt(std::set<std::string> seed_trackers, OvdStatsSink sink_source) :
  OvdDownloadStats(std::move(sink_source)), seedTrackers(std::move(seed_trackers))
{}

std::map<std::string, uint32_t> OvdDownloadStatsLt::hostSpeeds(const std::vector<OvdConnection> &connections)
{
  std::map<std::string, uint32_t> out;
  for (const OvdConnection &c : connections)
    if (c.webSeed && !c.seedUrl.empty())
      out[ov_url_host(c.seedUrl)] += c.downloadRate;
  return out;
}

void OvdDownloadStatsLt::tick()
{
  if (!torrent)
    return;
  if (torrentState == lt::torrent_status::finished || torrentState == lt::torrent_status::seeding)
  {
    // Tick 300 adds the trackers and, as a multiple of 60, also sends the first "seeder"; the next
    // comes at 360. Leaving both states restarts the count, but trackersAdded stays set.
    if (++seedTicks >= SEEDER_AFTER_TICKS)
    {
      if (!trackersAdded)
      {
        for (const std::string &url : seedTrackers)
        {
          ov_log("Using seed tracker %s", url.c_str());
          torrent->addTracker(url);
        }
        trackersAdded = true;
      }
      if (seedTicks % TICKS_PER_MINUTE == 0)
        count("seeder", nullptr, nullptr);
    }
  }
  else
    seedTicks = 0;
  if (torrentState != lt::torrent_status::downloading)
  {
    // The next report then needs 60 new pushes, which drive all samples from before the break out
    // of the history.
    ticks = 0;
    return;
  }
  ++ticks;
  const std::vector<OvdConnection> connections = torrent->connections();
  uint32_t p2p = 0, http = 0;
  for (const OvdConnection &c : connections)
    (c.webSeed ? http : p2p) += c.downloadRate;
  history.push(p2p, http);
  const std::map<std::string, uint32_t> speeds = hostSpeeds(connections);
  for (const auto &speed : speeds)
    hosts.try_emplace(speed.first, SAMPLES);
  // Known hosts with no connection now get a 0, so their average falls until report drops them.
  for (auto &[host, samples] : hosts)
  {
    const auto found = speeds.find(host);
    samples.push(0, found == speeds.end() ? 0 : found->second);
  }
  report();
}
