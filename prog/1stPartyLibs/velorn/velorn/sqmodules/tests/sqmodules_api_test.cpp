// What every module gets besides require: its names, persist, keepref, the
// "modules" module with its unload handlers, and the native registry.
#include "modules_fixture.h"

#include <assert_recorder.h>

namespace
{
// The main module is called __main__ while its __filename__ stays the resolved name; a required
// module has the resolved name for both.
TEST_F(ModulesTest, AModuleKnowsItsNames)
{
  files.files["lib.nut"] = "println(__name__, __filename__, __static_analysis__)";
  files.files["main.nut"] = "println(__name__, __filename__); require(\"lib.nut\")";
  EXPECT_EQ(run("main.nut"), "__main__ main.nut\nlib.nut lib.nut false\n");
}

TEST_F(ModulesTest, PersistKeepsOneMutableValuePerModuleAndKey)
{
  files.files["other.nut"] = "return persist(\"k\", @() {})";
  // The second persist finds the key and skips its initializer, so runs stays 1. The same key in
  // other.nut lies in that module's own table and gives another value. An integer result is
  // refused as not mutable, and an initializer's own error text is replaced by a general one.
  files.files["main.nut"] = "local runs = 0\n"
                            "let a = persist(\"k\", function() { runs++; return {} })\n"
                            "let b = persist(\"k\", function() { runs++; return {} })\n"
                            "println(a == b, runs, a == require(\"other.nut\"), keepref(a) == a)\n"
                            "try { persist(\"n\", @() 5) } catch (e) { println(e) }\n"
                            "try { persist(\"f\", function() { throw \"no\" }) } catch (e) { println(e) }";
  EXPECT_EQ(run("main.nut"), "true 1 false true\nPersist 'n' is not mutable, probably an error\n"
                             "Failed to call initializer\n");
}

TEST_F(ModulesTest, UnloadHandlersRunOnceEachAtTeardown)
{
  // h is registered twice but called once, with true as its argument; a handler without parameters
  // is accepted as well. The refused function has two parameters and is reported with three,
  // because this is counted.
  files.files["main.nut"] = "let { on_module_unload } = require(\"modules\")\n"
                            "let h = @(closing) println(\"closing\", closing)\n"
                            "on_module_unload(h)\n"
                            "on_module_unload(h)\n"
                            "on_module_unload(@() println(\"no argument\"))\n"
                            "try { on_module_unload(@(a, b) null) } catch (e) { println(e) }";
  EXPECT_EQ(run("main.nut"), "Function accepts 'this' + optional argument, but provided function requires 3 args\n");
  out.clear();
  // Destroying the manager runs the handlers in the order of registration and calls destroy on the
  // file access.
  modules.reset();
  EXPECT_EQ(out, "closing true\nno argument\n");
  EXPECT_EQ(files.destroyed, 1);
}

TEST_F(ModulesTest, AFailingUnloadHandlerDoesNotStopTheOthers)
{
  files.files["main.nut"] = "let { on_module_unload } = require(\"modules\")\n"
                            "function failing() { throw \"x\" }\n"
                            "on_module_unload(failing)\n"
                            "on_module_unload(@() println(\"second\"))";
  // Registration itself succeeds; the throw comes when the manager is destroyed, and the message
  // names the handler.
  run("main.nut");
  out.clear();
  modules.reset();
  EXPECT_EQ(out, "runtime error: x\nFailed to call velorn function failing\nsecond\n");
}

TEST_F(ModulesTest, TheRegistryRefusesEmptyAndRepeatedNames)
{
  // Both refusals raise an assertion, which the recorder counts. The first value stays registered:
  // the script prints 1, not 2. Names come out sorted, so zeta is last though it was added first.
  AssertRecorder asserts;
  HSQOBJECT first = sq_integerhandle(1), second = sq_integerhandle(2);
  EXPECT_TRUE(modules->addNativeModule("zeta", first));
  EXPECT_FALSE(modules->addNativeModule("zeta", second));
  EXPECT_FALSE(modules->addNativeModule("", second));
  EXPECT_EQ(asserts.reports.size(), 2u);
  modules->registerMathLib();
  files.files["main.nut"] = "println(require(\"zeta\"), \" \".join(require(\"modules\").get_native_module_names()))";
  EXPECT_EQ(run("main.nut"), "1 math modules types zeta\n");
}

// "io" brings the stream classes it builds on: "iostream" is registered
// with it when missing.
TEST_F(ModulesTest, TheFileLibraryBringsTheStreamLibrary)
{
  AssertRecorder asserts;
  // Only io is registered by hand, and no assertion may fire when it adds iostream.
  modules->registerIoLib();
  files.files["main.nut"] = "println(\" \".join(require(\"modules\").get_native_module_names()), "
                            "type(require(\"iostream\").blob))";
  EXPECT_EQ(run("main.nut"), "io iostream modules types class\n");
  EXPECT_TRUE(asserts.reports.empty());
}
} // namespace

namespace
{
// The kept tree serves the analysis after the body ran and goes once, on
// success and on failure alike.
TEST_F(ModulesTest, AnalysedModulesRunAndFailAsOthers)
{
  modules->staticAnalysis = true;
  files.files["lib.nut"] = "return {x = 1}";
  files.files["bad.nut"] = "throw \"no\"";
  // lib.nut takes the successful path and bad.nut the failing one in the same run. The thrown
  // error is reported first, then once more as the failed require in main.nut.
  files.files["main.nut"] = "println(__static_analysis__, require(\"lib.nut\").x)\nrequire(\"bad.nut\")";
  EXPECT_EQ(run("main.nut"), "true 1\nruntime error: no\nruntime error: Failed to run script bad.nut (bad.nut)\n"
                             "failed: Failed to run script main.nut (main.nut)");
}
} // namespace
