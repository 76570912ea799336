// The process-wide time base over the monotonic clock.
#include <util/kvl_timeBase.h>

#include <atomic>
#include <time.h>

namespace
{
constexpr int64_t NSEC_PER_SEC = 1000000000;
// Below this many ticks the 64-bit products cannot overflow.
constexpr int64_t INTEGER_MATH_LIMIT = 7000000000000;

int64_t monotonic_ns()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * NSEC_PER_SEC + ts.tv_nsec;
}

// The low-resolution source: a 32-bit millisecond clock extended by a wrap
// count kept in one word (top 8 bits of the last reading, 16-bit wrap count).
std::atomic<uint32_t> ext_timer_word{0};
uint32_t system_msec32() { return uint32_t(monotonic_ns() / 1000000); }

int64_t extended_msec() { return extend_msec_reading(system_msec32()); }

TickSourceFn tick_source = monotonic_ns;
int64_t tick_frequency = NSEC_PER_SEC;
double ticks_per_usec = NSEC_PER_SEC * 0.000001;
int64_t time_base = monotonic_ns();
bool time_base_inited = false;

int64_t ticks_to_usec(int64_t elapsed)
{
  if (elapsed < INTEGER_MATH_LIMIT)
    return elapsed * 1000000 / tick_frequency;
  return int64_t(double(elapsed) / ticks_per_usec);
}
} // namespace

int64_t extend_msec_reading(uint32_t now)
{
  for (;;)
  {
    uint32_t word = ext_timer_word.load();
    uint32_t top = now >> 24, lastTop = word & 0xFF, wraps = word >> 16;
    if (top < lastTop)
      wraps = (wraps + 1) & 0xFFFF;
    uint32_t next = (wraps << 16) | top;
    if (next == word || ext_timer_word.compare_exchange_weak(word, next))
      return (int64_t(wraps) << 32) + now;
  }
}

int64_t ref_time_ticks() { return tick_source(); }
int64_t ref_time_frequency() { return tick_frequency; }
int64_t get_time_usec_since(int64_t ticks) { return ticks_to_usec(ref_time_ticks() - ticks); }
int64_t get_time_msec_64() { return ticks_to_usec(ref_time_ticks() - time_base) / 1000; }
int get_time_msec() { return int(get_time_msec_64()); }

void init_time_base(bool low_resolution)
{
  if (time_base_inited)
    return;
  time_base_inited = true;
  if (low_resolution)
    set_time_tick_source(extended_msec, 1000);
  else
    set_time_tick_source(nullptr, 0);
}

void set_time_tick_source(TickSourceFn fn, int64_t frequency)
{
  tick_source = fn ? fn : monotonic_ns;
  tick_frequency = fn ? frequency : NSEC_PER_SEC;
  ticks_per_usec = double(tick_frequency) * 0.000001;
  time_base = tick_source();
}
