// The answer's MD5 hashed beside the transfer: whatever the chunking and
// however the buffer grows under the hashing thread, the digest is the one of
// the whole answer, and an abandoned digest ends at once.
#include "ov_httpDigest.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

namespace
{
OvBytes pattern(size_t size)
{
  OvBytes data(size);
  for (size_t i = 0; i < size; i++)
    data[i] = uint8_t((i * 2654435761u) >> 13);
  return data;
}

// Feeds `data` in pieces cycling through `sizes`, as libcurl's write callback
// would, after reserving `reserve` bytes the way a Content-Length does.
std::string feed(OvBytes &answer, const OvBytes &data, const std::vector<size_t> &sizes, size_t reserve, size_t cap)
{
  OvAnswerDigest digest(answer, cap);
  answer.reserve(reserve);
  for (size_t at = 0, turn = 0; at < data.size(); turn++)
  {
    const size_t n = std::min(sizes[turn % sizes.size()], data.size() - at);
    digest.append((const char *)data.data() + at, n);
    at += n;
  }
  return digest.finish();
}
} // namespace

TEST(OvAnswerDigest, DigestIsTheWholeAnswersAtAnyChunkingAndGrowth)
{
  struct Case
  {
    const char *what;
    size_t size;
    std::vector<size_t> sizes;
    size_t reserve;
    size_t cap = SIZE_MAX;
  } cases[] = {
    {"no answer", 0, {1}, 0},
    {"one byte", 1, {1}, 0},
    {"odd pieces, the buffer growing under the hasher", 3 << 20, {1, 7, 4093, 65537, 13, 300007, 16411}, 0},
    {"libcurl's 16 KiB pieces into a reserved buffer", 3 << 20, {16384}, 3 << 20},
    {"a reserve smaller than the answer", 2 << 20, {999, 16384}, 100000},
    {"pieces bigger than a hashing batch", 5 << 20, {(1 << 20) + 3}, 0},
    {"growth that jumps to a cap the answer fills", 3 << 20, {16000, 4093}, 0, 3 << 20},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const OvBytes data = pattern(c.size);
    const std::string expected = ov_md5_hex(data.data(), data.size());
    // Repeated, so that the owner's growth meets the hasher at many points
    // of its batches.
    for (int round = 0; round < 8; round++)
    {
      OvBytes answer;
      EXPECT_EQ(feed(answer, data, c.sizes, c.reserve, c.cap), expected);
      EXPECT_TRUE(answer == data);
    }
  }
}

TEST(OvAnswerDigest, ADigestDroppedMidAnswerStopsItsHasher)
{
  const OvBytes data = pattern(4 << 20);
  for (int round = 0; round < 8; round++)
  {
    OvBytes answer;
    {
      OvAnswerDigest digest(answer, SIZE_MAX);
      for (size_t at = 0; at < data.size(); at += 65537)
        digest.append((const char *)data.data() + at, std::min<size_t>(65537, data.size() - at));
    }
    EXPECT_TRUE(answer == data);
  }
}
