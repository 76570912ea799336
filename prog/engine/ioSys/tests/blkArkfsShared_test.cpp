// Shared name maps and zstd dictionaries of arkfs images: sharing, counts,
// images unmounted while their dictionary is in use, missing resources.
#include <arkfsWriter.h>
#include <ioSys/kvl_arkfsLoad.h>
#include <ioSys/kvl_dataBlockArkfs.h>
#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_fileIo.h>
#include <ioSys/kvl_hashNameMap.h>
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zstdIo.h>
#include <memory/kvl_memBase.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Exercises the process-wide registries that hand out name maps and zstd dictionaries of arkfs
// images. An image's name-map entry holds an id, the digest that names a dictionary entry, and the
// packed names; lookups start from that entry. Each successful lookup has to be paired with a
// release, and the tests end by checking that the registries report nothing in use, since a
// leftover would disturb later tests. Binary trees then run through the same path from a mounted
// image. DICT is the raw dictionary text for both packing and the images.
const std::string DICT = "name:t= size:i= pos:p3= enabled:b=yes color:c= ui/main.blk block param value";

// A made-up key, not a digest computed from DICT. Byte i is seed + 7 * i modulo 256, so a
// different seed gives a different key and keeps the tests' registry entries apart.
std::string digest_of(uint8_t seed)
{
  std::string d(32, '\0');
  for (int i = 0; i < 32; i++)
    d[i] = char(seed + i * 7);
  return d;
}

// The entry name under which a dictionary is looked up: two lowercase hex digits per byte, then
// ".dict". digest_of(1) starts as "01080f".
std::string hex_name(const std::string &digest)
{
  std::string s;
  char buf[3];
  // Unsigned on purpose: a negative char would be widened and print as "ffffff..", cut off by the
  // small buffer.
  for (unsigned char c : digest)
  {
    snprintf(buf, sizeof(buf), "%02x", c);
    s += buf;
  }
  return s + ".dict";
}

// Layout: 8 bytes of id, 32 bytes of digest, then a zstd frame with the names. Ids of names follow
// the order of `names`, counted from 0.
std::string namemap_entry(uint64_t id, const std::string &digest, const std::vector<const char *> &names)
{
  HashNameMap map;
  for (const char *n : names)
    map.addNameId(n);
  DynamicMemGeneralSaveCB form(default_allocator);
  EXPECT_TRUE(dblk::write_names_base(form, map));
  // Sized for the worst case first, then cut to the length that the compressor returns.
  std::string packed(zstd_compress_bound(size_t(form.getSize())), '\0');
  packed.resize(zstd_compress_buf(packed.data(), packed.size(), form.getData(), size_t(form.getSize()), 3));
  return std::string(reinterpret_cast<const char *>(&id), 8) + digest + packed;
}

// The caller owns the returned reference and must release it. `dump` dies on return, so the image
// cannot depend on these bytes. Callers list entries in byte order of their names, which puts the
// one starting with 0xFF last.
ArkfsDumpImage *image_of(std::vector<ArkfsTestEntry> entries)
{
  std::string dump = make_arkfs_dump(entries);
  return load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator);
}

// The frame needs the same dictionary to be decoded, so a correct round trip shows that the
// registry handed out the right one.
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

// Reads at most 200 bytes, enough for the short texts used here, and cuts the result to what was
// really decoded.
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
  // Another image with the same id and digest, so both lookups must lead to one map.
  ArkfsDumpImage *b = image_of({{"\xFF?nm", namemap_entry(0x1234, digest, {"alpha", "beta"})}});
  ASSERT_TRUE(a && b);
  // Starts as a non-null text, so that the null expected below proves that success resets it.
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
  // Returns how many lookups still hold the map: one after the first release, none after the
  // second. A null map gives -1.
  EXPECT_EQ(dblk::release_shared_namemap(m1), 1);
  EXPECT_EQ(dblk::release_shared_namemap(m2), 0);
  EXPECT_EQ(dblk::release_arkfs_blk_namemaps(), 0);
  EXPECT_EQ(dblk::release_shared_namemap(nullptr), -1);
  a->release();
  b->release();
}

// All three entry points have to agree on each bad image. An entry of 39 bytes is one short of the
// 8 bytes of id and 32 of digest that come before the names.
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

// The digest in the name-map entry leads to the dictionary's entry name. It is found first in the
// image itself, which is not mounted, and then in another image that is.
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
  // The second lookup shares the dictionary instead of building another, so it takes two releases
  // to get to 0.
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(decode(packed, d1), text);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d1), 1);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d2), 0);
  // The address of a local variable, never handed out by the registry. It must be compared only,
  // never followed, and gives -1.
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(reinterpret_cast<ZSTD_DDict *>(&img)), -1);
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 0);
  img->release();

  // The dictionary lies in another mounted image.
  const std::string digest2 = digest_of(4);
  ArkfsDumpImage *dictImage = image_of({{hex_name(digest2), DICT}});
  ArkfsDumpImage *user = image_of({{"\xFF?nm", namemap_entry(8, digest2, {"n"})}});
  // Only the image with the dictionary is mounted; `user` is not, and has no such entry of its
  // own.
  add_arkfs(dictImage, false, nullptr);
  ZSTD_DDict *d3 = dblk::get_arkfs_blk_ddict(user);
  ASSERT_NE(d3, nullptr);
  EXPECT_EQ(decode(packed, d3), text);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d3), 0);
  remove_arkfs(dictImage);  // unused: dropped at once
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 0);
  dictImage->release();
  user->release();

  // No image carries the dictionary for this digest, so the lookup gives null.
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
  // The order is the point: the image is unmounted and then released while `d` is still held, and
  // decoding must work after both.
  remove_arkfs(img);
  img->release();  // the owner lets go; the dictionary still holds the image
  EXPECT_EQ(decode(packed, d), text);
  // The unlisted record is not handed out again.
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 1);
  EXPECT_EQ(dblk::release_arkfs_blk_ddict(d), 0);
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 0);
}

TEST(ArkfsShared, FormsWithSharedNamesLoadFromAMountedImage)
{
  const std::string digest = digest_of(0x11);
  // The order sets the ids: 0, 1 and 2. The image's name-map entry is built from the same list, so
  // the ids in the saved dump mean the same names when it is loaded.
  const std::vector<const char *> names = {"title", "child", "count"};
  SharedHashNameMap *shared = create_shared_name_map();
  // This reference is given back right after the save; the dump refers to names by id and needs
  // the map object no longer.
  shared->addRef();
  for (const char *n : names)
    shared->map.addNameId(n);
  DataBlock tree;
  // The value is spelled like one of the shared names, so strings and names that coincide are
  // covered as well.
  tree.addStr("title", "child");
  // "own" is not a shared name, so it gets the first id after the three shared ones, 3.
  tree.addInt("own", 3);
  tree.addNewBlock("child")->addInt("count", 2);
  // A param and a block without names must survive the round trip too.
  tree.addInt(nullptr, 4);
  tree.addNewBlock(static_cast<const char *>(nullptr))->addStr(nullptr, "unnamed");
  DynamicMemGeneralSaveCB cwr(default_allocator);
  ASSERT_TRUE(dblk::save_to_bin_stream(tree, cwr, shared));
  SharedHashNameMap::release(shared);
  const std::string dump(reinterpret_cast<const char *>(cwr.getData()), size_t(cwr.getSize()));
  std::string packed(zstd_compress_bound(dump.size()), '\0');
  packed.resize(zstd_compress_buf(packed.data(), packed.size(), dump.data(), dump.size(), 3));
  // The first byte of an entry selects the form: 3 for the plain dump, 4 for a zstd frame and 5
  // for a frame packed with the dictionary. All three carry the same dump and must load as the
  // same tree.
  ArkfsDumpImage *img = image_of({{hex_name(digest), DICT}, {"a3.blk", std::string(1, '\3') + dump},
    {"a4.blk", std::string(1, '\4') + packed}, {"a5.blk", std::string(1, '\5') + compress_with_dict(dump)},
    {"\xFF?nm", namemap_entry(0x5151, digest, names)}});
  ASSERT_NE(img, nullptr);
  char mount[] = "blk_forms_mnt/";
  add_arkfs(img, true, mount);
  const String expected = dblk::to_text(tree);
  {
    // The inner scope ends these trees before the registries are checked; each tree holds the
    // shared map while it lives.
    DataBlock a3, a4, a5, included;
    for (auto [blk, name] : {std::pair{&a3, "blk_forms_mnt/a3.blk"}, {&a4, "blk_forms_mnt/a4.blk"}, {&a5, "blk_forms_mnt/a5.blk"}})
    {
      ASSERT_TRUE(dblk::load(*blk, name)) << name;
      EXPECT_STREQ(dblk::to_text(*blk).c_str(), expected.c_str()) << name;
      // Names of the image's map stay its own: only "own" is the tree's.
      EXPECT_EQ(blk->getNameId("count"), 2) << name;
      EXPECT_EQ(blk->getNameId("own"), 3) << name;
    }
    // A binary include keeps its image, so its names are found as well.
    const char *text = "x{include \"blk_forms_mnt/a4.blk\"}";
    ASSERT_TRUE(dblk::load_text(included, text, int(strlen(text))));
    EXPECT_EQ(included.getBlock(0)->getInt("own", 0), 3);
    SharedHashNameMap *m = dblk::get_arkfs_shared_namemap(img);
    EXPECT_EQ(m->refCount.load(), 5);  // the registry, three trees and this lookup
    // Saved against the map it was loaded with, a tree writes the same dump.
    DynamicMemGeneralSaveCB again(default_allocator);
    // Equal bytes show that loading kept the ids and their order. `dump` lacks the leading form
    // byte, which is not part of this stream.
    ASSERT_TRUE(a3.saveToBinStream(again, m));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(again.getData()), size_t(again.getSize())), dump);
    dblk::release_shared_namemap(m);
  }
  EXPECT_EQ(dblk::release_arkfs_blk_namemaps(), 0);
  EXPECT_EQ(remove_arkfs(img), mount);
  EXPECT_EQ(dblk::release_arkfs_blk_ddicts(), 0);
  img->release();
}

// Refused loads must report their error and leave no reference to the name map behind.
TEST(ArkfsShared, FormsWithSharedNamesRefusedWithoutTheirResources)
{
  struct Pipe : DataBlock::IErrorReporterPipe
  {
    std::vector<std::string> texts;
    void reportError(const char *t, bool) override { texts.emplace_back(t); }
  };
  // The image names a dictionary it does not hold.
  const std::string digest = digest_of(0x21);
  const std::string dump = std::string(1, '\5') + compress_with_dict("\1\0\1\0\0\0\0\0");
  ArkfsDumpImage *img = image_of({{"a5.blk", dump}, {"\xFF?nm", namemap_entry(0x6161, digest, {"n"})}});
  ASSERT_NE(img, nullptr);
  char mount[] = "blk_refused_mnt/";
  add_arkfs(img, true, mount);
  {
    Pipe pipe;
    DataBlock::ScopedErrorReporterPipe scope(&pipe);
    DataBlock blk;
    EXPECT_FALSE(dblk::load(blk, "blk_refused_mnt/a5.blk"));
    ASSERT_FALSE(pipe.texts.empty());
    // Only the last report is compared; others about the cause may come before it.
    EXPECT_EQ(pipe.texts.back(), "BLK read error, 'blk_refused_mnt/a5.blk'");

    // A stream over the entry that cannot show the entry's bytes.
    df_handle h = df_open("blk_refused_mnt/a5.blk", DF_READ);
    ASSERT_NE(h, 0u);
    LFileGeneralLoadCB crd(h);
    // Drops the reports of the first load, so that the count below covers the stream load alone.
    pipe.texts.clear();
    EXPECT_FALSE(blk.loadFromStream(crd, "a5.blk"));
    ASSERT_EQ(pipe.texts.size(), 1u);
    // rfind with position 0 tests for a prefix; what follows in the message is left open.
    EXPECT_EQ(pipe.texts[0].rfind("bad ROM data for file: rom=(", 0), 0u) << pipe.texts[0];
    // Closed while the image is still mounted and alive, since the handle reads from it.
    df_close(h);
  }
  EXPECT_EQ(dblk::release_arkfs_blk_namemaps(), 0);
  remove_arkfs(img);
  img->release();
}
