#include "analyzer_fixture.h"

using namespace SQCompilation;

namespace
{

class Duplicates : public AnalyzerTest
{
};

const std::initializer_list<int> duplicateIds = {255, 257, 258, 259};

// Complexity 23: the smallest value that is compared at all.
#define COMPLEX_23 "a.b + c.d + e + f + g + h"
#define COMPLEX_22 "a.b + c + d + e + f + g"

TEST_F(Duplicates, AssignedExpressions)
{
  const AnalyzerCase cases[] = {
    {"local x = " COMPLEX_23 "\nlocal y = " COMPLEX_23,
      {{257, "duplicate-assigned-expr", 2, 10, "Duplicate of the assigned expression."}}},
    {"local x = " COMPLEX_22 "\nlocal y = " COMPLEX_22, {}},
    {"local x = 0, y = 0\nx = " COMPLEX_23 "\ny <- " COMPLEX_23,
      {{257, "duplicate-assigned-expr", 3, 5, "Duplicate of the assigned expression."}}},
    // compound assignments assign no expression of their own
    {"local x = 0, y = 0\nx = " COMPLEX_23 "\ny += " COMPLEX_23, {}},
    // one name differs: diff 1, and complexity 33 or more allows 1
    {"local x = a.b + c.d * e.f - g.h / k.m + n.p + q.r * s.t\nlocal y = a.b + c.d * e.f - g.h / k.m + n.p + q.r * s.z",
      {{259, "similar-assigned-expr", 2, 10, "Assigned expression is very similar to one of the previous ones."}}},
    // below complexity 33 no difference is small enough
    {"local x = " COMPLEX_23 "\nlocal y = a.b + c.d + e + f + g + z", {}},
    {"local x = a.b + c.d * e.f - g.h / k.m + n.p + q.r * s.t\nlocal y = a.b + c.d * e.f - g.h / k.m + n.p + q.r / s.t",
      {}},
    // a later expression is reported once per earlier one it repeats
    {"local x = " COMPLEX_23 "\nlocal y = " COMPLEX_23 "\nlocal z = " COMPLEX_23,
      {{257, "duplicate-assigned-expr", 2, 10, "Duplicate of the assigned expression."},
        {257, "duplicate-assigned-expr", 3, 10, "Duplicate of the assigned expression."},
        {257, "duplicate-assigned-expr", 3, 10, "Duplicate of the assigned expression."}}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, duplicateIds), c.expected) << c.src;
}

// A body of complexity 45 or more.
#define BODY(last) \
  "{\n" \
  "  local r = a.b + c.d * e.f - g.h / k.m + n.p\n" \
  "  if (r > limit) { r = limit.value + offset.x * 2 }\n" \
  "  foreach (i, v in list) { r += v.w * i + v.u - base.q }\n" \
  "  return " last "\n" \
  "}"

TEST_F(Duplicates, FunctionBodies)
{
  const AnalyzerCase cases[] = {
    // names and parameters are not compared
    {"function foo(p) " BODY("r") "\nfunction bar(q, s) " BODY("r"),
      {{255, "duplicate-function", 7, 0, "Duplicate function body. Consider functions 'foo' and 'bar'."}}},
    {"function foo() " BODY("r") "\nfunction bar() " BODY("z"),
      {{258, "similar-function", 7, 0, "Function bodies are very similar. Consider functions 'foo' and 'bar'."},
        // a named function is a declaration too, and its value nearly repeats the first one
        {259, "similar-assigned-expr", 7, 0, "Assigned expression is very similar to one of the previous ones."}}},
    {"function foo() " BODY("r") "\nfunction bar() " BODY("r + 1"), {}},
    // a small body starts no comparison, whatever comes later
    {"function foo() { return a + b }\nfunction bar() { return a + b }", {}},
    // only the first of a pair must be complex
    {"function foo() " BODY("r") "\nfunction bar() { return a }", {}},
    {"let t = {\n  function foo() " BODY("r") "\n  function bar() " BODY("r") "\n}",
      {{255, "duplicate-function", 8, 2, "Duplicate function body. Consider functions 'foo' and 'bar'."}}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, duplicateIds), c.expected) << c.src;
}

} // namespace
