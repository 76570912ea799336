/*
 * Hands out download addresses by tier and remembers which are in use. Each address is stored
 * once, and its position in that list is what the tier sets and the taken marks hold, so stored
 * addresses must never be removed or reordered. Taking an address marks its position, appends the
 * caller's two pieces and returns the result; releasing finds the position again from the
 * beginning of that longer address. Refusals are kept apart, by the full address.
 */
#include "ovd_seedUrls.h"

#include <ov_text.h>
#include <ov_url.h>

#include <algorithm>

void OvdSeedUrls::add(const std::string &given, int32_t tier)
{
  if (given.empty())
    return;
  std::string url = given;
  if (ov_url_scheme(url).empty())
    ov_url_set_scheme(url, "http://");
  OvCritSecGuard guard(lock);
  // Leaving every tier before joining one keeps an address in a single tier; a taken mark survives
  // the move since the position is unchanged.
  size_t index = std::find(urls.begin(), urls.end(), url) - urls.begin();
  if (index < urls.size())
    for (auto &entry : tierSets)
      entry.second.erase(index);
  else
    urls.push_back(url);
  // With tiers -1 and 2 stored, adding to 1 lands before 2, which keeps the order that the binary
  // searches rely on.
  auto at = std::lower_bound(tierSets.begin(), tierSets.end(), tier,
    [](const auto &entry, int32_t t) { return entry.first < t; });
  if (at == tierSets.end() || at->first != tier)
    at = tierSets.insert(at, {tier, {}});
  at->second.insert(index);
}

std::string OvdSeedUrls::takeLocked(int32_t tier, const std::string &first, const std::string &second)
{
  const auto at = std::lower_bound(tierSets.begin(), tierSets.end(), tier,
    [](const auto &entry, int32_t t) { return entry.first < t; });
  if (at == tierSets.end() || at->first != tier)
    return std::string();
  // Refusal is tested on the full address, so one refused for one pair of pieces stays available
  // for another.
  const auto full = [&](size_t index) {
    std::string url = urls[index];
    ov_url_append_path(url, first);
    ov_url_append_path(url, second);
    return url;
  };
  std::vector<size_t> free;
  for (size_t index : at->second)
    if (!taken.count(index) && !refused.count(full(index)))
      free.push_back(index);
  if (free.empty())
    return std::string();
  // The bounds are inclusive, and the empty check above keeps size() - 1 from wrapping.
  const size_t index = free[std::uniform_int_distribution<size_t>(0, free.size() - 1)(random)];
  taken.insert(index);
  return full(index);
}

void OvdSeedUrls::refuse(const std::string &url)
{
  OvCritSecGuard guard(lock);
  refused.insert(url);
}

std::string OvdSeedUrls::takeUrl(int32_t tier, const std::string &first, const std::string &second)
{
  OvCritSecGuard guard(lock);
  return takeLocked(tier, first, second);
}

std::string OvdSeedUrls::takeHighbandUrl(const std::string &first, const std::string &second)
{
  return takeUrl(0, first, second);
}

std::string OvdSeedUrls::takeNextSeedUrl(const std::string &first, const std::string &second, bool reuse)
{
  OvCritSecGuard guard(lock);
  // With nothing taken, a second pass would only meet the same refusals, so it is skipped.
  const bool had_taken = reuse && !taken.empty();
  for (int pass = 0; pass < 2; ++pass)
  {
    for (const auto &entry : tierSets)
      if (entry.first != 0)
      {
        std::string url = takeLocked(entry.first, first, second);
        if (!url.empty())
          return url;
      }
    if (!had_taken)
      break;
    taken.clear();
  }
  return std::string();
}

bool OvdSeedUrls::isHighbandUrl(const std::string &url)
{
  OvCritSecGuard guard(lock);
  for (const auto &entry : tierSets)
    if (entry.first == 0)
      for (size_t index : entry.second)
        if (url.compare(0, urls[index].size(), urls[index]) == 0)
          return true;
  return false;
}

int32_t OvdSeedUrls::releaseUrl(const std::string &url)
{
  OvCritSecGuard guard(lock);
  for (size_t index = 0; index < urls.size(); ++index)
    if (ov_starts_with(url.c_str(), urls[index].c_str()))
    {
      taken.erase(index);
      return int32_t(index);
    }
  return -1;
}

std::vector<std::pair<int32_t, std::vector<std::string>>> OvdSeedUrls::tiers()
{
  OvCritSecGuard guard(lock);
  std::vector<std::pair<int32_t, std::vector<std::string>>> out;
  for (const auto &entry : tierSets)
  {
    std::vector<std::string> list;
    for (size_t index : entry.second)
      list.push_back(urls[index]);
    out.emplace_back(entry.first, std::move(list));
  }
  return out;
}
