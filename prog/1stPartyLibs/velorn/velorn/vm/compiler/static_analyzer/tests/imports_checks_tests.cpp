#include "analyzer_fixture.h"
#include "checker_visitor.h"

#include <velorn.h>

#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{

// What the stand-in module manager was asked for, and which modules it has.
std::vector<std::string> requested;
const char *knownModule = "known";

// A "require_optional" that finds only knownModule, whose exports are a table.
SQInteger fakeRequireOptional(HSQUIRRELVM v)
{
  const SQChar *name = nullptr;
  sq_getstring(v, 2, &name);
  requested.push_back(name);
  if (strcmp(name, knownModule) == 0)
    sq_newtable(v);
  else
    sq_pushnull(v);
  return 1;
}

class ImportsChecks : public AnalyzerTest
{
protected:
  ImportsChecks()
  {
    requested.clear();
    sq_newclosure(vm, fakeRequireOptional, 0);
    HSQOBJECT fn;
    sq_getstackobj(vm, -1, &fn);
    bindings = bindingsTable({{"require_optional", SQObjectPtr(fn)}});
    sq_pop(vm, 1);
  }
  ~ImportsChecks() override { CheckerVisitor::reportMissingModules = false; }

  SQObjectPtr bindings;
};

TEST_F(ImportsChecks, FieldsListedTwiceAndModulesImportedBothWays)
{
  const AnalyzerCase cases[] = {
    {"from \"m\" import a, b, a", {{332, "duplicate-import", 1, 22, "Imported field 'a' is listed more than once."}}},
    {"from \"m\" import a\nfrom \"m\" import a", {{332, "duplicate-import", 2, 16, "Imported field 'a' is listed more than once."}}},
    {"from \"m\" import a\nfrom \"n\" import a", {}},
    {"from \"m\" import *\nfrom \"m\" import a, b",
      {{333, "wildcard-and-named-import", 2, 16, "Module 'm' is imported both with '*' and by explicit names."}}},
    {"from \"m\" import a, *", {{333, "wildcard-and-named-import", 1, 16, "Module 'm' is imported both with '*' and by explicit names."}}},
    {"from \"m\" import a\nfrom \"m\" import *",
      {{333, "wildcard-and-named-import", 2, 16, "Module 'm' is imported both with '*' and by explicit names."}}},
    {"from \"m\" import *\nfrom \"n\" import a", {}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {332, 333}), c.expected) << c.src;
}

TEST_F(ImportsChecks, ImportedNamesTakeTheBoundValues)
{
  // The module manager binds each imported name (an alias under the alias);
  // the import declares it again with the bound value, so a bound null stays
  // potentially null and a bound table does not.
  SQObjectPtr b = bindingsTable({{"cfg", SQObjectPtr()}, {"lib", bindings}, {"c", SQObjectPtr()}});
  const AnalyzerCase cases[] = {
    {"from \"m\" import cfg, lib\nreturn [cfg.x, lib.x]",
      {{248, "access-potentially-nulled", 2, 8, "'expression' can be null, but is used as a container without checking."}}},
    {"from \"m\" import cfg as c\nreturn c.x",
      {{248, "access-potentially-nulled", 2, 7, "'expression' can be null, but is used as a container without checking."}}},
    {"import \"m\" as c\nreturn c.x",
      {{248, "access-potentially-nulled", 2, 7, "'expression' can be null, but is used as a container without checking."}}},
    // an imported name never read is reported where the import statement names it
    {"from \"m\" import lib, cfg\nreturn cfg?.x", {{230, "imported-never-used", 1, 16, "Imported field 'lib' was never used."}}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {230, 248}, &b), c.expected) << c.src;
}

TEST_F(ImportsChecks, RequireCallsAskTheBoundModuleManager)
{
  const struct
  {
    const char *src;
    uint64_t options;
    std::vector<std::string> requested;
  } cases[] = {
    {"local m = require(\"known\")\nreturn m", 0, {"known"}},
    {"local m = require_optional(\"other\")\nreturn m", 0, {"other"}},
    {"local name = \"known\"\nlocal m = require(name)\nreturn m", 0, {"known"}},
    {"local m = ::require(\"known\")\nreturn m", 0, {"known"}},
    {"function f() {\n  return require(\"known\")\n}\nreturn f", 0, {"known"}},
    {"local m = require(\"known\") // -skip-require\nreturn m", 0, {}},
    {"local m = require(\"known\")\nreturn m", CheckerVisitor::CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION, {}},
    // a script function is known by the name it was declared with, not by the name it is called through
    {"let load = function require(n) { return n }\nreturn load(\"known\")", 0, {"known"}},
    {"let load = require\nreturn load(\"known\")", 0, {}},
    // a class is constructed, not asked for a module
    {"let require = class { constructor(n) {} }\nreturn require(\"known\")", 0, {}},
    {"local m = require(\"a\", \"b\")\nreturn m", 0, {}},
  };
  for (const auto &c : cases)
  {
    requested.clear();
    compilationOptions = c.options;
    analyze(c.src, &bindings);
    EXPECT_EQ(requested, c.requested) << c.src;
  }
}

TEST_F(ImportsChecks, DeclarationInitialisedByARequireKnowsTheExports)
{
  // The known module's exports are an empty table, so reading a field of it
  // is reported; unresolved, the value is unknown and nothing is.
  const char *src = "local m = require(\"known\")\nreturn m.absent";
  const std::vector<Diagnostic> missing = {{312, "missing-field", 2, 7, "No field 'absent' in table."}};
  EXPECT_EQ(analyzeOnly(src, {312}, &bindings), missing);
  EXPECT_EQ(analyzeOnly("local m = require(\"known\") // -skip-require\nreturn m.absent", {312}, &bindings),
    std::vector<Diagnostic>{});
  compilationOptions = CheckerVisitor::CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION;
  EXPECT_EQ(analyzeOnly(src, {312}, &bindings), std::vector<Diagnostic>{});
}

TEST_F(ImportsChecks, MissingModuleOnlyWhenTheHostAsksForIt)
{
  const char *src = "local a = require(\"known\")\nlocal b = require(\"absent\")\nreturn [a, b]";
  EXPECT_EQ(analyzeOnly(src, {313}, &bindings), std::vector<Diagnostic>{});
  CheckerVisitor::reportMissingModules = true;
  EXPECT_EQ(analyzeOnly(src, {313}, &bindings),
    (std::vector<Diagnostic>{{313, "missing-module", 2, 10, "Module 'absent' not found, or it returns null."}}));
}

TEST_F(ImportsChecks, ModuleRequiredTwiceAtTopLevel)
{
  const AnalyzerCase cases[] = {
    {"require(\"a\")\nrequire(\"a\")", {{241, "already-required", 2, 0, "Module 'a' has been required already."}}},
    {"local x = require(\"a\")\nlocal y = require(\"a\")\nreturn [x, y]",
      {{241, "already-required", 2, 10, "Module 'a' has been required already."}}},
    {"require(\"a\")\nrequire(\"b\")", {}},
    // a require nested in an expression or a function is not counted
    {"require(\"a\")\nfunction f() {\n  return require(\"a\")\n}\nreturn f", {}},
    {"require(\"a\")\nreturn [require(\"a\")]", {}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {241}), c.expected) << c.src;
}

TEST_F(ImportsChecks, DeclarationStyle)
{
  const AnalyzerCase cases[] = {
    {"let g = function f() {}\nreturn g",
      {{346, "binding-and-function-name", 1, 8, "Binding and function name are not the same ('g' and 'f')."}}},
    {"local g = (function f() {})\nreturn g",
      {{346, "binding-and-function-name", 1, 11, "Binding and function name are not the same ('g' and 'f')."}}},
    {"let g = function g() {}\nreturn g", {}},
    {"let g = @() 1\nreturn g", {}},
    {"function g() {}\nreturn g", {}},
    {"let function f() {}\nreturn f",
      {{344, "let-function-style", 1, 0,
        "'let function' is legacy style; the plain form already declares a non-reassignable binding."}}},
    {"  let \t class C {}\nreturn C",
      {{344, "let-function-style", 1, 2, "'let class' is legacy style; the plain form already declares a non-reassignable binding."}}},
    {"local function f() {}\nreturn f", {}},
    {"let functional = 1\nreturn functional", {}},
  };
  for (const AnalyzerCase &c : cases)
    EXPECT_EQ(analyzeOnly(c.src, {344, 346}), c.expected) << c.src;
}

} // namespace
