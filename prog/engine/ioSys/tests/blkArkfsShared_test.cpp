// Shared name maps and zstd dictionaries of arkfs images: sharing, counts,
// images unmounted while their dictionary is in use, missing resources.
#include "arkfsWriter.h"
#include <ioSys/kvl_arkfsLoad.h>
#include <ioSys/kvl_dataBlockArkfs.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_hashNameMap.h>
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zstdIo.h>
#include <memory/kvl_memBase.h>
#include <gtest/gtest.h>
#include <stdio.h>

namespace
{
const std::string DICT = "name:t= size:i= pos:p3= enabled:b=yes color:c= ui/main.blk block param value";

std::string digest_of(uint8_t seed)
{
  std::string d(32, '\0');
  for (int i = 0; i < 32; i++)
    d[i] = char(seed + i * 7);
  return d;
}

std::string hex_name(const std::string &digest)
{
  std::string s;
  char buf[3];
  for (unsigned char c : digest)
  {
    snprintf(buf, sizeof(buf), "%02x", c);
    s += buf;
  }
  return s + ".dict";
}

std::string namemap_entry(uint64_t id, const std::string &digest, const std::vector<const char *> &names)
{
  HashNameMap map;
  for (const char *n : names)
    map.addNameId(n);
  DynamicMemGeneralSaveCB form(default_allocator);
  EXPECT_TRUE(dblk::write_names_base(form, map));
  std::string packed(zstd_compress_bound(size_t(form.getSize())), '\0');
  packed.resize(zstd_compress_buf(packed.data(), packed.size(), form.getData(), size_t(form.getSize()), 3));
  return std::string(reinterpret_cast<const char *>(&id), 8) + digest + packed;
}

ArkfsDumpImage *image_of(std::vector<ArkfsTestEntry> entries)
{
  std::string dump = make_arkfs_dump(entries);
  return load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator);
}

std::string compress_with_dict(const std::string &text)
{
  ZSTD_CCtx *c = ZSTD_createCCtx();
  std::string out(ZSTD_compressBound(text.size()), '\0');
  size_t n = ZSTD_compress_usingDict(c, out.data(), out.size(), text.data(), text.size(), DICT.data(), DICT.size(), 3);
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string decode(const std::string &packed, const ZSTD_DDict *dict)
{
  ZstdLoadFromMemCB z(packed.data(), packed.size(), dict);
  std::string out(200, '\0');
  out.resize(size_t(z.tryRead(out.data(), int(out.size()))));
  return out;
}
} // namespace

TEST(ArkfsShared, NameMapIsSharedAndFreedWhenUnused)
{
  const std::string digest = digest_of(1);
  ArkfsDumpImage *a = image_of({{"a.blk", "x"}, {"\xFF?nm", namemap_entry(0x1234, digest, {"alpha", "beta"})}});
  ArkfsDumpImage *b = image_of({{"\xFF?nm", namemap_entry(0x1234, digest, {"alpha", "beta"})}});
  ASSERT_TRUE(a && b);
  const char *why = "unset";
  EXPECT_TRUE(dblk::arkfs_namemap_available(a, &why));
  EXPECT_EQ(why, nullptr);
  SharedHashNameMap *m1 = dblk::get_arkfs_shared_namemap(a);
  SharedHashNameMap *m2 = dblk::get_arkfs_shared_namemap(b);
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(m1, m2);
  EXPECT_EQ(m1->map.nameCount(), 2u);
  EXPECT_STREQ(m1->map.getName(1), "beta");
  EXPECT_EQ(dblk::release_arkfs_blk_namemaps(), 1);  // still in use
  EXPECT_EQ(dblk::release_shared_namemap(m1), 1);
  EXPECT_EQ(dblk::release_shared_namemap(m2), 0);
  EXPECT_EQ(dblk::release_arkfs_blk_namemaps(), 0);
  EXPECT_EQ(dblk::release_shared_namemap(nullptr), -1);
  a->release();
  b->release();
}

TEST(ArkfsShared, MissingOrShortNameMapEntry)
{
  struct Case
  {
    const char *what;
    ArkfsDumpImage *image;
    const char *message;
  } cases[] = {
    {"no image", nullptr, "binary format with shared namemap (\\3, \\4, \\5) may be read from arkfs only"},
    {"no entry", image_of({{"a.blk", "x"}}), "missing shared namemap for binary format (\\3, \\4, \\5)"},
    {"entry of 39 bytes", image_of({{"\xFF?nm", std::string(39, 'n')}}), "missing shared namemap for binary format (\\3, \\4, \\5)"},
  };
  for (const Case &c : cases)
  {
    const char *why = nullptr;
    EXPECT_FALSE(dblk::arkfs_namemap_available(c.image, &why)) << c.what;
    EXPECT_STREQ(why, c.message);
    EXPECT_EQ(dblk::get_arkfs_shared_namemap(c.image), nullptr) << c.what;
    EXPECT_EQ(dblk::get_arkfs_blk_ddict(c.image), nullptr) << c.what;
    if (c.image)
      c.image->release();
  }
  // A corrupt name-map frame gives no map and registers nothing.
  ArkfsDumpImage *bad = image_of({{"\xFF?nm", std::string(8, '\1') + digest_of(2) + "not a zstd frame"}});
  EXPECT_EQ(dblk::get_arkfs_shared_namemap(bad), nullptr);
  EXPECT_EQ(dblk::release_arkfs_blk_namemaps(), 0);
  bad->release();
}

TEST(ArkfsShared, DictionaryFromSameOrOtherMountedImage)
{
  const std::string digest = digest_of(3);
  const std::string text = "name:t=\"ui/main.blk\" size:i=42 enabled:b=yes";
  const std::string packed = compress_with_dict(text);
  ArkfsDumpImage *img = image_of({{hex_name(digest), DICT}, {"\xFF?nm", namemap_entry(7, digest, {"n"})}});
  ASSERT_NE(img, nullptr);
  ZSTD_DDict *d1 = dblk::get_arkfs_blk_ddict(img);
  ZSTD_DDict *d2 = dblk::get_arkfs_blk_ddict(img);
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(decode(packed, d1), text);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d1), 1);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d2), 0);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(reinterpret_cast<ZSTD_DDict *>(&img)), -1);
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 0);
  img->release();

  // The dictionary lies in another mounted image.
  const std::string digest2 = digest_of(4);
  ArkfsDumpImage *dictImage = image_of({{hex_name(digest2), DICT}});
  ArkfsDumpImage *user = image_of({{"\xFF?nm", namemap_entry(8, digest2, {"n"})}});
  add_arkfs(dictImage, false, nullptr);
  ZSTD_DDict *d3 = dblk::get_arkfs_blk_ddict(user);
  ASSERT_NE(d3, nullptr);
  EXPECT_EQ(decode(packed, d3), text);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d3), 0);
  remove_arkfs(dictImage);  // unused: dropped at once
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 0);
  dictImage->release();
  user->release();

  ArkfsDumpImage *orphan = image_of({{"\xFF?nm", namemap_entry(9, digest_of(5), {"n"})}});
  EXPECT_EQ(dblk::get_arkfs_blk_ddict(orphan), nullptr);
  orphan->release();
}

TEST(ArkfsShared, UnmountWhileInUseKeepsDictionaryAndImageUntilLastRelease)
{
  const std::string digest = digest_of(6);
  const std::string text = "block param value size:i=1";
  const std::string packed = compress_with_dict(text);
  ArkfsDumpImage *img = image_of({{hex_name(digest), DICT}, {"\xFF?nm", namemap_entry(10, digest, {"n"})}});
  add_arkfs(img, true, nullptr);
  ZSTD_DDict *d = dblk::get_arkfs_blk_ddict(img);
  ASSERT_NE(d, nullptr);
  remove_arkfs(img);
  img->release();  // the owner lets go; the dictionary still holds the image
  EXPECT_EQ(decode(packed, d), text);
  // The unlisted record is not handed out again.
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 1);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d), 0);
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 0);
}
