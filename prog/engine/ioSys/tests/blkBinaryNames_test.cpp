// Varints and the name-map form of the binary DataBlock forms.
#include "blkDumpTestUtil.h"

#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_hashNameMap.h>
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_mumHash.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Each byte carries seven bits of the number, lowest first, and bit 7 says that another byte
// follows. For 300 the low seven bits are 0x2C, written as 0xAC, and the remaining 300 >> 7 gives
// 2. Each case is written, compared byte for byte and read back to its end.
TEST(BlkVarint, EncodingsAndReadLimits)
{
  struct Case
  {
    uint32_t value;
    std::string bytes;
  } cases[] = {
    {0, std::string("\x00", 1)},
    {127, "\x7f"},
    {128, "\x80\x01"},
    {300, "\xac\x02"},
    {16383, "\xff\x7f"},
    {16384, "\x80\x80\x01"},
    {0xFFFFFFFFu, "\xff\xff\xff\xff\x0f"},
  };
  for (const Case &c : cases)
  {
    DynamicMemGeneralSaveCB cwr(default_allocator);
    dblk::write_varint(cwr, c.value);
    EXPECT_EQ(bytes_of(cwr), c.bytes) << c.value;
    InPlaceMemLoadCB crd(c.bytes.data(), int(c.bytes.size()));
    EXPECT_EQ(dblk::read_varint32(crd), c.value);
    EXPECT_EQ(crd.tell(), int(c.bytes.size()));
  }
  // A fifth byte with bit 7 still set ends the number; the next byte starts the next one.
  std::string five = "\xff\xff\xff\xff\xff\x05";
  InPlaceMemLoadCB crd(five.data(), int(five.size()));
  // The value is ignored; what matters is that exactly five bytes are taken.
  dblk::read_varint32(crd);
  EXPECT_EQ(crd.tell(), 5);
  EXPECT_EQ(dblk::read_varint32(crd), 5u);
  std::string three = "\x81\x82\x83\x04";
  InPlaceMemLoadCB crd16(three.data(), int(three.size()));
  // The 16-bit reader stops after three bytes even if the third has bit 7 set. The value is 1 +
  // 256 + 49152 = 49409, and the 4 is left for the next read.
  EXPECT_EQ(dblk::read_varint16(crd16), 1u | 2u << 7 | 3u << 14);
  EXPECT_EQ(dblk::read_varint16(crd16), 4u);
  std::string cut = "\x80";
  InPlaceMemLoadCB short_(cut.data(), 1);
  // The only byte promises another one, so the stream ends inside the number.
  EXPECT_THROW(dblk::read_varint32(short_), IGenLoad::LoadException);
}

TEST(BlkNames, RoundTripAndEmptyMap)
{
  HashNameMap names;
  // The empty name takes just a terminator in the pool and must still keep its place, since the
  // ids are positions.
  for (const char *n : {"alpha", "", "b", "name with spaces", "ünïcode"})
    names.addNameId(n);
  DynamicMemGeneralSaveCB cwr(default_allocator);
  ASSERT_TRUE(dblk::write_names_base(cwr, names));
  HashNameMap back;
  // Reading replaces the map, so this name must no longer be found afterwards.
  back.addNameId("stale");
  InPlaceMemLoadCB crd(cwr.getData(), cwr.getSize());
  ASSERT_TRUE(dblk::read_names_base(crd, back));
  EXPECT_EQ(crd.tell(), cwr.getSize());
  ASSERT_EQ(back.nameCount(), names.nameCount());
  for (uint32_t i = 0; i < names.nameCount(); i++)
    EXPECT_STREQ(back.getName(int(i)), names.getName(int(i)));
  EXPECT_EQ(back.getNameId("stale"), -1);

  HashNameMap empty;
  DynamicMemGeneralSaveCB e(default_allocator);
  ASSERT_TRUE(dblk::write_names_base(e, empty));
  // An empty map is a single zero count; no pool size follows it.
  EXPECT_EQ(bytes_of(e), std::string("\0", 1));
}

TEST(BlkNames, IdentifierOfTheTable)
{
  // Writes a table with the given names, stores its identifier in `id` and returns the bytes.
  auto written = [](std::vector<const char *> list, uint64_t &id) {
    HashNameMap names;
    for (const char *n : list)
      names.addNameId(n);
    DynamicMemGeneralSaveCB cwr(default_allocator);
    EXPECT_TRUE(dblk::write_names_base(cwr, names, &id));
    return bytes_of(cwr);
  };
  uint64_t ab = 0, ba = 0, abc = 0, none = 0, readId = 0;
  const std::string form = written({"a", "b"}, ab);
  // The same names in another order give other ids to the same strings, so the identifier has to
  // differ.
  written({"b", "a"}, ba);
  written({"a", "bc"}, abc);
  written({}, none);
  // The pool's hash started from N + P.
  EXPECT_EQ(ab, mum_hash_finish(mum_hash_aligned(2 + 4, "a\0b\0", 4)));
  EXPECT_NE(ab, ba);
  EXPECT_NE(ab, abc);
  // The empty table hashes to 0, which is kept for "no identifier".
  EXPECT_EQ(none, 1u);

  HashNameMap back;
  InPlaceMemLoadCB crd(form.data(), int(form.size()));
  ASSERT_TRUE(dblk::read_names_base(crd, back, &readId));
  // The reader arrives at the same identifier from the bytes alone.
  EXPECT_EQ(readId, ab);
}

TEST(BlkNames, MalformedFormsFail)
{
  // The form is a name count, a pool size and the pool of terminated names. Three names need at
  // least three bytes, so a pool of 2 fails by the counts alone. The size 81 80 80 80 01 decodes
  // to 0x10000001. The count cut short makes the varint reader throw, which read_names_base has to
  // turn into false.
  struct Case
  {
    const char *what;
    std::string bytes;
  } cases[] = {
    {"pool smaller than the count", std::string("\x03\x02" "a\0", 4)},
    {"last name without terminator", std::string("\x02\x04" "a\0bc", 6)},
    {"more names than announced", std::string("\x01\x04" "a\0b\0", 6)},
    {"fewer names than announced", std::string("\x03\x04" "abc\0", 6)},
    {"pool past the stream", std::string("\x01\x10" "a\0", 4)},
    {"pool above the limit", std::string("\x01\x81\x80\x80\x80\x01", 6)},
    {"count cut short", std::string("\x81", 1)},
  };
  for (const Case &c : cases)
  {
    HashNameMap names;
    InPlaceMemLoadCB crd(c.bytes.data(), int(c.bytes.size()));
    EXPECT_FALSE(dblk::read_names_base(crd, names)) << c.what;
    // Names taken in before the error was found must not stay in the map.
    EXPECT_EQ(names.nameCount(), 0u) << c.what;
  }
}

TEST(BlkNames, RepeatedNameKeepsDenseIds)
{
  std::string form("\x03\x06" "a\0b\0a\0", 8);
  HashNameMap names;
  InPlaceMemLoadCB crd(form.data(), int(form.size()));
  ASSERT_TRUE(dblk::read_names_base(crd, names));
  // The second "a" keeps its own id 2. Dumps refer to names by number, so dropping it would shift
  // each later id. A lookup by text gives the first one, 0.
  ASSERT_EQ(names.nameCount(), 3u);
  EXPECT_STREQ(names.getName(2), "a");
  EXPECT_EQ(names.getNameId("a"), 0);
  EXPECT_EQ(names.getNameId("b"), 1);
}

TEST(BlkNames, WriteFailureGivesFalse)
{
  HashNameMap names;
  names.addNameId("does not fit");
  // Without an allocator the stream has no room for the names, and the failed write must come back
  // as false, not as an exception.
  DynamicMemGeneralSaveCB fixed(nullptr);
  EXPECT_FALSE(dblk::write_names_base(fixed, names));
}
