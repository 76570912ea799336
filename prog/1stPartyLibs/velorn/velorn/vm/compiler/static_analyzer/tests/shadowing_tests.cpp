// The name-shadowing pass: which declarations hide a visible name, and the
// exceptions that are never reported.
#include "analyzer_fixture.h"

using namespace SQCompilation;

namespace
{

class NameShadowing : public AnalyzerTest
{
};

const char kHides[] = "ident-hides-ident";

// The report stands at the whole declaration ('local x = 2'), not at the
// name.
TEST_F(NameShadowing, ReportsADeclarationOfAVisibleName)
{
  const AnalyzerCase cases[] = {
    {"local x = 1\nreturn function() { local x = 2; return x }",
      {{227, kHides, 2, 20, "variable 'x' hides variable with the same name."}}},
    // a function's own name is visible inside it only
    {"local g = function f() { local f = 1; return f }\nlocal f = 2",
      {{227, kHides, 1, 25, "variable 'f' hides function with the same name."}}},
    {"let g = @() 1\nreturn function(a) { let a = g(); return a }",
      {{227, kHides, 2, 21, "binding 'a' hides parameter with the same name."}}},
    {"let g = @() 1\nlocal h = function() { local g = 2; return g }",
      {{227, kHides, 2, 23, "variable 'g' hides function with the same name."}}},
    {"const c = 1\nreturn function() { local c = 2; return c }",
      {{227, kHides, 2, 20, "variable 'c' hides const with the same name."}}},
    {"local v = 1\nforeach (v in [1]) { print(v) }",
      {{227, kHides, 2, 9, "iteration variable 'v' hides variable with the same name."}}},
    {"local e = 1\ntry { print(e) } catch (e) { print(e) }",
      {{227, kHides, 2, 24, "exception 'e' hides variable with the same name."}}},
    // a parameter named vargv in a function without '...'
    {"return function(...) { return function(vargv) { return vargv } }",
      {{227, kHides, 1, 39, "parameter 'vargv' hides parameter with the same name."}}},
    // enum constants clash only within their enum
    {"enum E { A, B }\nenum F { A = 1 }", {}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {227}), c.expected) << c.src;
}

TEST_F(NameShadowing, NeverReportsTheExceptions)
{
  const char *const silent[] = {
    "local _x = 1\nreturn function() { local _x = 2; return _x }",
    "return function(a) { return @(b) @(c) this }",
    "const f = function f() {}",
    "return [@() @() 1]",
    "return function(...) { return function(...) { return vargv } }",
    "try { print(1) } catch (e) { print(e) }\ntry { print(2) } catch (e) { print(e) }",
    // members of tables and classes are not names of the scope
    "local f = 1\nreturn { function f() { return 1 } }",
    "local f = 1\nreturn class { function f() { return 1 } }",
    // a function's own name is gone after it
    "local g = function f() { return 1 }\nlocal f = 2",
  };
  for (const char *src : silent)
    EXPECT_EQ(analyzeOnly(src, {227}), std::vector<Diagnostic>{}) << src;
}

TEST_F(NameShadowing, TheBindingsOfTheCompileCallAreImports)
{
  SQObjectPtr b = bindingsTable({{"print", SQObjectPtr()}, {"lib", SQObjectPtr(SQInteger(1))}});
  std::vector<Diagnostic> expected = {{227, kHides, 1, 0, "variable 'lib' hides import with the same name."}};
  EXPECT_EQ(analyzeOnly("local lib = 2\nreturn lib", {227}, &b), expected);
  EXPECT_EQ(analyzeOnly("local other = 2\nreturn other", {227}, &b), std::vector<Diagnostic>{});
}

} // namespace
