// The binary dump: exact bytes of small trees, round trips of every param
// type in both forms, sharing of texts and runs, and malformed dumps.
#include "blkDumpTestUtil.h"

#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_hashNameMap.h>
#include <ioSys/kvl_memIo.h>
#include <ioSys/kvl_zstdIo.h>
#include <memory/kvl_memBase.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Returns the dump as save_to_bin_stream writes it, beginning with the names base. The leading
// form byte is absent here; save_to_stream puts one in front, and tests that go through
// load_from_stream add it themselves. A failed save marks the test as failed but still returns
// whatever bytes were written.
std::string save(const DataBlock &blk, bool indexed = false, const SharedHashNameMap *shared = nullptr)
{
  DynamicMemGeneralSaveCB cwr(default_allocator);
  EXPECT_TRUE(dblk::save_to_bin_stream(blk, cwr, shared, indexed));
  return bytes_of(cwr);
}

// Loads a dump while the scoped pipe collects the parser's errors in `reports`, so a test can
// check both the result and the messages.
bool read_dump(DataBlock &blk, const std::string &dump, Reports &reports, bool indexed = false,
  SharedHashNameMap *shared = nullptr)
{
  DataBlock::ScopedErrorReporterPipe scope(&reports);
  InPlaceMemLoadCB crd(dump.data(), int(dump.size()));
  bool ok = dblk::load_binary_dump(blk, crd, shared, indexed);
  // A successful load must stop exactly at the dump's last byte. After a failure the position is
  // left unchecked.
  EXPECT_TRUE(!ok || crd.tell() == int(dump.size()));
  return ok;
}

// The dump of `blk` without names, numbered as `names` numbers them, behind
// the names base of `sourceNames`: what a reader takes as one dump.
void dump_behind_names(const DataBlock &blk, const DataBlock &names, const HashNameMap &sourceNames, std::string &out)
{
  // The body is saved first on its own, then appended behind the names. The ASSERT macros return
  // from the function, so it has to be void and hands its result out through `out`; callers wrap
  // it in ASSERT_NO_FATAL_FAILURE to stop as well.
  DynamicMemGeneralSaveCB body(default_allocator);
  ASSERT_TRUE(blk.saveToBinStreamWithoutNames(names, body));
  DynamicMemGeneralSaveCB whole(default_allocator);
  ASSERT_TRUE(dblk::write_names_base(whole, sourceNames));
  whole.write(body.getData(), body.getSize());
  out = bytes_of(whole);
}

// Fills `blk` with thirteen kinds of param, repeated texts, a text equal to a block name
// ("child"), repeated param values in sibling blocks, an empty block and unnamed entries. The text
// form of this tree is what the round trips compare, so a new param type should be added here too.
void rich_tree(DataBlock &blk)
{
  blk.addStr("title", "hello");
  blk.addStr("again", "hello");
  blk.addStr("named", "child");
  blk.addInt("count", -5);
  blk.addReal("ratio", 0.25f);
  blk.addBool("on", true);
  blk.addE3dcolor("tint", E3DCOLOR{0x11223344u});
  blk.addPoint2("p2", Point2{1, 2});
  blk.addPoint3("p3", Point3{1, 2, 3});
  blk.addPoint4("p4", Point4{1, 2, 3, 4});
  blk.addIPoint2("ip2", IPoint2{-1, -2});
  blk.addIPoint3("ip3", IPoint3{4, 5, 6});
  blk.addIPoint4("ip4", IPoint4{7, 8, 9, 10});
  // Needs more than 32 bits, so a value cut to one word would show up.
  blk.addInt64("big", int64_t(1) << 50);
  TMatrix tm;
  // Gives each of the twelve floats its own value, so swapped or shifted elements change the text.
  for (int i = 0; i < 12; i++)
    reinterpret_cast<float *>(&tm)[i] = float(i);
  blk.addTm("tm", tm);
  for (int i = 0; i < 3; i++)
  {
    // The three siblings differ in "count" but share "p3" and the leaf text. The middle one holds
    // "grand" where the others hold "other".
    DataBlock *c = blk.addNewBlock("child");
    c->addInt("count", i);
    c->addPoint3("p3", Point3{1, 2, 3});
    DataBlock *g = c->addNewBlock(i == 1 ? "grand" : "other");
    g->addStr("leaf", "deep text");
  }
  blk.addNewBlock("empty");
  // Params and blocks without a name.
  blk.addInt(nullptr, 9);
  // The cast gives the null argument the type const char *, so the overload that takes a name is
  // chosen.
  DataBlock *unnamed = blk.addNewBlock(static_cast<const char *>(nullptr));
  unnamed->addStr(nullptr, "no name");
  unnamed->addNewBlock("inner")->addPoint3(nullptr, Point3{4, 5, 6});
}

// varint helpers for hand-made dumps
struct DumpBytes
{
  DynamicMemGeneralSaveCB cwr{default_allocator};
  // Returns the object itself, so a dump can be written as one chain of calls in stream order.
  DumpBytes &v(uint32_t x)
  {
    dblk::write_varint(cwr, x);
    return *this;
  }
  DumpBytes &raw(const std::string &s)
  {
    cwr.write(s.data(), int(s.size()));
    return *this;
  }
  // Writes one 8-byte param record: the name id in the low 24 bits of the first word, the type in
  // its top byte, then the value word. For example param(1, 2, 0) gives the words 0x02000001 and
  // 0.
  DumpBytes &param(uint32_t name, uint32_t type, uint32_t value)
  {
    uint32_t w[2] = {name | type << 24, value};
    cwr.write(w, 8);
    return *this;
  }
  std::string str() const { return bytes_of(cwr); }
};
} // namespace

TEST(BlkBinaryDump, EmptyRootBytes)
{
  // The eight bytes are the form byte 1, a names count of 0, the counts of blocks (1), params (0)
  // and data bytes (0), and then the root's record: no name, no params, no children.
  DataBlock blk;
  DynamicMemGeneralSaveCB cwr(default_allocator);
  ASSERT_TRUE(dblk::save_to_stream(blk, cwr));
  EXPECT_EQ(bytes_of(cwr), std::string("\x01\x00\x01\x00\x00\x00\x00\x00", 8));
  DataBlock back;
  Reports reports;
  // A param left from before must be gone after the load, which replaces the block's contents and
  // does not add to them.
  back.addInt("stale", 1);
  // read_dump starts at the names base, so the form byte is cut off.
  EXPECT_TRUE(read_dump(back, bytes_of(cwr).substr(1), reports));
  EXPECT_TRUE(back.isEmpty());
}

TEST(BlkBinaryDump, RoundTripBothForms)
{
  DataBlock blk;
  rich_tree(blk);
  // The trees are compared through their text form, which covers names, types, values and order in
  // one check.
  const String text = dblk::to_text(blk);
  for (bool indexed : {false, true})
  {
    DataBlock back;
    Reports reports;
    ASSERT_TRUE(read_dump(back, save(blk, indexed), reports, indexed)) << indexed;
    EXPECT_STREQ(dblk::to_text(back).c_str(), text.c_str()) << indexed;
    EXPECT_TRUE(reports.texts.empty());
    EXPECT_EQ(back.getE3dcolor("tint", E3DCOLOR{}).u, 0x11223344u);
  }
}

// What a program saves it can load, whatever the names: the dump reaches
// the dispatcher through each form's leading bytes.
TEST(BlkBinaryDump, UnnamedParamsAndBlocksLoadFromEveryOwnNameForm)
{
  DataBlock blk;
  const std::string source = "\"@null\":i=1\n\"@null\":i=2\na{\"@null\":p3=1,2,3}\n\"@null\"{\"@null\":t=\"x\"; \"@null\"{\"@null\":b=yes}}";
  ASSERT_TRUE(dblk::load_text(blk, source.data(), int(source.size())));
  // Makes sure the text parser turned the quoted "@null" into a missing name. Otherwise the rest
  // of the test would only exercise an ordinary name.
  ASSERT_TRUE(blk.getParam(0).nameId() == DataBlock::maxParamNameId);
  const String text = dblk::to_text(blk);

  DynamicMemGeneralSaveCB form01(default_allocator);
  ASSERT_TRUE(dblk::save_to_stream(blk, form01));
  const std::string dump01 = bytes_of(form01);
  // The buffer gets the largest size the compressor may need and is then cut to the size it
  // returns.
  std::string packed(zstd_compress_bound(dump01.size()), '\0');
  packed.resize(zstd_compress_buf(packed.data(), packed.size(), dump01.data(), dump01.size(), 3));
  const uint32_t n = uint32_t(packed.size());
  // The packed form is the byte 2, the compressed size in three bytes with the lowest first, then
  // the zstd data. What gets compressed is the whole first form, its own leading 1 included.
  const std::string form02 = std::string{'\2', char(n), char(n >> 8), char(n >> 16)} + packed;
  std::string form06 = save(blk, true);
  // The indexed dump gets its form byte here, because save() does not write one.
  form06.insert(form06.begin(), '\6');
  for (const std::string &bytes : {dump01, form02, form06})
  {
    DataBlock back;
    Reports reports;
    DataBlock::ScopedErrorReporterPipe scope(&reports);
    InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
    ASSERT_TRUE(dblk::load_from_stream(back, crd, "unnamed.bin", nullptr, int64_t(bytes.size()))) << int(bytes[0]);
    EXPECT_STREQ(dblk::to_text(back).c_str(), text.c_str()) << int(bytes[0]);
    EXPECT_TRUE(reports.texts.empty());
  }

  // The dump without names, numbered as another tree numbers them.
  DataBlock names;
  // `names` and `sourceNames` must list the same names in the same order. The body refers to names
  // by number alone, and the reader resolves those numbers against the table placed in front.
  names.addNameId("a");
  HashNameMap sourceNames;
  sourceNames.addNameId("a");
  std::string dump;
  ASSERT_NO_FATAL_FAILURE(dump_behind_names(blk, names, sourceNames, dump));
  DataBlock back;
  Reports reports;
  ASSERT_TRUE(read_dump(back, dump, reports));
  EXPECT_STREQ(dblk::to_text(back).c_str(), text.c_str());
}

TEST(BlkBinaryDump, TextsAndRunsStoredOnce)
{
  DataBlock blk;
  blk.addStr("a", "same text");
  blk.addStr("b", "same text");
  blk.addStr("c", "a");  // equals a name: no text in the data area
  std::string dump = save(blk);
  // names: a b c -> 3, pool 6; then B Q D
  ASSERT_GT(dump.size(), 11u);
  // The pool of 6 bytes is "a", "b" and "c" with a terminator each. With the two count bytes the
  // names base takes 8 bytes, which is why the block, param and data counts are looked for at
  // offset 8.
  EXPECT_EQ(dump.substr(0, 2), std::string("\x03\x06", 2));
  EXPECT_EQ(dump.substr(8, 3), std::string("\x01\x03\x0a", 3));  // B=1, Q=3, D="same text\0"

  DataBlock twins;
  for (int i = 0; i < 3; i++)
    twins.addNewBlock("t")->addInt("x", 7);
  // Three params of 8 bytes each shrink to a single record in the indexed form and save 16 bytes.
  // That form spends 3 bytes more on the children, one for each run it refers to, so the
  // difference is 13.
  std::string seq = save(twins), idx = save(twins, true);
  // Sequential: three copies of the param record; indexed: one.
  EXPECT_EQ(seq.size() - idx.size(), 2 * 8 - 3u);
  DataBlock back;
  Reports reports;
  ASSERT_TRUE(read_dump(back, idx, reports, true));
  // The last twin still reads its value through the shared record.
  EXPECT_EQ(back.getBlock(2)->getInt("x", 0), 7);
}

TEST(BlkBinaryDump, SharedNameMapLeavesOnlyMissingNames)
{
  SharedHashNameMap *shared = create_shared_name_map();
  // The reference taken here is given back by the release at the end of the test.
  shared->addRef();
  shared->map.addNameId("title");
  shared->map.addNameId("child");
  DataBlock blk;
  blk.addStr("title", "child");
  blk.addNewBlock("child")->addInt("own", 1);
  std::string dump = save(blk, false, shared);
  // Only "own" is missing from the shared map, so the dump's names base has one name and a pool of
  // 4 bytes. "title" and "child" are left out, and the reader needs the same shared map to resolve
  // them.
  EXPECT_EQ(dump.substr(0, 6), std::string("\x01\x04own\0", 6));
  DataBlock back;
  Reports reports;
  ASSERT_TRUE(read_dump(back, dump, reports, false, shared));
  EXPECT_STREQ(back.getStr("title", nullptr), "child");
  EXPECT_EQ(back.getBlockByNameId(back.getNameId("child"))->getInt("own", 0), 1);
  SharedHashNameMap::release(shared);
}

TEST(BlkBinaryDump, MalformedDumpsFail)
{
  const std::string names = std::string("\x01\x02x\0", 4);  // one name "x"
  // After the names each dump gives the counts of blocks, params and data bytes, then the data
  // area, the param records and the block records. A block record is its name id + 1 (0 for none),
  // the param count, the child count and, if there are children, the first child's index. In a
  // text param the top bit of the value marks a name reference: 0x80000001 asks for name 1, while
  // only name 0 exists. In the "first child" case the root points to block 2, although the next
  // index is 1.
  struct Case
  {
    const char *what;
    std::string dump;
    // Text expected in the one error report, or null if the load must fail without reporting
    // anything.
    const char *report;
    bool indexed = false;
  } cases[] = {
    {"no blocks", DumpBytes().raw(names).v(0).v(0).v(0).str(), nullptr},
    {"data area above the limit", DumpBytes().raw(names).v(1).v(0).v(0x10000001).str(), nullptr},
    {"param type 0", DumpBytes().raw(names).v(1).v(1).v(0).param(0, 0, 0).v(0).v(1).v(0).str(),
      "BLK binary dump has bad param nameId/type"},
    {"param type 14", DumpBytes().raw(names).v(1).v(1).v(0).param(0, 14, 0).v(0).v(1).v(0).str(),
      "BLK binary dump has bad param nameId/type"},
    {"param name past the names", DumpBytes().raw(names).v(1).v(1).v(0).param(1, 2, 0).v(0).v(1).v(0).str(),
      "BLK binary dump has bad param nameId/type"},
    {"text without terminator", DumpBytes().raw(names).v(1).v(1).v(3).raw("abc").param(0, 1, 0).v(0).v(1).v(0).str(), nullptr},
    {"text past the area", DumpBytes().raw(names).v(1).v(1).v(4).raw(std::string("ab\0\0", 4)).param(0, 1, 4).v(0).v(1).v(0).str(), nullptr},
    {"name reference past the names", DumpBytes().raw(names).v(1).v(1).v(0).param(0, 1, 0x80000001u).v(0).v(1).v(0).str(), nullptr},
    {"wide value past the area", DumpBytes().raw(names).v(1).v(1).v(8).raw(std::string(8, '\0')).param(0, 5, 0).v(0).v(1).v(0).str(), nullptr},
    {"unreachable block", DumpBytes().raw(names).v(2).v(0).v(0).v(0).v(0).v(0).v(0).v(0).v(0).str(),
      "BLK binary dump has blocks unreachable from the root"},
    {"unreachable block, indexed", DumpBytes().raw(names).v(2).v(0).v(0).v(0).v(0).v(0).v(0).v(0).v(0).str(), nullptr, true},
    {"first child not the next index", DumpBytes().raw(names).v(3).v(0).v(0).v(0).v(0).v(1).v(2).v(0).v(0).v(0).v(0).v(0).v(0).str(),
      "BLK binary dump has inconsistent block layout"},
    {"children past the count", DumpBytes().raw(names).v(2).v(0).v(0).v(0).v(0).v(2).v(1).v(0).v(0).v(0).str(),
      "BLK binary dump has inconsistent block layout"},
    {"params past the count", DumpBytes().raw(names).v(1).v(0).v(0).v(0).v(1).v(0).str(),
      "BLK binary dump has inconsistent block layout"},
    {"block name past the names", DumpBytes().raw(names).v(1).v(0).v(0).v(2).v(0).v(0).str(),
      "BLK binary dump has inconsistent block layout"},
    {"truncated", DumpBytes().raw(names).v(1).v(1).v(0).str(), nullptr},
  };
  for (const Case &c : cases)
  {
    DataBlock blk;
    // A failed load must leave the block empty, with neither the old param nor a partly read tree
    // in it.
    blk.addInt("old", 1);
    Reports reports;
    EXPECT_FALSE(read_dump(blk, c.dump, reports, c.indexed)) << c.what;
    EXPECT_TRUE(blk.isEmpty()) << c.what;
    if (c.report)
    {
      ASSERT_EQ(reports.texts.size(), 1u) << c.what;
      EXPECT_NE(reports.texts[0].find(c.report), std::string::npos) << c.what << ": " << reports.texts[0];
    }
    else
      EXPECT_TRUE(reports.texts.empty()) << c.what << ": " << (reports.texts.empty() ? "" : reports.texts[0]);
  }
}

// A chain of `depth` blocks named "n" below an unnamed root, written record
// by record, since the writer refuses a chain deeper than the reader takes.
std::string chain_dump(uint32_t depth)
{
  // For depth 2 the block records are 0 0 1 1 for the root, 1 0 1 2 for the first "n" and 1 0 0
  // for the last, which has no child index.
  DynamicMemGeneralSaveCB cwr(default_allocator);
  HashNameMap names;
  names.addNameId("n");
  dblk::write_names_base(cwr, names);
  // The root counts as a block too, hence depth + 1.
  for (uint32_t count : {depth + 1, 0u, 0u}) // blocks, params, data area
    dblk::write_varint(cwr, count);
  for (uint32_t i = 0; i <= depth; i++)
  {
    dblk::write_varint(cwr, i ? 1 : 0); // the name, as its id + 1
    dblk::write_varint(cwr, 0);         // params
    dblk::write_varint(cwr, i < depth); // children
    // The index is present only when there are children; an extra one would shift all that
    // follows.
    if (i < depth)
      dblk::write_varint(cwr, i + 1); // the first child's index
  }
  return bytes_of(cwr);
}

TEST(BlkBinaryDump, NestingLimit)
{
  auto chain = [](DataBlock &blk, int depth) {
    DataBlock *b = &blk;
    for (int i = 0; i < depth; i++)
      b = b->addNewBlock("n");
  };
  DataBlock fits, tooDeep;
  chain(fits, 500);
  chain(tooDeep, 501);
  // Checks the hand-made bytes against the writer at the deepest chain it accepts. The dump of 501
  // then differs from a valid one only in its depth.
  ASSERT_EQ(chain_dump(500), save(fits));
  DynamicMemGeneralSaveCB refused(default_allocator);
  EXPECT_FALSE(dblk::save_to_bin_stream(tooDeep, refused));
  // The writer has to find the excess depth before its first write, so a refused save leaves the
  // stream empty.
  EXPECT_EQ(refused.getSize(), 0);

  DataBlock ok, deep;
  Reports reports;
  EXPECT_TRUE(read_dump(ok, chain_dump(500), reports));
  EXPECT_FALSE(read_dump(deep, chain_dump(501), reports));
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("BLK binary dump has too deep nesting"), std::string::npos);
}

TEST(BlkBinaryDump, LoadedInPlaceAndEditable)
{
  DataBlock blk;
  rich_tree(blk);
  const String text = dblk::to_text(blk);
  for (bool indexed : {false, true})
  {
    DataBlock back;
    Reports reports;
    // The dump string is a temporary that is gone after this statement. The reads below therefore
    // rely on storage the tree itself keeps, not on the caller's bytes.
    ASSERT_TRUE(read_dump(back, save(blk, indexed), reports, indexed));
    // Params, texts and children are used where they were read.
    EXPECT_FALSE(back.isOwned());
    EXPECT_FALSE(back.isBlocksOwned());
    // The middle child is the one edited below, so its untouched sibling can be checked beside it.
    DataBlock *child = back.getBlock(1);
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->isOwned());
    EXPECT_STREQ(child->getBlock(0)->getStr("leaf", nullptr), "deep text");

    // Changes convert only what they touch and keep every value.
    child->addStr("added", "new text");
    EXPECT_TRUE(child->isOwned());
    EXPECT_FALSE(back.getBlock(0)->isOwned());
    EXPECT_STREQ(child->getStr("added", nullptr), "new text");
    EXPECT_EQ(child->getPoint3("p3", Point3{}).z, 3.f);
    // Adding a block converts the root's list of children. `child` was fetched before that and is
    // used again below, so the pointer has to survive the conversion.
    back.addNewBlock("tail")->addInt("t", 1);
    EXPECT_TRUE(back.isBlocksOwned());
    // Both additions are undone, so the text must match the original again even though parts of
    // the tree are now stored differently.
    ASSERT_TRUE(child->removeParam("added"));
    ASSERT_TRUE(back.removeBlock("tail"));
    EXPECT_STREQ(dblk::to_text(back).c_str(), text.c_str()) << indexed;

    // A copy owns everything and outlives the loaded tree's storage.
    DataBlock copy(back);
    // Resetting the source first shows that the copy does not point into it.
    back.reset();
    EXPECT_STREQ(dblk::to_text(copy).c_str(), text.c_str()) << indexed;
  }
}

TEST(BlkBinaryDump, DumpWithoutNamesUsesTheSourceNumbering)
{
  DataBlock names;
  // The unused name shifts the numbers: "x" is 1 and "c" is 2 in `names`. The writer must
  // translate the ids of `blk` into these and cannot copy its own.
  names.addNameId("unused");
  names.addNameId("x");
  names.addNameId("c");
  DataBlock blk;
  blk.addInt("x", 5);
  blk.addNewBlock("c")->addStr("x", "c");
  // The source's names in its order, then the body, read as one dump.
  HashNameMap sourceNames;
  for (const char *n : {"unused", "x", "c"})
    sourceNames.addNameId(n);
  std::string dump;
  ASSERT_NO_FATAL_FAILURE(dump_behind_names(blk, names, sourceNames, dump));
  DataBlock back;
  Reports reports;
  ASSERT_TRUE(read_dump(back, dump, reports));
  EXPECT_STREQ(dblk::to_text(back).c_str(), dblk::to_text(blk).c_str());

  DataBlock stranger;
  // "y" has no number in `names`, so the dump cannot express it and the save is refused.
  stranger.addInt("y", 1);
  DynamicMemGeneralSaveCB refused(default_allocator);
  EXPECT_FALSE(stranger.saveToBinStreamWithoutNames(names, refused));
}
