// What functions return, the names they are stored under, switch cases that
// fall through, braceless bodies laid out like blocks, loops that end in
// their first iteration and writes that nothing reads.
#include "analyzer_fixture.h"
#include "naming.h"

namespace SQCompilation
{

class FunctionResultsChecks : public AnalyzerTest
{
protected:
  void expectCases(const std::vector<AnalyzerCase> &cases, std::initializer_list<int> ids)
  {
    for (const AnalyzerCase &c : cases)
      EXPECT_EQ(analyzeOnly(c.src, ids), c.expected) << c.src;
  }
};

TEST_F(FunctionResultsChecks, ReturnsAreJudgedByTheirTypesAndTheFunctionsName)
{
  const char *notAll = "Not all control paths return a value.";
  const char *different = "Function can return different types.";
  const char *same = "Function returns the same value from all value-returning paths.";
  expectCases(
    {
      {"function f(x) { if (x) return 1 }", {{225, "all-paths-return-value", 1, 0, notAll}}},
      // a throw on the other path is a way out, not a missing value
      {"function f(x) {\n  if (x) return 1\n  throw \"no\"\n}", {}},
      {"function f(x) { if (x) return 1\n  else throw \"no\" }", {}},
      {"function f(x) {\n  if (x) return 1\n  return \"one\"\n}", {{226, "return-different-types", 1, 0, different}}},
      // null and call results go with any type
      {"function f(x) {\n  if (x) return 1\n  if (x > 1) return null\n  return g()\n}", {}},
      {"function f(x) {\n  if (x) return true\n  return true\n}", {{331, "function-returns-same-value", 1, 0, same}}},
      {"function f(x) {\n  if (x) return true\n  return false\n}", {}},
      {"function f(x) {\n  if (x) return null\n  return null\n}", {}},
      {"function f(x) { return 1 }", {}},
      // a function stored under a key is judged by the key; a value on one
      // path ends the judgement before the name is looked at
      {"local t = { makeCtor = function() { if (a) return 1 } }", {{225, "all-paths-return-value", 1, 23, notAll}}},
      {"local t = { makeCtor = function() { if (a) return foo() } }",
        {{260, "named-like-must-return-result", 1, 23,
          "Function 'makeCtor' has name like it should return a value, but not all control paths return a value."}}},
      {"function makeCtor() { if (a) return foo() }",
        {{260, "named-like-must-return-result", 1, 0,
          "Function 'makeCtor' has name like it should return a value, but not all control paths return a value."}}},
      {"function build_ctor() {}",
        {{260, "named-like-must-return-result", 1, 0,
          "Function 'build_ctor' has name like it should return a value, but not all control paths return a value."}}},
      {"function setCtor() { if (a) return foo() }", {}},
      {"function makeCtor() { return foo() }", {}},
    },
    {225, 226, 239, 260, 331});
}

TEST_F(FunctionResultsChecks, NamePrefixesOfTheHostDemandResults)
{
  // The prefix lists are host settings; this test plays host.
  NameList savedBool = boolResultPrefixes, savedResult = resultPrefixes;
  boolResultPrefixes = {"is"};
  resultPrefixes = {"get"};
  expectCases(
    {
      {"function isReady(x) { if (x) return 1\n  return true }",
        {{239, "named-like-return-bool", 1, 9,
          "Function name 'isReady' implies a return boolean type but not all control paths return boolean."},
          {226, "return-different-types", 1, 0, "Function can return different types."}}},
      {"function isReady(x) { return x > 1 }", {}},
      {"function island(x) { return 1 }", {}},
      {"function getValue(x) { if (x) return foo() }",
        {{260, "named-like-must-return-result", 1, 0,
          "Function 'getValue' has name like it should return a value, but not all control paths return a value."}}},
      {"function getValue(x) { return foo() }", {}},
    },
    {226, 239, 260});
  boolResultPrefixes = savedBool;
  resultPrefixes = savedResult;
}

TEST_F(FunctionResultsChecks, KeyMustNameTheFunctionStoredUnderIt)
{
  expectCases(
    {
      {"local t = { foo = function bar() {} }",
        {{256, "key-and-function-name", 1, 18, "Key and function name are not the same ('foo' and 'bar')."}}},
      {"t.foo <- function bar() {}",
        {{256, "key-and-function-name", 1, 9, "Key and function name are not the same ('foo' and 'bar')."}}},
      {"local t = { foo = function foo() {} }", {}},
      {"local t = { foo = @() 1 }", {}},
      {"local t = { foo = function() {} }", {}},
      // a key that is no identifier cannot be a function's name
      {"local t = { [\"my-key\"] = function bar() {} }", {}},
      {"class C { function run() {} }", {}},
    },
    {256});
}

TEST_F(FunctionResultsChecks, CaseThatRunsIntoTheNextOneMissesABreak)
{
  const char *msg = "A 'break' statement is probably missing in a 'switch' statement.";
  expectCases(
    {
      {"#allow-switch-statement\nswitch (x) {\n  case 1: a()\n  case 2: b(); break\n  case 3:\n}", {{275, "missed-break", 3, 10, msg}}},
      // an empty case shares the next one's body
      {"#allow-switch-statement\nswitch (x) {\n  case 1:\n  case 2: b(); break\n}", {}},
      {"#allow-switch-statement\nswitch (x) {\n  case 1: return 1\n  case 2: { b(); break }\n  case 3: b()\n}", {}},
      // only a default below makes the last case fall into something
      {"#allow-switch-statement\nswitch (x) {\n  case 1: a()\n  default: b()\n}", {{275, "missed-break", 3, 10, msg}}},
      {"#allow-switch-statement\nswitch (x) {\n  case 1: if (y) { a(); break }\n  case 2: b()\n}", {{275, "missed-break", 3, 10, msg}}},
      {"#allow-switch-statement\nwhile (y) {\n  switch (x) {\n    case 1: continue\n    case 2: b()\n  }\n}", {}},
    },
    {275});
}

TEST_F(FunctionResultsChecks, BracelessBodyAtTheOwnersColumnIsSuspicious)
{
  const char *msg = "Suspicious code formatting.";
  expectCases(
    {
      {"if (x)\nfoo()", {{262, "suspicious-formatting", 2, 0, msg}}},
      {"if (x)\n  foo()", {}},
      {"if (x) {\nfoo()\n}", {}},
      {"if (x) foo()", {}},
      {"while (x)\nfoo()", {{262, "suspicious-formatting", 2, 0, msg}}},
      {"for (local i = 0; i < 3; i++)\nfoo(i)", {{262, "suspicious-formatting", 2, 0, msg}}},
      {"foreach (v in a)\nfoo(v)", {{262, "suspicious-formatting", 2, 0, msg}}},
      // the inner if of an else-if chain leaves the layout to the outer one
      {"if (a) x()\nelse if (b)\ny()", {}},
    },
    {262});
}

TEST_F(FunctionResultsChecks, LoopEndingInItsFirstIterationIsReported)
{
  expectCases(
    {
      {"for (local i = 0; i < 3; i++) {\n  foo()\n  break\n}",
        {{217, "unconditional-terminated-loop", 3, 2, "Unconditional 'break' inside a loop."}}},
      {"for (local i = 0; i < 3; i++) {\n  if (c) continue\n  break\n}", {}},
      // a continue after the terminator is never reached
      {"for (local i = 0; i < 3; i++) {\n  break\n  if (c) continue\n}",
        {{217, "unconditional-terminated-loop", 2, 2, "Unconditional 'break' inside a loop."}}},
      {"for (local i = 0; i < 3; i++) {\n  if (c) break\n  foo()\n}", {}},
      {"do {\n  foo()\n  return\n} while (x)", {{217, "unconditional-terminated-loop", 3, 2, "Unconditional 'return' inside a loop."}}},
      {"foreach (v in a) {\n  throw v\n}", {{217, "unconditional-terminated-loop", 2, 2, "Unconditional 'throw' inside a loop."}}},
      // a throw caught right there ends nothing
      {"foreach (v in a) {\n  try { throw v } catch (e) {}\n}", {}},
    },
    {217});
}

TEST_F(FunctionResultsChecks, SecondWriteWithNothingInBetweenIsReported)
{
  const char *msg = "Variable is assigned twice successively.";
  expectCases(
    {
      {"local x = 0\nx = 1\nx = 2", {{206, "assigned-twice", 3, 0, msg}}},
      {"local x = 0\nx += 1\nx = 2", {{206, "assigned-twice", 3, 0, msg}}},
      // a call may read the first value, and so may the second write
      {"local x = 0\nx = 1\nfoo()\nx = 2", {}},
      {"local x = 0\nx = 1\nx = x + 1", {}},
      {"local x = 0\nx = 1\nprint(x)\nx = 2", {}},
      {"local a = [1, 2], i = 0\na[i] = 1\ni++\na[i] = 2", {}},
      {"local a = [1, 2], i = 0\na[i] = 1\na[i] = 2", {{206, "assigned-twice", 3, 0, msg}}},
      // an assignment to another target is passed over without a look
      {"local x = 0, y = 0\nx = 1\ny = x\nx = 2", {{206, "assigned-twice", 4, 0, msg}}},
      // each earlier write reports a later one
      {"local x = 0\nx = 1\nx = 2\nx = 3",
        {{206, "assigned-twice", 3, 0, msg}, {206, "assigned-twice", 4, 0, msg}, {206, "assigned-twice", 4, 0, msg}}},
    },
    {206});
}

} // namespace SQCompilation
