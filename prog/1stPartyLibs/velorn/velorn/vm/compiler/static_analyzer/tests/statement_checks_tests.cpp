// Statements: code after a jump, blocks meant as do-while bodies, swapped
// assignments, layout against nesting, repeated conditions and branches,
// duplicate cases, loops that cannot iterate, empty bodies and values that
// are thrown away.
#include "analyzer_fixture.h"
#include "naming.h"

namespace SQCompilation
{

class StatementChecks : public AnalyzerTest
{
protected:
  // Compares the full list of reports for the given ids, so an extra, missing or reordered one
  // fails the row, and an empty list demands silence. Lines count from 1 and columns from 0.
  void expectCases(const std::vector<AnalyzerCase> &cases, std::initializer_list<int> ids)
  {
    for (const AnalyzerCase &c : cases)
      EXPECT_EQ(analyzeOnly(c.src, ids), c.expected) << c.src;
  }
};

TEST_F(StatementChecks, StatementListFlow)
{
  // Only the first statement after the jump is reported, and a 'break' or a lone ';' there is
  // tolerated. The write-back check needs the two copies to be neighbours: 'foo()' between 'a = b'
  // and 'b = a' silences it, while 'local a = b' counts as the first copy.
  expectCases(
    {
      {"function f(x) {\n  return x\n  foo()\n}", {{205, "unreachable-code", 3, 2, "Unreachable code after 'return'."}}},
      {"for (;;) {\n  if (a) {\n    continue\n    foo()\n  }\n}",
        {{205, "unreachable-code", 4, 4, "Unreachable code after 'continue'."}}},
      {"for (;;) {\n  return 1\n  break\n}", {}},
      {"function f(x) {\n  return x;\n  ;\n}", {}},
      {"{\n  foo()\n}\nwhile (x) bar()", {{266, "forgotten-do", 4, 0, "'while' after the statement list (forgot 'do' ?)"}}},
      {"foo()\nwhile (x) bar()", {}},
      {"local a = 1, b = 2\na = b\nb = a",
        {{330, "assigned-back", 3, 0, "Assignment writes back the value that was just copied from this expression."}}},
      {"local b = 2\nlocal a = b\nb = a",
        {{330, "assigned-back", 3, 0, "Assignment writes back the value that was just copied from this expression."}}},
      {"local a = 1, b = 2\na = b\nb = c", {}},
      {"local a = 1, b = 2\na = b\nfoo()\nb = a", {}},
    },
    {205, 266, 330});
}

TEST_F(StatementChecks, StatementsOfOneBlockStartAtOneColumn)
{
  // A shift in either direction is reported, at the statement that moved: 'bar()' at column 1
  // after 'foo()' at column 2 gives 3, 1. Statements sharing a line are not compared with each
  // other.
  expectCases(
    {
      {"foo()\n  bar()", {{315, "invalid-indentation", 2, 2, "Invalid indentation. Pay attention to lines 1 and 2."}}},
      {"foo()\nbar()", {}},
      {"foo(); bar()", {}},
      // a statement that starts where the previous one ended is not compared
      {"foo(1,\n  2); bar()", {}},
      {"foo(); bar()\n  baz()", {{315, "invalid-indentation", 2, 2, "Invalid indentation. Pay attention to lines 1 and 2."}}},
      {"function f() {\n  foo()\n bar()\n}", {{315, "invalid-indentation", 3, 1, "Invalid indentation. Pay attention to lines 2 and 3."}}},
      // the block around an if with a declaration starts inside the if's
      // parentheses; the if is what stands at the column
      {"foo()\nif (local x = bar())\n  baz(x)\nfoo()", {}},
      {"foo()\n  if (local x = bar())\n  baz(x)",
        {{315, "invalid-indentation", 2, 2, "Invalid indentation. Pay attention to lines 1 and 2."}}},
    },
    {315});
}

TEST_F(StatementChecks, IfStatementsWithRepeatedConditionsOrBranches)
{
  // Reports 212 and 329 stand at the inner condition, 213 at the else statement and 224 at the
  // lone ';'. An outer 'a' is recognised inside an inner 'a && b', but 'b' under an outer 'a && b'
  // is silent, and so is a repeat without braces around the inner if. Empty braces are accepted as
  // a deliberate empty body.
  expectCases(
    {
      {"if (a) x()\nelse if (a) y()",
        {{212, "duplicate-if-expression", 2, 9, "Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable."}}},
      // braces around the inner if alone do not hide it; the braced else
      // also repeats the condition as an outer if's
      {"if (a) x()\nelse { if (a) y() }",
        {{212, "duplicate-if-expression", 2, 11, "Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable."},
          {329, "repeated-condition", 2, 11, "Condition repeats a condition from an outer 'if'."}}},
      {"if (a) x()\nelse if (b) y()", {}},
      // string literals differ in the bytes after a zero too
      {"if (a == \"k\\x00a\") x()\nelse if (a == \"k\\x00b\") y()", {}},
      {"if (a == \"k\\x00a\") x()\nelse if (a == \"k\\x00a\") y()",
        {{212, "duplicate-if-expression", 2, 9, "Detected pattern 'if (A) {...} else if (A) {...}'. Branch unreachable."}}},
      {"if (a) {\n  if (a && b) x()\n}", {{329, "repeated-condition", 2, 6, "Condition repeats a condition from an outer 'if'."}}},
      {"if (a && b) {\n  if (b) x()\n}", {}},
      {"if (a)\n  if (a) x()", {}},
      {"if (a) x()\nelse x()", {{213, "then-and-else-equals", 2, 5, "'then' statement is equivalent to 'else' statement."}}},
      {"if (a) x()\nelse y()", {}},
      {"if (x);", {{224, "empty-body", 1, 6, "'then' branch of 'if' has an empty body."}}},
      {"if (x) {}", {}},
      {"while (x);", {{224, "empty-body", 1, 9, "'while' loop has an empty body."}}},
    },
    {212, 213, 224, 329});
}

TEST_F(StatementChecks, EveryRepeatOfACaseValueIsReported)
{
  const char *msg = "Duplicate case value.";
  expectCases(
    {
      {"#allow-switch-statement\nswitch (x) {\n  case 1: a(); break\n  case 1: b(); break\n  case 1: c()\n}",
        {{211, "duplicate-case", 4, 7, msg}, {211, "duplicate-case", 5, 7, msg}, {211, "duplicate-case", 5, 7, msg}}},
      {"#allow-switch-statement\nswitch (x) {\n  case 1: a(); break\n  case 2: b()\n}", {}},
    },
    {211});
}

TEST_F(StatementChecks, WhileLoopThatEndsInItsFirstIteration)
{
  // A reachable 'continue' before the 'break' lets the loop run again, so it is silent. A 'break'
  // inside a switch leaves the switch and not the loop.
  expectCases(
    {
      {"while (x) { break; }", {{217, "unconditional-terminated-loop", 1, 12, "Unconditional 'break' inside a loop."}}},
      {"while (x) { if (y) continue; break; }", {}},
      {"#allow-switch-statement\nwhile (x) { switch (y) { case 1: break } }", {}},
    },
    {217});
}

TEST_F(StatementChecks, ValuesThrownAway)
{
  // Parentheses around a value do not make it used, whereas a call or an increment may stand
  // alone. For marked functions the message names the mark, nodiscard or pure, and storing the
  // result silences it. No row expects 238, so listing that id also checks that names such as 'f'
  // do not trigger it.
  expectCases(
    {
      {"a + b", {{221, "result-not-utilized", 1, 0, "Result of operation is not used."}}},
      {"(a)", {{221, "result-not-utilized", 1, 0, "Result of operation is not used."}}},
      {"f(x)", {}},
      {"local x = 0\nx++", {}},
      {"function [nodiscard] f() { return 1 }\nf()",
        {{348, "discarded-nodiscard", 2, 0, "The result of 'f' is discarded, but it is a nodiscard function."}}},
      {"function [pure] f() { return 1 }\nf()",
        {{348, "discarded-nodiscard", 2, 0, "The result of 'f' is discarded, but it is a pure function."}}},
      {"function [nodiscard] f() { return 1 }\nlocal r = f()", {}},
    },
    {221, 238, 348});
}

TEST_F(StatementChecks, ResultOfAFunctionNamedForItIsUsed)
{
  // The name lists are host settings; this test plays host.
  NameList savedMustUse = mustUseResultFunctions, savedBool = boolResultPrefixes;
  // The lists must be filled before expectCases, because the names are looked up while each source
  // is analysed.
  mustUseResultFunctions = {"compute"};
  boolResultPrefixes = {"is"};
  // Builds the message from the last part of the callee's name: 't.compute(1)' is reported as
  // 'compute', without the table.
  auto msg = [](const char *name) {
    return std::string("Function name '") + name + "' implies a return value, but its result is never used.";
  };
  // Both lists lead to the same report, by whole name for 'compute' and by prefix for 'isReady'.
  // 'run' matches neither, so dropping its result is fine.
  expectCases(
    {
      {"compute(1)", {{238, "named-like-should-return", 1, 0, msg("compute")}}},
      {"t.compute(1)", {{238, "named-like-should-return", 1, 0, msg("compute")}}},
      {"local r = compute(1)", {}},
      {"isReady(x)", {{238, "named-like-should-return", 1, 0, msg("isReady")}}},
      // a boolean argument makes it a setter: isVisible(true)
      {"isVisible(true)", {}},
      {"run(1)", {}},
    },
    {238});
  // Puts back the saved contents, so entries present before the test survive it. A failed
  // EXPECT_EQ does not leave the function, so these lines are reached after a failing row too.
  mustUseResultFunctions = savedMustUse;
  boolResultPrefixes = savedBool;
}

} // namespace SQCompilation
