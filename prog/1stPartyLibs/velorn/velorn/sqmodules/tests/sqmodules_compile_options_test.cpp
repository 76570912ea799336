// The VM's compilation options reach every step of a module build: the
// parse (closure hoisting) and the analysis (require resolution).
#include "modules_fixture.h"

namespace
{
constexpr SQUnsignedInteger kSkipRequireResolution = 0x1;
constexpr SQUnsignedInteger kClosureHoisting = 0x2;

// A lambda that uses nothing of its function is made once when hoisted.
TEST_F(ModulesTest, ClosureHoistingFollowsTheOption)
{
  files.files["main.nut"] = "function f() { return @(x) x }\nprintln(f() == f())";
  struct Case
  {
    SQUnsignedInteger options;
    const char *printed;
  } cases[] = {{0, "false\n"}, {kClosureHoisting, "true\n"}, {kSkipRequireResolution, "false\n"}};
  for (const Case &c : cases)
  {
    sq_setcompilationoptions(v, c.options);
    modules = std::make_unique<SqModules>(v, &files);
    out.clear();
    EXPECT_EQ(run("main.nut"), c.printed) << c.options;
  }
}

// The analysis resolves a require that the body never ran by loading the
// module, unless the option forbids it.
TEST_F(ModulesTest, AnalysisLoadsRequiredModulesUnlessTheOptionSkipsThem)
{
  files.files["side.nut"] = "println(\"side loaded\")\nreturn {}";
  files.files["main.nut"] = "function later() { return require(\"side.nut\") }\nprintln(type(later))";
  struct Case
  {
    SQUnsignedInteger options;
    const char *printed;
  } cases[] = {{0, "function\nside loaded\n"}, {kSkipRequireResolution, "function\n"},
    {kClosureHoisting, "function\nside loaded\n"}};
  for (const Case &c : cases)
  {
    sq_setcompilationoptions(v, c.options);
    modules = std::make_unique<SqModules>(v, &files);
    modules->staticAnalysis = true;
    out.clear();
    EXPECT_EQ(run("main.nut"), c.printed) << c.options;
  }
}
} // namespace
