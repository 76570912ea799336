// A torrent for the plugin rule tests: web seeds are connected at the rate
// the test gives their base URL, p2p peers at one rate, and every change
// the plugins make is recorded.
#pragma once

#include "ovd_torrentLink.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class FakeTorrentLink final : public OvdTorrentLink
{
public:
  std::vector<OvdConnection> connections() override
  {
    std::vector<OvdConnection> out;
    for (uint32_t i = 0; i < p2pPeers; ++i)
      out.push_back({false, p2pRate, ""});
    for (const std::string &url : seeds)
      out.push_back({true, rateOf(url), url});
    return out;
  }
  void addWebSeed(const std::string &url) override
  {
    seeds.push_back(url);
    added.push_back(url);
  }
  void removeWebSeed(const std::string &url) override
  {
    seeds.erase(std::remove(seeds.begin(), seeds.end(), url), seeds.end());
    removed.push_back(url);
  }
  void addTracker(const std::string &url) override { trackers.push_back(url); }
  std::string webSeedAt(const lt::tcp::endpoint &) override { return std::string(); }

  // The rate of the first base URL the seed URL begins with; else `seedRate`.
  uint32_t rateOf(const std::string &url) const
  {
    for (const auto &[base, rate] : rates)
      if (url.rfind(base, 0) == 0)
        return rate;
    return seedRate;
  }

  uint32_t p2pPeers = 0, p2pRate = 0, seedRate = 0;
  std::map<std::string, uint32_t> rates;
  std::vector<std::string> seeds, added, removed, trackers;
};
