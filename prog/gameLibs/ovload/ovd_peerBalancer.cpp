#include "ovd_peerBalancer.h"

#include "ovd_statistics.h"

#include <ov_log.h>
#include <ov_text.h>
#include <ov_url.h>

#include <algorithm>

namespace
{
constexpr size_t SAMPLES = 60;
// Seed connections kept in the normal case.
constexpr int MAX_SEEDS = 8;
// A seed is dead below these averages: a full minute at most 10 KB/s, or
// at least 20 samples below 1 KB/s; the slowest needs 30 samples.
constexpr uint32_t DEAD_FULL = 10240, DEAD_YOUNG = 1024;
constexpr size_t YOUNG_SAMPLES = 20, SLOWEST_SAMPLES = 30;
// Without a slowest seed to swap, one more seed only while nearly nothing arrives.
constexpr uint32_t NEARLY_NOTHING = 1024;
constexpr int HIGHBAND_PERIOD = 300;
} // namespace

std::string ovd_format_speed(uint64_t bytes_per_second)
{
  return ov_format_size(int64_t(bytes_per_second), "GB/s", "MB/s", "KB/s", "B/s");
}

OvdProject::Download::PeerBalancer::PeerBalancer(std::shared_ptr<OvdTorrentLink> link, std::string project_name,
  std::string project_version, OvdSeedUrls &seed_urls, const Limits &speed_limits,
  std::shared_ptr<OvdDownloadStats> statistics) :
  stats(std::move(statistics)), torrent(std::move(link)), urls(seed_urls), project(std::move(project_name)),
  version(std::move(project_version)), limits(speed_limits)
{}

int OvdProject::Download::PeerBalancer::gatherSpeeds(std::string *slowest, std::vector<std::string> *dead)
{
  int web_seeds = 0;
  uint32_t p2p = 0, http = 0;
  std::map<std::string, uint32_t> live;
  for (const OvdConnection &c : torrent->connections())
  {
    if (!c.webSeed)
    {
      p2p += c.downloadRate;
      continue;
    }
    ++web_seeds;
    http += c.downloadRate;
    if (!c.seedUrl.empty() && !urls.isHighbandUrl(c.seedUrl))
      live[c.seedUrl] = c.downloadRate;
  }
  history.push(p2p, http);
  for (auto &[url, samples] : seeds)
    if (!live.count(url))
      samples.push(0, 0);
  for (const auto &[url, rate] : live)
    seeds.try_emplace(url, SAMPLES).first->second.push(0, rate);
  if (slowest)
    slowest->clear();
  if (!slowest && !dead)
    return web_seeds;
  uint32_t slowest_average = 0;
  bool slowest_dead = false;
  for (const auto &[url, samples] : seeds)
  {
    const uint32_t a = samples.average().second;
    const size_t n = samples.size();
    const bool is_dead = (n >= SAMPLES && a <= DEAD_FULL) || (n >= YOUNG_SAMPLES && n < SAMPLES && a < DEAD_YOUNG);
    if (dead && is_dead)
    {
      dead->push_back(url);
      if (live.count(url))
        --web_seeds;
    }
    if (slowest && n >= SLOWEST_SAMPLES && (slowest->empty() || a < slowest_average))
    {
      *slowest = url;
      slowest_average = a;
      slowest_dead = is_dead;
    }
  }
  if (slowest && dead && slowest_dead)
    slowest->clear();
  return web_seeds;
}

void OvdProject::Download::PeerBalancer::dropSeed(const std::string &url)
{
  const auto found = seeds.find(url);
  if (found == seeds.end())
    return;
  const uint32_t average = found->second.average().second;
  ov_log("Slowest HTTP seed %s with average speed %s", url.c_str(), ovd_format_speed(average).c_str());
  torrent->removeWebSeed(url);
  ov_log("HTTP seed %s removed", url.c_str());
  seeds.erase(found);
  if (stats)
    stats->gauge(ovd_host_metric("slowest_", ov_url_host(url)).c_str(), int32_t(average / 1024));
}

void OvdProject::Download::PeerBalancer::switchHighbandSeed()
{
  const std::string previous = highbandUrl;
  if (!previous.empty())
    urls.releaseUrl(previous);
  highbandUrl = urls.takeHighbandUrl(project, version);
  if (highbandUrl == previous)
    return;
  ov_log("Current highband HTTP seed changed from %s to %s", previous.c_str(), highbandUrl.c_str());
  if (!previous.empty())
    torrent->removeWebSeed(previous);
  if (!highbandUrl.empty())
    torrent->addWebSeed(highbandUrl);
}

void OvdProject::Download::PeerBalancer::tick()
{
  if (!downloading)
    return;
  ++ticks;
  if (limits.minSpeed && belowMin && ++slowTicks == limits.foreignTimeout)
  {
    highbandOn = true;
    highbandTicks = 0;
    ov_log("Couldn't reach average %s and turned on highband HTTP seed", ovd_format_speed(limits.minSpeed).c_str());
  }
  const bool minute = ticks % 60 == 0, quarter = ticks % 15 == 0;
  std::string slowest;
  std::vector<std::string> dead;
  const int w = gatherSpeeds(minute ? &slowest : nullptr, quarter ? &dead : nullptr);

  if (limits.checkAt == ticks && limits.checkAt < 60)
  {
    const OvdSpeedSample by_first = history.maxByFirst(), by_second = history.maxBySecond();
    const OvdSpeedSample best =
      uint64_t(by_second.first) + by_second.second > uint64_t(by_first.first) + by_first.second ? by_second : by_first;
    const uint64_t total = uint64_t(best.first) + best.second;
    const bool slow = limits.minSpeed && limits.minSpeed >= total;
    ov_log("After %zd sec downloading max p2p: %s; http: %s; total: %s that is %s than minimal %s", size_t(ticks),
      ovd_format_speed(best.first).c_str(), ovd_format_speed(best.second).c_str(), ovd_format_speed(total).c_str(),
      slow ? "less" : "more", ovd_format_speed(limits.minSpeed).c_str());
    if (slow)
    {
      ov_log("Turned on highband HTTP seed usage");
      belowMin = highbandOn = true;
      highbandTicks = 0;
    }
  }

  if (highbandOn)
  {
    if (highbandTicks % HIGHBAND_PERIOD == 0)
    {
      if (!belowMin)
      {
        ov_log("Highband HTTP seed %s removed", highbandUrl.c_str());
        torrent->removeWebSeed(highbandUrl);
        highbandOn = false;
        urls.releaseUrl(highbandUrl);
        highbandUrl.clear();
      }
      else
        switchHighbandSeed();
    }
    ++highbandTicks;
  }

  int add = 0;
  if (!dead.empty())
  {
    ov_log("%zd dead seeds", dead.size());
    for (const std::string &url : dead)
      dropSeed(url);
    if (w <= MAX_SEEDS - 1)
      add = std::min(int(dead.size()), MAX_SEEDS - w);
  }

  if (minute)
  {
    const OvdSpeedSample average = history.average();
    const uint64_t total = uint64_t(average.first) + average.second;
    ov_log("Avg speed: p2p: %s; http: %s; total: %s. Desired speed: %s", ovd_format_speed(average.first).c_str(),
      ovd_format_speed(average.second).c_str(), ovd_format_speed(total).c_str(),
      limits.desiredSpeed ? ovd_format_speed(limits.desiredSpeed).c_str() : "n/a");
    if (limits.minSpeed)
    {
      if (belowMin)
        belowMin = total < (limits.desiredSpeed ? limits.desiredSpeed : limits.minSpeed);
      else
        belowMin = total <= limits.minSpeed;
      if (!belowMin)
        slowTicks = 0;
    }
    if (limits.desiredSpeed && total < limits.desiredSpeed)
    {
      if (add + w > MAX_SEEDS - 1)
      {
        if (!slowest.empty())
        {
          dropSeed(slowest);
          if (add + w == MAX_SEEDS)
            ++add;
        }
        else if (total <= NEARLY_NOTHING)
          ++add;
      }
      else
        ++add;
    }
    else if (limits.desiredSpeed && !slowest.empty())
      dropSeed(slowest);
  }

  for (int i = 0; i < add; ++i)
  {
    const std::string url = urls.takeNextSeedUrl(project, version);
    if (url.empty())
      continue;
    torrent->addWebSeed(url);
    seeds.try_emplace(url, SAMPLES);
    ov_log("HTTP seed %s added", url.c_str());
  }
}
