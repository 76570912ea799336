// Unused names: what a closing scope reports, in which order, and what it
// never reports.
#include "analyzer_fixture.h"
#include "value_ref.h"

using namespace SQCompilation;

namespace
{

class UnusedNames : public AnalyzerTest
{
};

const char kUnusedVar[] = "declared-never-used";
const char kUnderscore[] = "invalid-underscore";
const char kUsedUnderscoreParam[] =
  "The name of parameter '_p' is invalid. The identifier is marked as unused with a prefix underscore, but it is used.";

TEST_F(UnusedNames, ReportsWhatNoReadReached)
{
  const AnalyzerCase cases[] = {
    {"return function(a) { local x = 1; return a }",
      {{228, kUnusedVar, 1, 27, "variable 'x' was declared but never used."}}},
    {"return function(p) { return 1 }", {{228, kUnusedVar, 1, 16, "parameter 'p' was declared but never used."}}},
    {"return function(_p) { return _p }", {{291, kUnderscore, 1, 16, kUsedUnderscoreParam}}},
    // a name marked unused and unread, and the parameter that '...' adds
    {"return function(_p, ...) { return 1 }", {}},
    {"let t = {}\nforeach (k, _v in t) { print(_v) }\nreturn t",
      {{228, kUnusedVar, 2, 9, "iteration variable 'k' was declared but never used."},
        {291, kUnderscore, 2, 12,
          "The name of iteration variable '_v' is invalid. The identifier is marked as unused with a prefix "
          "underscore, but it is used."}}},
    // an underscore local that is read is not the loop's or a parameter's mark
    {"return function() { local _x = 1; return _x }", {}},
    {"let f = function() {}", {{228, kUnusedVar, 1, 4, "binding 'f' was declared but never used."}}},
    // the first write counts as a use of the initial value
    {"return function() { local x = 1; x = 2 }", {}},
    {"return function() { local x; return x }", {}},
    {"return function() { const C = 1; enum E { A, B } return E.A }",
      {{228, kUnusedVar, 1, 20, "const 'C' was declared but never used."}}},
    {"try { print(1) } catch (e) { print(2) }", {}},
    {"return function() { local x = 1 // -declared-never-used\n}", {}},
    {"return function() { local x = 1 // -w228\n}", {}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {228, 291, 230}), c.expected) << c.src;
}

// An import is reported at the name as written in the import statement,
// with the width of that name.
TEST_F(UnusedNames, ImportsAreReportedWhereTheyAreWritten)
{
  const AnalyzerCase cases[] = {
    {"from \"m\" import a, b as c, d\nreturn a",
      {{230, "imported-never-used", 1, 19, "Imported field 'c' was never used."},
        {230, "imported-never-used", 1, 27, "Imported field 'd' was never used."}}},
    {"import \"mm\" as mm\nreturn 1", {{230, "imported-never-used", 1, 15, "Imported field 'mm' was never used."}}},
    {"from \"m\" import _a, b\nreturn b", {}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {230}), c.expected) << c.src;
}

// The map of a scope is a hash map; the reports follow the declarations.
TEST_F(UnusedNames, ComeInSourceOrderOfTheDeclarations)
{
  const char *src = "return function() {\n"
                    "  local zeta = 1, alpha = 2\n"
                    "  local mid = 3\n"
                    "  local beta = 4\n"
                    "}";
  std::vector<Diagnostic> expected = {
    {228, kUnusedVar, 2, 8, "variable 'zeta' was declared but never used."},
    {228, kUnusedVar, 2, 18, "variable 'alpha' was declared but never used."},
    {228, kUnusedVar, 3, 8, "variable 'mid' was declared but never used."},
    {228, kUnusedVar, 4, 8, "variable 'beta' was declared but never used."},
  };
  EXPECT_EQ(analyzeOnly(src, {228}), expected);
}

// A loop body is walked twice, the first time silently: an unused name in
// it is reported once.
TEST_F(UnusedNames, ALoopBodyReportsOnce)
{
  const AnalyzerCase cases[] = {
    {"local i = 0\nwhile (i < 3) { local u = 1; i++ }", {{228, kUnusedVar, 2, 22, "variable 'u' was declared but never used."}}},
    {"for (local i = 0; i < 3; i++) { local u = 1 }", {{228, kUnusedVar, 1, 38, "variable 'u' was declared but never used."}}},
    {"for (local i = 0; ; ) { break }", {{228, kUnusedVar, 1, 11, "variable 'i' was declared but never used."}}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {228}), c.expected) << c.src;
}

} // namespace

namespace
{

// Joining two paths of one variable (the records alone, no walk).
struct JoinCase
{
  ValueState mine, other;
  bool sameExpression;
  uint32_t minePos, mineNeg, otherPos, otherNeg;
  ValueState state;
  uint32_t pos, neg;
};

TEST(ValueJoin, MergeKeepsWhatBothPathsLeave)
{
  TestHost host;
  Arena arena(host.allocator(), "test");
  LiteralExpr *one = LiteralExpr::makeInteger(&arena, 1), *two = LiteralExpr::makeInteger(&arena, 2);
  const JoinCase cases[] = {
    // the same value: may be null when either path says so, not null when both do
    {VALUE_INITIAL, VALUE_INITIAL, true, NULL_FLAG, 0, 0, NULL_FLAG, VALUE_INITIAL, NULL_FLAG, 0},
    {VALUE_INITIAL, VALUE_INITIAL, true, 0, NULL_FLAG, 0, NULL_FLAG, VALUE_INITIAL, 0, NULL_FLAG},
    {VALUE_ASSIGNED, VALUE_ASSIGNED, true, 0, NULL_FLAG, 0, 0, VALUE_ASSIGNED, 0, 0},
    // different values: nothing is known of null-ness
    {VALUE_ASSIGNED, VALUE_ASSIGNED, false, 0, NULL_FLAG, 0, NULL_FLAG, VALUE_MULTIPLE, 0, 0},
    {VALUE_ASSIGNED, VALUE_INITIAL, true, NULL_FLAG, 0, NULL_FLAG, 0, VALUE_MULTIPLE, 0, 0},
    // unknown on one path is unknown after the join
    {VALUE_INITIAL, VALUE_UNKNOWN, true, 0, 0, 0, 0, VALUE_UNKNOWN, 0, 0},
    {VALUE_UNKNOWN, VALUE_DECLARED, true, 0, 0, 0, 0, VALUE_UNKNOWN, 0, 0},
    {VALUE_DECLARED, VALUE_MULTIPLE, true, 0, 0, 0, 0, VALUE_MULTIPLE, 0, 0},
  };
  for (const JoinCase &c : cases)
  {
    SymbolInfo info{nullptr, SK_VARIABLE, true, false, nullptr};
    ValueRef mine{&info, c.mine, one, nullptr, 0, nullptr, -1, false, nullptr, c.minePos, c.mineNeg};
    ValueRef other{&info, c.other, c.sameExpression ? one : two, nullptr, 0, nullptr, -1, false, nullptr,
      c.otherPos, c.otherNeg};
    mine.merge(&other, true);
    EXPECT_EQ(mine.state, c.state) << int(c.mine) << " " << int(c.other);
    EXPECT_EQ(mine.flagsPositive, c.pos) << int(c.mine) << " " << int(c.other);
    EXPECT_EQ(mine.flagsNegative, c.neg) << int(c.mine) << " " << int(c.other);
  }
}

// A constant never changes state on a join; only its flags are joined.
TEST(ValueJoin, ConstantsKeepTheirValue)
{
  TestHost host;
  Arena arena(host.allocator(), "test");
  LiteralExpr *one = LiteralExpr::makeInteger(&arena, 1), *two = LiteralExpr::makeInteger(&arena, 2);
  SymbolInfo info{nullptr, SK_BINDING, true, false, nullptr};
  ValueRef mine{&info, VALUE_INITIAL, one, nullptr, 0, nullptr, -1, false, nullptr, 0, NULL_FLAG};
  ValueRef other{&info, VALUE_INITIAL, two, nullptr, 0, nullptr, -1, false, nullptr, 0, NULL_FLAG};
  mine.merge(&other, true);
  EXPECT_EQ(mine.state, VALUE_INITIAL);
  EXPECT_EQ(mine.expression, one);
  EXPECT_EQ(mine.flagsNegative, NULL_FLAG);
  mine.intersect(&other);
  EXPECT_EQ(mine.expression, one);
}

} // namespace
