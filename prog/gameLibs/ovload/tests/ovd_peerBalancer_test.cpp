/*
 * Drives a PeerBalancer tick by tick against a fake torrent link and checks which web seeds it
 * adds and removes. Most tests build a Balancer, set the link's seedRate, call ticks() and then
 * read link->added, link->removed or the captured log. The helper connects the starting seeds
 * itself and clears them from the added list, so what a test finds there is the balancer's own
 * doing. The rules run side by side, so a rate chosen for one of them must also suit the dead-seed
 * rule. Two tests stand apart and cover the speed history and the seed set's random picks.
 */
#include "ovd_fakeTorrentLink.h"
#include "ovd_peerBalancer.h"
#include "ovd_seedUrls.h"
#include "ovd_statistics.h"

#include <ov_logCapture.h>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace
{
constexpr const char *CDN = "http://cdn%d.test/s";

std::string cdn(int i)
{
  char text[64];
  snprintf(text, sizeof(text), CDN, i);
  return text;
}

// A balancer on a fake torrent whose seeds come from `seed_count` ordinary
// seeds and `highband_count` highband ones of the loader's seed set.
struct Balancer
{
  Balancer(OvdProject::Download::PeerBalancer::Limits limits, int seed_count, int highband_count = 0,
    int connected = 0)
  {
    for (int i = 0; i < seed_count; ++i)
      urls.add(cdn(i), 1);
    // Highband seeds are registered with 0 where the ordinary ones above get 1.
    for (int i = 0; i < highband_count; ++i)
      urls.add("http://highband" + std::to_string(i) + ".test/h", 0);
    // Connected seeds are taken from the same set the balancer picks from, so `connected` must
    // leave some of `seed_count` free wherever a test expects a replacement.
    for (int i = 0; i < connected; ++i)
      link->addWebSeed(urls.takeNextSeedUrl("game", "1.0"));
    // Forgets the seeds connected above; otherwise the counts of added seeds would include them.
    link->added.clear();
    balancer = std::make_unique<OvdProject::Download::PeerBalancer>(link, "game", "1.0", urls, limits, stats);
    // Without this state the ticks would do nothing, so a test that builds a second balancer has
    // to report it again.
    balancer->on_state(lt::torrent_status::downloading);
  }
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i)
      balancer->tick();
  }

  OvdSeedUrls urls;
  std::shared_ptr<FakeTorrentLink> link = std::make_shared<FakeTorrentLink>();
  std::shared_ptr<OvdDownloadStats> stats;
  // Declared last, so it is destroyed first, while the seed set, the link and the statistics it
  // was built with still exist. `stats` is null unless a test fills it.
  std::unique_ptr<OvdProject::Download::PeerBalancer> balancer;
};

OvdProject::Download::PeerBalancer::Limits limits(uint32_t min_speed, uint32_t desired, int check_at = 60)
{
  OvdProject::Download::PeerBalancer::Limits l;
  l.minSpeed = min_speed;
  l.desiredSpeed = desired;
  l.checkAt = check_at;
  return l;
}
} // namespace

TEST(SpeedHistory, KeepsTheNewestSamplesAndAnswersAveragesAndMaxima)
{
  OvdSpeedHistory history(3);
  EXPECT_EQ(history.average(), (OvdSpeedSample{0, 0}));
  EXPECT_EQ(history.maxBySecond(), (OvdSpeedSample{0, 0}));
  // With room for three, (7, 2), (5, 9) and (4, 3) stay. Averages round down: 16 / 3 gives 5 and
  // 14 / 3 gives 4; over the newest two, 9 / 2 gives 4 and 12 / 2 gives 6.
  for (auto [first, second] : {std::pair{1u, 9u}, {7u, 2u}, {5u, 9u}, {4u, 3u}})
    history.push(first, second);
  EXPECT_EQ(history.size(), 3u); // (1, 9) left
  EXPECT_EQ(history.average(), (OvdSpeedSample{5, 4}));
  EXPECT_EQ(history.average(2), (OvdSpeedSample{4, 6}));
  EXPECT_EQ(history.maxBySecond(), (OvdSpeedSample{5, 9}));
  EXPECT_EQ(history.maxByFirst(), (OvdSpeedSample{7, 2}));
  EXPECT_EQ(history.maxByFirst(1), (OvdSpeedSample{4, 3}));
  history.push(5, 0); // equal firsts: the newest
  EXPECT_EQ(history.maxByFirst(2), (OvdSpeedSample{5, 0}));
}

TEST(PeerBalancer, DeadSeedsAreReplaced)
{
  // The pairs sit on both sides of each limit: 10240 B/s still counts as dead after 60 ticks and
  // 10241 does not, while 1023 is dead after 30 samples and 1024 is not.
  const struct
  {
    const char *name;
    uint32_t rate;
    int ticks;
    bool dropped;
  } cases[] = {
    {"a full minute at 10240 B/s", 10240, 60, true},
    {"a full minute at 10241 B/s", 10241, 60, false},
    {"30 samples below 1024 B/s", 1023, 30, true},
    {"30 samples at 1024 B/s", 1024, 30, false},
    {"19 samples of nothing are young", 0, 19, false},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Both speed limits are 0, so only the dead-seed rule can act; two of the three seeds are free
    // to step in.
    Balancer b(limits(0, 0), 3, 0, 1);
    b.link->seedRate = c.rate;
    const std::string first = b.link->seeds[0];
    LogCapture log;
    b.ticks(c.ticks);
    EXPECT_EQ(b.link->removed, c.dropped ? std::vector<std::string>{first} : std::vector<std::string>{});
    // Each dead seed is replaced by a new one while fewer than eight run.
    EXPECT_EQ(b.link->added.size(), c.dropped ? 1u : 0u);
    EXPECT_EQ(log.count("1 dead seeds"), c.dropped ? 1 : 0);
  }
}

TEST(PeerBalancer, TheMinuteRuleSteersTheSeedCountTowardsTheDesiredSpeed)
{
  // 50000 B/s per seed is well above the dead-seed limits, so each change comes from the minute
  // rule. Two seeds give 100000 of the wanted 1000000, so one joins per minute; three give 150000
  // against a wanted 1000, so one leaves per minute. Eight seeds give 400000, still too little,
  // but the count no longer grows and a swap takes place instead.
  const struct
  {
    const char *name;
    uint32_t desired;
    int connected;
    uint32_t seedRate;
    int minutes;
    size_t added, removed;
  } cases[] = {
    {"below the target one seed joins each minute", 1000000, 2, 50000, 2, 2, 0},
    {"met, the slowest leaves each minute", 1000, 3, 50000, 2, 0, 2},
    {"eight seeds below the target: the slowest is swapped", 1000000, 8, 50000, 1, 1, 1},
    {"no desired speed: nothing changes", 0, 3, 50000, 2, 0, 0},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Twelve seeds leave four free even in the case that starts with eight connected.
    Balancer b(limits(0, c.desired), 12, 0, c.connected);
    b.link->seedRate = c.seedRate;
    b.ticks(60 * c.minutes);
    EXPECT_EQ(b.link->added.size(), c.added);
    EXPECT_EQ(b.link->removed.size(), c.removed);
  }
}

TEST(PeerBalancer, AnEmptySeedListAddsNothing)
{
  // The speed target cannot be met, so both minute checks in the 120 ticks want a seed while the
  // set has none to give. Neither a link call nor a log line about a seed may result.
  Balancer b(limits(0, 1000000), 0);
  LogCapture log;
  b.ticks(120);
  EXPECT_TRUE(b.link->added.empty());
  for (const std::string &line : log.lines())
    EXPECT_EQ(line.find("HTTP seed"), std::string::npos) << line;
}

TEST(PeerBalancer, ADroppedSeedReportsItsSpeedToTheStatistics)
{
  // Keeps the gauges alone, as "name value". It is declared before the balancer and therefore
  // outlives the statistics that hold its address.
  class Sink final : public IOvmira2DownloaderStats
  {
  public:
    void count(const char *, int32_t, const char *const *, int32_t) override {}
    void gauge(const char *name, int32_t value, const char *const *, int32_t) override
    {
      gauges.push_back(std::string(name) + " " + std::to_string(value));
    }
    void timing(const char *, float, const char *const *, int32_t) override {}
    std::vector<std::string> gauges;
  } sink;
  Balancer b(limits(0, 1000), 3, 0, 1);
  b.stats = std::make_shared<OvdDownloadStats>([&] { return &sink; });
  // The helper's balancer was built with null statistics, so a new one replaces it on the same
  // link and seed set.
  b.balancer = std::make_unique<OvdProject::Download::PeerBalancer>(b.link, "game", "1.0", b.urls, limits(0, 1000), b.stats);
  b.balancer->on_state(lt::torrent_status::downloading);
  b.link->seedRate = 5120;
  b.ticks(60);
  EXPECT_EQ(sink.gauges, std::vector<std::string>{"slowest_cdn" + b.link->removed.at(0).substr(10, 1) + "_test 5"});
}

TEST(PeerBalancer, TheHighbandSeedFollowsTheMinimumSpeed)
{
  // The check line is logged even with no minimum speed, but then switches nothing on. With
  // checkAt at 60 that line never appears, and the highband seed comes only after the first minute
  // plus 300 slow ticks.
  const struct
  {
    const char *name;
    uint32_t minSpeed;
    int checkAt;
    int ticks;
    bool on;
    int checkLines;
  } cases[] = {
    {"no minimum: never", 0, 30, 400, false, 1},
    {"the early check at 30 ticks", 100000, 30, 30, true, 1},
    {"no early check at the default 60", 100000, 60, 59, false, 0},
    {"slow for the foreign timeout after the first minute", 100000, 60, 60 + 300, true, 0},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    Balancer b(limits(c.minSpeed, 0, c.checkAt), 2, 1, 1);
    b.link->seedRate = 1000;
    LogCapture log;
    b.ticks(c.ticks);
    EXPECT_EQ(b.balancer->highbandActive(), c.on);
    int check_lines = 0;
    for (const std::string &line : log.lines())
      check_lines += line.rfind("After 30 sec downloading", 0) == 0;
    EXPECT_EQ(check_lines, c.checkLines);
    // Looked up by name, not counted: 1000 B/s is below the dead-seed limit of 1024, so ordinary
    // replacements can be in the list too.
    const bool highband_added =
      std::any_of(b.link->added.begin(), b.link->added.end(), [](const std::string &u) { return u.find("highband") != std::string::npos; });
    EXPECT_EQ(highband_added, c.on);
  }
}

TEST(PeerBalancer, TheHighbandSeedIsRotatedOrRemovedEvery300Ticks)
{
  // One highband URL: its rotation picks the same one, so nothing changes.
  Balancer one(limits(100000, 0, 30), 2, 1, 1);
  one.link->seedRate = 1000;
  LogCapture log;
  // The seed comes on at the check at tick 30, and tick 330 brings its first rotation.
  one.ticks(30 + 300);
  // The two spaces after "from" surround an empty name, as there was no highband seed before.
  EXPECT_EQ(log.count("Current highband HTTP seed changed from  to http://highband0.test/h/game/1.0"), 1);
  int changes = 0;
  for (const std::string &line : log.lines())
    changes += line.rfind("Current highband HTTP seed changed", 0) == 0;
  EXPECT_EQ(changes, 1);
  // Fast again: the next 300-tick check removes it.
  one.link->seedRate = 10000000;
  one.ticks(300);
  EXPECT_FALSE(one.balancer->highbandActive());
  EXPECT_EQ(log.count("Highband HTTP seed http://highband0.test/h/game/1.0 removed"), 1);
}

// Bad copies count per seed and piece: the seed is asked again until its
// third bad copy of the same piece, then dropped and refused, and a free
// seed takes its place. A seed the balancer cannot name is never dropped.
TEST(PeerBalancer, ASeedIsDroppedAtItsThirdBadCopyOfTheSamePiece)
{
  Balancer b(limits(0, 0), 2, 0, 1);
  ASSERT_EQ(b.link->seeds.size(), 1u);
  const std::string bad = b.link->seeds[0];
  // Piece 5 reaches its third bad copy only at the last entry. The copies of piece 6 and those
  // with an empty URL lie between and must not add to its count; piece 6 itself stops at two.
  const struct
  {
    std::string url;
    int piece;
    bool dropped;
  } copies[] = {{bad, 5, false}, {bad, 6, false}, {bad, 5, false}, {"", 5, false}, {"", 5, false}, {"", 5, false},
    {bad, 6, false}, {bad, 5, true}};
  LogCapture log;
  for (const auto &c : copies)
    EXPECT_EQ(b.balancer->badCopy(c.url, c.piece), c.dropped) << c.url << " " << c.piece;
  EXPECT_EQ(log.count("HTTP seed " + bad + " sent a bad copy of piece 5 (2 of 3), asking it again"), 1);
  EXPECT_EQ(log.count("HTTP seed " + bad + " removed: 3 bad copies of piece 5"), 1);
  EXPECT_EQ(b.link->removed, std::vector<std::string>{bad});
  // No tick has run, so the replacement is added within the badCopy() call that drops the seed.
  ASSERT_EQ(b.link->added.size(), 1u);
  EXPECT_NE(b.link->added[0], bad);
  EXPECT_EQ(b.link->seeds, b.link->added);
  // The dropped seed is refused by the seed set itself, so later picks from it must not bring the
  // URL back.
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(b.urls.takeNextSeedUrl("game", "1.0"), bad) << i;
}

TEST(PeerBalancer, NothingHappensWhileTheTorrentIsNotDownloading)
{
  // These limits would set off the early check, the minute rule and the highband seed within 400
  // ticks if the torrent were downloading.
  Balancer b(limits(100000, 1000000, 30), 4, 1, 1);
  b.balancer->on_state(lt::torrent_status::seeding);
  b.ticks(400);
  EXPECT_TRUE(b.link->added.empty());
  // No samples are taken either, so time spent seeding cannot count against a seed later.
  EXPECT_TRUE(b.balancer->seedHistories().empty());
}

// The seed set's picks had used the process-wide rand state, which any
// thread may reseed or draw from.
TEST(SeedUrls, PicksDoNotUseTheProcessWideRandomState)
{
  OvdSeedUrls urls;
  for (int i = 0; i < 5; ++i)
    urls.add(cdn(i), 1);
  // The same seed gives the same first number. Had the pick drawn from rand() or reseeded it, the
  // draw after the pick would differ from `expected`.
  srand(7);
  const int expected = rand();
  srand(7);
  EXPECT_FALSE(urls.takeNextSeedUrl("game", "1.0").empty());
  EXPECT_EQ(rand(), expected);
}
