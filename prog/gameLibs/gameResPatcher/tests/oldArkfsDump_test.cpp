// Converting old-layout arkfs dumps into images the loader reads.
#include <resPackTestFiles.h>
#include "../oldArkfsDump.h"
#include <tempDir.h>

#include <ioSys/kvl_arkfsLoad.h>
#include <memory/kvl_memBase.h>

#include <gtest/gtest.h>
#include <functional>

namespace
{
// Old dumps are written to a temporary folder by the test helpers, converted by
// transcode_old_arkfs_dump, and the resulting bytes are checked in two ways. First each table word
// is compared with the layout worked out by hand, then the real loader opens the same bytes and is
// asked for names, sizes and data. The second test feeds in one damaged dump after another and
// expects a refusal for each.
std::string bytes_of(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }
} // namespace

TEST(OldArkfsDump, EmptyFileKeepsItsSlotAndTheNextDataItsOwn)
{
  TempDir dir;
  const std::vector<ArkfsTestEntry> entries = {{"a.bin", "AAAA"}, {"b.bin", ""}, {"c.bin", "CCCCCC"}, {"", "unnamed", true}};
  const std::string path = dir.write("old.bin", make_old_arkfs_dump(entries));
  std::vector<uint8_t> out;
  ASSERT_TRUE(transcode_old_arkfs_dump(out, path.c_str()));
  const std::string d = bytes_of(out);

  ASSERT_GE(d.size(), 16u + 32);
  EXPECT_EQ(d.substr(0, 4), "AKFs");
  // The length is given because the literal starts with zero bytes; without it the string would be
  // built empty.
  EXPECT_EQ(d.substr(4, 4), std::string("\0\0PC", 4));
  EXPECT_EQ(get32(d, 8), d.size() - 16);
  EXPECT_EQ(get32(d, 12), 0u);
  const std::string body = d.substr(16);
  // Two table descriptors of four words: 4 names at 32 and 4 entries at 64. A name slot takes 8
  // bytes and an entry 16, so the name text starts at 64 + 64 = 128.
  const uint32_t words[8] = {32, 4, 0, 0, 32 + 8 * 4, 4, 0, 0};
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(get32(body, i * 4), words[i]) << i;
  const uint32_t entTab = 32 + 8 * 4, namesAt = entTab + 16 * 4;
  EXPECT_EQ(get32(body, 32), namesAt);
  EXPECT_EQ(get32(body, 32 + 8), namesAt + 6);
  EXPECT_EQ(get32(body, 32 + 24), 0xFFFFFFFFu);
  const uint32_t dataAt = namesAt + 6 * 3;
  // Three names of 6 bytes with their zeros put the data at 128 + 18 = 146. The empty file holds
  // slot 1 as {0, 0} and takes no data, so "c.bin" follows "a.bin" directly at 150.
  const uint32_t expectEntries[4][2] = {{dataAt, 4}, {0, 0}, {dataAt + 4, 6}, {dataAt + 10, 7}};
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(get32(body, entTab + 16 * i), expectEntries[i][0]) << i;
    EXPECT_EQ(get32(body, entTab + 16 * i + 4), expectEntries[i][1]) << i;
    EXPECT_EQ(get32(body, entTab + 16 * i + 8) | get32(body, entTab + 16 * i + 12), 0u) << i;
  }
  EXPECT_EQ(body.substr(dataAt), "AAAACCCCCCunnamed");

  ArkfsDumpImage *img = load_arkfs_dump_from_mem(out.data(), int(out.size()), default_allocator);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->entryCount(), 4);
  EXPECT_STREQ(img->entryName(2), "c.bin");
  EXPECT_EQ(std::string(static_cast<const char *>(img->entryData(2)), size_t(img->entrySize(2))), "CCCCCC");
  EXPECT_EQ(img->entrySize(1), 0);
  EXPECT_EQ(img->entryName(3), nullptr);
  img->release();
}

TEST(OldArkfsDump, UnreadableOrDamagedDumpsAreRefused)
{
  const std::string good = make_old_arkfs_dump({{"a.bin", "AAAA"}, {"b.bin", "BB"}});
  struct Case
  {
    const char *what;
    std::function<void(std::string &)> damage;
  };
  // Offsets count from the file start, whose first 16 bytes are the file header: 16 + 4 is the
  // second word of the body.
  const Case cases[] = {
    {"current label", [](std::string &f) { memcpy(&f[0], "AKFs", 4); }},
    {"packed", [](std::string &f) { put32(f, 12, 5); }},
    {"short header", [](std::string &f) { f.resize(12); }},
    {"data cut short", [](std::string &f) { f.resize(f.size() - 1); }},
    {"data size beyond any memory", [](std::string &f) { put32(f, 8, 0xFFFFFFF0u); }},
    {"name table outside", [](std::string &f) { put32(f, 16 + 4, 1000); }},
    {"entry table outside", [](std::string &f) { put32(f, 16 + 8, 0xFFFFFFF0u); }},
    {"name outside", [](std::string &f) { put32(f, 16 + 16, 900); }},
    {"name without end", [&](std::string &f) { put32(f, 16 + 16, uint32_t(f.size() - 16 - 1)); }},
    {"entry data outside", [](std::string &f) { put32(f, 16 + 16 + 8 + 8 + 4, 1000); }},
  };
  TempDir dir;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string f = good;
    c.damage(f);
    const std::string path = dir.write("old.bin", f);
    std::vector<uint8_t> out;
    EXPECT_FALSE(transcode_old_arkfs_dump(out, path.c_str()));
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(transcode_old_arkfs_dump(out, dir.file("missing.bin").c_str()));
  // The undamaged dump has to pass, or the refusals above would prove nothing about the damage.
  EXPECT_TRUE(transcode_old_arkfs_dump(out, dir.write("good.bin", good).c_str()));
}
