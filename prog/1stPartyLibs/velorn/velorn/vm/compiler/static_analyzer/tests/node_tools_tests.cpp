#include "node_equal.h"
#include "parsed_snippet.h"

#include <gtest/gtest.h>

using namespace SQCompilation;

namespace
{

struct PairCase
{
  const char *first, *second;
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
  NodeEqualChecker eq;
  for (const PairCase &c : equalityCases)
  {
    ParsedSnippet p(std::string(c.first) + "\n  " + c.second);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.root()->statements().size(), 2u) << c.first;
    EXPECT_EQ(eq.check(p.node(0), p.node(1)), c.equal) << c.first << "  vs  " << c.second;
    EXPECT_EQ(eq.check(p.node(1), p.node(0)), c.equal) << c.second << "  vs  " << c.first;
  }
}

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

} // namespace
