/*
 * Compares wyhash with expected values from two text fixtures. One lists lengths into a generated
 * byte pattern, the other quoted texts, both with seed and hash in hexadecimal. Empty lines and
 * lines starting with # are skipped.
 */
#include <util/kvl_wyhash.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::string data_path(const char *name) { return std::string(KV_TEST_DATA_DIR) + "/wyhash/" + name; }
} // namespace

TEST(Wyhash, MatchesPublishedVectorsOverEveryLengthBranch)
{
  std::ifstream in(data_path("pattern.txt"));
  ASSERT_TRUE(in.good()) << "missing fixture " << data_path("pattern.txt");
  uint8_t pattern[4096];
  // The expected hashes depend on this formula, so changing it invalidates the fixture.
  for (size_t i = 0; i < sizeof(pattern); i++)
    pattern[i] = uint8_t((i * 131 + 7) & 0xff);
  std::string line;
  int checked = 0;
  while (std::getline(in, line))
  {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream s(line);
    size_t len;
    std::string seed, hash;
    s >> len >> seed >> hash;
    ASSERT_LE(len, sizeof(pattern));
    EXPECT_EQ(wyhash(pattern, len, strtoull(seed.c_str(), nullptr, 16)), strtoull(hash.c_str(), nullptr, 16)) << line;
    checked++;
  }
  // Without this count, a fixture holding nothing but comments would pass.
  EXPECT_GT(checked, 10);
}

TEST(Wyhash, MatchesPublishedVectorsOfTexts)
{
  std::ifstream in(data_path("texts.txt"));
  ASSERT_TRUE(in.good()) << "missing fixture " << data_path("texts.txt");
  std::string line;
  int checked = 0;
  while (std::getline(in, line))
  {
    if (line.empty() || line[0] == '#')
      continue;
    // Searching from both ends lets a text contain quotes itself. With one quote or none, both
    // results are equal and the test stops.
    const size_t q1 = line.find('"'), q2 = line.rfind('"');
    ASSERT_NE(q1, q2) << line;
    std::istringstream s(line.substr(0, q1));
    std::string seed, hash;
    s >> seed >> hash;
    const std::string text = line.substr(q1 + 1, q2 - q1 - 1);
    EXPECT_EQ(wyhash(text.data(), text.size(), strtoull(seed.c_str(), nullptr, 16)), strtoull(hash.c_str(), nullptr, 16))
      << line;
    checked++;
  }
  EXPECT_GT(checked, 3);
}
