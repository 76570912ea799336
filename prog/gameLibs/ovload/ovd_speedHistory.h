// OvdSpeedHistory: the newest samples of two speeds (bytes per second),
// newest first, at most `capacity` of them; pushing onto a full history
// drops the oldest. The peer balancer keeps (p2p, HTTP) pairs and per-seed
// (0, rate) pairs, the statistics the same per host. One thread at a time.
#pragma once

#include <deque>
#include <stddef.h>
#include <stdint.h>

struct OvdSpeedSample
{
  uint32_t first = 0;
  uint32_t second = 0;

  bool operator==(const OvdSpeedSample &other) const { return first == other.first && second == other.second; }
};

class OvdSpeedHistory
{
public:
  explicit OvdSpeedHistory(size_t capacity = 60) : limit(capacity) {}

  void push(uint32_t first, uint32_t second)
  {
    if (limit && samples.size() >= limit)
      samples.pop_back();
    samples.push_front({first, second});
  }
  // Integer averages over the newest n samples (0: all); (0, 0) when empty.
  OvdSpeedSample average(size_t n = 0) const
  {
    const size_t count = window(n);
    if (!count)
      return {};
    uint64_t first = 0, second = 0;
    for (size_t i = 0; i < count; ++i)
    {
      first += samples[i].first;
      second += samples[i].second;
    }
    return {uint32_t(first / count), uint32_t(second / count)};
  }
  // The sample with the largest second (first) component among the newest
  // n (0: all), the newest of equal ones; (0, 0) when none is above 0.
  OvdSpeedSample maxBySecond(size_t n = 0) const { return largest(n, &OvdSpeedSample::second); }
  OvdSpeedSample maxByFirst(size_t n = 0) const { return largest(n, &OvdSpeedSample::first); }

  size_t size() const { return samples.size(); }
  bool full() const { return samples.size() >= limit; }

private:
  size_t window(size_t n) const { return n == 0 || n > samples.size() ? samples.size() : n; }
  OvdSpeedSample largest(size_t n, uint32_t OvdSpeedSample::*component) const
  {
    OvdSpeedSample best;
    for (size_t i = 0, count = window(n); i < count; ++i)
      if (samples[i].*component > best.*component)
        best = samples[i];
    return best;
  }

  std::deque<OvdSpeedSample> samples;
  size_t limit;
};
