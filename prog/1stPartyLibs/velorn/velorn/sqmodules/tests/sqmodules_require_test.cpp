// require and require_optional: caching by resolved name, native modules,
// cycles, failed modules and the texts of every error.
#include "modules_fixture.h"

namespace
{
TEST_F(ModulesTest, AFileRunsOnceAndEveryRequireGetsTheSameExports)
{
  files.files["a.nut"] = "println(\"a runs\"); return {}";
  files.files["b.nut"] = "println(\"b runs\"); return {}";
  // The alias resolves to a.nut and the cache goes by resolved name, so z is the same table
  // without another run. b.nut returns an equally empty table, but a different one.
  files.aliases["other_a.nut"] = "a.nut";
  files.files["main.nut"] = "let x = require(\"a.nut\"), y = require(\"a.nut\"), z = require(\"other_a.nut\")\n"
                            "println(x == y, x == z, x == require(\"b.nut\"))";
  EXPECT_EQ(run("main.nut"), "a runs\nb runs\ntrue true false\n");
}

TEST_F(ModulesTest, AModuleWithoutResultIsCachedWithNullExports)
{
  files.files["none.nut"] = "println(\"runs\")";
  // Null exports must still count as a cached module: the body prints once for two requires.
  files.files["main.nut"] = "println(require(\"none.nut\"), require(\"none.nut\"))";
  EXPECT_EQ(run("main.nut"), "runs\nnull null\n");
}

TEST_F(ModulesTest, NativeModulesAreHandedOutUnchanged)
{
  modules->registerMathLib();
  // modules and types are listed without being registered here, and both ways of listing give the
  // same names.
  files.files["main.nut"] = "let m = require(\"math\"); println(m == require(\"math\"), m.sqrt(4))\n"
                            "let names = require(\"velorn.native_modules\")\n"
                            "println(\", \".join(names), \", \".join(require(\"modules\").get_native_module_names()))";
  EXPECT_EQ(run("main.nut"), "true 2\nmath, modules, types math, modules, types\n");
}

TEST_F(ModulesTest, ACircularRequireFailsEveryModuleOnTheWayAndCachesNone)
{
  files.files["a.nut"] = "println(\"a\"); return require(\"b.nut\")";
  files.files["b.nut"] = "println(\"b\"); return require(\"a.nut\")";
  // Both bodies start before the second request for a.nut meets its name among the running
  // scripts. The error then passes outward, b.nut first and a.nut last, each with its own failure
  // text.
  EXPECT_EQ(run("a.nut"), "a\nb\n"
                          "runtime error: Required script a.nut (a.nut) is currently being executed, possible circular "
                          "require() call.\nrequire() stack:\n * a.nut\n * b.nut\n"
                          "runtime error: Failed to run script b.nut (b.nut)\n"
                          "failed: Failed to run script a.nut (a.nut)");
  // Nothing of the failed attempt is left: with the cycle broken both load.
  out.clear();
  files.files["b.nut"] = "println(\"b again\"); return 2";
  // a.nut must print again: a cached copy would skip its body.
  EXPECT_EQ(run("a.nut"), "a\nb again\n");
}

TEST_F(ModulesTest, AModuleWhoseBodyFailsIsTriedAgain)
{
  files.files["bad.nut"] = "println(\"bad runs\"); throw \"boom\"";
  // The cache is filled only after a body succeeds, so the second turn of the loop runs bad.nut
  // anew. The caught error is the manager's text, not boom.
  files.files["main.nut"] = "for (local i = 0; i < 2; i++) { try { require(\"bad.nut\") } catch (e) { println(e) } }";
  EXPECT_EQ(run("main.nut"), "bad runs\nFailed to run script bad.nut (bad.nut)\n"
                             "bad runs\nFailed to run script bad.nut (bad.nut)\n");
}

TEST_F(ModulesTest, RequireErrorsCarryTheirTexts)
{
  struct Case
  {
    const char *call;
    const char *printed;
  } cases[] = {
    {"require(\"missing.nut\")", "no file missing.nut"},
    {"require_optional(\"missing.nut\")", "null"},
    {"require(\"broken.nut\")", "Failed to compile file broken.nut (broken.nut)"},
    {"require_optional(\"broken.nut\")", "Failed to compile file broken.nut (broken.nut)"},
  };
  // require_optional forgives a missing file only; a file that is there but does not compile
  // raises the same error as with require.
  files.files["broken.nut"] = "let = 1";
  for (const Case &c : cases)
  {
    out.clear();
    modules = std::make_unique<SqModules>(v, &files);
    files.files["main.nut"] = std::string("try { println(") + c.call + ") } catch (e) { println(e) }";
    std::string got = run("main.nut");
    // Takes the last line, since a compile report may come before it. The search starts at size -
    // 2 to pass over the final newline; for the output null alone it finds nothing, and npos + 1
    // wraps to 0, the start.
    EXPECT_EQ(got.substr(got.rfind('\n', got.size() - 2) + 1), std::string(c.printed) + "\n") << c.call;
  }
}

TEST_F(ModulesTest, AHostsEntryScriptGetsItsArgumentsInVargv)
{
  files.files["main.nut"] = "println(vargv.len(), \" \".join(vargv))";
  sq_pushstring(v, "10", -1);
  HSQOBJECT ten;
  sq_getstackobj(v, -1, &ten);
  // The string is held here before the pop below, as requireModule pushes the arguments only
  // later.
  std::vector<SQRetainedObject> arguments = {SQRetainedObject(ten), SQRetainedObject(sq_integerhandle(3))};
  sq_pop(v, 1);
  SQRetainedObject exports;
  std::string error;
  ASSERT_TRUE(modules->requireModule("main.nut", true, SqModules::__main__, exports, error, &arguments)) << error;
  EXPECT_EQ(out, "2 10 3\n");
}

TEST_F(ModulesTest, AByteOrderMarkIsSkipped)
{
  // The escape \xBF ends at the r, which is no hex digit; a script text starting with a digit or a
  // letter from a to f would be swallowed into it.
  files.files["bom.nut"] = "\xEF\xBB\xBFreturn 7";
  files.files["main.nut"] = "println(require(\"bom.nut\"))";
  EXPECT_EQ(run("main.nut"), "7\n");
}

TEST_F(ModulesTest, ForbiddenModulesAreRefused)
{
  modules->onModuleForbidden = [](SqModules *, const char *name) { return strcmp(name, "secret.nut") != 0; };
  files.files["secret.nut"] = "println(\"must not run\")";
  files.files["main.nut"] = "try { require(\"secret.nut\") } catch (e) { println(e) }";
  EXPECT_EQ(run("main.nut"), "Module 'secret.nut' is forbidden\n");
  out.clear();
  // An import is refused with the same text, preceded by the place of the directive.
  files.files["imports.nut"] = "import \"secret.nut\" as s";
  EXPECT_EQ(run("imports.nut"),
    "imports.nut:1:7: Module 'secret.nut' is forbidden line 1\n"
    "failed: Failed to compile file imports.nut (imports.nut): imports.nut:1:7: Module 'secret.nut' is forbidden");
}

TEST_F(ModulesTest, ANameTheFileAccessDeclaresNativeOnlyIsNotLookedForAsAFile)
{
  struct NativeOnly : MemoryFileAccess
  {
    void getSearchTargets(const char *, bool &may_be_native, bool &may_be_script) override { may_be_script = false; }
  } nativeOnly;
  // With the script flag cleared the manager itself reports the missing name; had the file been
  // tried, the text would be "no file nosuch".
  nativeOnly.files["main.nut"] = "println(require_optional(\"nosuch\")); require(\"nosuch\")";
  modules = std::make_unique<SqModules>(v, &nativeOnly);
  EXPECT_EQ(run("main.nut"), "null\nruntime error: Script module 'nosuch' not found\n"
                             "failed: Failed to run script main.nut (main.nut)");
  modules.reset(); // before the file access goes
}
} // namespace

namespace
{
// Only the manager holds these values, and each is a cycle: the collector
// must still see them as alive.
TEST_F(ModulesTest, ValuesOnlyTheManagerHoldsSurviveACollection)
{
  files.files["cyclic.nut"] = "let t = { x = 5 }; t.self <- t; return t";
  // The handler captures h, so after this script ends h lives on only through the handler that the
  // manager keeps.
  files.files["first.nut"] = "require(\"cyclic.nut\")\n"
                             "let { on_module_unload } = require(\"modules\")\n"
                             "let h = { x = 6 }; h.self <- h\n"
                             "on_module_unload(@() println(h.self.x))";
  files.files["second.nut"] = "println(require(\"cyclic.nut\").self.x)";
  run("first.nut");
  sq_collectgarbage(v);
  // Reading x through self walks the cycle, which would be broken had the collector finalized the
  // table.
  EXPECT_EQ(run("second.nut"), "5\n");
  out.clear();
  modules.reset();
  EXPECT_EQ(out, "6\n");
}
} // namespace
