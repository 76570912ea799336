// Import directives, resolved while the importing module compiles.
#include "modules_fixture.h"

namespace
{
struct Case
{
  const char *name;
  const char *main;
  // The whole output for directives that succeed; for failing ones the error text that follows the
  // file's compile message.
  const char *expected;
};

class ImportTest : public ModulesTest
{
protected:
  ImportTest()
  {
    modules->registerMathLib();
    // The print shows how often the body runs: importing twice must give one line.
    files.files["lib.nut"] = "println(\"lib runs\"); return { a = 1, b = 2, f = @() 3 }";
    files.files["other.nut"] = "return { a = 10 }";
    files.files["scalar.nut"] = "return 5";
    // Hands out its own require, which differs from the importer's and so cannot be bound over it.
    files.files["req.nut"] = "return { require }";
  }
};

TEST_F(ImportTest, DirectivesBindModulesAndFields)
{
  static const Case cases[] = {
    {"fields", "from \"lib.nut\" import a, b as bee\nprintln(a, bee)", "lib runs\n1 2\n"},
    {"whole module", "import \"lib.nut\" as lib\nprintln(lib.f())", "lib runs\n3\n"},
    {"all fields", "from \"lib.nut\" import *\nprintln(a + b + f())", "lib runs\n6\n"},
    {"native module", "from \"math\" import sqrt, PI\nprintln(sqrt(9), PI > 3)", "3 true\n"},
    {"same module twice under one alias", "import \"lib.nut\" as l\nimport \"lib.nut\" as l\nprintln(l.a)",
      "lib runs\n1\n"},
  };
  for (const Case &c : cases)
  {
    out.clear();
    files.files["main.nut"] = c.main;
    // A new manager starts with an empty cache, so lib.nut runs again in each case that imports
    // it; native modules belong to the manager and must be registered anew.
    modules = std::make_unique<SqModules>(v, &files);
    modules->registerMathLib();
    EXPECT_EQ(run("main.nut"), c.expected) << c.name;
  }
}

TEST_F(ImportTest, FailedDirectivesNameTheirPlace)
{
  // Lines count from 1 and columns from 0: in the missing field case nope starts after 25
  // characters, giving 1:25.
  static const Case cases[] = {
    {"two modules under one alias", "import \"lib.nut\" as l\nimport \"other.nut\" as l",
      "main.nut:2:7: Duplicate field 'l' in imported bindings"},
    {"over a base-library name", "from \"other.nut\" import a as print",
      "main.nut:1:24: Duplicate field 'print' in imported bindings"},
    {"missing field", "from \"lib.nut\" import a, nope", "main.nut:1:25 no field 'nope' in module 'lib.nut' exports"},
    {"fields of a scalar", "from \"scalar.nut\" import x",
      "main.nut:1:25: module 'scalar.nut' export is not a table or class"},
    {"another module's require", "from \"req.nut\" import require",
      "main.nut:1:22: Duplicate field 'require' in imported bindings"},
    {"missing module", "import \"nowhere.nut\"", "Import error at main.nut:1:7: no file nowhere.nut"},
  };
  for (const Case &c : cases)
  {
    out.clear();
    files.files["main.nut"] = c.main;
    modules = std::make_unique<SqModules>(v, &files);
    std::string got = run("main.nut");
    std::string failure = "failed: Failed to compile file main.nut (main.nut): " + std::string(c.expected);
    // Guards the subtraction below, which would wrap around for a shorter text.
    ASSERT_GE(got.size(), failure.size()) << c.name << ": " << got;
    // Only the end is compared, since lib.nut may have printed before.
    EXPECT_EQ(got.substr(got.size() - failure.size()), failure) << c.name;
    // The error is also reported on its own during compilation, with its line number added.
    EXPECT_NE(got.find(std::string(c.expected) + " line "), std::string::npos) << c.name << ": " << got;
  }
}

TEST_F(ImportTest, ACircularImportIsCaught)
{
  // Imports are resolved during compilation, so the cycle is met before either body runs.
  files.files["x.nut"] = "import \"y.nut\" as y\nreturn 1";
  files.files["y.nut"] = "import \"x.nut\" as x\nreturn 2";
  std::string got = run("x.nut");
  EXPECT_NE(got.find("Required script x.nut (x.nut) is currently being executed, possible circular require() call.\n"
                     "require() stack:\n * x.nut\n * y.nut"),
    std::string::npos)
    << got;
  // Each level wraps the error of the one below: the compile error of y.nut sits inside the import
  // error of x.nut at 1:7.
  EXPECT_EQ(got.substr(got.rfind("failed: ")), "failed: Failed to compile file x.nut (x.nut): Import error at "
                                                "x.nut:1:7: Failed to compile file y.nut (y.nut): Import error at "
                                                "y.nut:1:7: Required script x.nut (x.nut) is currently being "
                                                "executed, possible circular require() call.\nrequire() stack:\n * "
                                                "x.nut\n * y.nut");
}
} // namespace
