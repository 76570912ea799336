/*
 * Opens files by every route df_open offers: names that carry their content in base64, real files,
 * base paths and mounted images. Each handle is then read, sought and closed through the same df_
 * calls. The lowest bit of a handle tells the two kinds apart: it is set for memory files and
 * clear for real ones. Zero means that nothing was opened.
 */
#include <osApiWrappers/kvl_files.h>

#include <gtest/gtest.h>
#include <string>

#include "fsTestUtil.h"

namespace
{
// Expects a valid handle at position 0: the length is that of the whole file, while the read
// starts at the current position. A failed length of -1 would turn into a huge string size.
std::string read_all(df_handle h)
{
  std::string s(size_t(df_length(h)), 0);
  EXPECT_EQ(df_read(h, s.data(), int64_t(s.size())), int64_t(s.size()));
  return s;
}
} // namespace

class FileHandles : public FsTest
{};

TEST_F(FileHandles, Base64NamesDecodeIntoReadOnlyMemoryFiles)
{
  struct Case
  {
    // The data ends at the first dot, so "QUJD.txt" decodes just QUJD, and ".blk.x" is dropped
    // whole. No data at all gives an open file of length 0, not a failure.
    const char *name, *bytes;
  } cases[] = {{"b64://QUJD.txt", "ABC"}, {"b64://QQ==", "A"}, {"b64://QUI=", "AB"}, {"b64://", ""},
    {"b64://aGVsbG8gd29ybGQ=.blk.x", "hello world"}};
  for (const Case &c : cases)
  {
    df_handle h = df_open(c.name, DF_READ);
    ASSERT_NE(h, 0u) << c.name;
    EXPECT_EQ(h & 1, 1u);
    EXPECT_EQ(read_all(h), c.bytes) << c.name;
    // A write to a memory file takes 0 bytes, and its time is reported as -1 because there is no
    // file on disk.
    EXPECT_EQ(df_write(h, "x", 1), 0);
    FileStat st;
    EXPECT_EQ(df_stat(h, &st), 0);
    EXPECT_EQ(st.size, int64_t(strlen(c.bytes)));
    EXPECT_EQ(st.mtime, -1);
    EXPECT_EQ(df_close(h), 0);
  }
}

TEST_F(FileHandles, InvalidBase64IsRejected)
{
  // In turn: a character outside the alphabet, a length that is not a multiple of four, and
  // padding followed by data or standing at the front.
  for (const char *name : {"b64://QU!D", "b64://QUJ", "b64://Q=JD", "b64://QQ=A", "b64://=QQQ"})
    EXPECT_EQ(df_open(name, DF_READ), 0u) << name;
}

TEST_F(FileHandles, SpecialNamesAndModes)
{
  EXPECT_EQ(df_open("asset://x", DF_READ), 0u);
  EXPECT_EQ(df_open("", DF_READ), 0u);
  EXPECT_EQ(df_open(nullptr, DF_READ), 0u);
  // Flags without any access mode are refused, and DF_CREATE alone does not count as one.
  EXPECT_EQ(df_open(path("a").c_str(), 0), 0u);
  EXPECT_EQ(df_open(path("a").c_str(), DF_CREATE), 0u);
  EXPECT_EQ(df_length(0), -1);
  EXPECT_EQ(df_tell(0), -1);
  EXPECT_EQ(df_close(0), -1);
  EXPECT_EQ(df_read(0, nullptr, 1), -1);

  // Append mode, and a write-mode "b64://" name is a real file name.
  std::string file = path("log.txt");
  // The first pass creates the file and the second adds to its end, which gives "abab".
  for (int i = 0; i < 2; i++)
  {
    df_handle h = df_open(file.c_str(), DF_APPEND);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(df_write(h, "ab", 2), 2);
    df_close(h);
  }
  EXPECT_EQ(read("log.txt"), "abab");
  ASSERT_EQ(chdir(root.c_str()), 0);
  df_handle w = df_open("b64://QQ==", DF_WRITE);
  EXPECT_EQ(w, 0u); // "b64:" is no folder here, so the real file cannot be created
}

TEST_F(FileHandles, MemoryFileSeeks)
{
  df_handle h = df_open("b64://MDEyMzQ1Njc4OQ==", DF_READ); // "0123456789"
  ASSERT_NE(h, 0u);
  char c;
  // The position just past the last byte is allowed and reads 0 bytes. One further is refused, and
  // the position stays at 10.
  EXPECT_EQ(df_seek_to(h, 10), 0);
  EXPECT_EQ(df_read(h, &c, 1), 0);
  EXPECT_EQ(df_seek_to(h, 11), -1);
  EXPECT_EQ(df_tell(h), 10);
  EXPECT_EQ(df_seek_end(h, -3), 0);
  EXPECT_EQ(df_tell(h), 7);
  // From position 7, a step of -8 would land before the start and is refused. -7 then reaches 0
  // exactly, which shows that the failed seek moved nothing.
  EXPECT_EQ(df_seek_rel(h, -8), -1);
  EXPECT_EQ(df_seek_rel(h, -7), 0);
  char buf[16];
  // Ten bytes remain, so the request for 100 is cut to ten, which fits in buf.
  EXPECT_EQ(df_read(h, buf, 100), 10);
  EXPECT_EQ(df_read(h, buf, 0), 0);
  int64_t size = 0;
  EXPECT_EQ(memcmp(df_get_mem_data(h, size), "0123456789", 10), 0);
  EXPECT_EQ(size, 10);
  df_close(h);
}

TEST_F(FileHandles, SlotTableLimit)
{
  std::vector<df_handle> open;
  for (int i = 0; i < KVL_MAX_MEM_FILES; i++)
  {
    open.push_back(df_open("b64://QUJD", DF_READ));
    ASSERT_NE(open.back(), 0u) << i;
  }
  // With every slot taken the open fails, and closing one handle makes room for exactly one more.
  EXPECT_EQ(df_open("b64://QUJD", DF_READ), 0u);
  df_close(open[5]);
  open[5] = df_open("b64://QUJD", DF_READ);
  EXPECT_NE(open[5], 0u);
  EXPECT_EQ(df_close(open[7]), 0);
  EXPECT_EQ(df_close(open[7]), 0); // a second release finds the slot free
  // Already closed, so it must not be closed again by the loop below.
  open.erase(open.begin() + 7);
  for (df_handle h : open)
    df_close(h);
}

TEST_F(FileHandles, RealFilesWithLargeOffsets)
{
  std::string file = path("big.bin");
  df_handle h = df_open(file.c_str(), DF_RDWR | DF_CREATE);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(h & 1, 0u);
  // 5 * 2^30 + 3 is 5368709123, so a length or offset cut to 32 bits would show. The seek leaves a
  // hole, so the file takes little disk space.
  const int64_t far = (int64_t(5) << 30) + 3; // beyond 32 bits, sparse
  EXPECT_EQ(df_seek_to(h, far), 0);
  EXPECT_EQ(df_write(h, "xyz", 3), 3);
  EXPECT_EQ(df_length(h), far + 3);
  EXPECT_EQ(df_tell(h), far + 3);
  FileStat st;
  EXPECT_EQ(df_stat(h, &st), 0);
  EXPECT_EQ(st.size, far + 3);
  EXPECT_GT(st.mtime, 0);
  EXPECT_EQ(df_seek_end(h, -3), 0);
  char buf[3];
  EXPECT_EQ(df_read(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "xyz");
  // Only memory files have data to point at; a real file gives null.
  EXPECT_EQ(df_get_mem_data(h, st.size), nullptr);
  EXPECT_EQ(df_close(h), 0);
}

TEST_F(FileHandles, RelativeNamesUseBasePathsInOrder)
{
  write("one/cfg.blk", "first");
  write("two/cfg.blk", "second");
  write("two/only2.blk", "2");
  add_base_path(path("one/").c_str());
  add_base_path(path("two/").c_str());
  df_handle h = df_open("cfg.blk", DF_READ);
  EXPECT_EQ(read_all(h), "first");
  df_close(h);
  // The name is normalised to "only2.blk" before the search, so "sub" need not exist. The first
  // base path lacks the file and the second supplies it.
  h = df_open("./sub/../only2.blk", DF_READ);
  EXPECT_EQ(read_all(h), "2");
  df_close(h);
  EXPECT_EQ(df_open("missing.blk", DF_READ), 0u);
}

TEST_F(FileHandles, FoldersAreNotFiles)
{
  std::filesystem::create_directories(path("one/cfg.blk"));
  write("two/cfg.blk", "second");
  add_base_path(path("one/").c_str());
  add_base_path(path("two/").c_str());
  // A folder under an earlier base path does not hide the file under a later one.
  df_handle h = df_open("cfg.blk", DF_READ);
  ASSERT_EQ(df_length(h), 6);
  EXPECT_EQ(read_all(h), "second");
  df_close(h);
  // Folders must be refused in each mode, because Linux itself lets a folder be opened for
  // reading.
  for (int flags : {int(DF_READ), int(DF_RDWR), DF_READ | DF_APPEND})
    EXPECT_EQ(df_open(path("one/cfg.blk").c_str(), flags), 0u) << flags;
  std::filesystem::create_directories(path("two/dir"));
  EXPECT_EQ(df_open("dir", DF_READ), 0u);
}

TEST_F(FileHandles, MountedImagesAgainstRealFiles)
{
  write("a.blk", "real");
  add_base_path(root.c_str());
  // Priority decides only when both sources are allowed. DF_REALFILE_ONLY and DF_ARKFS_ONLY
  // override it, so the last row reads the image although the real file would win.
  struct Case
  {
    bool priority;
    int flags;
    const char *expected; // null: no file
  } cases[] = {
    {true, DF_READ, "image"},
    {true, DF_READ | DF_REALFILE_ONLY, "real"},
    {true, DF_READ | DF_ARKFS_ONLY, "image"},
    {false, DF_READ, "real"},
    {false, DF_READ | DF_ARKFS_ONLY, "image"},
  };
  for (const Case &c : cases)
  {
    // Priority is given at mounting, so each case mounts its own image and unmounts it again.
    MemImage *img = mount({{"a.blk", "image"}}, root.c_str(), false, c.priority);
    df_handle h = df_open("a.blk", c.flags);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(read_all(h), c.expected) << c.priority << " " << c.flags;
    EXPECT_EQ(df_get_arkfs(h), strcmp(c.expected, "image") == 0 ? img : nullptr);
    df_close(h);
    unmount(img);
  }
  // Without the real file, an image without priority still serves the name.
  MemImage *img = mount({{"only.blk", "img"}}, nullptr, false, false);
  df_handle h = df_open("only.blk", DF_READ);
  EXPECT_EQ(read_all(h), "img");
  df_close(h);
  EXPECT_EQ(df_open("nothere.blk", DF_READ | DF_ARKFS_ONLY), 0u);
  // Writes never see images.
  h = df_open((root + "only.blk").c_str(), DF_WRITE);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(h & 1, 0u);
  df_close(h);
  unmount(img);
}

TEST_F(FileHandles, OpenHandleKeepsUnmountedImageAlive)
{
  bool destroyed = false;
  // Made directly, since the test needs the destroyed flag and releases its own reference. After
  // remove_arkfs and release(), the open handle alone keeps the image, so df_close destroys it.
  auto *img = new MemImage({{"x.txt", "payload"}}, true, &destroyed);
  add_arkfs(img, false, nullptr);
  df_handle h = df_open("x.txt", DF_READ);
  ASSERT_NE(h, 0u);
  remove_arkfs(img);
  img->release(); // the loader lets go
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(df_open("x.txt", DF_READ), 0u);
  EXPECT_EQ(read_all(h), "payload");
  df_close(h);
  EXPECT_TRUE(destroyed);
}
