// Conditions with a known value, contradicting and chained comparisons,
// bounds checks, unreachable else-if branches and for-loop headers.
#include "analyzer_fixture.h"

namespace SQCompilation
{
namespace
{

class ConditionChecksTest : public AnalyzerTest
{
protected:
  // Each row is a source and the exact diagnostics expected for it: number, name, line, column and
  // message. Lines count from 1 and columns from 0, so the literal in 'if (0) {}' stands at 1, 4.
  // An empty list demands silence, and an extra, absent or shifted diagnostic fails the row just
  // as a wrong text does.
  void expectCases(std::initializer_list<AnalyzerCase> cases, std::initializer_list<int> ids)
  {
    // EXPECT_EQ lets the remaining rows run after a failure. The streamed source tells which row
    // failed, since they all fail at this one line.
    for (const AnalyzerCase &c : cases)
      EXPECT_EQ(analyzeOnly(c.src, ids), c.expected) << c.src;
  }
};

const char *const kAlwaysTrue = "Expression is always 'true'.";
const char *const kAlwaysFalse = "Expression is always 'false'.";

// Zero of either number type and null count as false, an empty array as true. In the ternary row
// only the second line is reported, at its condition 7, because nothing is known of c.
TEST_F(ConditionChecksTest, ConditionsWithAKnownValue)
{
  expectCases(
    {
      {"if (0) {}", {{232, "always-true-or-false", 1, 4, kAlwaysFalse}}},
      {"if (null) {}", {{232, "always-true-or-false", 1, 4, kAlwaysFalse}}},
      {"if (0.0) {}", {{232, "always-true-or-false", 1, 4, kAlwaysFalse}}},
      {"if (\"\") {}", {{232, "always-true-or-false", 1, 4, kAlwaysTrue}}},
      {"if ([]) {}", {{232, "always-true-or-false", 1, 4, kAlwaysTrue}}},
      {"local x = c ? 1 : 2\nlocal y = 7 ? 1 : 2", {{232, "always-true-or-false", 2, 10, kAlwaysTrue}}},
      // Parentheses are taken as a deliberate constant.
      {"if ((0)) {}", {}},
      {"while (c) {\n  if (0) {}\n}", {{232, "always-true-or-false", 2, 6, kAlwaysFalse}}},
      {"if (c) {}", {}},
    },
    {232});
}

// The result can be known without knowing the operand. 'typeof y' yields a string for any y, so it
// never equals 5, whichever side it stands on; '!a' is a boolean and so never null. Against
// "table" both sides are strings and the answer depends on y. With a = 0, '!a' is true, which
// makes '!a != false' true.
TEST_F(ConditionChecksTest, EqualityWithAKnownResultKind)
{
  expectCases(
    {
      {"local x = typeof y == 5", {{232, "always-true-or-false", 1, 10, kAlwaysFalse}}},
      {"local x = 5 != typeof y", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      {"local x = typeof y == \"table\"", {}},
      {"local x = !a == null", {{232, "always-true-or-false", 1, 10, kAlwaysFalse}}},
      // Two booleans are compared only when both truth values are known.
      {"local x = !a == true", {}},
      {"local a = true\nlocal x = !a == true", {{232, "always-true-or-false", 2, 10, kAlwaysFalse}}},
      {"local a = 0\nlocal x = !a != false", {{232, "always-true-or-false", 2, 10, kAlwaysTrue}}},
    },
    {232});
}

// Two tests of the same operand can settle the whole expression. In 'y != 1 || y != 2' a y of 1
// passes the second test and any other y the first; in 'y == 1 && y == 2' no y passes both. 'y ==
// 1 || y == 2' stays silent because 3 fails it and 1 does not. Comparisons of two literals are
// evaluated, with 1 and 1.0 equal. The report stands at the start of the whole expression, not at
// the operand that settles it.
TEST_F(ConditionChecksTest, LogicalOperatorsThatCannotVary)
{
  expectCases(
    {
      {"local x = y == 1 || y != 1", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      {"local x = y != 1 || y != 2", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      {"local x = y == 1 && y != 1", {{232, "always-true-or-false", 1, 10, kAlwaysFalse}}},
      {"local x = y == 1 && y == 2", {{232, "always-true-or-false", 1, 10, kAlwaysFalse}}},
      // The pair is found across a chain of the same operator.
      {"local x = y == 1 || z || y != 1", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      // The constants must be the right operands, and constant-like.
      {"local x = 1 == y || 1 != y", {}},
      {"local x = y == a || y != b", {}},
      {"local x = y == 1 || y == 2", {}},
      {"local x = 1 == 2 || 3 == 3", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      {"local x = 1 == 2 && 3 == 3", {{232, "always-true-or-false", 1, 10, kAlwaysFalse}}},
      {"local x = 1 == 1 && 3 == 3", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      {"local x = 1 == 1.0 || 2 == 3", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      {"local x = \"a\" != \"a\" || 2 != 2", {{232, "always-true-or-false", 1, 10, kAlwaysFalse}}},
      {"local x = a || !a", {{232, "always-true-or-false", 1, 10, kAlwaysTrue}}},
      {"local x = !a && a", {{232, "always-true-or-false", 1, 10, kAlwaysFalse}}},
      {"local x = !a && !a", {}},
    },
    {232});
}

// 'a == b == c' compares the boolean result of 'a == b' with c; writing the parentheses out
// silences 306. For 223 one side must be a literal boolean and the other a name whose known value
// is a comparison, in either order. With f unknown, 'f == true' is not reported.
TEST_F(ConditionChecksTest, ChainedEqualityAndComparisonWithBoolean)
{
  const char *parens = "Suspicious expression, probably parens are missing.";
  const char *withBool = "Comparison with boolean.";
  expectCases(
    {
      {"local x = a == b == c", {{306, "eq-paren-miss", 1, 10, parens}}},
      {"local x = (a == b) == c", {}},
      {"local f = a < b\nlocal x = f == true", {{223, "compared-with-bool", 2, 10, withBool}}},
      {"local f = a < b\nlocal x = true != f", {{223, "compared-with-bool", 2, 10, withBool}}},
      // Two names compared with each other say nothing about intent.
      {"local f = a < b\nlocal g = c < d\nlocal x = f == g", {}},
      {"local x = f == true", {}},
    },
    {306, 223});
}

// Valid indexes run from 0 to length - 1. For a length of 3, 'i >= 0 && i <= len' lets 3 through,
// and 'i > 0 && i < len' leaves out 0. Both mistakes give the same message.
TEST_F(ConditionChecksTest, RangeChecksAgainstZeroAndALength)
{
  const char *msg =
    "It looks like the range boundaries are not checked correctly. Pay attention to checking with minimum and maximum index.";
  // The upper bound has to look like a length: 'len' and 'arr.len()' are reported, while the same
  // shape with 'n' is not. The lower bound has to be 0, so 'i > 1' is silent.
  expectCases(
    {
      {"local x = i >= 0 && i <= len", {{287, "range-check", 1, 10, msg}}},
      {"local x = i > 0 && i < len", {{287, "range-check", 1, 10, msg}}},
      {"local x = 0 < i && i < len", {{287, "range-check", 1, 10, msg}}},
      {"local x = i > 0 && len > i", {{287, "range-check", 1, 10, msg}}},
      {"local x = i > 0 || i < arr.len()", {{287, "range-check", 1, 10, msg}}},
      {"local x = i >= 0 && i < len", {}},
      {"local x = 0 <= i && i < len", {}},
      {"local x = i >= 0 && len > i", {}},
      // The shared operand on the right of both is not examined.
      {"local x = 0 <= i && len > i", {}},
      {"local x = i > 0 && i < n", {}},
      {"local x = i > 1 && i < len", {}},
    },
    {287});
}

// A branch is unreachable when each value passing its condition has already passed an earlier one:
// x > 10 implies x > 5. Equality at the limit matters, as x = 5 passes 'x >= 5' but not 'x > 5',
// so only one order of that pair is reported. '5 < x' is treated like 'x > 5'. Opposite directions
// or different variables cover nothing.
TEST_F(ConditionChecksTest, ElseIfBranchCoveredByAnEarlierCondition)
{
  const char *msg = "Detected pattern 'if (A) {...} else if (B) {...}' where condition B is already covered by an earlier "
                    "condition. Branch unreachable.";
  // The column is that of the covered condition, not of the one covering it. An else block counts
  // as else-if only when the inner if is its sole statement; with f() before it the row expects
  // nothing. An unrelated condition such as 'c' in between does not end the search.
  expectCases(
    {
      {"if (x > 5) {} else if (x > 10) {}", {{327, "subsumed-if-expression", 1, 23, msg}}},
      {"if (x >= 5) {} else if (x > 5) {}", {{327, "subsumed-if-expression", 1, 24, msg}}},
      {"if (x > 5) {} else if (x >= 5) {}", {}},
      {"if (5 < x) {} else if (x > 10) {}", {{327, "subsumed-if-expression", 1, 23, msg}}},
      {"if (x < 5) {} else if (x < -1) {}", {{327, "subsumed-if-expression", 1, 23, msg}}},
      {"if (x < 5) {} else if (x > 10) {}", {}},
      {"if (x > 5) {} else if (y > 10) {}", {}},
      {"if (x > 5) {} else { if (x > 10) {} }", {{327, "subsumed-if-expression", 1, 25, msg}}},
      {"if (x > 5) {} else { f()\n if (x > 10) {} }", {}},
      // Only the first covered branch is reported; the walk from it finds
      // the next one not covered.
      {"if (x > 5) {} else if (x > 10) {} else if (x > 7) {}", {{327, "subsumed-if-expression", 1, 23, msg}}},
      {"if (x > 5) {} else if (c) {} else if (x > 7) {}", {{327, "subsumed-if-expression", 1, 38, msg}}},
      // The walk from the inner if meets the covered branch again.
      {"if (x > 5) {} else if (x > 3) {} else if (x > 10) {}", {{327, "subsumed-if-expression", 1, 42, msg}}},
    },
    {327});
}

// The condition tells which way the variable must move: 'i < n' and 'n > i' need it to grow, 'i >
// 0' needs it to shrink. A step of unknown size, as in 'i -= step', is judged by its operator
// alone.
TEST_F(ConditionChecksTest, ForLoopHeaders)
{
  const char *direction = "The update expression moves the for-loop variable in the wrong direction.";
  const char *mismatch = "The variable used in for-loop does not match the initialized one.";
  // A direction report stands at the update, column 25. A mismatch report stands at the part that
  // uses the other name: the condition at 18 for 'j < n', or the update at 25 for 'j++'. Without
  // 'local' the condition moves to column 12, and the assigned name is still the one compared.
  expectCases(
    {
      {"for (local i = 0; i < n; i--) {}", {{324, "for-direction", 1, 25, direction}}},
      {"for (local i = 0; n > i; i -= 1) {}", {{324, "for-direction", 1, 25, direction}}},
      {"for (local i = n; i > 0; i += 2) {}", {{324, "for-direction", 1, 25, direction}}},
      {"for (local i = n; i > 0; i = i + 1) {}", {{324, "for-direction", 1, 25, direction}}},
      {"for (local i = n; i > 0; i -= step) {}", {}},
      {"for (local i = 0; i < n; i++) {}", {}},
      {"for (local i = 0; j < n; i++) {}", {{279, "mismatch-loop-variable", 1, 18, mismatch}}},
      {"for (i = 0; j < n; i++) {}", {{279, "mismatch-loop-variable", 1, 12, mismatch}}},
      {"for (local i = 0; n > i; i++) {}", {}},
      {"for (local i = 0; i < n; j++) {}", {{279, "mismatch-loop-variable", 1, 25, mismatch}}},
      {"for (local i = 0; i < n; j += 1) {}", {{279, "mismatch-loop-variable", 1, 25, mismatch}}},
    },
    {324, 279});
}

} // namespace
} // namespace SQCompilation
