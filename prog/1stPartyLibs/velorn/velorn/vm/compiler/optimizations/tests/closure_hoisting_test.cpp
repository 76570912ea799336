// Closure hoisting, seen as tree dumps: each case's tree after the pass must
// equal the tree of a hand-written script with the hoisted declarations in
// place ("chN" stands for the generated "$chN", which no script can spell;
// the script's 'let chN = function' names its function chN, the pass leaves
// the literal anonymous).
#include "closureHoisting.h"

#include "tests/parse_helpers.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace SQCompilation
{
namespace
{

std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// Hoisting levels of the function literals in the order a walk meets them.
struct LevelCollector : Visitor
{
  std::vector<int> levels;
  void visitFunctionExpr(FunctionExpr *f) override
  {
    levels.push_back(f->hoistingLevel);
    Visitor::visitFunctionExpr(f);
  }
};

struct Hoisted
{
  std::string dump;
  std::vector<int> levels;
};

Hoisted hoist(const std::string &src, uint64_t options = CO_CLOSURE_HOISTING_OPT)
{
  TestHost host;
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", false, true);
  EXPECT_NE(h, nullptr) << src;
  if (!h)
    return {};
  {
    ClosureHoistingOpt pass(options, &h->arena);
    pass.run(h->root);
  }
  Hoisted r;
  r.dump = replaceAll(dumpAst(h->root, true), "$ch", "ch");
  LevelCollector lc;
  h->root->visit(&lc);
  r.levels = lc.levels;
  releaseAst(&host, h);
  return r;
}

std::string plainDump(const std::string &src)
{
  static const std::regex namedByLet("\\(FUNCTION ch[0-9]+ ");
  return std::regex_replace(hoist(src, 0).dump, namedByLet, "(FUNCTION (anonymous) ");
}

struct HoistCase
{
  const char *src;
  const char *expected; // null: the tree stays as parsed
};

const HoistCase kCases[] = {
  // module-level code, methods and const initializers stay
  {"apply(@(v) v * 2)", nullptr},
  {"class C { function m() { return 1 } }", nullptr},
  {"function f() { const K = @(v) v; return K }", nullptr},
  {"function f() { class C { function m() { return 1 } } return C }", nullptr},
  // a lambda that uses nothing of its surroundings goes to the root
  {"function outer(list) { foreach (x in list) apply(@(v) v * 2) }",
    "let ch0 = @(v) v * 2\nfunction outer(list) { foreach (x in list) apply(ch0) }"},
  // two in one statement: declared in order of discovery
  {"function f() { apply(@(a) a, @(b) b) }", "let ch0 = @(a) a\nlet ch1 = @(b) b\nfunction f() { apply(ch0, ch1) }"},
  // declared before the module statement that holds it, not before the first
  {"let z = 1\nfunction f() { return @() 2 }", "let z = 1\nlet ch0 = @() 2\nfunction f() { return ch0 }"},
  // a local of the enclosing function keeps it in place
  {"function f(a) { return @() a }", nullptr},
  {"function f() { local a = 1; return @() a + 1 }", nullptr},
  // a local two levels out: into that function, before the holding statement
  {"function f() { local a = 1\n local g = function() { return @() a }\n return g }",
    "function f() { local a = 1\n let ch0 = @() a\n local g = function() { return ch0 }\n return g }"},
  // a name declared only inside a loop body moves no further than one level below
  {"function f() { foreach (x in [1]) { local y = x\n local g = function() { return function() { return @() y } } } }",
    "function f() { foreach (x in [1]) { local y = x\n local g = function() { let ch0 = @() y\n let ch1 = function() { return ch0 }\n return ch1 } } }"},
  // a recursive local function stays; so does everything inside it that uses it
  {"function f() { local function g(n) { return n ? g(n - 1) : 0 } return g }", nullptr},
  // defaults: a literal without a type moves, anything else stays
  {"function f() { return @(x = 1) x }", "let ch0 = @(x = 1) x\nfunction f() { return ch0 }"},
  {"function f() { return @(x = [1]) x }", nullptr},
  {"function f() { return @(x: int = 1) x }", nullptr},
  // globals reached through the root table bind nothing
  {"function f() { return @() ::print(1) }", "let ch0 = @() ::print(1)\nfunction f() { return ch0 }"},
  // a function's own parameters and locals are its own
  {"function f() { return function(p) { local q = p\n return q } }",
    "let ch0 = function(p) { local q = p\n return q }\nfunction f() { return ch0 }"},
  // a name the enclosing function declares only after the closure binds nothing yet
  {"function f() { local g = @() h\n local h = 1 }", "let ch0 = @() h\nfunction f() { local g = ch0\n local h = 1 }"},
  // catch variables and loop variables of the enclosing function hold a closure back
  {"function f() { try { g() } catch (e) { return @() e } }", nullptr},
  {"function f() { for (local i = 0; i < 2; i++) g(@() i) }", nullptr},
  // a hoisted function carries its own hoisted literals
  {"function a() { local b = function() { local c = @() 1\n return c }\n return b }",
    "let ch0 = @() 1\nlet ch1 = function() { local c = ch0\n return c }\nfunction a() { local b = ch1\n return b }"},
};

TEST(ClosureHoisting, TreesAfterThePass)
{
  for (const HoistCase &c : kCases)
  {
    std::string expected = plainDump(c.expected ? c.expected : c.src);
    EXPECT_EQ(hoist(c.src).dump, expected) << c.src;
  }
}

TEST(ClosureHoisting, OptionClearLeavesTheTreeAsParsed)
{
  for (const HoistCase &c : kCases)
  {
    TestHost host;
    std::string src = c.src;
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", false, true);
    ASSERT_NE(h, nullptr);
    std::string before = dumpAst(h->root);
    ClosureHoistingOpt(~CO_CLOSURE_HOISTING_OPT, &h->arena).run(h->root);
    EXPECT_EQ(dumpAst(h->root), before) << src;
    releaseAst(&host, h);
  }
}

TEST(ClosureHoisting, LevelsCountTheFunctionsLeft)
{
  // a level counts from the closure's depth to its new scope's: the lambda
  // (depth 3) and g (depth 2) both land at the root (depth 0)
  EXPECT_EQ(hoist("function f() { local g = function() { return @() 1 } }").levels, (std::vector<int>{3, 2, 0}));
  // the lambda lands in f (depth 1); g reads f's local and stays
  EXPECT_EQ(hoist("function f() { local a = 1\n local g = function() { return @() a } }").levels,
    (std::vector<int>{0, 2, 0}));
}

TEST(ClosureHoisting, FullTargetScopeTakesNoMore)
{
  // 197 names and f at the root leave room for two more: two hoisted lambdas fill
  // it, the third stays in its function.
  std::string src;
  for (int i = 0; i < 197; i++)
    src += "let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  std::string expected = src;
  src += "function f() { return [@() 1, @() 2, @() 3] }";
  expected += "let ch0 = @() 1\nlet ch1 = @() 2\nfunction f() { return [ch0, ch1, @() 3] }";
  EXPECT_EQ(hoist(src).dump, plainDump(expected));
}

} // namespace
} // namespace SQCompilation
