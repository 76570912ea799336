// OvdSeedUrls: the HTTP seeds every download of the process may use, in
// tiers (-1 forced seeds, 0 highband seeds, 1 and above ordinary seeds),
// and which of them downloads have taken. Addresses only ever join; adding
// a known one again moves it to the new tier. The launcher adds on its main
// thread while downloads and the peer balancer take and release on theirs,
// so every operation takes the set's lock; the random picks come from the
// set's own generator under that lock, never from the process-wide rand
// state other threads reseed.
#pragma once

#include <ov_threads.h>

#include <random>
#include <set>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

class OvdSeedUrls
{
public:
  // A URL without a scheme gets "http://"; an empty one is ignored.
  void add(const std::string &url, int32_t tier);
  // A free URL of the tier, picked at random and marked taken, with the
  // two pieces appended as path components; empty when none is free.
  std::string takeUrl(int32_t tier, const std::string &first, const std::string &second);
  std::string takeHighbandUrl(const std::string &first, const std::string &second);
  // Forced seeds first, then the ordinary tiers in order; when all are
  // taken and `reuse` holds, they are all given back once and tried again.
  std::string takeNextSeedUrl(const std::string &first, const std::string &second, bool reuse = true);
  bool isHighbandUrl(const std::string &url);
  // The URL as taken (with its appended pieces) is never handed out again:
  // its copy of that project and version sent data that failed the hash
  // check.
  void refuse(const std::string &url);
  // The index of the stored URL that `url` begins with, no longer taken;
  // -1 when none.
  int32_t releaseUrl(const std::string &url);
  // The tiers and their URLs, for the statistics and the tests.
  std::vector<std::pair<int32_t, std::vector<std::string>>> tiers();

private:
  std::string takeLocked(int32_t tier, const std::string &first, const std::string &second);

  OvCritSec lock;
  std::vector<std::string> urls;
  std::vector<std::pair<int32_t, std::set<size_t>>> tierSets; // sorted by tier
  std::set<size_t> taken;
  std::set<std::string> refused;
  std::mt19937 random{std::random_device{}()};
};
