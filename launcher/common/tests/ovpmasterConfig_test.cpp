/*
 * Tests the reading of ovpmaster.blk from a folder and the cache in front of it. The first test
 * loads each text into a fresh config and compares all three fields; the second goes through the
 * cached getters and changes a file between calls.
 */
#include "ovpmasterConfig.h"

#include <ioSys/kvl_dataBlock.h>
#include <tempDir.h>

#include <gtest/gtest.h>

// The programs turn the parser's fatal reports off at start-up, as here.
class OvpmasterConfigTest : public ::testing::Test
{
protected:
  // These flags are static, so they would stay off for later tests if TearDown did not turn them
  // on again.
  void SetUp() override { DataBlock::fatalOnLoadError = DataBlock::fatalOnBadValue = false; }
  void TearDown() override { DataBlock::fatalOnLoadError = DataBlock::fatalOnBadValue = true; }
};

TEST_F(OvpmasterConfigTest, TheFileGivesHostAddressAndTheNonEmptyFallbackStrings)
{
  struct Case
  {
    const char *what;
    // In "everything", the empty b and the integer n are dropped, which leaves f1 and f2 in file
    // order. In "broken text" the unclosed block costs the valid host before it too.
    const char *text; // null: no file
    OvpmasterConfig expected;
  } cases[] = {
    {"no file", nullptr, {}},
    {"host only", "host:t=\"pkg.example.invalid\"\n", {"pkg.example.invalid", "", {}}},
    {"everything", "host:t=\"h\"\nip:t=\"10.1.2.3\"\nfallback{ a:t=\"f1\"; b:t=\"\"; c:t=\"f2\"; n:i=5 }\n",
      {"h", "10.1.2.3", {"f1", "f2"}}},
    {"other types", "host:i=3\nip:b=yes\n", {}},
    {"broken text", "host:t=\"h\"\nfallback{\n", {}},
  };
  for (const Case &c : cases)
  {
    // A folder whose name holds double quotes, as a game folder's may.
    TempDir dir("ovpmaster \"game\"");
    if (c.text)
      dir.write("ovpmaster.blk", c.text);
    OvpmasterConfig config;
    loadOvpmasterConfig(config, OvPath(dir.path));
    EXPECT_EQ(config.host, c.expected.host) << c.what;
    EXPECT_EQ(config.ip, c.expected.ip) << c.what;
    EXPECT_EQ(config.fallback, c.expected.fallback) << c.what;
  }
}

TEST_F(OvpmasterConfigTest, EachFolderIsReadOnceAndKeptWhileOthersJoinTheCache)
{
  TempDir dir("ovpmaster");
  dir.write("game/ovpmaster.blk", "host:t=\"first\"\n");
  dir.write("Game/ovpmaster.blk", "host:t=\"other case\"\n");
  // The two folders differ only in letter case and must not share an entry.
  const OvPath game(dir.file("game")), other(dir.file("Game"));
  const OvpmasterConfig &config = getOvpmasterConfig(game);
  EXPECT_EQ(config.host, "first");
  dir.write("game/ovpmaster.blk", "host:t=\"changed\"\n");
  EXPECT_EQ(getOvpmasterHost(game), "first");
  EXPECT_EQ(getOvpmasterHost(other), "other case");
  // These folders have no file, yet each lookup adds to the cache; if growth moved entries, the
  // reference held in `config` would dangle.
  for (int i = 0; i < 20; i++)
    getOvpmasterConfig(OvPath(dir.file("more" + std::to_string(i))));
  EXPECT_EQ(&getOvpmasterConfig(game), &config) << "entries stay where they are as the cache grows";
  EXPECT_TRUE(getOvpmasterFallbackHosts(game).empty());
  EXPECT_TRUE(getOvpmasterIp(game).empty());
}
