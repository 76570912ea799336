// arkfs dumps: every packing from memory and from a file, digests, hostile
// headers and tables, and images mounted and read through engine file handles.
#include <arkfsWriter.h>
#include "ioTestFiles.h"
#include <ioSys/kvl_arkfsLoad.h>
#include <ioSys/kvl_dataBlockText.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_files.h>
#include <osApiWrappers/kvl_findFile.h>
#include <algorithm>
#include <random>

// Loads arkfs dumps built in memory, through the memory and the file entry point, and compares the
// image with the entries that went in. Dumps broken in a chosen way must give a null image; dumps
// with single flipped bits may load, but must not crash a mount. Mounting changes state shared by
// the whole process, so an image is unmounted before its last release here. Calls that might crash
// run in a child process. ENTRIES is the common sample, compared by index, so its order by name
// matters.
static const std::vector<ArkfsTestEntry> ENTRIES = {
  {"a.blk", "alpha=1"},
  {"empty.txt", ""},
  {"ui/big.bin", sample_text(70000, 7)},
  {"ui/main.blk", "main{}"},
};

// Releases the loaded image at the end of the scope, also when an ASSERT leaves the test early.
// Give each loaded image just one ImageRef, since every destructor drops a reference.
struct ImageRef
{
  // Null when the load was refused; the destructor then does nothing.
  ArkfsDumpImage *img;
  explicit ImageRef(ArkfsDumpImage *i) : img(i) {}
  ~ImageRef()
  {
    if (img)
      img->release();
  }
};

// Compares by index, so `want` must be in the order of the dump's entries. A failed ASSERT leaves
// only this helper; the calling test goes on.
static void expect_entries(const ArkfsDumpImage &img, const std::vector<ArkfsTestEntry> &want)
{
  // Fatal, because the loop below indexes `want` with the image's count.
  ASSERT_EQ(img.entryCount(), int(want.size()));
  for (int i = 0; i < img.entryCount(); i++)
  {
    EXPECT_STREQ(img.entryName(i), want[i].name.c_str());
    ASSERT_NE(img.entryData(i), nullptr) << want[i].name;
    ASSERT_EQ(img.entrySize(i), int64_t(want[i].data.size())) << want[i].name;
    // Built from pointer and size, so zero bytes inside the data are compared too and no
    // terminator is needed.
    EXPECT_EQ(std::string(static_cast<const char *>(img.entryData(i)), size_t(img.entrySize(i))), want[i].data);
  }
  EXPECT_TRUE(img.hasPriority());
}

// The cases mix packing, extended header, digest and signature, so that each optional part is seen
// both present and absent. Each dump is loaded twice, from memory and from a file.
TEST(ArkfsLoad, EveryPackingFromMemoryAndFile)
{
  TempDir dir;
  struct Case
  {
    ArkfsPack pack;
    bool extended;
    bool digest;
    std::string signature;
  } cases[] = {
    {ArkfsPack::NONE, false, false, ""},
    {ArkfsPack::NONE, true, true, std::string(1024, 's')},
    {ArkfsPack::ZSTD, false, true, ""},
    {ArkfsPack::ZSTD, true, false, ""},
    {ArkfsPack::ZLIB, false, true, "sig"},
  };
  for (const Case &c : cases)
  {
    ArkfsDumpOptions o;
    o.pack = c.pack;
    o.extended = c.extended;
    o.digest = c.digest;
    o.signature = c.signature;
    std::string dump = make_arkfs_dump(ENTRIES, o);
    // Tells the cases apart in a failure message: the tens are the packing, the last digit is 1
    // for an extended header.
    SCOPED_TRACE(int(c.pack) * 10 + c.extended);
    {
      // The last two arguments are the low and high half of the time stamp: 77 and 1 give 2^32 +
      // 77, which a 32-bit stamp could not hold.
      ImageRef mem(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator, 77, 1));
      ASSERT_NE(mem.img, nullptr);
      expect_entries(*mem.img, ENTRIES);
      EXPECT_EQ(mem.img->timeStamp(), (int64_t(1) << 32) + 77);
      // Without an extended header the word reads as 0.
      EXPECT_EQ(mem.img->extendedWord(), c.extended ? 0x12345678u : 0u);
    }
    write_file(dir.file("d.arkfs"), dump);
    ImageRef file(load_arkfs_dump(dir.file("d.arkfs").c_str(), default_allocator));
    ASSERT_NE(file.img, nullptr);
    expect_entries(*file.img, ENTRIES);
    // The exact stamp of a file written a moment ago is not known here, so only a lower bound is
    // checked.
    EXPECT_GT(file.img->timeStamp(), 1000000000);
  }
}

TEST(ArkfsLoad, MemoryWithoutStampAndEntryShapes)
{
  // The `true` marks the second entry as unnamed: its name must read as null, not as an empty
  // string, while its 8 bytes of data stay reachable by index.
  std::vector<ArkfsTestEntry> entries = {{"x", "1"}, {"", "nameless", true}};
  std::string dump = make_arkfs_dump(entries);
  ImageRef img(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator));
  ASSERT_NE(img.img, nullptr);
  // No stamp was passed to the loader, which is reported as -1 and not as 0.
  EXPECT_EQ(img.img->timeStamp(), -1);
  EXPECT_EQ(img.img->entryName(1), nullptr);
  EXPECT_EQ(img.img->entrySize(1), 8);
  EXPECT_EQ(img.img->kindTable(), nullptr);
}

TEST(ArkfsLoad, KindTable)
{
  ArkfsDumpOptions o;
  o.extended = true;
  o.kindTable = true;
  // One byte per entry, in entry order: four for the four ENTRIES. The explicit length keeps the
  // string independent of a terminator.
  o.kinds = std::string("\x03\x01\x02\x07", 4);
  std::string dump = make_arkfs_dump(ENTRIES, o);
  ImageRef img(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator));
  ASSERT_NE(img.img, nullptr);
  ASSERT_NE(img.img->kindTable(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(img.img->kindTable()), 4), o.kinds);
  EXPECT_EQ(img.img->extendedFlags(), 2);

  o.kindLead = 2;  // any other first byte: no kind table
  dump = make_arkfs_dump(ENTRIES, o);
  ImageRef none(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator));
  ASSERT_NE(none.img, nullptr);
  EXPECT_EQ(none.img->kindTable(), nullptr);

  o.kindLead = 1;
  o.kinds = "\x01";  // fewer kinds than entries at the body's end
  uint32_t kindOfs = 0;
  std::string body = make_arkfs_body({{"a", ""}, {"b", ""}}, o, &kindOfs);
  // Keeps the lead byte and one kind at kindOfs, while the body has two entries; reading the
  // second kind would run past the body.
  body.resize(kindOfs + 2);
  dump = make_arkfs_dump_of_body(body, o, kindOfs);
  EXPECT_EQ(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator), nullptr);
}

// The scramble changes the first 16 bytes and the last 16 bytes of the size rounded down to a
// multiple of 4. For 47 bytes that end is 44, so the tail is [28, 44) and the last 3 bytes stay.
// Below 16 bytes nothing changes, and below 32 there is no tail, so the two ranges never overlap.
TEST(ArkfsLoad, ScrambleCoversHeadAndAlignedTail)
{
  struct Case
  {
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> changed;  // [from, to)
  } cases[] = {
    {15, {}},
    {16, {{0, 16}}},
    {31, {{0, 16}}},
    {32, {{0, 32}}},
    {47, {{0, 16}, {28, 44}}},
    {100, {{0, 16}, {84, 100}}},
  };
  for (const Case &c : cases)
  {
    std::vector<uint8_t> buf(c.size, 0xAA), orig = buf;
    arkfs_scramble(buf.data(), c.size);
    for (uint32_t i = 0; i < c.size; i++)
    {
      bool inside = false;
      for (auto [a, b] : c.changed)
        inside = inside || (i >= a && i < b);
      // Works both ways: a byte inside a range must differ and a byte outside must not.
      EXPECT_EQ(buf[i] != orig[i], inside) << "size " << c.size << " byte " << i;
    }
    // Applying it a second time restores the input, so one function serves writer and reader.
    arkfs_scramble(buf.data(), c.size);
    EXPECT_EQ(buf, orig);
  }
}

TEST(ArkfsLoad, WrongDigestRefusedFromFileAndMemory)
{
  TempDir dir;
  for (ArkfsPack pack : {ArkfsPack::NONE, ArkfsPack::ZSTD, ArkfsPack::ZLIB})
  {
    ArkfsDumpOptions o;
    o.pack = pack;
    std::string dump = make_arkfs_dump(ENTRIES, o);
    dump[dump.size() - 3] ^= 0x40;  // inside the stored digest
    EXPECT_EQ(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator), nullptr);
    write_file(dir.file("bad"), dump);
    EXPECT_EQ(load_arkfs_dump(dir.file("bad").c_str(), default_allocator), nullptr);
  }
  // One changed byte of an unpacked body.
  std::string dump = make_arkfs_dump(ENTRIES);
  // The dump header takes 16 bytes, so this is byte 40 of the body. It lies in the name table, in
  // the offset of the second name.
  dump[16 + 40] ^= 1;
  EXPECT_EQ(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator), nullptr);
  write_file(dir.file("bad"), dump);
  EXPECT_EQ(load_arkfs_dump(dir.file("bad").c_str(), default_allocator), nullptr);
}

// Takes the string by value, so the caller's dump stays intact and calls can be nested to change
// several fields.
static std::string with32(std::string s, size_t at, uint32_t v)
{
  put32(s, at, v);
  return s;
}

TEST(ArkfsLoad, HostileDumpsAreRefused)
{
  ArkfsDumpOptions noDigest;
  // With a digest, an edited body could be refused for its digest alone, and the layout checks
  // would go untested.
  noDigest.digest = false;
  const std::string good = make_arkfs_dump(ENTRIES, noDigest);
  const std::string body = make_arkfs_body(ENTRIES, noDigest);
  // Wraps an edited body in a header made for it, so that the fault under test is the one in the
  // body.
  auto dumpOf = [&](const std::string &b, ArkfsPack pack = ArkfsPack::NONE) {
    ArkfsDumpOptions o = noDigest;
    o.pack = pack;
    return make_arkfs_dump_of_body(b, o);
  };
  // The body header is 32 bytes and a name slot 8, so with four entries the data table starts at
  // 64. The size of the first entry is at dtab + 4.
  const uint32_t dtab = 32 + uint32_t(ENTRIES.size()) * 8;
  std::string unterminated = body;
  unterminated.resize(body.size() + 3);
  unterminated.replace(body.size(), 3, "abc");
  // Points the first name at the appended "abc", which runs up to the end of the body without a
  // zero byte.
  unterminated = with32(unterminated, 32, uint32_t(body.size()));

  // Each case changes one property of a dump that otherwise loads. Some values aim at arithmetic:
  // a count of 0x20000000 times 8 bytes per name slot is 2^32, which is 0 in 32 bits, so a wrapped
  // product would look as if the table fitted. A data table at 40 falls inside the name table,
  // which covers 32 to 64.
  struct Case
  {
    const char *what;
    std::string dump;
  } cases[] = {
    {"shorter than a header", good.substr(0, 15)},
    {"bad magic", "AKFz" + good.substr(4)},
    {"bad target", with32(good, 4, 0x58580000u)},
    {"body cut short", good.substr(0, good.size() - 1)},
    {"full size beyond the data", with32(good, 8, 0x7FFFFFF0u)},
    {"packed size beyond the data", with32(dumpOf(body, ArkfsPack::ZSTD), 12, (1u << 30) | 0x3FFFFFFFu)},
    {"zlib size mismatch", with32(dumpOf(body, ArkfsPack::ZLIB), 8, uint32_t(body.size()) - 1)},
    {"zstd size mismatch", with32(dumpOf(body, ArkfsPack::ZSTD), 8, uint32_t(body.size()) + 1)},
    {"zstd bomb claim", with32(dumpOf(body, ArkfsPack::ZSTD), 8, 0xFFFFFFF0u)},
    {"body smaller than its header", dumpOf(std::string(31, '\0'))},
    {"counts differ", dumpOf(with32(body, 20, 3))},
    {"huge count", dumpOf(with32(with32(body, 4, 0x20000000u), 20, 0x20000000u))},
    {"name table past end", dumpOf(with32(body, 0, uint32_t(body.size()) - 8))},
    {"data table past end", dumpOf(with32(body, 16, uint32_t(body.size()) - 16))},
    {"tables overlap", dumpOf(with32(body, 16, 40))},
    {"name offset past end", dumpOf(with32(body, 32 + 8, uint32_t(body.size())))},
    {"name inside a table", dumpOf(with32(body, 32, dtab))},
    {"name without terminator", dumpOf(unterminated)},
    {"entry data past end", dumpOf(with32(body, dtab + 4, uint32_t(body.size())))},
    {"negative entry size", dumpOf(with32(body, dtab + 4, 0xFFFFFFFFu))},
    {"extended header too small", [&] {
       ArkfsDumpOptions o = noDigest;
       o.extended = true;
       std::string d = make_arkfs_dump(ENTRIES, o);
       // Byte 16 is the first one after the dump header, where the extended header starts with its
       // own size.
       d[16] = 4;
       return d;
     }()},
    {"kind table past end", [&] {
       ArkfsDumpOptions o = noDigest;
       o.extended = true;
       o.kindTable = true;
       // The offset equals the body's size, so even the lead byte of the kind table is outside.
       std::string d = make_arkfs_dump_of_body(body, o, uint32_t(body.size()));
       return d;
     }()},
    {"negative kind table offset", [&] {
       ArkfsDumpOptions o = noDigest;
       o.extended = true;
       o.kindTable = true;
       // As a signed 32-bit number this offset is negative, and a check against the upper end
       // alone would let it pass.
       return make_arkfs_dump_of_body(body, o, 0x80000000u);
     }()},
  };
  TempDir dir;
  // The unedited dump has to load; otherwise the refusals below would prove nothing.
  ImageRef ok(load_arkfs_dump_from_mem(good.data(), int(good.size()), default_allocator));
  ASSERT_NE(ok.img, nullptr);
  for (const Case &c : cases)
  {
    EXPECT_EQ(load_arkfs_dump_from_mem(c.dump.data(), int(c.dump.size()), default_allocator), nullptr) << c.what;
    write_file(dir.file("h"), c.dump);
    EXPECT_EQ(load_arkfs_dump(dir.file("h").c_str(), default_allocator), nullptr) << c.what;
  }
  EXPECT_EQ(load_arkfs_dump(dir.file("missing").c_str(), default_allocator), nullptr);
}

TEST(ArkfsLoad, MountedImageServesEntriesAsMemoryFiles)
{
  ArkfsDumpOptions o;
  o.pack = ArkfsPack::ZSTD;
  std::string dump = make_arkfs_dump(ENTRIES, o);
  // Held as a plain pointer, because the image must be unmounted before it is released at the end.
  ArkfsDumpImage *img = load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator);
  ASSERT_NE(img, nullptr);
  char mount[] = "iosys_test_mount/";
  add_arkfs(img, true, mount);
  // The case differs from the stored "ui/big.bin", so the lookup has to ignore it.
  df_handle h = df_open("iosys_test_mount/UI/Big.bin", DF_READ);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(df_get_arkfs(h), img);
  int64_t size = 0;
  const void *data = df_get_mem_data(h, size);
  EXPECT_EQ(size, int64_t(ENTRIES[2].data.size()));
  // The same pointer as the image's own: the file is served in place, without a copy.
  EXPECT_EQ(data, img->entryData(2));
  std::string buf(100, '\0');
  EXPECT_EQ(df_read(h, buf.data(), 100), 100);
  EXPECT_EQ(buf, ENTRIES[2].data.substr(0, 100));
  df_close(h);
  df_handle e = df_open("iosys_test_mount/empty.txt", DF_READ);
  // An empty file still gets a valid handle; 0 is what a missing file gives, as checked after the
  // unmount.
  ASSERT_NE(e, 0u);
  EXPECT_EQ(df_length(e), 0);
  df_close(e);
  EXPECT_EQ(remove_arkfs(img), mount);
  EXPECT_EQ(df_open("iosys_test_mount/a.blk", DF_READ), 0u);
  img->release();
}

TEST(ArkfsLoad, TextTreesAndTheirIncludesLoadFromAMountedImage)
{
  // The include names only "part.blk", so it has to be resolved against the folder of the
  // including file, inside the mount.
  std::string dump = make_arkfs_dump({{"cfg/main.blk", "a:i=1\ninner{include \"part.blk\"}\n"}, {"cfg/part.blk", "b:t=\"from image\""}});
  ArkfsDumpImage *img = load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator);
  ASSERT_NE(img, nullptr);
  char mount[] = "blk_text_mnt/";
  add_arkfs(img, true, mount);
  {
    DataBlock blk;
    // Given without an extension; the source name checked next shows that ".blk" was added.
    ASSERT_TRUE(blk.load("blk_text_mnt/cfg/main"));
    EXPECT_STREQ(blk.getSrcFilename(), "blk_text_mnt/cfg/main.blk");
    EXPECT_EQ(blk.getInt("a", 0), 1);
    ASSERT_NE(blk.getBlock(0), nullptr);
    EXPECT_STREQ(blk.getBlock(0)->getStr("b", nullptr), "from image");
  }
  EXPECT_EQ(remove_arkfs(img), mount);
  img->release();
}

// What a program sees of an image mounted at "named_test/": each name looked
// up (found with its size, or "-") and the recursive listing of the mount.
static std::string mounted_view(ArkfsDumpImage *img, const std::vector<std::string> &names)
{
  char mount[] = "named_test/";
  add_arkfs(img, true, mount);
  std::string view;
  for (const std::string &n : names)
  {
    // The guard lives for one pass of the loop, so nothing found here is still held when the image
    // is unmounted.
    ArkfsReadLockGuard g = arkfs_find_in_mounted((mount + n).c_str());
    view += n + "=" + (g ? std::to_string(g.size) : "-") + " ";
  }
  FileNameList list;
  find_files_in_folder(list, "named_test", "", true, false, true);
  view += "listed:";
  for (const String &f : list)
    view += std::string(" ") + f.c_str();
  // Leaves the image loaded and unmounted, so that the caller can view it again or release it.
  remove_arkfs(img);
  return view;
}

TEST(ArkfsLoad, UnnamedEntriesAreNeverFoundNorListed)
{
  // Sorted as the empty name; "0.blk" sorts before "a.blk", so its search
  // meets the unnamed entry.
  const std::vector<ArkfsTestEntry> entries = {{"", "22", true}, {"a.blk", "1"}, {"ui/x.blk", "333"}};
  const std::vector<std::string> names = {"a.blk", "ui/x.blk", "", "0.blk"};
  const std::string dump = make_arkfs_dump(entries);
  ImageRef img(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator));
  ASSERT_NE(img.img, nullptr);
  // Runs in a child process first. A crash there fails the assertion and ends the test before the
  // same call is made in this process.
  ASSERT_EXIT(
    {
      mounted_view(img.img, names);
      exit(0);
    },
    testing::ExitedWithCode(0), "");
  // The sizes are the lengths of "1" and "333". The unnamed entry holds 2 bytes, so finding it by
  // mistake would show as "=2".
  EXPECT_EQ(mounted_view(img.img, names), "a.blk=1 ui/x.blk=3 =- 0.blk=- listed: named_test/a.blk named_test/ui/x.blk");
}

// Flips the lowest and the highest bit of every byte in turn. A changed dump may be refused or
// accepted; an accepted one is mounted, searched and listed. The only demand is that the child
// reaches exit(0).
TEST(ArkfsLoad, NoFlippedByteCrashesAMount)
{
  const std::vector<std::string> names = {"a.blk", "empty.txt", "ui/big.bin", "ui/main.blk", ""};
  const std::vector<ArkfsTestEntry> small = {{"a.blk", "alpha=1"}, {"empty.txt", ""}, {"ui/main.blk", "main{}"}};
  ArkfsDumpOptions o;
  // A digest would refuse flipped bodies before their tables were put to use.
  o.digest = false;
  const std::string good = make_arkfs_dump(small, o);
  EXPECT_EXIT(
    {
      for (size_t at = 0; at < good.size(); at++)
        for (uint8_t bit : {0x01, 0x80})
        {
          std::string bad = good;
          bad[at] = char(bad[at] ^ bit);
          if (ArkfsDumpImage *img = load_arkfs_dump_from_mem(bad.data(), int(bad.size()), default_allocator))
          {
            mounted_view(img, names);
            img->release();
          }
        }
      exit(0);
    },
    testing::ExitedWithCode(0), "");
}

// Forwards to the default allocator and keeps the largest size asked for.
struct LargestRequestAllocator final : IMemAlloc
{
  // Stays 0 as long as no memory was requested. It is the largest single request, not a sum, and
  // freeing does not lower it.
  size_t largest = 0;
  // The comma operator stores the new maximum and then returns `sz` unchanged, so the call can
  // wrap the size argument.
  size_t note(size_t sz) { return largest = std::max(largest, sz), sz; }
  void destroy() override {}
  bool isExhausted() override { return false; }
  size_t getSize(void *p) override { return default_allocator->getSize(p); }
  void *alloc(size_t sz) override { return default_allocator->alloc(note(sz)); }
  void *tryAlloc(size_t sz) override { return default_allocator->tryAlloc(note(sz)); }
  void *allocAligned(size_t sz, size_t a) override { return default_allocator->allocAligned(note(sz), a); }
  bool resizeInplace(void *p, size_t sz) override { return default_allocator->resizeInplace(p, note(sz)); }
  void *realloc(void *p, size_t sz) override { return default_allocator->realloc(p, note(sz)); }
  void free(void *p) override { default_allocator->free(p); }
  void freeAligned(void *p) override { default_allocator->freeAligned(p); }
};

TEST(ArkfsLoad, BodySizeClaimIsCheckedAgainstTheFrameBeforeAllocating)
{
  // Incompressible bytes: the packed body is large enough that the ratio
  // check alone lets a 3.75 GiB claim through.
  std::mt19937 rng(5);
  std::string noise(70000, '\0');
  for (char &c : noise)
    c = char(rng());
  ArkfsDumpOptions o;
  o.pack = ArkfsPack::ZSTD;
  const uint32_t claim = 0xF0000000u;
  // Only the full size at offset 8 is replaced; the packed data itself is untouched.
  const std::string dump = with32(make_arkfs_dump({{"noise.bin", noise}}, o), 8, claim);
  // Guards the premise of the test. 70000 bytes times 65536 is about 4.59e9, above the claim of
  // 4026531840; a smaller dump could be refused by the ratio check instead.
  ASSERT_GT(uint64_t(dump.size()) << 16, claim);
  TempDir dir;
  write_file(dir.file("claim.arkfs"), dump);

  LargestRequestAllocator a;
  EXPECT_EQ(load_arkfs_dump_from_mem(dump.data(), int(dump.size()), &a), nullptr);
  EXPECT_EQ(load_arkfs_dump(dir.file("claim.arkfs").c_str(), &a), nullptr);
  // Neither load asked the given allocator for anything, so the claim was refused before a buffer
  // was requested.
  EXPECT_EQ(a.largest, 0u);
  // Sizes are logged unsigned.
  EXPECT_EXIT(
    {
      debug_set_console_handle(2);
      load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator);
      exit(0);
    },
    testing::ExitedWithCode(0), "header says 4026531840\\b");
}
