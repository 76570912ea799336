#include "analyzer_fixture.h"
#include <parse_helpers.h>
#include <repo_files.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace SQCompilation;

namespace
{

class AnalysisRun : public AnalyzerTest
{
};

// Every kind of node passes through both passes; the host's counting
// allocator fails the test if the analysis leaves memory behind.
TEST_F(AnalysisRun, WalksEveryConstructAndFreesItsMemory)
{
  const char *src =
    "#allow-switch-statement\n"
    "from \"m\" import a, b as c\n"
    "import \"n\" as nn\n"
    "const K = 1\n"
    "enum E { A = 1, B }\n"
    "local t = { x = 1, [\"y\"] = 2, function f() { return this.x } }\n"
    "let arr = [1, 2, ...[3]]\n"
    "class Base { v = 0; constructor(p = null) { this.v = p ?? 0 } }\n"
    "class D(Base) { function g(...) { return vargv.len() } static s = 1 }\n"
    "function h(a1, b1 = 2) {\n"
    "  local {x, y = 3} = t\n"
    "  local [p, q] = arr\n"
    "  if (a1 == null) return 0\n"
    "  else if (a1 > 1) { a1++ } else { --a1 }\n"
    "  while (a1 < 10) { a1 += 1; if (a1 == 5) break; continue }\n"
    "  do { a1 -= 1 } while (a1 > 0)\n"
    "  for (local i = 0; i < 3; i++) { q = i }\n"
    "  foreach (k, v in t) { p = k }\n"
    "  switch (a1) {\n"
    "    case 1: x = 1; break\n"
    "    case 2: y = 2\n"
    "    default: x = y\n"
    "  }\n"
    "  try { throw \"e\" } catch (e) { p = e }\n"
    "  local z = a1 ? x : y\n"
    "  local w = a1 && x || y\n"
    "  local s = $\"{x} and {y}\"\n"
    "  local l = @(u) u + 1\n"
    "  local r = ::root?.field?[0]?()\n"
    "  t.n <- 1\n"
    "  t.$rawdelete(\"n\")\n"
    "  return [z, w, s, l(1), r, typeof p, clone t, E.A, K, a, c, nn, b1, D(), x in t, t instanceof D]\n"
    "}\n"
    "let g = function() { yield 1 }\n"
    "return h(1) ?? g\n";
  analyze(src);
  SQObjectPtr b = bindingsTable({{"root", SQObjectPtr()}, {"lib", SQObjectPtr(SQInteger(1))}});
  analyze(src, &b);
}

// Whatever parses is analysed without a crash, a leak (the counting
// allocator) or, under the sanitizers, undefined behaviour: the parser's
// fuzzing corpus and the script suites.
TEST_F(AnalysisRun, AnalysesEveryParsedInputOfTheCorpusAndTheScripts)
{
  std::string here = testsFolder().string();
  std::string root = here + "/../../../../../../../..";
  const std::string dirs[] = {here + "/../../fuzz/corpus", root + "/tests/scripts", root + "/bench/scripts"};
  int analysed = 0;
  for (const std::string &dir : dirs)
  {
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
    {
      if (!entry.is_regular_file())
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::string src = text.str();
      AnalyzerHost host;
      host.features = LF_ALLOW_COMPILER_INTERNALS;
      SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "input.nut", true, false);
      if (!h)
        continue;
      analyzeAst(&host, vm, h, nullptr, src.data(), src.size());
      releaseAst(&host, h);
      analysed++;
    }
  }
  EXPECT_GT(analysed, 100);
}

// A condition refines what holds where it fails from both operands of each
// '&&': a long chain must not cost one walk per combination of operands.
TEST_F(AnalysisRun, LongConditionChainsAreRefinedInLinearTime)
{
  for (const char *op : {" && ", " || "})
  {
    std::string cond = "a0";
    for (int i = 1; i < 200; i++)
      cond += op + std::string("a") + std::to_string(i);
    analyze("local a0 = 1\nif (" + cond + ") print(1)\nwhile (" + cond + ") print(2)");
  }
}

// A break or continue in a function nested in a loop (code the compiler
// refuses, but the analysis takes any tree) joins the loop's scopes while the
// function's copy still reads them; the same names are reported as with the
// loop's own break.
TEST_F(AnalysisRun, AJumpOutOfANestedFunctionJoinsTheScopesItsCopyReads)
{
  const char *unused = "variable 'u' was declared but never used.";
  struct Case
  {
    const char *src;
    std::vector<Diagnostic> expected;
  } cases[] = {
    {"local x = 1\nwhile (x) {\n  let f = function() { local u = x; if (u) break; x = 2 }\n  f()\n}\nreturn x",
      {}},
    {"local x = 1\nfor (local i = 0; i < 3; i++) {\n  let f = @() function() { local u = i; continue }\n  f()\n}\n"
     "return x",
      {{228, "declared-never-used", 3, 33, unused}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(analyze(c.src), c.expected) << c.src;
}

// The checks read a brace-less body as a block of its own, and give the tree
// back as parsed: the same nodes with the same positions, bare bodies bare.
TEST_F(AnalysisRun, BracelessBodiesAreReadAsBlocksAndLeftBare)
{
  const std::string src = "function f(x, t) {\n  if (x == null) return 0\n  else if (x > 1)\n    x = 1\n"
                          "  while (x < 3) x++\n  do x--; while (x > 2)\n  for (local i = 0; i < x; i++) if (i) break\n"
                          "  foreach (v in t) if (v) local w = v\n  return x\n}\nreturn f";
  AnalyzerHost host;
  SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", true, true);
  ASSERT_NE(h, nullptr);
  const std::string parsed = dumpAst(h->root) + nodePositions(h->root);
  EXPECT_EQ(parsed.find("(BLOCK (EXPR_STMT"), std::string::npos) << parsed;
  analyzeAst(&host, vm, h, nullptr, src.data(), src.size());
  EXPECT_EQ(dumpAst(h->root) + nodePositions(h->root), parsed);
  releaseAst(&host, h);
}

// Copies of the scope chain share what they leave unchanged: the analysis
// memory of many function literals in one scope, and of many functions that
// branch, grows with their number, not with its square.
TEST_F(AnalysisRun, ScopeCopiesShareWhatTheyLeaveUnchanged)
{
  auto analysisPeak = [&](int n) {
    std::string src = "let use = @(f) f\n";
    for (int i = 0; i < n; i++)
    {
      std::string k = std::to_string(i);
      src += "use(@(a) a + " + k + ")\nfunction g" + k + "(x) {\n  if (x > " + k + ")\n    return g" + k +
             "(x - 1)\n  return use(x)\n}\n";
    }
    AnalyzerHost host;
    SqAstHolder *h = parseToAst(&host, src.data(), src.size(), "test.nut", true, true);
    EXPECT_NE(h, nullptr);
    if (!h)
      return size_t(0);
    size_t before = host.mem.outstanding;
    host.mem.peak = before;
    analyzeAst(&host, vm, h, nullptr, src.data(), src.size());
    releaseAst(&host, h);
    return host.mem.peak - before;
  };
  size_t small = analysisPeak(300), large = analysisPeak(1200);
  EXPECT_LT(large, 6 * small) << small << " bytes for 300, " << large << " for 1200";
}

} // namespace
