/*
 * Checks a file reader that serves blocks out of a ring buffer filled by a read-ahead thread. The
 * tests set a block size, open a file with the size it is said to have, and read forward,
 * comparing the bytes with a generated pattern. A pointer answered by read() holds only until the
 * next call, and data already passed cannot be read again.
 */
#include "ovd_fileReader.h"
#include <ovd_tempFolder.h>

#include <ov_logCapture.h>

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

namespace
{
std::string pattern_bytes(size_t size)
{
  std::string out(size, '\0');
  // The page number i / 4096 shifts the 253-byte cycle from page to page, so bytes served from a
  // wrong page show up in the comparison.
  for (size_t i = 0; i < size; ++i)
    out[i] = char((i * 7 + i / 4096) % 253);
  return out;
}

struct RingReader : ::testing::Test
{
  OvPath write(const std::string &name, const std::string &content)
  {
    const OvPath p = dir.at(name);
    ov_write_file(p, content);
    return p;
  }
  TempFolder dir;
  OvdFileReader reader;
};
} // namespace

TEST_F(RingReader, RingSizeFollowsTheBlockSize)
{
  // The ring is the smallest whole number of blocks reaching 4 MiB, but at least two: 1.5 MiB
  // blocks take three (4.5 MiB), and a 4 MiB block still gets 8 MiB.
  const struct
  {
    size_t block, ring;
  } cases[] = {{1048576, 4194304}, {16384, 4194304}, {4194304, 8388608}, {3145728, 6291456}, {1572864, 4718592}};
  for (const auto &c : cases)
  {
    reader.setBlockSize(c.block);
    EXPECT_EQ(reader.bufferSize(), c.ring) << c.block;
  }
}

TEST_F(RingReader, ReadsASmallFileInWholeRequests)
{
  const std::string content = pattern_bytes(300 * 1024);
  reader.setBlockSize(1048576);
  ASSERT_TRUE(reader.open(write("f", content), int64_t(content.size()), 0));
  const uint8_t *data = reader.read(0, int64_t(content.size()));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(memcmp(data, content.data(), content.size()), 0);
  EXPECT_EQ(reader.requestsMade(), 3u);
}

TEST_F(RingReader, SequentialBlocksKeepTheirBytesUntilTheNextCall)
{
  // Longer than the ring at all three block sizes, so the ring has to wrap; the odd 333 bytes make
  // the last block a short one.
  const std::string content = pattern_bytes(13 * 1048576 + 333);
  const OvPath f = write("big", content);
  for (const size_t block : {size_t(1048576), size_t(65536), size_t(4194304)})
  {
    SCOPED_TRACE(block);
    reader.setBlockSize(block);
    ASSERT_TRUE(reader.open(f, int64_t(content.size()), 0));
    for (size_t at = 0; at < content.size(); at += block)
    {
      const size_t n = std::min(block, content.size() - at);
      const uint8_t *data = reader.read(int64_t(at), int64_t(n));
      ASSERT_NE(data, nullptr) << at;
      if (at % (4 * block) == 0)
        usleep(2000); // the read-ahead thread runs meanwhile and must not touch these bytes
      ASSERT_EQ(memcmp(data, content.data() + at, n), 0) << at;
    }
  }
  std::string copy(65536, '\0');
  reader.setBlockSize(65536);
  ASSERT_TRUE(reader.open(f, int64_t(content.size()), 0));
  // The copying overload is asked for full blocks only, so this loop leaves out the 333-byte tail.
  for (size_t at = 0; at + 65536 <= content.size(); at += 65536)
  {
    ASSERT_TRUE(reader.read(copy.data(), int64_t(at), 65536));
    ASSERT_EQ(copy, content.substr(at, 65536)) << at;
  }
}

TEST_F(RingReader, ReadsOutsideTheWindowFail)
{
  const std::string content = pattern_bytes(3 * 1048576);
  reader.setBlockSize(1048576);
  const OvPath f = write("f", content);
  EXPECT_EQ(reader.read(0, 10), nullptr); // not open
  ASSERT_TRUE(reader.open(f, int64_t(content.size()), 0));
  // Starting at 1 MiB skips the first block, which from then on counts as consumed.
  ASSERT_NE(reader.read(1048576, 1048576), nullptr);
  const struct
  {
    const char *name;
    int64_t position, size;
  } cases[] = {
    {"behind consumed data", 0, 1024},
    {"past the end", 3 * 1048576 - 10, 20},
    {"at the end", 3 * 1048576, 1},
    {"negative size", 2 * 1048576, -1},
    {"negative position", -5, 1},
    {"across the ring end", 4 * 1048576 - 10, 20},
  };
  LogCapture log;
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_EQ(reader.read(c.position, c.size), nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  // The window did not move: the next block still reads.
  const uint8_t *data = reader.read(2 * 1048576, 1048576);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(memcmp(data, content.data() + 2 * 1048576, 1048576), 0);
}

TEST_F(RingReader, AFileShorterThanToldFailsAtItsEnd)
{
  const std::string content = pattern_bytes(500 * 1024);
  reader.setBlockSize(1048576);
  ASSERT_TRUE(reader.open(write("f", content), 2 * 1048576, 0));
  EXPECT_NE(reader.read(0, 400 * 1024), nullptr);
  // Only 100 KiB of the file are left here, though the told size of 2 MiB would allow the whole
  // request.
  EXPECT_EQ(reader.read(400 * 1024, 1048576), nullptr);
  std::string out(1024, '\0');
  EXPECT_FALSE(reader.read(out.data(), 1048576 + 400 * 1024, 1024));
  LogCapture log;
  EXPECT_FALSE(reader.open(dir.at("missing"), 10, 0));
  EXPECT_EQ(log.lines().size(), 1u);
}
