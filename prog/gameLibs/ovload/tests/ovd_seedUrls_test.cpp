/*
 * Hands out HTTP seed URLs by tier and checks which one comes next, then checks the loader's
 * tracker sets. A take appends project and version to a free base URL and keeps it taken until it
 * is released or an ordinary take finds none left and starts over. Tier -1 holds forced seeds and
 * goes first; tier 0 holds highband seeds, which have a take of their own.
 */
#include "ovd_loader.h"
#include "ovd_seedUrls.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <thread>

TEST(SeedUrls, TiersSchemesAndMoves)
{
  OvdLoader *loader = OvdLoader::create(OvPath());
  loader->addHttpSeed("seedhost/base", 0);
  loader->addHttpSeed("https://b.example/x", 3);
  loader->addHttpSeed("host:8080/y", 2);
  loader->addHighbandSeed("http://fast.example");
  loader->addHttpSeed("http://moved.example", 1);
  loader->forceHttpSeed("http://moved.example");
  loader->addHttpSeed(nullptr, 1);
  loader->addHttpSeed("", 1);
  const std::vector<std::pair<int32_t, std::vector<std::string>>> expected = {
    {-1, {"http://moved.example"}}, {0, {"http://fast.example"}}, {1, {"http://seedhost/base"}},
    {2, {"host:8080/y"}}, {3, {"https://b.example/x"}}};
  EXPECT_EQ(loader->seeds().tiers()[0], expected[0]);
  std::vector<std::pair<int32_t, std::vector<std::string>>> tiers = loader->seeds().tiers();
  // The tier that lost its only URL stays, empty.
  tiers.erase(std::remove_if(tiers.begin(), tiers.end(), [](const auto &t) { return t.second.empty(); }), tiers.end());
  EXPECT_EQ(tiers, expected);
  loader->release();
}

TEST(SeedUrls, TakingFollowsTheTiersAndStartsOverWhenAllAreTaken)
{
  OvdSeedUrls seeds;
  seeds.add("http://f1", -1);
  seeds.add("http://f2", -1);
  seeds.add("http://s1", 1);
  seeds.add("http://h", 0);
  // Compared as a set, since the order within a tier is left open.
  std::set<std::string> forced = {seeds.takeNextSeedUrl("game", "1.0"), seeds.takeNextSeedUrl("game", "1.0")};
  EXPECT_EQ(forced, (std::set<std::string>{"http://f1/game/1.0", "http://f2/game/1.0"}));
  EXPECT_EQ(seeds.takeNextSeedUrl("game", "1.0"), "http://s1/game/1.0");
  // Everything taken: given back and tried again (forced first).
  EXPECT_EQ(seeds.takeNextSeedUrl("game", "1.0").rfind("http://f", 0), 0u);
  EXPECT_EQ(seeds.takeHighbandUrl("game", "1.0"), "http://h/game/1.0");
  // The highband take does not start over: its one URL stays taken until released.
  EXPECT_EQ(seeds.takeHighbandUrl("game", "1.0"), "");
  EXPECT_TRUE(seeds.isHighbandUrl("http://h/game/1.0"));
  EXPECT_FALSE(seeds.isHighbandUrl("http://s1/game/1.0"));
  EXPECT_EQ(seeds.releaseUrl("http://h/game/1.0"), 3);
  EXPECT_EQ(seeds.releaseUrl("http://nowhere/x"), -1);
  EXPECT_EQ(seeds.takeHighbandUrl("a", "b"), "http://h/a/b");

  OvdSeedUrls only_highband;
  only_highband.add("http://h", 0);
  EXPECT_EQ(only_highband.takeNextSeedUrl("a", "b"), "");
  EXPECT_FALSE(OvdSeedUrls().isHighbandUrl("http://h"));
}

// A seed whose copy of one project and version failed the hash check is
// not handed out for it again, even when everything is given back; for
// another version it still is.
TEST(SeedUrls, ARefusedSeedIsNotTakenAgainForItsProjectAndVersion)
{
  OvdSeedUrls seeds;
  seeds.add("http://bad", 1);
  seeds.add("http://good", 1);
  seeds.refuse("http://bad/game/1.0");
  // The good seed is taken in the first round, so the later rounds need the taken seeds given
  // back, and the refused one must stay out.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(seeds.takeNextSeedUrl("game", "1.0"), "http://good/game/1.0") << i;
  // Unlike takeNextSeedUrl(), taking from a given tier does not give the taken seeds back.
  EXPECT_EQ(seeds.takeUrl(1, "game", "1.0"), "");
  // The good seed is still taken, which leaves the bad one as the free seed for 2.0.
  EXPECT_EQ(seeds.takeNextSeedUrl("game", "2.0"), "http://bad/game/2.0");
}

TEST(SeedUrls, AddingWhileDownloadsTakeAndRelease)
{
  OvdSeedUrls seeds;
  std::thread adder([&] {
    for (int i = 0; i < 300; ++i)
      seeds.add("http://s" + std::to_string(i), 1 + i % 3);
  });
  for (int i = 0; i < 300; ++i)
  {
    const std::string url = seeds.takeNextSeedUrl("p", "v");
    // Empty while the adder has not added its first seed.
    if (!url.empty())
      seeds.releaseUrl(url);
  }
  adder.join();
  size_t count = 0;
  for (const auto &tier : seeds.tiers())
    count += tier.second.size();
  EXPECT_EQ(count, 300u);
}

TEST(Trackers, SetsSkipNullsAndDuplicates)
{
  OvdLoader *loader = OvdLoader::create(OvPath());
  const char *urls[] = {"udp://t1:80", nullptr, "udp://t1:80", "http://t2/announce"};
  // The result is the number of pointers passed, 4, although the null and the duplicate leave two
  // trackers.
  EXPECT_EQ(loader->setTrackers(urls, 4), 4);
  EXPECT_EQ(loader->trackers(0), (std::set<std::string>{"http://t2/announce", "udp://t1:80"}));
  EXPECT_EQ(loader->setSeedTrackers(urls, 1), 1);
  EXPECT_EQ(loader->trackers(2).size(), 1u);
  EXPECT_TRUE(loader->trackers(1).empty());
  // An interval of 0 is replaced by 60.
  loader->setHighbandCheckInterval(0);
  EXPECT_EQ(loader->settings().highbandCheckInterval, 60);
  loader->release();
}
