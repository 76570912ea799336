// The debug library: its watchdog, and what it says of natives that were
// bound without a declaration string and of constants being evaluated.
#include "aux_script_runner.h"

#include <sqstddebuglib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
SQInteger no_op(HSQUIRRELVM) { return 0; }

void other_hook(HSQUIRRELVM, int) {}

// Binds the debug library's functions and natives checked only by count
// and type masks, each as (name, count check, mask text).
void bind_debug_and_checked_natives(HSQUIRRELVM v)
{
  sqstd_register_debuglib(v);
  struct Checked
  {
    const char *name;
    SQInteger check;
    const char *mask;
  };
  static const Checked natives[] = {
    {"exact", 3, ".ns"},
    {"fewer_masks", 3, ".n"},
    {"more_masks", 2, ".si"},
    {"variadic", -2, ".sii"},
    {"unchecked", 0, nullptr},
  };
  for (const Checked &n : natives)
  {
    sq_pushstring(v, n.name, -1);
    sq_newclosure(v, no_op, 0);
    sq_setnativeclosurename(v, -1, n.name);
    if (n.check || n.mask)
      sq_setparamscheck(v, n.check, n.mask);
    sq_newslot(v, -3, SQFalse);
  }
}

std::string run_debug_script(const char *src) { return run_aux_script(src, bind_debug_and_checked_natives); }

TEST(DebugLib, NativesWithoutDeclarationAreDescribedFromTheirParameterCheck)
{
  struct Case
  {
    const char *fn;
    const char *decl;
    const char *info; // requiredArgs, argNames, ellipsisArgTypeMask, objectTypeMask
  };
  static const Case cases[] = {
    {"exact", "exact(arg1: number, arg2: string): any", "2 arg1,arg2 0 -1"},
    {"fewer_masks", "fewer_masks(arg1: number, arg2): any", "2 arg1,arg2 0 -1"},
    // The declaration text keeps to the required arguments; the table
    // names every argument that has a mask.
    {"more_masks", "more_masks(arg1: string): any", "1 arg1,arg2 0 -1"},
    {"variadic", "variadic(arg1: string, [arg2: int, arg3: int], ...): any", "1 arg1,arg2,arg3 -1 -1"},
    {"unchecked", "(table|userdata|instance|class|null).unchecked(): any", "0  0 49313"},
  };
  for (const Case &c : cases)
  {
    std::string src = std::string("let i = get_function_info_table(") + c.fn + ")\n" +
                      "print(get_function_decl_string(" + c.fn + "))\n" +
                      "print($\"|{i.requiredArgs} {\",\".join(i.argNames)} {i.ellipsisArgTypeMask} {i.objectTypeMask}\")\n";
    EXPECT_EQ(run_debug_script(src.c_str()), std::string(c.decl) + "|" + c.info) << c.fn;
  }
}

TEST(DebugLib, ConstEvalPosNamesTheConstantWhileTheCompilerEvaluatesIt)
{
  std::string out = run_aux_script("const P = probe()\nprint(P.src, P.line, typeof P.func, probe())\n", [](HSQUIRRELVM v) {
    sqstd_register_debuglib(v);
    // A constant may only call pure functions.
    sq_pushstring(v, "get_const_eval_pos", -1);
    ASSERT_GE(sq_get(v, -2), 0);
    ASSERT_GE(sq_mark_pure_inplace(v, -1), 0);
    sq_pushstring(v, "probe", -1);
    sq_push(v, -2);
    sq_newslot(v, -4, SQFalse);
    sq_pop(v, 1);
  });
  EXPECT_EQ(out, "test.nut 1 string null");
}

TEST(DebugLib, RegistrationKeepsAHookTheVmAlreadyHad)
{
  HSQUIRRELVM v = sq_open(1024);
  sq_set_watchdog_hook(v, other_hook);
  sq_newtable(v);
  sqstd_register_debuglib(v);
  EXPECT_EQ(sq_set_watchdog_hook(v, nullptr), other_hook);
  sq_close(v);
}

TEST(DebugLib, WatchdogTimesOutAfterItsTimeoutAndStartsTheNextPeriod)
{
  HSQUIRRELVM v = sq_open(1024);
  sq_newtable(v);
  sqstd_register_debuglib(v);
  sq_set_watchdog_timeout_msec(v, 0);
  EXPECT_TRUE(sqstd_debuglib_watchdog(v, false)) << "timeout 0 is off";
  // Setting a timeout kicks through the library's hook: a period that ran
  // out starts again.
  sq_set_watchdog_timeout_msec(v, 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  sq_set_watchdog_timeout_msec(v, 30);
  EXPECT_TRUE(sqstd_debuglib_watchdog(v, false));
  sq_set_watchdog_timeout_msec(v, 60000);
  EXPECT_TRUE(sqstd_debuglib_watchdog(v, false));
  sq_set_watchdog_timeout_msec(v, 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(sqstd_debuglib_watchdog(v, false));
  EXPECT_TRUE(sqstd_debuglib_watchdog(v, false)) << "the failed check starts the next period";
  sq_close(v);
}
} // namespace
