// Binary and ternary operations: priorities that read differently than they
// parse, operands that make the operation pointless, divisions that fail or
// truncate, null and boolean operands where they do not belong.
#include "analyzer_fixture.h"

namespace SQCompilation
{

// The ids a test passes narrow the run to the checks it is about, and whole lists are compared, so
// a case with an empty expected list asserts that none of those ids is reported for its source.
class OperatorChecks : public AnalyzerTest
{
protected:
  void expectCases(const std::vector<AnalyzerCase> &cases, std::initializer_list<int> ids)
  {
    // EXPECT_EQ lets the loop go on after a mismatch. Since the cases share this one check, the
    // source printed with it is what tells which of them failed.
    for (const AnalyzerCase &c : cases)
      EXPECT_EQ(analyzeOnly(c.src, ids), c.expected) << c.src;
  }
};

// Lines count from 1 and columns from 0. The text "local r = " is ten characters long, so an
// expression after it starts at column 10. The null coalescing report sits at column 15 instead,
// where the right operand y + 1 begins.
TEST_F(OperatorChecks, PrioritiesThatReadDifferentlyThanTheyParse)
{
  const char *andOr = "Priority of the '&&' operator is higher than that of the '||' operator. Perhaps parentheses are missing?";
  const char *bitwise = "Result of bitwise operation used in boolean expression. Perhaps parentheses are missing?";
  // The backslash splits the two question marks because a compiler that honours trigraphs would
  // read them as ^ before a quote and as [ before an opening parenthesis. The resulting text is
  // the same, since \? is just a question mark.
  const char *nullcPlus = "The '?\?' operator has a lower priority than the '+' operator (a?\?b > c == a?\?(b > c)). Perhaps the "
                          "'?\?' operator works in a different way than it was expected.";
  const char *shift = "Shift operator has lower priority. Perhaps parentheses are missing?";
  // The message names the operator of the condition, so it is built per case, here for + and &.
  auto ternary = [](const char *op) {
    return std::string("The '?:' operator has lower priority than the '") + op +
           "' operator. Perhaps the '?:' operator works in a different way than it was expected.";
  };
  expectCases(
    {
      {"local r = a || b && c", {{202, "and-or-paren", 1, 10, andOr}}},
      {"local r = a || (b && c)", {}},
      {"local r = a && b | c", {{203, "bitwise-bool-paren", 1, 10, bitwise}}},
      {"local r = a && (b | c)", {}},
      {"local r = x ?? y + 1", {{240, "null-coalescing-priority", 1, 15, nullcPlus}}},
      {"local r = x ?? y - 1", {}},
      {"local r = 1 << a + b", {{236, "shift-priority", 1, 10, shift}}},
      {"local r = 1 << (a + b)", {}},
      {"local r = x + y ? 1 : 2", {{215, "ternary-priority", 1, 10, ternary("+")}}},
      {"local r = x & y ? 1 : 2", {{215, "ternary-priority", 1, 10, ternary("&")}}},
      // bit tests against a mask or a number are the idiom, not a mistake
      {"local r = x & MASK ? 1 : 2", {}},
      {"local r = x & 1 ? 1 : 2", {}},
      {"local r = (x + y) ? 1 : 2", {}},
    },
    {202, 203, 215, 236, 240});
}

TEST_F(OperatorChecks, OperandsThatMakeTheOperationPointless)
{
  // Two different shapes share this text. x > 0 && x > 5 holds exactly when x > 5 does, and x !=
  // null ? x : null is just x. With x < 5 in the second place both tests matter, so nothing is
  // reported.
  const char *simplified = "Expression can be simplified.";
  const char *dupTernary = "Nested ternary condition duplicates the outer condition.";
  // Near misses set the limits here. Parentheses do not hide a repeat, as x = (x) and (a) == a
  // show, while 1 - 1 on literals and a + a are accepted. FLAG and flag differ in case alone, so
  // the spelling of the name decides whether it counts as a constant. For a || b || a the report
  // stands at column 15, where b begins, not at the repeated a in column 20.
  expectCases(
    {
      {"local x = 1\nx = x", {{209, "assigned-to-itself", 2, 0, "The variable is assigned to itself."}}},
      {"local x = 1\nx = (x)", {{209, "assigned-to-itself", 2, 0, "The variable is assigned to itself."}}},
      {"local f = @(p) p = 1",
        {{321, "param-assign-in-lambda", 1, 15,
          "Assignment to parameter 'p' in lambda has no effect. Return the expression instead."}}},
      {"local f = function(p) { p = 1 }", {}},
      {"local r = a - a", {{216, "same-operands", 1, 10, "Left and right operands of '-' operator are the same."}}},
      {"local r = (a) == a", {{216, "same-operands", 1, 10, "Left and right operands of '==' operator are the same."}}},
      {"local r = 1 - 1", {}},
      {"local r = a + a", {}},
      {"local r = a || b || a",
        {{229, "copy-of-expression", 1, 15, "Duplicate expression found inside the sequence of operations."}}},
      {"local r = a && 1", {{233, "const-in-bool-expr", 1, 10, "Constant in a boolean expression."}}},
      {"local r = a || FLAG", {{233, "const-in-bool-expr", 1, 10, "Constant in a boolean expression."}}},
      {"local r = a || flag", {}},
      {"local r = x > 0 && x > 5", {{284, "can-be-simplified", 1, 10, simplified}}},
      {"local r = x > 0 && x < 5", {}},
      {"local r = x != null ? x : null", {{284, "can-be-simplified", 1, 10, simplified}}},
      {"local r = x != null ? y : null", {}},
      {"local r = c ? x : x",
        {{214, "operator-returns-same-val", 1, 10, "Both branches of operator '<> ? <> : <>' are equivalent."}}},
      {"local r = a ? (a ? 1 : 2) : 3", {{323, "duplicate-ternary-condition", 1, 15, dupTernary}}},
      {"if (a) { local r = a ? 1 : 2 }", {{323, "duplicate-ternary-condition", 1, 19, dupTernary}}},
      // a function body does not run where the outer condition held
      {"local r = a ? function() { return a ? 1 : 2 } : 3", {}},
    },
    {209, 214, 216, 229, 233, 284, 321, 323});
}

TEST_F(OperatorChecks, DivisionsThatFailOrTruncate)
{
  // The wording says integer, but the same text is expected for 0.0, null, false and a variable
  // last set to 0.
  const char *zero = "Integer division by zero.";
  // 10 / 3 would drop a remainder of 1, while 10 / 5 is exact and 10.0 / 3 is a float division.
  // The hex value is -2^63 as a signed 64-bit integer. Dividing it by -1 would give 2^63, one more
  // than the largest such integer, and the remainder operator is held to the same limit. Divided
  // by -3 the result fits but is not whole, so the rounding report appears instead.
  expectCases(
    {
      {"local r = 10 / 3", {{235, "round-to-int", 1, 10, "Result of division will be integer."}}},
      {"local r = 10 / 5", {}},
      {"local r = 10.0 / 3", {}},
      // a remainder is what '%' is for
      {"local r = 10 % 3", {}},
      {"local r = x / 0", {{234, "div-by-zero", 1, 10, zero}}},
      {"local r = x % 0", {{234, "div-by-zero", 1, 10, zero}}},
      {"local r = x / 0.0", {{234, "div-by-zero", 1, 10, zero}}},
      {"local r = x / null", {{234, "div-by-zero", 1, 10, zero}}},
      {"local r = x / false", {{234, "div-by-zero", 1, 10, zero}}},
      {"local z = 0\nlocal r = x / z", {{234, "div-by-zero", 2, 10, zero}}},
      {"local x = 1\nx /= 0", {{234, "div-by-zero", 2, 0, zero}}},
      // the smallest integer is only written in hex
      {"local r = 0x8000000000000000 / -1", {{304, "integer-overflow", 1, 10, "Integer Overflow."}}},
      {"local r = 0x8000000000000000 % -1", {{304, "integer-overflow", 1, 10, "Integer Overflow."}}},
      {"local r = 0x8000000000000000 / -3", {{235, "round-to-int", 1, 10, "Result of division will be integer."}}},
    },
    {234, 235, 304});
}

TEST_F(OperatorChecks, OperandsOfTheWrongKind)
{
  // This report points at the table or array itself, not at the start of the operation: column 14
  // in x + {} and column 10 in [] + x.
  const char *decl = "Declaration used in arith expression as operand.";
  // The quiet rows show where such operands are fine: a || {} supplies a default, and comparing
  // two boolean results with each other mixes no kinds. In x + s the string is found through the
  // value that s was given on the line before.
  expectCases(
    {
      {"local r = x + {}", {{286, "decl-in-expression", 1, 14, decl}}},
      {"local r = [] + x", {{286, "decl-in-expression", 1, 10, decl}}},
      {"local r = a || {}", {}},
      {"local r = x | (a < b)",
        {{204, "bitwise-apply-to-bool", 1, 10,
          "The '&' or '|' operator is applied to boolean type. You've probably forgotten to include parentheses or "
          "intended to use the '&&' or '||' operator."}}},
      {"local r = x | y", {}},
      {"local r = \"s\" + x", {{264, "plus-string", 1, 10, "Usage of '+' for string concatenation."}}},
      {"local s = \"s\"\nlocal r = x + s", {{264, "plus-string", 2, 10, "Usage of '+' for string concatenation."}}},
      {"local r = x ?? null", {{283, "useless-null-coalescing", 1, 10, "The expression to the right of the '?\?' is null."}}},
      {"local r = (a < b) > c",
        {{305, "relative-bool-cmp", 1, 10, "Relative comparison of non-boolean with boolean. It is a potential runtime error."}}},
      {"local r = (a < b) > (c < d)", {}},
      {"local r = f == function() {}", {{250, "cmp-with-container", 1, 10, "Comparison with a declaration."}}},
      {"local r = x == [1]", {{250, "cmp-with-container", 1, 10, "Comparison with a array."}}},
      {"local r = (a == b) in t", {{254, "bool-passed-to-strange", 1, 10, "Boolean passed to 'in' operator."}}},
      {"local r = x instanceof (a == b)", {{254, "bool-passed-to-strange", 1, 10, "Boolean passed to 'instanceof' operator."}}},
      {"local r = x in t", {}},
    },
    {204, 250, 254, 264, 283, 286, 305});
}

TEST_F(OperatorChecks, NullableOperands)
{
  // a?.b gives null when a is null, so it may not feed arithmetic or an ordering test. The report
  // follows the nullable operand, which is why 1 < a?.b is marked at column 14. Id 208 concerns
  // the target of an assignment, so x = a?.b, with the nullable part on the right, stays quiet.
  expectCases(
    {
      {"local r = a?.b + 1",
        {{200, "potentially-nulled-ops", 1, 10, "Arithmetic operation with potentially nullable expression."}}},
      {"local r = 1 < a?.b",
        {{200, "potentially-nulled-ops", 1, 14, "Comparison operation with potentially nullable expression."}}},
      // with a string on the other side null just prints
      {"local r = a?.b + \"s\"", {}},
      {"local r = a.b + 1", {}},
      // what a name holds decides, and a test for null clears it
      {"local x = null\nlocal r = x + 1",
        {{200, "potentially-nulled-ops", 2, 10, "Arithmetic operation with potentially nullable expression."}}},
      {"local x = null\nif (x != null) { local r = x + 1 }", {}},
      {"a?.b = 1", {{208, "potentially-nulled-assign", 1, 0, "Assignment to potentially nullable expression."}}},
      {"local x = 1\nx = a?.b", {}},
    },
    {200, 208});
}

} // namespace SQCompilation
