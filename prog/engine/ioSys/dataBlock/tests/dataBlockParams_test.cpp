/*
 * Exercises the params of a single block: adding, reading, replacing, inserting and removing them
 * by name, name id and index. Params keep the order in which they were added and names may repeat;
 * a read by name sees the first one. Small values sit in the param record itself, larger ones in a
 * separate complex area, and a string is either a heap text or a reference to a name, so several
 * tests look at pointers and raw records as well as values. Wherever a report is expected or must
 * be absent, a RecordingPipe is installed first and its reports are counted.
 */
#include "blkTestHelpers.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace
{
// Compares bytes rather than numbers, so even 0 and -0 would count as different.
bool same(const TMatrix &a, const TMatrix &b) { return memcmp(&a, &b, sizeof(a)) == 0; }
TMatrix make_tm(float base)
{
  TMatrix m;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      m.m[r][c] = base + float(r * 3 + c);
  return m;
}
} // namespace

TEST(DataBlockParams, EveryTypeRoundTripsByNameIdAndIndex)
{
  DataBlock b;
  const TMatrix tm = make_tm(1.5f);
  b.addStr("s", "text");
  b.addInt("i", -7);
  b.addReal("r", 2.5f);
  b.addPoint2("p2", Point2{1, 2});
  b.addPoint3("p3", Point3{1, 2, 3});
  b.addPoint4("p4", Point4{1, 2, 3, 4});
  b.addIPoint2("ip2", IPoint2{-1, 2});
  b.addIPoint3("ip3", IPoint3{-1, 2, -3});
  b.addIPoint4("ip4", IPoint4{-1, 2, -3, 4});
  b.addBool("b", true);
  b.addE3dcolor("c", E3DCOLOR{0x11223344});
  b.addTm("m", tm);
  b.addInt64("i64", int64_t(1) << 40);
  ASSERT_EQ(b.paramCount(), 13u);
  EXPECT_TRUE(b.isOwned());

  EXPECT_STREQ(b.getStr("s", nullptr), "text");
  EXPECT_EQ(b.getInt("i", 0), -7);
  EXPECT_EQ(b.getReal("r", 0), 2.5f);
  EXPECT_EQ(b.getPoint2("p2", Point2{}).y, 2);
  EXPECT_EQ(b.getPoint3("p3", Point3{}).z, 3);
  EXPECT_EQ(b.getPoint4("p4", Point4{}).w, 4);
  EXPECT_EQ(b.getIPoint2("ip2", IPoint2{}).x, -1);
  EXPECT_EQ(b.getIPoint3("ip3", IPoint3{}).z, -3);
  EXPECT_EQ(b.getIPoint4("ip4", IPoint4{}).w, 4);
  EXPECT_TRUE(b.getBool("b", false));
  EXPECT_EQ(b.getE3dcolor("c", E3DCOLOR{}).u, 0x11223344u);
  EXPECT_TRUE(same(b.getTm("m", TMatrix{}), tm));
  EXPECT_EQ(b.getInt64("i64", 0), int64_t(1) << 40);

  // The index is the position in the order of the add calls above: the string is 0, the point3 is
  // 4, the matrix 11 and the int64 12.
  EXPECT_STREQ(b.getStrAt(0), "text");
  EXPECT_EQ(b.getIntAt(1), -7);
  EXPECT_EQ(b.getPoint3At(4).y, 2);
  EXPECT_TRUE(same(b.getTmAt(11), tm));
  EXPECT_EQ(b.getInt64At(12), int64_t(1) << 40);
  const int types[] = {DataBlock::TYPE_STRING, DataBlock::TYPE_INT, DataBlock::TYPE_REAL, DataBlock::TYPE_POINT2,
    DataBlock::TYPE_POINT3, DataBlock::TYPE_POINT4, DataBlock::TYPE_IPOINT2, DataBlock::TYPE_IPOINT3,
    DataBlock::TYPE_IPOINT4, DataBlock::TYPE_BOOL, DataBlock::TYPE_E3DCOLOR, DataBlock::TYPE_TM, DataBlock::TYPE_INT64};
  for (uint32_t i = 0; i < 13; i++)
    EXPECT_EQ(b.getParamType(i), types[i]) << i;
  // 13 is one past the last param. The type and name id queries answer -1 there.
  EXPECT_EQ(b.getParamType(13), -1);
  EXPECT_EQ(b.getParamNameId(13), -1);
  EXPECT_EQ(b.getIntByNameId(b.getNameId("i"), 0), -7);
}

TEST(DataBlockParams, MissingParamsAndIndicesGiveDefaultsOrZeroWithoutReports)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  b.addInt("present", 1);
  EXPECT_EQ(b.getInt("absent", 42), 42);
  EXPECT_EQ(b.getInt(nullptr, 43), 43);
  EXPECT_STREQ(b.getStr("absent", "def"), "def");
  // -1 stands for a name that is not in the map, and the lookup gives the default.
  EXPECT_EQ(b.getIntByNameId(-1, 44), 44);
  // Getters by index take no default, so past the end they give a zero value, or null for a
  // string.
  EXPECT_EQ(b.getRealAt(5), 0.0f);
  EXPECT_EQ(b.getStrAt(5), nullptr);
  EXPECT_TRUE(same(b.getTmAt(5), TMatrix{}));
  // findParam looks only behind the given index. The single param sits at 0, so searching after 0
  // finds nothing, while findFirstParam includes it.
  EXPECT_EQ(b.findParam(b.getNameId("present"), 0), -1);
  EXPECT_EQ(b.findFirstParam(b.getNameId("present")), 0);
  EXPECT_TRUE(pipe.reports.empty());
}

TEST(DataBlockParams, WrongTypeGivesTheDefaultAndIsReported)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  b.changeBlockName("blk");
  b.addInt("n", 5);
  b.addStr("s", "x");
  EXPECT_EQ(b.getReal("n", 9.f), 9.f);
  ASSERT_EQ(pipe.reports.size(), 1u);
  EXPECT_EQ(pipe.reports[0].text, "BLK param wrong type: block='blk', param='n'\nQueried <real(r)> but type is <int(i)>\nin file 'unknown'");
  EXPECT_FALSE(pipe.reports[0].serious);
  // A read by index reports a wrong type as well, but returns 0 as it has no default to give.
  EXPECT_EQ(b.getRealAt(0), 0.f);
  EXPECT_STREQ(b.getStr("n", "d"), "d");
  EXPECT_EQ(b.getInt("s", 3), 3);
  // One report from each of the four wrong reads: real by name, real by index, string and int.
  EXPECT_EQ(pipe.reports.size(), 4u);
}

TEST(DataBlockParams, IntAndInt64ReadEachOtherWhenTheValueFits)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  b.addInt64("small", 5);
  b.addInt64("neg", -5);
  // The low 32 bits of this value are 1. A read that merely cut it off would give a believable 1,
  // so the default 77 below shows that the range is checked.
  b.addInt64("big", (int64_t(1) << 32) + 1);
  b.addInt("i", -3);
  EXPECT_EQ(b.getInt("small", 0), 5);
  EXPECT_EQ(b.getInt("neg", 0), -5);
  EXPECT_EQ(b.getInt64("i", 0), -3);
  EXPECT_TRUE(pipe.reports.empty());
  EXPECT_EQ(b.getInt("big", 77), 77);
  ASSERT_EQ(pipe.reports.size(), 1u);
  EXPECT_EQ(pipe.reports[0].text, "BLK getInt() for int64=0x100000001: block='(null)', param='big'\nin file 'unknown'");
}

TEST(DataBlockParams, DuplicateNamesAreKeptInOrderAndRemovedTogether)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addInt("x", 2);
  b.addInt("a", 3);
  EXPECT_EQ(b.paramCount(), 3u);
  EXPECT_EQ(b.getInt("a", 0), 1);
  // The search continues behind index 0 and finds the second "a" at 2.
  EXPECT_EQ(b.findParam(b.getNameId("a"), 0), 2);
  EXPECT_TRUE(b.removeParam("a"));
  EXPECT_EQ(b.paramCount(), 1u);
  EXPECT_EQ(b.getInt("x", 0), 2);
  // The name is known but no param carries it any more. The next two lines cover a name that was
  // not added and a null name; all of them give false.
  EXPECT_FALSE(b.removeParam("a"));
  EXPECT_FALSE(b.removeParam("never"));
  EXPECT_FALSE(b.removeParam(nullptr));
}

TEST(DataBlockParams, AppendWithAnotherTypeReportsTheConflictButAppends)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  b.changeBlockName("root");
  b.addInt("v", 1);
  // The new param gets index 1 although its type conflicts with the first "v". The conflict is
  // reported, not prevented.
  EXPECT_EQ(b.addReal("v", 2.f), 1);
  ASSERT_EQ(pipe.reports.size(), 1u);
  EXPECT_EQ(pipe.reports[0].text, "BLK param 'v' (type real) already exists with type int in file 'unknown', block 'root'");
  EXPECT_TRUE(pipe.reports[0].serious); // fatalOnTypeConflict is on by default
  EXPECT_EQ(b.paramCount(), 2u);

  // setSharedFlags replaces all flags, so the current ones are read and kept.
  b.setSharedFlags(b.getSharedFlags() | DataBlock::FLAG_SILENT_TYPES);
  b.addStr("v", "3");
  EXPECT_EQ(pipe.reports.size(), 1u); // the check itself is skipped
  EXPECT_EQ(b.paramCount(), 3u);
}

// A set call works on the first param of that name. It may widen an int to int64 but makes no
// other change of type, and it returns the index of the param even when the value is refused.
TEST(DataBlockParams, SetReplacesTheFirstOrAppendsAndFollowsTheTypeRules)
{
  struct Case
  {
    const char *what;
    // The lambdas capture nothing, so they convert to plain function pointers. The result is the
    // index that the set call returned.
    int (*apply)(DataBlock &);
    int expectIndex;
    int expectType;
    int64_t expectValue; // read back as int64
    const char *expectReport;
  };
  // Each case starts with n=5 as an int at index 0 and w=100 as an int64 at index 1. A new name
  // therefore lands at index 2, and 2^40 turns n into an int64 while 7 leaves it an int.
  const Case cases[] = {
    {"same type in place", [](DataBlock &b) { return b.setInt("n", 9); }, 0, DataBlock::TYPE_INT, 9, nullptr},
    {"absent name appends", [](DataBlock &b) { return b.setInt("other", 9); }, 2, DataBlock::TYPE_INT, 9, nullptr},
    {"small int64 keeps int", [](DataBlock &b) { return b.setInt64("n", 7); }, 0, DataBlock::TYPE_INT, 7, nullptr},
    {"large int64 widens", [](DataBlock &b) { return b.setInt64("n", int64_t(1) << 40); }, 0, DataBlock::TYPE_INT64,
      int64_t(1) << 40, nullptr},
    {"int into int64", [](DataBlock &b) { return b.setInt("w", -2); }, 1, DataBlock::TYPE_INT64, -2, nullptr},
    {"string into int is silent", [](DataBlock &b) { return b.setStr("n", "x"); }, 0, DataBlock::TYPE_INT, 5, nullptr},
    {"real into int is refused", [](DataBlock &b) { return b.setReal("n", 1.f); }, 0, DataBlock::TYPE_INT, 5,
      "BLK param 'n' (type real) already exists with type int in file 'unknown', block '(null)'"},
  };
  for (const Case &c : cases)
  {
    RecordingPipe pipe;
    DataBlock::ScopedErrorReporterPipe scope(&pipe);
    DataBlock b;
    b.addInt("n", 5);
    b.addInt64("w", 100);
    const int idx = c.apply(b);
    EXPECT_EQ(idx, c.expectIndex) << c.what;
    EXPECT_EQ(b.getParamType(uint32_t(idx)), c.expectType) << c.what;
    // getInt64At reads an int as well as an int64, so one column of expected values serves both
    // types.
    EXPECT_EQ(b.getInt64At(uint32_t(idx)), c.expectValue) << c.what;
    if (c.expectReport)
    {
      ASSERT_EQ(pipe.reports.size(), 1u) << c.what;
      EXPECT_EQ(pipe.reports[0].text, c.expectReport) << c.what;
    }
    else
      EXPECT_TRUE(pipe.reports.empty()) << c.what << ": " << (pipe.reports.empty() ? "" : pipe.reports[0].text);
    // Only the case that writes w has index 1, and there w must hold -2. In the others it must
    // still be 100.
    EXPECT_EQ(b.getInt64("w", 0), idx == 1 ? c.expectValue : 100) << c.what; // the neighbour is intact
  }
}

// An int fits into its param record but an int64 needs eight bytes in the complex area. Widening n
// thus makes the storage grow while it already holds a child pointer and a point3, and both must
// survive the move.
TEST(DataBlockParams, WidenedInt64LandsInFrontOfOwnedChildPointers)
{
  DataBlock b;
  b.addInt("n", 1);
  DataBlock *child = b.addNewBlock("kid");
  child->addInt("k", 4);
  b.addPoint3("p", Point3{1, 2, 3});
  b.setInt64("n", int64_t(3) << 33);
  // The child itself must not move, because callers keep pointers to it.
  EXPECT_EQ(b.getBlock(0), child);
  EXPECT_EQ(b.getBlock(0)->getInt("k", 0), 4);
  EXPECT_EQ(b.getInt64("n", 0), int64_t(3) << 33);
  EXPECT_EQ(b.getPoint3("p", Point3{}).z, 3);
}

TEST(DataBlockParams, DeprecatedTypeChangeMessageWhenVarTypeChangeIsAllowed)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock::allowVarTypeChange = true;
  DataBlock b;
  b.addInt("n", 5);
  // Even with the switch on, the call returns false and the int keeps its value 5.
  EXPECT_FALSE(b.set(0, 1.5f));
  // Reset before the checks, since a failing ASSERT returns at once and would leave the static
  // switch on for later tests.
  DataBlock::allowVarTypeChange = false;
  ASSERT_EQ(pipe.reports.size(), 1u);
  EXPECT_EQ(pipe.reports[0].text,
    "BLK deprecated type change for param 'n' from int to real (even if allowVarTypeChange=true) in block '(null)'\n in file 'unknown'");
  EXPECT_FALSE(pipe.reports[0].serious);
  EXPECT_EQ(b.getInt("n", 0), 5);
}

TEST(DataBlockParams, SetStrOverwritesInPlaceOrMakesANewReference)
{
  DataBlock b;
  b.addStr("s", "longer text");
  b.addStr("name", "x"); // "name" and "s" are names of the map, "longer text" a heap text
  // The address of the text is kept, so that later comparisons can tell an overwrite from a new
  // text.
  const char *before = b.getStr("s", nullptr);
  b.setStr("s", "name"); // shorter: written over the old heap text even though it is a name
  EXPECT_EQ(b.getStr("s", nullptr), before);
  EXPECT_STREQ(before, "name");
  b.setStr("s", "much longer than before"); // longer: a new heap text
  EXPECT_NE(b.getStr("s", nullptr), before);
  EXPECT_STREQ(b.getStr("s", nullptr), "much longer than before");
  EXPECT_TRUE(b.setStrAt(0, "name"));
  b.setStr("s", "a name ref no more!!"); // fits in the old heap text
  b.addStr("t", "name");                 // a text that is a name costs no heap space
  EXPECT_EQ(b.getStr("t", nullptr), b.getName(b.getNameId("name")));
  b.setStr("t", "s"); // the old value is a name reference: a new reference
  // Equal pointers show that the param refers to the name map and has no copy of its own.
  EXPECT_EQ(b.getStr("t", nullptr), b.getName(b.getNameId("s")));
  // A null text is stored as an empty string. The param still exists, so the read gives "" and not
  // the default.
  b.setStr("t", nullptr);
  EXPECT_STREQ(b.getStr("t", "def"), "");
  EXPECT_FALSE(b.setStrAt(9, "x"));
}

// Each edit runs on a block that holds an inline int, a point2 in the complex area, a string and a
// child. Taking a record out or putting one in must leave the others readable, wherever their
// values live.
TEST(DataBlockParams, InsertAndRemoveAtTheEdges)
{
  struct Case
  {
    const char *what;
    void (*edit)(DataBlock &);
    const char *expect; // names of the params in order
  };
  // An index past the end is treated differently by the two edits: an insert at 99 is clamped to 3
  // and appends, while a remove at 3 returns false.
  const Case cases[] = {
    {"insert first", [](DataBlock &b) { b.insertParamAt(0, b.addNameId("z"), Point3{7, 8, 9}); }, "z a p c"},
    {"insert last", [](DataBlock &b) { b.insertParamAt(3, b.addNameId("z"), Point3{7, 8, 9}); }, "a p c z"},
    {"insert beyond clamps", [](DataBlock &b) { b.insertParamAt(99, b.addNameId("z"), Point3{7, 8, 9}); }, "a p c z"},
    {"remove first", [](DataBlock &b) { b.removeParamAt(0); }, "p c"},
    {"remove last", [](DataBlock &b) { b.removeParamAt(2); }, "a p"},
    {"remove out of range", [](DataBlock &b) { EXPECT_FALSE(b.removeParamAt(3)); }, "a p c"},
    {"clear", [](DataBlock &b) { b.clearParams(); }, ""},
  };
  for (const Case &c : cases)
  {
    DataBlock b;
    b.addInt("a", 1);
    b.addPoint2("p", Point2{5, 6});
    b.addStr("c", "see");
    b.addNewBlock("child")->addInt("k", 1);
    c.edit(b);
    std::string names;
    for (uint32_t i = 0; i < b.paramCount(); i++)
      names += std::string(names.empty() ? "" : " ") + b.getName(b.getParamNameId(i));
    EXPECT_EQ(names, c.expect) << c.what;
    // Some edits remove this param, so its value is checked only where the name is still found.
    if (b.findFirstParam(b.getNameId("p")) >= 0)
    {
      EXPECT_EQ(b.getPoint2("p", Point2{}).y, 6) << c.what;
    }
    if (b.findFirstParam(b.getNameId("z")) >= 0)
    {
      EXPECT_EQ(b.getPoint3("z", Point3{}).z, 9) << c.what;
    }
    if (b.findFirstParam(b.getNameId("c")) >= 0)
    {
      EXPECT_STREQ(b.getStr("c", nullptr), "see") << c.what;
    }
    ASSERT_EQ(b.blockCount(), 1u) << c.what;
    EXPECT_EQ(b.getBlock(0)->getInt("k", 0), 1) << c.what;
  }
  // A block that was not changed yet has no param storage, and removing or clearing must cope with
  // that.
  DataBlock empty;
  EXPECT_FALSE(empty.removeParamAt(0));
  EXPECT_FALSE(empty.removeParam("a"));
  empty.clearParams();
  EXPECT_EQ(empty.paramCount(), 0u);
}

TEST(DataBlockParams, ParamsLimitRefusesTheParamInsteadOfWrappingTheCount)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  // Fills the block up to its limit; the returned index must equal the count before the call.
  for (uint32_t i = 0; i < DataBlock::maxParamsCount; i++)
    ASSERT_EQ(b.addInt("p", int(i)), int(i));
  EXPECT_EQ(b.addInt("p", -1), -1);
  // "q" is absent, so the set call turns into an append and is refused with -1 too.
  EXPECT_EQ(b.setInt("q", 1), -1);
  EXPECT_EQ(b.paramCount(), DataBlock::maxParamsCount);
  // The last accepted param must be intact after the two refusals.
  EXPECT_EQ(b.getIntAt(DataBlock::maxParamsCount - 1), int(DataBlock::maxParamsCount - 1));
  ASSERT_EQ(pipe.reports.size(), 2u);
  EXPECT_NE(pipe.reports[0].text.find("65535"), std::string::npos);
}

TEST(DataBlockParams, ParamRecordsEncodeNameTypeAndValue)
{
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  DataBlock b;
  // Name ids are given out in order from 0. With three names before it, "n3" gets id 3, and "n7"
  // ends up with id 7.
  for (const char *n : {"n0", "n1", "n2"})
    b.addNameId(n);
  b.addInt("n3", 5);
  for (const char *n : {"n4", "n5", "n6", "n7"})
    b.addNameId(n);
  b.addStr("n3", "n7"); // a type conflict, silenced
  const DataBlock::Param *p = b.getParamsPtr();
  // The type code is in the top eight bits and the name id below them. Here that is type 2, the
  // int, with name id 3.
  EXPECT_EQ(p[0].nameIdAndType, (2u << 24) | 3u);
  EXPECT_EQ(p[0].v, 5u);
  // The top bit marks a string that is a reference to a name, and the rest is the name id: "n7"
  // has id 7.
  EXPECT_EQ(p[1].v, 0x80000007u);
  b.clearParams();
  b.addPoint3("a", Point3{});
  b.addPoint3("b", Point3{});
  b.addPoint3("c", Point3{});
  // For a point3 the record holds a byte offset into the complex area. Clearing started that area
  // anew, so three points of 12 bytes lie at 0, 12 and 24 and take 36 bytes together.
  EXPECT_EQ(b.getParamsPtr()[2].v, 24u);
  EXPECT_EQ(b.complexParamsSize(), 36u);
}
