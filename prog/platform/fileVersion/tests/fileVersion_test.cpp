/*
 * Tests the version reader on the running test binary, which carries a note of its own, and on
 * small ELF images built by hand. The builder lays out a valid file; the failure tests patch a few
 * bytes of a fresh copy or cut it short and then compare the status. Their offsets are sums of the
 * builder's part sizes, so a change of its layout has to be carried into them.
 */
#include "fileVersion.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Goes into this test binary, where the first test finds it through /proc/self/exe; the four
// numbers have to match those expected there.
KV_FILE_VERSION_NOTE(2, 5, 7, 9);

namespace
{
void put32(std::vector<uint8_t> &img, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    img[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put64(std::vector<uint8_t> &img, size_t at, uint64_t v)
{
  put32(img, at, uint32_t(v));
  put32(img, at + 4, uint32_t(v >> 32));
}

// A minimal image: the ELF header, one other note, our note, and a table of
// two section headers (a string-less PROGBITS one and the note section).
std::vector<uint8_t> image(uint32_t major = 3, uint32_t minor = 1, uint32_t build = 4)
{
  // The header is at 0, the other owner's note at 64, ours at 80, and the section table at 116
  // with its second entry at 180; 244 bytes in all.
  std::vector<uint8_t> img(64 + 16 + 36 + 128, 0);
  memcpy(img.data(), "\x7f" "ELF\x02\x01\x01", 7);
  put64(img, 0x28, 64 + 16 + 36); // section table
  img[0x3A] = 64;                 // entry size
  img[0x3C] = 2;                  // count
  // A GNU-style note of another owner, then ours.
  put32(img, 64, 4);
  // Without a descriptor this note takes 12 + 4 = 16 bytes, so ours follows directly at 80.
  put32(img, 68, 0);
  put32(img, 72, 3);
  memcpy(&img[76], "GNU", 4);
  const KvVersionNote ours = {7, 16, 1, "KORVEL", {major, minor, build, 77}};
  memcpy(&img[80], &ours, sizeof(ours));
  const size_t note_header = 64 + 16 + 36 + 64;
  put32(img, note_header + 4, 7);  // SHT_NOTE
  put64(img, note_header + 0x18, 64);
  put64(img, note_header + 0x20, 16 + 36);
  return img;
}
} // namespace

TEST(FileVersion, ReadsTheNoteOfARealProgram)
{
  FileVersion v = {};
  ASSERT_EQ(file_version_read("/proc/self/exe", v), FILE_VERSION_OK);
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 5u);
  EXPECT_EQ(v.build, 7u);
  EXPECT_EQ(v.revision, 9u);
  EXPECT_EQ(file_version_read("/nonexistent/prog", v), FILE_VERSION_OPEN_FAILED);
  EXPECT_EQ(file_version_read(nullptr, v), FILE_VERSION_OPEN_FAILED);
}

TEST(FileVersion, FindsOurNoteAmongOthers)
{
  const std::vector<uint8_t> img = image();
  FileVersion v = {};
  ASSERT_EQ(file_version_parse(img.data(), img.size(), v), FILE_VERSION_OK);
  EXPECT_EQ(v.major, 3u);
  EXPECT_EQ(v.build, 4u);
  EXPECT_EQ(v.revision, 77u);
}

TEST(FileVersion, BrokenImagesGiveAStatusAndLeaveTheOutputAlone)
{
  // `at` is a position in the whole image. 0x2F, for example, is the top byte of the little-endian
  // table offset at 0x28, and a 1 in byte 4 of the section size makes it 2^32 + 52, far over the
  // reader's limit for a note section.
  struct Case
  {
    const char *what;
    size_t at;
    std::vector<uint8_t> bytes;
    FileVersionStatus expected;
  } cases[] = {
    {"not ELF", 0, {'M', 'Z'}, FILE_VERSION_READ_FAILED},
    {"32-bit", 4, {1}, FILE_VERSION_READ_FAILED},
    {"big-endian", 5, {2}, FILE_VERSION_READ_FAILED},
    {"table beyond the end", 0x2F, {0x7f}, FILE_VERSION_READ_FAILED},
    {"section beyond the end", 64 + 16 + 36 + 64 + 0x18 + 7, {0x7f}, FILE_VERSION_READ_FAILED},
    {"huge section is skipped", 64 + 16 + 36 + 64 + 0x20 + 4, {1}, FILE_VERSION_NO_NOTE},
    {"note size past the section", 64 + 4, {0xff, 0xff, 0xff, 0xff}, FILE_VERSION_NO_NOTE},
    {"other owner", 80 + 12, {'k'}, FILE_VERSION_NO_NOTE},
    {"other type", 80 + 8, {2}, FILE_VERSION_NO_NOTE},
    {"not a note section", 64 + 16 + 36 + 64 + 4, {1}, FILE_VERSION_NO_NOTE},
  };
  for (const Case &c : cases)
  {
    std::vector<uint8_t> img = image();
    memcpy(&img[c.at], c.bytes.data(), c.bytes.size());
    FileVersion v = {1, 1, 1, 1};
    EXPECT_EQ(file_version_parse(img.data(), img.size(), v), c.expected) << c.what;
    // The image carries major 3, so a reader that wrote the output before failing would show here.
    EXPECT_EQ(v.major, 1u) << c.what;
  }
  // Every cut of the image: never a version, never a read outside it.
  const std::vector<uint8_t> img = image();
  // The note section's header is the last part of the image, so even the longest cut, 243 bytes,
  // loses a piece of it.
  for (size_t n = 0; n < img.size(); n++)
  {
    std::vector<uint8_t> cut(img.begin(), img.begin() + long(n));
    FileVersion v = {};
    EXPECT_NE(file_version_parse(cut.data(), cut.size(), v), FILE_VERSION_OK) << n;
  }
}
