/*
 * Pins down three tools that work on syntax tree nodes: a structural equality check, a diff that
 * prices the differences between two trees, and a weight for the complexity of one. Tables of
 * script sources carry the expected results, and the tests parse each row into a ParsedSnippet and
 * pass its statement nodes to the tool. Equality and diff rows put two statements into one source
 * and are checked in both argument orders, so both tools are held to be symmetric. Diff and
 * complexity rows also carry a limit, since a low one cuts the computation short and changes the
 * result.
 */
#include "node_complexity.h"
#include "node_diff.h"
#include "node_equal.h"
#include "parsed_snippet.h"

#include <gtest/gtest.h>

using namespace SQCompilation;

namespace
{

struct PairCase
{
  // Each text has to be exactly one statement, because the two are joined into one source and the
  // test insists on finding two statements there.
  const char *first, *second;
  // Expected for both argument orders. Equality is strict about form: '(a)' is not 'a', and the
  // integer 1 is not the float 1.0.
  bool equal;
};

// Each pair is two statements of one source, so their positions always differ.
const PairCase equalityCases[] = {
  {"x = a + b", "x = a + b", true},
  {"x = a + b", "x = a - b", false},
  {"(a)", "a", false},
  {"f(a, b)", "f(a, b)", true},
  {"f(a, b)", "f(a)", false},
  {"f(a)", "f?(a)", false},
  {"a.b", "a?.b", false},
  {"a.b", "a.c", false},
  {"a[i + 1]", "a[i + 1]", true},
  {"a[i]", "a?[i]", false},
  {"x = 1", "x = 1.0", false},
  {"x = 1.5", "x = 1.5", true},
  {"x = \"s\"", "x = \"s\"", true},
  {"x = \"s\"", "x = \"t\"", false},
  {"x = null", "x = null", true},
  {"x = true", "x = false", false},
  {"x++", "++x", false},
  {"x++", "x--", false},
  {"x = {a = 1, b = [1, 2]}", "x = {a = 1, b = [1, 2]}", true},
  {"x = {a = 1}", "x = {a = 2}", false},
  {"x = [1, 2]", "x = [1, 2, 3]", false},
  {"x = c ? a : b", "x = c ? a : b", true},
  {"x = c ? a : b", "x = c ? b : a", false},
  {"local v = 1", "local v = 1", true},
  {"local v = 1", "let v = 1", false},
  {"local v = 1", "local w = 1", false},
  {"let {a} = t", "let {b} = t", true},
  {"let {a} = t", "let [a] = t", false},
  {"local p = 1, q = 2", "local p = 1, q = 2", true},
  {"local p = 1, q = 2", "local p = 1, q = 3", false},
  {"function f(a, b = 1) { return a + b }", "function f(a, b = 1) { return a + b }", true},
  {"function f(a, b = 1) { return a + b }", "function f(a, b = 2) { return a + b }", false},
  {"function f(a) { return a }", "function g(a) { return a }", false},
  {"function f(...) { return 1 }", "function f() { return 1 }", false},
  {"if (a) { b() }", "if (a) { b() }", true},
  {"if (a) { b() }", "if (a) { b() } else { c() }", false},
  {"while (a) { b() }", "while (a) { b() }", true},
  {"do { b() } while (a)", "do { b() } while (!a)", false},
  {"for (local i = 0; i < n; i++) f(i)", "for (local i = 0; i < n; i++) f(i)", true},
  {"for (local i = 0; i < n; i++) f(i)", "for (local i = 0; i < n; ++i) f(i)", false},
  {"foreach (k, v in t) f(k, v)", "foreach (k, v in t) f(k, v)", true},
  {"foreach (k, v in t) f(k, v)", "foreach (v in t) f(k, v)", false},
  {"switch (a) { case 1: f(); break; default: g() }", "switch (a) { case 1: f(); break; default: g() }", true},
  {"switch (a) { case 1: f(); break; default: g() }", "switch (a) { case 1: f(); break }", false},
  {"switch (a) { case 1: f(); break }", "switch (a) { case 2: f(); break }", false},
  {"try { f() } catch (e) { g(e) }", "try { f() } catch (e) { g(e) }", true},
  {"try { f() } catch (e) { g(e) }", "try { f() } catch (err) { g(e) }", false},
  {"try { f() } catch (E e) { g() } catch (e) { }", "try { f() } catch (E e) { g() } catch (e) { }", true},
  {"try { f() } catch (E e) { g() }", "try { f() } catch (e) { g() }", false},
  {"throw \"x\"", "throw \"x\"", true},
  {"enum E { A = 1, B = 2 }", "enum E { A = 1, B = 2 }", true},
  {"enum E { A = 1, B = 2 }", "enum E { A = 1, B = 3 }", false},
  {"enum E { A = 1 }", "enum F { A = 1 }", false},
  {"const C = 1", "const C = 1", true},
  {"const C = 1", "global const C = 1", false},
  {"class C { x = 1; function f() { return x } }", "class C { x = 1; function f() { return x } }", true},
  {"class C { x = 1 }", "class C { static x = 1 }", false},
  {"class C(B) { x = 1 }", "class C { x = 1 }", false},
  {"x = ::a", "x = ::a", true},
  {"x = typeof a", "x = typeof a", true},
  {"x = typeof a", "x = -a", false},
  {"a.b = 1", "a.b = 1", true},
};

TEST(NodeEqualChecker, ComparesStructureAndIgnoresPositions)
{
  // One checker serves all rows, so a result must not depend on the pairs compared before it.
  NodeEqualChecker eq;
  for (const PairCase &c : equalityCases)
  {
    // The newline separates the statements, and the two spaces give the second one a different
    // column as well as a different line.
    ParsedSnippet p(std::string(c.first) + "\n  " + c.second);
    ASSERT_TRUE(p.ok());
    // Guards the node(0) and node(1) calls below. A failed ASSERT leaves the whole test, so the
    // rows after a bad one are not run.
    ASSERT_EQ(p.root()->statements().size(), 2u) << c.first;
    EXPECT_EQ(eq.check(p.node(0), p.node(1)), c.equal) << c.first << "  vs  " << c.second;
    EXPECT_EQ(eq.check(p.node(1), p.node(0)), c.equal) << c.second << "  vs  " << c.first;
  }
}

// Two absent nodes count as equal, while an absent node differs from a present one on whichever
// side it stands.
TEST(NodeEqualChecker, AbsentNodesAndSelf)
{
  ParsedSnippet p("x = a");
  ASSERT_TRUE(p.ok());
  NodeEqualChecker eq;
  EXPECT_TRUE(eq.check(nullptr, nullptr));
  EXPECT_FALSE(eq.check(p.node(0), nullptr));
  EXPECT_FALSE(eq.check(nullptr, p.node(0)));
  EXPECT_TRUE(eq.check(p.node(0), p.node(0)));
}

struct DiffCase
{
  const char *first, *second;
  // Not a cap on the result: a sum may end above it, as the last rows of the table show.
  int32_t limit;
  // In "f(g(1, 2), h)" against "f(g(1), k)" the inner calls cost 41 and the names h and k 1, which
  // makes 42 under a limit of 1000. Under a limit of 3 the 41 is already too much and is returned
  // before h and k are added. Four differing arguments at 1 each never exceed 3 singly, so they
  // add up to 4.
  int32_t expected;
};

// Standard costs; a limit of 1000 gives the exact sum.
const DiffCase diffCases[] = {
  {"x = a + b", "x = a + b", 1000, 0},
  {"x = a + b", "x = a + c", 1000, 1},
  {"x = a + b", "x = a - b", 1000, 40},
  {"f(a, b)", "f(a)", 1000, 41},
  {"f(a)", "g(a)", 1000, 5},
  {"t.f(a)", "t.g(a)", 1000, 1},
  {"f(a)", "f?(a)", 1000, 3},
  {"x = a.b", "x = a?.c", 1000, 4},
  {"x = a[1]", "x = a?[2]", 1000, 4},
  {"x++", "--x", 1000, 3},
  {"x = 1", "x = 2", 1000, 1},
  {"x = 1", "x = \"1\"", 1000, 1},
  {"x = null", "x = null", 1000, 0},
  {"local v = 1", "let w = 1", 1000, 2},
  {"local v = 1", "local v", 1000, 30},
  {"x = @(a) a", "x = @(a) a", 1000, 0}, // generated names say only where a lambda stands
  {"function f(a) { return a }", "function g(b) { return b }", 1000, 4},
  {"function f(a) { return a }", "function f(a, b) { return a }", 1000, 41},
  {"x = {a = 1}", "x = {a = 2, b = 3}", 1000, 41},
  {"x = {a = 1, b = 2}", "x = {c = 1, b = 2}", 1000, 1},
  {"class C { x = 1 }", "class C { static x = 1 }", 1000, 2},
  {"if (a) { f() }", "if (a) { f() } else { g() }", 1000, 30},
  {"switch (a) { case 1: f() }", "switch (a) { case 1: f(); default: g() }", 1000, 30},
  {"switch (a) { case 1: f() }", "switch (a) { case 1: f(); case 2: g() }", 1000, 41},
  {"enum E { A = 1, B = 2 }", "enum F { A = 1, C = 3 }", 1000, 3},
  {"let {a} = t", "let {b} = u", 1000, 2},
  {"for (local i = 0; i < n; i++) f(i)", "for (local i = 0; i < m; i++) f(i)", 1000, 1},
  // an extra catch clause costs 1, however big its body
  {"try { f() } catch (E e) { g() } catch (e) { h(e, 1, 2) }", "try { f() } catch (E e) { g() }", 1000, 1},
  {"try { f() } catch (E e) { g() }", "try { f() } catch (F e) { g() }", 1000, 1},
  // The first child above the limit is the result on its own ...
  {"f(g(1, 2), h)", "f(g(1), k)", 1000, 42},
  {"f(g(1, 2), h)", "f(g(1), k)", 3, 41},
  // ... but a sum of small parts may pass it.
  {"f(a, b, c, d)", "f(e, k, l, m)", 3, 4},
};

TEST(NodeDiffComputer, CostsAddUpAndStopAtTheLimit)
{
  for (const DiffCase &c : diffCases)
  {
    ParsedSnippet p(std::string(c.first) + "\n  " + c.second);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.root()->statements().size(), 2u) << c.first;
    NodeDiffComputer d;
    // Costs and limit have to be set before diff() is called, as both go into its result.
    d.setStandardCosts();
    d.diffLimit = c.limit;
    EXPECT_EQ(d.diff(p.node(0), p.node(1)), c.expected) << c.first << "  vs  " << c.second;
    // Swapping the nodes must not change the cost: a part that is missing costs as much as one
    // that is extra.
    EXPECT_EQ(d.diff(p.node(1), p.node(0)), c.expected) << c.second << "  vs  " << c.first;
  }
}

TEST(NodeDiffComputer, AbsentNodesAndFunctionBodies)
{
  ParsedSnippet p("function f(a) { return a + 1 }\nfunction g(b, c) { return a + 2 }");
  ASSERT_TRUE(p.ok());
  NodeDiffComputer d;
  d.setStandardCosts();
  d.diffLimit = 1000;
  EXPECT_EQ(d.diff(nullptr, nullptr), 0);
  // The same 30 that the table expects for a missing else branch or a missing initializer.
  EXPECT_EQ(d.diff(p.node(0), nullptr), 30);
  // Only the bodies count: names and parameters are not compared.
  Block *f = p.statement(0)->as<VarDecl>()->initializer()->as<FunctionExpr>()->body();
  // A function declaration is parsed as a VarDecl whose initializer is the FunctionExpr, hence the
  // two casts on the way to the body.
  Block *g = p.statement(1)->as<VarDecl>()->initializer()->as<FunctionExpr>()->body();
  // The bodies differ in one literal, 1 against 2, which costs 1. Comparing the whole declarations
  // would cost more, since an extra parameter alone is priced at 41 in the table.
  EXPECT_EQ(computeFunctionDiff(f, g, 4), 1);
}

struct ComplexityCase
{
  const char *source;
  // Once the weight has passed this, deeper nodes are no longer counted, so a result above the
  // limit says only that the limit was exceeded.
  int32_t limit;
  int32_t expected;
};

// Weights add up over the tree: 'x = a + b' is 9 and each further '+' with its operand adds 4, so
// two more terms give 17. With a limit of 3 the same source stops at 7, already above the limit
// but short of the full sum.
const ComplexityCase complexityCases[] = {
  {"x = a + b", 100, 9},
  {"f(a, b, c)", 100, 6},
  {"f()", 100, 1},
  {"x = (a)", 100, 5},
  {"x = -a", 100, 6},
  {"x = t.a[1]", 100, 8},
  {"x = c ? 1 : null", 100, 7},
  {"x = [1, 2, 3]", 100, 7},
  {"x = {a = 1, b = 2}", 100, 8},
  {"if (a) { b() } else { c() }", 100, 8},
  {"if (a) { b() }", 100, 5},
  {"while (a) { b() }", 100, 5},
  {"foreach (k, v in t) { b() }", 100, 9},
  {"for (local i = 0; i < n; i++) { }", 100, 13},
  {"try { f() } catch (e) { }", 100, 6},
  {"throw e", 100, 2},
  {"local v = 1", 100, 2},
  {"local v", 100, 1},
  {"const C = 1", 100, 2},
  {"enum E { A, B }", 100, 5},
  {"x = a + b + c + d", 100, 17},
  // Past the limit the walk stops descending.
  {"x = a + b + c + d", 3, 7},
};

// The sums are compared exactly, so changing the weight of one node kind shows up in every row
// that contains it.
TEST(NodeComplexityComputer, WeightsPerKindAndEarlyStop)
{
  for (const ComplexityCase &c : complexityCases)
  {
    ParsedSnippet p(c.source);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(NodeComplexityComputer::compute(p.node(0), c.limit), c.expected) << c.source;
  }
  // An absent node weighs nothing, so an optional child needs no check before it is measured.
  EXPECT_EQ(NodeComplexityComputer::compute(nullptr, 10), 0);
}

} // namespace
