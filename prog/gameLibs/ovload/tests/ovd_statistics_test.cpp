/*
 * Feeds fixed rates to the download statistics tick by tick and compares the metric lines that
 * come out. A run sets a torrent state and the fake link's rates, ticks the plugin, then takes
 * what the sink recorded as text. A minute is 60 ticks, so no clock is involved. The last test
 * sends metrics from two threads and asks the sink whether calls overlapped.
 */
#include "ovd_fakeTorrentLink.h"
#include "ovd_statistics.h"

#include <ov_logCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

namespace
{
class RecordingSink final : public IOvmira2DownloaderStats
{
public:
  void count(const char *name, int32_t value, const char *const *tags, int32_t tag_count) override
  {
    add("count " + line(name, value, tags, tag_count));
  }
  void gauge(const char *name, int32_t value, const char *const *tags, int32_t tag_count) override
  {
    add("gauge " + line(name, value, tags, tag_count));
  }
  void timing(const char *name, float, const char *const *, int32_t) override { add(std::string("timing ") + name); }
  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> guard(lock);
    // Moving out leaves the list empty, so the next take holds only newer calls.
    return std::move(calls);
  }
  // Two calls of different threads never overlap.
  bool overlapped = false;

private:
  static std::string line(const char *name, int32_t value, const char *const *tags, int32_t tag_count)
  {
    std::string out = std::string(name) + " " + std::to_string(value);
    // Tags lie flat as key, value, key, value and tag_count counts pairs, so pair i starts at 2 *
    // i.
    for (int32_t i = 0; i < tag_count; ++i)
      out.append(" ").append(tags[2 * i]).append("=").append(tags[2 * i + 1]);
    return out;
  }
  void add(std::string call)
  {
    // busy is held for a whole call, so a failed try_lock means another thread is inside one. The
    // call then waits its turn and is still recorded.
    if (!busy.try_lock())
    {
      overlapped = true;
      busy.lock();
    }
    // Yielding while busy is held widens the window in which a second caller is caught.
    std::this_thread::yield();
    {
      std::lock_guard<std::mutex> guard(lock);
      calls.push_back(std::move(call));
    }
    busy.unlock();
  }
  std::mutex lock, busy;
  std::vector<std::string> calls;
};

struct Phase
{
  lt::torrent_status::state_t state;
  int ticks;
  uint32_t p2pRate;  // one p2p peer
  uint32_t seedRate; // each web seed
};

struct StatsPlugin
{
  explicit StatsPlugin(bool with_sink, std::vector<std::string> seeds = {}) :
    plugin({"udp://seed.tracker:80"}, [this, with_sink] { return with_sink ? &sink : nullptr; })
  {
    link->seeds = std::move(seeds);
    link->p2pPeers = 1;
    plugin.attach(link);
  }
  // State and samples carry over between calls, so a test can continue with another run.
  std::vector<std::string> run(const std::vector<Phase> &phases)
  {
    for (const Phase &phase : phases)
    {
      plugin.on_state(phase.state);
      link->p2pRate = phase.p2pRate;
      link->seedRate = phase.seedRate;
      for (int i = 0; i < phase.ticks; ++i)
        plugin.tick();
    }
    return sink.take();
  }

  // Declared before the plugin, whose getter hands out its address, so it is built earlier and
  // destroyed later.
  RecordingSink sink;
  std::shared_ptr<FakeTorrentLink> link = std::make_shared<FakeTorrentLink>();
  OvdDownloadStatsLt plugin;
};

constexpr auto DOWNLOADING = lt::torrent_status::downloading;
constexpr auto SEEDING = lt::torrent_status::seeding;
constexpr auto FINISHED = lt::torrent_status::finished;
constexpr auto CHECKING = lt::torrent_status::checking_files;
} // namespace

TEST(DownloadStats, TheMinuteReportFollowsTheDownloadingTicks)
{
  // Rates are reported in whole units of 1024 bytes, so 1023 B/s gives 0 and counts as stuck while
  // 1024 gives 1. The pause case has 30 + 59 = 89 downloading ticks, yet no unbroken 60. In the
  // last case a mean over both minutes would be 6, not 10.
  const struct
  {
    const char *name;
    std::vector<Phase> phases;
    std::vector<std::string> sent;
  } cases[] = {
    {"59 ticks send nothing", {{DOWNLOADING, 59, 5000, 0}}, {}},
    {"a minute of 1023 B/s is stuck",
      {{DOWNLOADING, 60, 1023, 0}},
      {"count error 1 error=stuck", "gauge download_kbs 0", "gauge download_p2p_kbs 0", "gauge download_http_kbs 0"}},
    {"a minute of 1024 B/s is not",
      {{DOWNLOADING, 60, 1024, 0}},
      {"gauge download_kbs 1", "gauge download_p2p_kbs 1", "gauge download_http_kbs 0"}},
    {"a pause restarts the minute",
      {{DOWNLOADING, 30, 4096, 0}, {CHECKING, 5, 0, 0}, {DOWNLOADING, 59, 4096, 0}},
      {}},
    {"the second minute averages the last 60 samples",
      {{DOWNLOADING, 60, 2048, 0}, {DOWNLOADING, 60, 10240, 0}},
      {"gauge download_kbs 2", "gauge download_p2p_kbs 2", "gauge download_http_kbs 0", "gauge download_kbs 10",
        "gauge download_p2p_kbs 10", "gauge download_http_kbs 0"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    StatsPlugin stats(true);
    EXPECT_EQ(stats.run(c.phases), c.sent);
  }
}

TEST(DownloadStats, SeedHostsGetGaugesAndLeaveAfterAMinuteOfNothing)
{
  // Both seeds share a host and differ in port, so they fold into one gauge: 2 * 3072 B/s is 6.
  // Dots and dashes of the host become underscores in its name.
  StatsPlugin stats(true, {"http://cdn-1.example.com/s/game/1.0", "http://cdn-1.example.com:81/t/game/1.0"});
  EXPECT_EQ(stats.run({{DOWNLOADING, 60, 0, 3072}}),
    (std::vector<std::string>{"gauge download_kbs 6", "gauge download_p2p_kbs 0", "gauge download_http_kbs 6",
      "gauge http_cdn_1_example_com 6"}));
  // The host stops delivering: a full minute of zero samples removes it.
  stats.link->seeds.clear();
  // After 59 zero samples one from the first minute is still in the window; the 60th pushes it
  // out.
  stats.run({{DOWNLOADING, 59, 0, 0}});
  EXPECT_EQ(stats.plugin.hosts.size(), 1u);
  stats.run({{DOWNLOADING, 1, 0, 0}});
  EXPECT_TRUE(stats.plugin.hosts.empty());
}

TEST(DownloadStats, WithoutASinkSamplesAreTakenAndIdleHostsPruned)
{
  StatsPlugin stats(false, {"http://cdn.example.com/s"});
  stats.run({{DOWNLOADING, 30, 100, 2000}});
  // The mean is over the samples taken: 30 of 2000 give 2000, where dividing by 60 would give
  // 1000.
  EXPECT_EQ(stats.plugin.history.average().second, 2000u);
  stats.link->seeds.clear();
  stats.run({{DOWNLOADING, 60, 100, 0}});
  EXPECT_TRUE(stats.plugin.hosts.empty());
  EXPECT_TRUE(stats.sink.take().empty());
}

TEST(DownloadStats, AFinishedTorrentGetsTheSeedTrackersAndCountsAsSeeder)
{
  // Finished and seeding ticks add up: 100 + 321 = 421, and counts at 300, 360 and 420 make three
  // seeders. One downloading tick restarts the count, but trackers already added are not added
  // again.
  const struct
  {
    const char *name;
    std::vector<Phase> phases;
    size_t trackers;
    size_t seeders;
  } cases[] = {
    {"299 ticks", {{FINISHED, 299, 0, 0}}, 0, 0},
    {"300 ticks", {{FINISHED, 300, 0, 0}}, 1, 1},
    {"finished then seeding", {{FINISHED, 100, 0, 0}, {SEEDING, 321, 0, 0}}, 1, 3},
    {"a download in between restarts the count", {{SEEDING, 299, 0, 0}, {DOWNLOADING, 1, 0, 0}, {SEEDING, 299, 0, 0}}, 0, 0},
    {"the trackers come once", {{SEEDING, 300, 0, 0}, {DOWNLOADING, 1, 0, 0}, {SEEDING, 300, 0, 0}}, 1, 2},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    StatsPlugin stats(true);
    const std::vector<std::string> sent = stats.run(c.phases);
    EXPECT_EQ(stats.link->trackers.size(), c.trackers);
    EXPECT_EQ(size_t(std::count(sent.begin(), sent.end(), "count seeder 1")), c.seeders);
  }
}

TEST(DownloadStats, ErrorCodesAreCountedByName)
{
  RecordingSink sink;
  OvdDownloadStats stats([&] { return &sink; });
  LogCapture log;
  // 8 is still a named code and 9 is the first past the range; -1 checks the lower end.
  for (int32_t code : {0, 3, 8, 9, 10, -1})
    stats.countError(code);
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"count error 1 error=unknown", "count error 1 error=running",
                           "count error 1 error=network", "count error 1 error=metric_lost",
                           "count error 1 error=metric_lost", "count error 1 error=metric_lost"}));
  EXPECT_EQ(log.count("Error code 9 is out of metrics name range"), 1);
}

// The action thread counts errors while the network thread reports.
TEST(DownloadStats, SinkCallsOfTwoThreadsNeverOverlap)
{
  StatsPlugin stats(true);
  std::thread action([&] {
    for (int i = 0; i < 2000; ++i)
      stats.plugin.count("error", "error", "disk");
  });
  // At one report per 60 ticks this makes 2000 reports, to meet the 2000 errors of the other
  // thread.
  stats.run({{DOWNLOADING, 2000 * 60, 4096, 0}});
  // The flag is a plain bool, so it is read only after the thread has ended.
  action.join();
  EXPECT_FALSE(stats.sink.overlapped);
}
