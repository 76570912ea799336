/*
 * Maps files read-only and compares each view with the bytes known to be in them. The fixture
 * keeps 10000 bytes of repeating alphabet in memory and writes the first ten to a temporary file,
 * which a test can grow to the full content. A last test reads base64 data through the same calls.
 * Views are released before their handle is closed.
 */
#include <startup/kvl_mapFile.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
class MapFile : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/rt_map_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    path = tmpl;
    content.assign(10000, 'x');
    for (size_t i = 0; i < content.size(); i++)
      content[i] = char('a' + i % 26);
    ASSERT_EQ(write(fd, content.data(), 10), 10);
    close(fd);
  }
  void TearDown() override { unlink(path.c_str()); }
  void grow()
  {
    // Rewrites the same path from its first byte, so the file then equals `content` as a whole.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  std::string path, content;
};
} // namespace

TEST_F(MapFile, TenBytesMapWholeAndNothingAtTheirEnd)
{
  df_handle h = df_open(path.c_str(), DF_READ | DF_REALFILE_ONLY);
  ASSERT_NE(h, 0u);
  int64_t size = -1;
  // Length 0 asks for everything up to the end, and from offset 10 nothing is left. The result is
  // null, yet the file size is still reported.
  EXPECT_EQ(map_file_readonly(h, size, 0, 10), nullptr);
  EXPECT_EQ(size, 10);
  const void *all = map_file_readonly(h, size, 0, 0);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(memcmp(all, content.data(), 10), 0);
  unmap_file(all);
  df_close(h);
  EXPECT_EQ(map_file_readonly(0, size), nullptr);
}

TEST_F(MapFile, AnUnalignedOffsetAndALengthGiveExactlyThoseBytes)
{
  grow();
  df_handle h = df_open(path.c_str(), DF_READ | DF_REALFILE_ONLY);
  ASSERT_NE(h, 0u);
  struct Case
  {
    // Mappings start at page boundaries; with 4096-byte pages, offset 4097 lies one byte past one.
    // At 9990 only 10 of the 50 bytes asked for exist.
    int64_t offset, length, expectedLength;
  } cases[] = {{4097, 100, 100}, {5000, 0, 5000}, {9990, 50, 10}, {1, 9999, 9999}};
  for (const Case &c : cases)
  {
    int64_t size = 0;
    // The length comes before the offset here, the other way round from the table.
    const char *view = static_cast<const char *>(map_file_readonly(h, size, c.length, c.offset));
    ASSERT_NE(view, nullptr) << c.offset;
    EXPECT_EQ(size, 10000);
    EXPECT_EQ(std::string(view, size_t(c.expectedLength)), content.substr(size_t(c.offset), size_t(c.expectedLength)));
    unmap_file(view);
  }
  df_close(h);
}

TEST(MapMemoryFile, GivesItsDataWithoutAMappingAndUnmapLeavesItAlone)
{
  df_handle h = df_open("b64://aGVsbG8gd29ybGQ=", DF_READ); // "hello world"
  ASSERT_NE(h, 0u);
  int64_t size = 0;
  const char *view = static_cast<const char *>(map_file_readonly(h, size, 0, 6));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(std::string(view, 5), "world");
  unmap_file(view);
  // The data belongs to the open handle, so it must stay readable after the unmap, until df_close.
  EXPECT_EQ(std::string(view, 5), "world");
  EXPECT_EQ(map_file_readonly(h, size, 0, 11), nullptr);
  df_close(h);
}
