#include <util/kvl_timeBase.h>

#include <gtest/gtest.h>

#include <atomic>

TEST(ExtendedMsecTimer, KeepsCountingAcrossThe32BitWrap)
{
  struct Step
  {
    uint32_t reading;
    int64_t expected;
  } steps[] = {
    {0xFFFFFF00u, 0xFFFFFF00ll},
    {0xFFFFFFFFu, 0xFFFFFFFFll},
    {0x00000005u, 0x100000005ll}, // wrapped
    {0x00000006u, 0x100000006ll},
    {0x7F000000u, 0x17F000000ll},
    {0xFF000000u, 0x1FF000000ll},
    {0x00000010u, 0x200000010ll}, // wrapped again
  };
  // The wraps counted before (the process's one clock, an earlier run of
  // this test) stay counted: the first reading, the highest there is, cannot
  // wrap, and gives them.
  const int64_t earlier = extend_msec_reading(steps[0].reading) - steps[0].reading;
  EXPECT_EQ(earlier % (1ll << 32), 0);
  for (const Step &s : steps)
    EXPECT_EQ(extend_msec_reading(s.reading) - earlier, s.expected) << std::hex << s.reading;
}

namespace
{
std::atomic<int64_t> ticks{0};
int64_t fake_source() { return ticks.load(); }
} // namespace

TEST(TimeBase, MillisecondsAndMicrosecondsFromTheTickSourceAboveAndBelowTheOverflowBound)
{
  struct Case
  {
    int64_t frequency, elapsed, usec;
  } cases[] = {
    {1000, 1500, 1500000},
    {1000000000, 2500000, 2500},
    {1000000000, 7000000000000ll - 1, 6999999999},
    {1000000000, 9000000000000000000ll, 9000000000000000ll}, // the product would overflow
  };
  for (const Case &c : cases)
  {
    ticks = 100;
    set_time_tick_source(fake_source, c.frequency);
    EXPECT_EQ(get_time_msec_64(), 0);
    ticks = 100 + c.elapsed;
    EXPECT_EQ(get_time_usec_since(100), c.usec) << c.elapsed;
    EXPECT_EQ(get_time_msec_64(), c.usec / 1000);
  }
  set_time_tick_source(nullptr, 0);
}

TEST(TimeBase, TheDefaultSourceNeverGoesBack)
{
  init_time_base(false);
  int64_t last = get_time_msec_64();
  EXPECT_LT(last, 60 * 60 * 1000);
  for (int i = 0; i < 100000; i++)
  {
    int64_t now = get_time_msec_64();
    ASSERT_GE(now, last);
    last = now;
  }
}
