// The BBF3 reader against contents built here from the format: name slots by
// djb2 hash, string pools, every param type, nesting and broken tables.
#include "blkDumpTestUtil.h"

#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_memIo.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Assembles BBF3 contents byte by byte and checks what the reader makes of them. A content is a
// name table, a strings table and a root block, joined in that order; blocks refer to names by
// slot and to strings by index, so a block must be built with the same Bbf3Content as the tables
// before it. read_bbf3 runs the reader and collects its error reports. The tests compare the
// values, the position where reading stopped, and the reports of broken contents.
std::string u16(uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
// Puts the length before the bytes: one byte below 0x80, otherwise two with the high part first
// and its top bit set. A length of 300 (0x12C) becomes 0x81 0x2C. Lengths must stay below 0x8000.
std::string prefixed(const std::string &s)
{
  std::string p;
  if (s.size() < 0x80)
    p += char(s.size());
  else
  {
    p += char(0x80 | (s.size() >> 8));
    p += char(s.size() & 0xFF);
  }
  return p + s;
}
// Appends zeros until `counted`, not the length of `s`, reaches a multiple of 4: from 5 it adds
// three, from 8 none.
void pad4(std::string &s, size_t counted)
{
  while (counted++ % 4)
    s += '\0';
}

// Names and strings of one content; slots follow the reader's rule.
struct Bbf3Content
{
  // The order matters: among names that share a bucket, earlier ones take the lower slots.
  std::vector<std::string> names;
  // Must be a power of two for the reader to accept it, and fit the low 14 bits of the first word.
  uint16_t hashSize = 16;
  // A string param stores an index into this list. The count is written as one byte, so keep it
  // below 256.
  std::vector<std::string> strings;

  // The slot is the bucket plus hashSize for every earlier name in the same bucket. With a hash
  // size of 16, the third name of bucket 5 gets 5 + 16 * 2 = 37.
  uint32_t slot(const std::string &name) const
  {
    uint32_t seen = 0, mine = 0;
    for (const std::string &n : names)
    {
      uint32_t h = 5381;
      for (unsigned char c : n)
        h = h * 33 + c;
      if (n == name)
        return mine = h % hashSize + hashSize * seen, mine;
      uint32_t hn = 5381;
      for (unsigned char c : name)
        hn = hn * 33 + c;
      if (h % hashSize == hn % hashSize)
        seen++;
    }
    // A name not in the list is an error of the test itself; it is reported, and the 0 returned is
    // not a real slot.
    ADD_FAILURE() << "no name " << name;
    return 0;
  }
  std::string nameTable() const
  {
    if (names.empty())
      return u16(0) + u16(0);
    // The top two bits give the width of the name count that follows: 1 for one byte, 2 for two
    // and 3 for four. The malformed cases below use the other widths.
    std::string t = u16(uint16_t((2u << 14) | hashSize)) + u16(uint16_t(names.size()));
    for (const std::string &n : names)
      t += prefixed(n);
    pad4(t, t.size());
    return t;
  }
  std::string stringsTable() const
  {
    if (strings.empty())
      return u32(0);
    std::string pool;
    for (const std::string &s : strings)
      pool += prefixed(s);
    // The low 30 bits are the pool's size in bytes; the 1 above them says that the string count
    // takes one byte.
    std::string t = u32(uint32_t(pool.size()) | (1u << 30)) + char(strings.size()) + pool;
    // The leading 4-byte word does not change the remainder, so only the count byte and the pool
    // are counted.
    pad4(t, 1 + pool.size());
    return t;
  }
};

// One param as block() writes it. A bool has no value bytes; its value travels in the param's
// descriptor.
struct P
{
  std::string name;
  int type;
  std::string value;  // raw value bytes; empty for bool
  bool boolValue = false;
};

// Writes both counts, then all descriptors, then all values in the same order, then each child as
// its slot followed by its finished content. Children are passed in already built, so a tree is
// made from the inside out.
std::string block(const Bbf3Content &c, const std::vector<P> &params,
  const std::vector<std::pair<std::string, std::string>> &children = {})
{
  std::string b = u16(uint16_t(params.size())) + u16(uint16_t(children.size()));
  // A descriptor holds the slot in the low 24 bits, the type from bit 24 and a bool's value in bit
  // 31.
  for (const P &p : params)
    b += u32(c.slot(p.name) | uint32_t(p.type) << 24 | (p.boolValue ? 1u << 31 : 0));
  for (const P &p : params)
    b += p.value;
  for (auto &[name, content] : children)
    b += u32(c.slot(name)) + content;
  return b;
}

bool read_bbf3(DataBlock &blk, const std::string &content, Reports &reports, int *end_pos = nullptr)
{
  // Reports go to `reports` only while this object lives, that is, for this one load.
  DataBlock::ScopedErrorReporterPipe scope(&reports);
  InPlaceMemLoadCB crd(content.data(), int(content.size()));
  bool ok = dblk::load_bbf3(blk, crd);
  // Filled in after a failed load too.
  if (end_pos)
    *end_pos = crd.tell();
  return ok;
}

// Copies the object's memory as it is, so the width of the argument's type is the width in the
// content: raw(1) gives 4 bytes.
template <class T>
std::string raw(const T &v)
{
  return std::string(reinterpret_cast<const char *>(&v), sizeof(v));
}
} // namespace

TEST(Bbf3, EveryParamTypeAndChildren)
{
  Bbf3Content c;
  c.names = {"s", "i", "r", "p2", "p3", "p4", "ip2", "ip3", "b", "c", "tm", "i64", "ip4", "child", "inner"};
  c.strings = {"first", "second text"};
  TMatrix tm;
  // Twelve distinct values, 0.5 to 11.5; the last one is read back as m[3][2], since 3 * 3 + 2 =
  // 11.
  for (int i = 0; i < 12; i++)
    reinterpret_cast<float *>(&tm)[i] = float(i) + 0.5f;
  std::vector<P> params = {
    {"s", DataBlock::TYPE_STRING, u32(1)},
    {"i", DataBlock::TYPE_INT, raw(int32_t(-7))},
    {"r", DataBlock::TYPE_REAL, raw(2.5f)},
    {"p2", DataBlock::TYPE_POINT2, raw(Point2{1, 2})},
    {"p3", DataBlock::TYPE_POINT3, raw(Point3{1, 2, 3})},
    {"p4", DataBlock::TYPE_POINT4, raw(Point4{1, 2, 3, 4})},
    {"ip2", DataBlock::TYPE_IPOINT2, raw(IPoint2{-1, 2})},
    {"ip3", DataBlock::TYPE_IPOINT3, raw(IPoint3{-1, 2, -3})},
    {"b", DataBlock::TYPE_BOOL, "", true},
    {"c", DataBlock::TYPE_E3DCOLOR, std::string("\x11\x22\x33\x44", 4)},
    {"tm", DataBlock::TYPE_TM, raw(tm)},
    {"i64", DataBlock::TYPE_INT64, raw(int64_t(1) << 40)},
    {"ip4", DataBlock::TYPE_IPOINT4, raw(IPoint4{5, 6, 7, 8})},
    {"b", DataBlock::TYPE_BOOL, "", false},
  };
  std::string inner = block(c, {{"s", DataBlock::TYPE_STRING, u32(0)}});
  std::string child = block(c, {{"i", DataBlock::TYPE_INT, raw(int32_t(3))}}, {{"inner", inner}});
  std::string content = c.nameTable() + c.stringsTable() + block(c, params, {{"child", child}, {"child", block(c, {})}});

  DataBlock blk;
  Reports reports;
  int end = 0;
  ASSERT_TRUE(read_bbf3(blk, content, reports, &end));
  // The whole content was consumed. A wrong width for one type would shift everything after it.
  EXPECT_EQ(end, int(content.size()));
  EXPECT_TRUE(reports.texts.empty());
  EXPECT_STREQ(blk.getStr("s", nullptr), "second text");
  EXPECT_EQ(blk.getInt("i", 0), -7);
  EXPECT_EQ(blk.getReal("r", 0), 2.5f);
  EXPECT_EQ(blk.getPoint3("p3", Point3{}).z, 3.f);
  EXPECT_EQ(blk.getPoint4("p4", Point4{}).w, 4.f);
  EXPECT_EQ(blk.getIPoint3("ip3", IPoint3{}).z, -3);
  EXPECT_EQ(blk.getIPoint4("ip4", IPoint4{}).w, 8);
  // Read by index, because two params are named "b": they are number 8 and number 13 in the list.
  EXPECT_TRUE(blk.getBoolAt(8));
  EXPECT_FALSE(blk.getBoolAt(13));
  // The first stored byte, 0x11, ends up as the top byte of `u`, and the other three move down by
  // one. A plain little-endian read would give 0x44332211.
  EXPECT_EQ(blk.getE3dcolor("c", E3DCOLOR{}).u, 0x11443322u);
  EXPECT_EQ(blk.getTm("tm", TMatrix{}).m[3][2], 11.5f);
  EXPECT_EQ(blk.getInt64("i64", 0), int64_t(1) << 40);
  EXPECT_EQ(blk.paramCount(), 14u);
  ASSERT_EQ(blk.blockCount(), 2u);
  const DataBlock *ch = blk.getBlock(0);
  EXPECT_STREQ(ch->getBlockName(), "child");
  EXPECT_EQ(ch->getInt("i", 0), 3);
  ASSERT_EQ(ch->blockCount(), 1u);
  EXPECT_STREQ(ch->getBlock(0)->getStr("s", nullptr), "first");
  EXPECT_TRUE(blk.getBlock(1)->isEmpty());
}

TEST(Bbf3, NoNamesTableHasTwoPaddingBytes)
{
  Bbf3Content c;
  std::string content = c.nameTable() + c.stringsTable() + u16(0) + u16(0);
  DataBlock blk;
  Reports reports;
  int end = 0;
  EXPECT_TRUE(read_bbf3(blk, content, reports, &end));
  // Every byte is zero, so the position is what shows that the padding was skipped: the content
  // has 12 bytes, and a reader that ignored the padding would stop at 10.
  EXPECT_EQ(end, int(content.size()));
  EXPECT_TRUE(blk.isEmpty());
}

TEST(Bbf3, CollidingNamesTakeLaterSlots)
{
  // With a hash table of one slot every name collides: slots 0, 1, 2.
  Bbf3Content c;
  c.hashSize = 1;
  c.names = {"a", "b", "c"};
  EXPECT_EQ(c.slot("c"), 2u);
  // The params come in another order than the names, so a reader that took names by position would
  // mix up the values.
  std::string content = c.nameTable() + c.stringsTable() +
                        block(c, {{"c", DataBlock::TYPE_INT, raw(int32_t(3))}, {"a", DataBlock::TYPE_INT, raw(int32_t(1))}});
  DataBlock blk;
  Reports reports;
  ASSERT_TRUE(read_bbf3(blk, content, reports));
  EXPECT_EQ(blk.getInt("c", 0), 3);
  EXPECT_EQ(blk.getInt("a", 0), 1);
}

// Wraps an empty block `levels` times; 0 gives the empty block alone. The content must have the
// name "n".
static std::string nested(const Bbf3Content &c, int levels)
{
  std::string b = block(c, {});
  for (int i = 0; i < levels; i++)
    b = block(c, {}, {{"n", b}});
  return b;
}

TEST(Bbf3, MalformedContentsFail)
{
  Bbf3Content c;
  // An empty name is allowed in the table, as `good` shows; only a param that uses it is refused.
  c.names = {"x", ""};
  c.strings = {"s"};
  const std::string names = c.nameTable(), strs = c.stringsTable();
  const std::string good = names + strs + block(c, {{"x", DataBlock::TYPE_STRING, u32(0)}});
  Bbf3Content deep;
  deep.names = {"n"};
  // Each content breaks one rule. With a hash size of 16, "x" takes slot 13 and the empty name
  // slot 5, so slots 9 and 7 used below belong to no name. In "string past the pool" the pool has
  // two bytes, a length of 5 and one letter, so the string would run past its end.
  struct Case
  {
    const char *what;
    std::string content;
    const char *report;  // null: fails without a message of its own
  } cases[] = {
    {"hash size not a power of two", u16(uint16_t((1u << 14) | 12)) + std::string(1, '\1') + prefixed("x") + "\0\0\0\0",
      "incompatible namemap params in BBF\\3 format"},
    {"hash size zero", u16(uint16_t(1u << 14)) + std::string(1, '\0') + "\0", "incompatible namemap params in BBF\\3 format"},
    {"too many names", u16(uint16_t((3u << 14) | 16)) + u32(0x200001), "incompatible namemap params in BBF\\3 format"},
    {"strings pool too big", names + u32((1u << 30) | 0x10000001u), "bad strings table in BBF\\3 format"},
    {"string past the pool", names + u32((1u << 30) | 2) + std::string("\x02\x05z\0", 4) + u16(0) + u16(0),
      "bad strings table in BBF\\3 format"},
    {"pool bigger than the stream", names + u32((1u << 30) | 100000) + "\x01", "bad strings table in BBF\\3 format"},
    {"empty param name", names + strs + block(c, {{"", DataBlock::TYPE_INT, raw(1)}}), "empty param name in BBF\\3 format"},
    {"unknown name slot", names + strs + u16(1) + u16(0) + u32(9 | 2u << 24) + u32(0), nullptr},
    {"type 0", names + strs + u16(1) + u16(0) + u32(c.slot("x")) + u32(0), nullptr},
    {"type 14", names + strs + u16(1) + u16(0) + u32(c.slot("x") | 14u << 24) + u32(0), nullptr},
    {"string index out of range", names + strs + block(c, {{"x", DataBlock::TYPE_STRING, u32(1)}}), nullptr},
    {"child of unknown slot", names + strs + u16(0) + u16(1) + u32(7) + u16(0) + u16(0), nullptr},
    {"truncated", good.substr(0, good.size() - 1), nullptr},
    {"children at depth 500", deep.nameTable() + u32(0) + nested(deep, 501), "blocks nesting depth exceeds maximum value"},
  };
  for (const Case &k : cases)
  {
    DataBlock blk;
    Reports reports;
    EXPECT_FALSE(read_bbf3(blk, k.content, reports)) << k.what;
    if (k.report)
    {
      // Exactly one report: a failure deep inside must not be reported again by the callers above
      // it.
      ASSERT_EQ(reports.texts.size(), 1u) << k.what;
      EXPECT_NE(reports.texts[0].find(k.report), std::string::npos) << k.what << ": " << reports.texts[0];
    }
    else
      EXPECT_TRUE(reports.texts.empty()) << k.what;
  }
  DataBlock ok;
  Reports reports;
  EXPECT_TRUE(read_bbf3(ok, good, reports));
  DataBlock limit;
  // The limit itself still loads: 500 levels pass here, while 501 are refused above.
  EXPECT_TRUE(read_bbf3(limit, deep.nameTable() + u32(0) + nested(deep, 500), reports));
}
