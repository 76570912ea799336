// The peer balancer in a whole download through the loader's session: web
// seeds each of their own server (the balancer tells seeds apart by their
// endpoint), every connection paced to a rate, the dead one's to a byte a
// second. nginx's limit_rate cannot pace them: libtorrent asks a web seed
// for anything from one 16 KiB block to a whole file per request, and
// limit_rate sends each response's first second at once. The balancer's
// periods are those of libtorrent's once-a-second tick, so the test runs
// for more than a minute (CTest runs it on its own, labelled "long").
#include "ovd_project.h"
#include "ovd_testDownload.h"

#include <testServices.h>
#include <ov_logCapture.h>

#include <mutex>
#include <signal.h>

namespace
{
// A server of <web>/root whose every connection sends `rate` bytes a
// second (tools/testnet/paced_http.py), stopped with the test.
struct PacedSeed
{
  PacedSeed(const TempFolder &web, const std::string &name, int rate)
  {
    const std::string state = web.at(name + ".json").text();
    pid = ov_spawn({"python3", KV_TOOLS_DIR "/testnet/paced_http.py", "--root", web.at("root").text(), "--rate",
      std::to_string(rate), "--state", state, "--timeout", "300"});
    const std::string json = pid > 0 ? ov_wait_state(state) : "";
    if (!json.empty())
      url = "http://127.0.0.1:" + ov_json_member(json, "http_port") + "/";
  }
  ~PacedSeed()
  {
    if (pid > 0)
      kill(pid, SIGTERM);
  }
  // The seed URL of the test game, as the loader hands it to the torrent.
  std::string gameUrl() const { return url + "proj/1.0"; }

  pid_t pid = -1;
  std::string url; // empty when the server did not start
};

// The "slowest_" gauges, which the balancer sends from the network thread.
class SlowestGauges final : public IOvmira2DownloaderStats
{
public:
  void count(const char *, int32_t, const char *const *, int32_t) override {}
  void gauge(const char *name, int32_t value, const char *const *, int32_t) override
  {
    std::lock_guard<std::mutex> guard(lock);
    if (std::string(name).rfind("slowest_", 0) == 0)
      values.emplace_back(name, value);
  }
  void timing(const char *, float, const char *const *, int32_t) override {}
  std::vector<std::pair<std::string, int32_t>> taken()
  {
    std::lock_guard<std::mutex> guard(lock);
    return values;
  }

private:
  std::mutex lock;
  std::vector<std::pair<std::string, int32_t>> values;
};

// The index of the first log line that begins with `prefix`; -1 when none.
int first_line(const std::vector<std::string> &lines, const std::string &prefix)
{
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0)
      return int(i);
  return -1;
}

struct SeedBalancing : DownloadFixture
{
  SeedBalancing() { cb.queued = false; }
};
} // namespace

// Fast, slow and dead seeds start the download; the spare joins the loader
// once the torrent runs. At the quarter-minute tick the dead seed (under
// 1 KB/s over more than 20 samples) is removed and replaced by the spare;
// at the minute tick the total is above the desired speed and the slowest
// seed with 30 samples (the slow one, above the 10 KB/s of a dead one) is
// removed without a replacement. The fast seeds send about 96 KB/s, the
// slow one 32 KB/s: the game is more than they can send in a minute, so
// the download still runs then.
TEST_F(SeedBalancing, DeadAndSlowestWebSeedsAreDroppedAndTheDownloadCompletes)
{
  const std::vector<LayoutFile> files = {
    {"data/a.pak", 3 << 20}, {"data/b.pak", 3 << 20}, {"data/c.pak", 3 << 20}, {"last.pak", (3 << 20) + 5}};
  writeGame(files, true);
  // The servers serve <root>/proj/1.0/game/..., the seed folder.
  TempFolder web;
  ASSERT_TRUE(ov_create_folders(web.at("root/proj")));
  ASSERT_EQ(symlink(seed.path.c_str(), web.at("root/proj/1.0").c_str()), 0);
  const PacedSeed fast(web, "fast", 96 << 10), slow(web, "slow", 32 << 10), dead(web, "dead", 1),
    spare(web, "spare", 96 << 10);
  for (const PacedSeed *s : {&fast, &slow, &dead, &spare})
    ASSERT_FALSE(s->url.empty()) << "a seed server did not start";
  loader->addHttpSeed(fast.url.c_str(), 1);
  loader->addHttpSeed(slow.url.c_str(), 2);
  loader->addHttpSeed(dead.url.c_str(), 3);
  loader->setHttpSeedSpeeds(0, 32 << 10);
  SlowestGauges gauges;
  loader->setStats(&gauges);

  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  // After the start has taken its seeds: the balancer's replacement is the
  // only free one.
  for (int i = 0; i < 200 && log.count("Torrent resumed") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(log.count("Torrent resumed"), 1) << ::testing::PrintToString(log.lines());
  loader->addHttpSeed(spare.url.c_str(), 1);
  ASSERT_TRUE(collectUntil(line("download done"), 150)) << ::testing::PrintToString(log.lines());

  const std::vector<std::string> lines = log.lines();
  const std::string trace = ::testing::PrintToString(lines);
  const int dead_removed = first_line(lines, "HTTP seed " + dead.gameUrl() + " removed");
  const int spare_added = first_line(lines, "HTTP seed " + spare.gameUrl() + " added");
  const int slow_removed = first_line(lines, "HTTP seed " + slow.gameUrl() + " removed");
  EXPECT_EQ(log.count("1 dead seeds"), 1) << trace;
  EXPECT_GE(first_line(lines, "Slowest HTTP seed " + dead.gameUrl() + " with average speed"), 0) << trace;
  EXPECT_GE(dead_removed, 0) << trace;
  EXPECT_GT(spare_added, dead_removed) << trace;
  EXPECT_GE(first_line(lines, "Slowest HTTP seed " + slow.gameUrl() + " with average speed"), 0) << trace;
  EXPECT_GT(slow_removed, spare_added) << trace;
  for (const PacedSeed *kept : {&fast, &spare})
    EXPECT_EQ(first_line(lines, "HTTP seed " + kept->gameUrl() + " removed"), -1) << kept->url << trace;
  // Neither dropped seed comes back.
  EXPECT_EQ(log.count("HTTP seed " + dead.gameUrl() + " added"), 1) << trace;
  EXPECT_EQ(log.count("HTTP seed " + slow.gameUrl() + " added"), 1) << trace;

  // The dropped seeds' averages in KB/s: the dead one's nothing, the slow
  // one's about its rate.
  const std::vector<std::pair<std::string, int32_t>> slowest = gauges.taken();
  ASSERT_EQ(slowest.size(), 2u) << trace;
  EXPECT_EQ(slowest[0], std::make_pair(std::string("slowest_127_0_0_1"), 0));
  EXPECT_EQ(slowest[1].first, "slowest_127_0_0_1");
  EXPECT_GT(slowest[1].second, 10);
  EXPECT_LE(slowest[1].second, 40);
  loader->setStats(nullptr);

  for (const LayoutFile &file : files)
    EXPECT_EQ(ovd_file_sha1_hex(game.at(file.path)), ovd_file_sha1_hex(seed.at(std::string("game/") + file.path)))
      << file.path;
}
