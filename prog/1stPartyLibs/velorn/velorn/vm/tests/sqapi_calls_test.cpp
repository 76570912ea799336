// Calls from native code, suspension requests, errors, hooks, the watchdog
// and native closures through the script API, and what debuggers read:
// signatures, doc strings, frame tables, type-mask texts.
#include "sqapi_vm_fixture.h"

#include <sqarray.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqnativeclosure.h>
#include <sqtable.h>

#include <functional>
#include <string.h>

namespace
{

// Drives the script API on the VM `v` from native code and checks the status a call returns, the
// values it leaves on the stack and the error it records. Small native functions serve as callees,
// and a few tests set VM or prototype fields by hand to reach a state without running a script.
// The stack is mostly compared as rendered text, so one check covers both what was popped and what
// was pushed. Helpers further down turn signature tables and declarations into strings, so that a
// whole signature compares as one line.
class CallApiTest : public OpenVmTest
{
protected:
  // A script closure over an empty prototype with the given flags.
  SQObjectPtr closure_with_flags(SQUnsignedInteger32 flags)
  {
    // The one instruction is never run: the tests that use this closure have its tail call
    // refused, bind it or mark it pure.
    SQFuncProtoCounts counts;
    counts.ninstructions = 1;
    SQFunctionProto *f = SQFunctionProto::Create(v->_sharedstate, counts);
    // Keeps the prototype referenced until the closure over it exists.
    SQObjectPtr hold(f);
    // Or-ing keeps whatever flags Create may already have set.
    f->_flags |= flags;
    return SQObjectPtr(SQClosure::Create(v->_sharedstate, f));
  }
};

// Returns the sum of its integer arguments after the receiver.
SQInteger sum_args(HSQUIRRELVM v)
{
  // The count includes the receiver in slot 1, so arguments start at 2. For null, 3, 4 the top is
  // 3 and slots 2 and 3 add up to 7; with an empty frame the loop does not run and the sum is 0.
  SQInteger sum = 0, n = sq_gettop(v);
  for (SQInteger i = 2; i <= n; i++)
  {
    // Starts at 0 for each argument because the status is ignored: a read that fails without
    // writing adds nothing, as for the string argument in the parameter check test.
    SQInteger x = 0;
    sq_getinteger(v, i, &x);
    sum += x;
  }
  sq_pushinteger(v, sum);
  // Tells the VM that the one value on top is the result.
  return 1;
}

// sq_throwerror records the text and returns SQ_ERROR, and passing that status on is what makes
// the call fail.
SQInteger fail_with_text(HSQUIRRELVM v) { return sq_throwerror(v, "native failed"); }

// The closure itself stays on the stack in every row; only the parameters above it are popped. A
// failing call pops them too and pushes nothing, even when a result was asked for.
TEST_F(CallApiTest, CallPopsTheArgumentsAndPushesTheResultWhenAsked)
{
  struct Case
  {
    const char *name;
    SQFUNCTION f;
    SQInteger params;
    SQBool retval;
    SQRESULT result;
    const char *frame;
    const char *error;
  };
  const Case cases[] = {
    {"with result", sum_args, 3, SQTrue, SQ_OK, "function,7", "null"},
    {"without result", sum_args, 3, SQFalse, SQ_OK, "function", "null"},
    {"no arguments", sum_args, 0, SQTrue, SQ_OK, "function,0", "null"},
    {"failing", fail_with_text, 3, SQTrue, SQ_ERROR, "function", "native failed"},
  };
  for (const Case &c : cases)
  {
    // The whole frame and the last error are compared, so both must start empty for each row.
    sq_settop(v, 0);
    v->_last_error.Null();
    sq_newclosure(v, c.f, 0);
    // With 0 parameters not even a receiver is pushed, and the native then sees an empty frame.
    if (c.params)
    {
      sq_pushnull(v);
      sq_pushinteger(v, 3);
      sq_pushinteger(v, 4);
    }
    EXPECT_EQ(sq_call(v, c.params, c.retval, SQFalse), c.result) << c.name;
    EXPECT_EQ(frame(), c.frame) << c.name;
    EXPECT_EQ(last_error(), c.error) << c.name;
  }
}

// The frame holds two values, the closure and a null. Two parameters would take both and leave no
// slot for the callee, so the call is refused before it pops anything.
TEST_F(CallApiTest, CallingWithMoreParamsThanTheFrameHoldsIsAnAssertedDefect)
{
  sq_newclosure(v, sum_args, 0);
  sq_pushnull(v);
  // Must be alive during the call: its hook records the message and returns false instead of
  // stopping the test.
  AssertMessages asserts;
  EXPECT_EQ(sq_call(v, 2, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(asserts.messages, std::vector<std::string>{"sq_call: params exceed stack"});
  EXPECT_EQ(frame(), "function,null");
}

TEST_F(CallApiTest, TailCallsAndSuspensionRefuseWhatTheyCannotDo)
{
  // The integer sits where the callee belongs, below the one parameter.
  sq_pushinteger(v, 1);
  sq_pushnull(v);
  EXPECT_EQ(sq_tailcall(v, 1), SQ_ERROR);
  EXPECT_EQ(last_error(), "only closure can be tail called");
  sq_settop(v, 0);
  sq_pushobject(v, closure_with_flags(SQ_FUNC_FLAG_GENERATOR));
  sq_pushnull(v);
  EXPECT_EQ(sq_tailcall(v, 1), SQ_ERROR);
  EXPECT_EQ(last_error(), "generators cannot be tail called");

  // `v` is the root VM, which has nobody to suspend to; the remaining checks therefore use a
  // thread.
  EXPECT_EQ(sq_suspendvm(v), SQ_ERROR);
  EXPECT_EQ(last_error(), "cannot suspend the root vm");
  // The new thread is left on the stack of `v`, which keeps `t` alive for the checks below.
  HSQUIRRELVM t = sq_newthread(v, 64);
  EXPECT_EQ(sq_suspendvm(t), SQ_ERROR);
  EXPECT_EQ(_stringval(t->_last_error), std::string("cannot suspend through native calls/metamethods"));
  // No script runs here, so the depth is set by hand. The untouched depth of the new thread was
  // refused just above; with 2 the request is granted.
  t->_native_call_depth = 2; // a native called by script code
  EXPECT_EQ(sq_suspendvm(t), SQ_SUSPEND_FLAG);
  // The granted request only returned the flag, so the suspended state is set by hand as well.
  t->_suspended = 1;
  EXPECT_EQ(sq_suspendvm(t), SQ_ERROR);
  EXPECT_EQ(_stringval(t->_last_error), std::string("cannot suspend an already suspended vm"));
  // Both fields go back to idle, so that the wake-up is refused because no code is running and not
  // for some other reason.
  t->_suspended = 0;
  t->_native_call_depth = 0;
  EXPECT_EQ(sq_wakeupvm(t, SQFalse, SQFalse, SQFalse, SQFalse), SQ_ERROR);
  EXPECT_EQ(_stringval(t->_last_error), std::string("cannot resume a vm that is not running any code"));
}

TEST_F(CallApiTest, ErrorsAreRaisedAsTextOrAsValues)
{
  EXPECT_EQ(sq_throwerror(v, "bad"), SQ_ERROR);
  EXPECT_EQ(last_error(), "bad");
  sq_pushinteger(v, 12);
  // The thrown value is taken off the stack and kept with its type: the integer 12 is the error,
  // not a text. The empty stack is checked two lines below.
  EXPECT_EQ(sq_throwobject(v), SQ_ERROR);
  EXPECT_EQ(last_error(), "12");
  EXPECT_EQ(sq_gettop(v), 0);
  // The accepted types are listed from the mask, joined by '|', so integer and float give
  // 'integer|float'.
  EXPECT_EQ(sq_throwparamtypeerror(v, 3, _RT_INTEGER | _RT_FLOAT, OT_STRING, "clamp"), SQ_ERROR);
  EXPECT_EQ(last_error(), "parameter 3 of 'clamp' has an invalid type 'string' ; expected: 'integer|float'");
  // Without a function name the message says '<unknown>'.
  EXPECT_EQ(sq_throwparamtypeerror(v, 1, _RT_TABLE, OT_NULL, nullptr), SQ_ERROR);
  EXPECT_EQ(last_error(), "parameter 1 of '<unknown>' has an invalid type 'null' ; expected: 'table'");
  sq_reseterror(v);
  // Pushes the error instead of returning it, which is why it is read at -1 and popped afterwards.
  sq_getlasterror(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL) << "a reset error reads as none";
  sq_pop(v, 1);
  EXPECT_EQ(sq_throwerror(v, "again"), SQ_ERROR);
  EXPECT_EQ(last_error(), "again");
}

// Never called: the test only looks at whether it is registered.
void native_hook(HSQUIRRELVM, SQInteger, const SQChar *, SQInteger, const SQChar *) {}

TEST_F(CallApiTest, HandlersAndHooksTakeOnlyCallablesOrNull)
{
  // One table serves both refusals, because a refused value is not popped.
  sq_newtable(v);
  sq_seterrorhandler(v);
  sq_setdebughook(v);
  EXPECT_EQ(frame(), "table"); // refused and left in place
  EXPECT_EQ(sq_type(v->_error_handler), OT_NULL);
  EXPECT_FALSE(v->_debug_hook_on);
  sq_poptop(v);

  // An accepted handler is popped, so the next setter needs a closure of its own.
  sq_newclosure(v, sum_args, 0);
  sq_seterrorhandler(v);
  EXPECT_EQ(sq_type(v->_error_handler), OT_NATIVECLOSURE);
  sq_setnativedebughook(v, native_hook);
  EXPECT_TRUE(v->_debug_hook_on);
  // A closure hook and a native hook exclude each other: setting one clears the other, checked
  // here in both directions while the hook flag stays on.
  sq_newclosure(v, sum_args, 0);
  sq_setdebughook(v);
  EXPECT_EQ(v->_debug_hook_native, nullptr);
  EXPECT_EQ(sq_type(v->_debug_hook_closure), OT_NATIVECLOSURE);
  EXPECT_TRUE(v->_debug_hook_on);
  sq_setnativedebughook(v, native_hook);
  EXPECT_EQ(sq_type(v->_debug_hook_closure), OT_NULL);
  // A null closure hook also clears the native hook that was just set, and only then does the hook
  // flag go off.
  sq_pushnull(v);
  sq_setdebughook(v);
  sq_pushnull(v);
  sq_seterrorhandler(v);
  EXPECT_FALSE(v->_debug_hook_on);
  EXPECT_EQ(v->_debug_hook_native, nullptr);
  EXPECT_EQ(sq_type(v->_error_handler), OT_NULL);
  EXPECT_EQ(sq_gettop(v), 0);
}

// Two functions, so that a mix-up of the print slot and the error slot would show.
void print_a(HSQUIRRELVM, const SQChar *, ...) {}
void print_b(HSQUIRRELVM, const SQChar *, ...) {}
void compiler_error(HSQUIRRELVM, SQInteger, const SQChar *, const SQChar *, SQInteger, SQInteger, const SQChar *) {}

TEST_F(CallApiTest, PrintFunctionsCompilerHandlerAndOptionsLiveInTheSharedState)
{
  sq_setprintfunc(v, print_a, print_b);
  // Values set through `v` are read through this thread and the other way round, which works only
  // if they live in the state both share.
  HSQUIRRELVM t = sq_newthread(v, 16);
  EXPECT_EQ(sq_getprintfunc(t), print_a);
  EXPECT_EQ(sq_geterrorfunc(t), print_b);
  sq_setcompilererrorhandler(v, compiler_error);
  EXPECT_EQ(sq_getcompilererrorhandler(t), compiler_error);
  // 0x6 holds the bits 0x2 and 0x4. A check passes when it shares at least one bit with the set:
  // 0x9 | 0x4 shares 0x4 and passes, 0x1 shares none and fails.
  sq_setcompilationoptions(t, 0x6);
  EXPECT_EQ(v->_sharedstate->_compilation_options, 0x6u);
  EXPECT_TRUE(sq_checkcompilationoption(v, 0x2));
  EXPECT_TRUE(sq_checkcompilationoption(v, 0x9 | 0x4));
  EXPECT_FALSE(sq_checkcompilationoption(v, 0x1));
  // A new set replaces the old one instead of adding to it.
  sq_setcompilationoptions(v, 0x1);
  EXPECT_TRUE(sq_checkcompilationoption(t, 0x1));
  EXPECT_FALSE(sq_checkcompilationoption(t, 0x6));
}

// Global because the hook is a plain function pointer without user data; a test that uses it must
// clear it first.
std::vector<int> kicks;
void record_kick(HSQUIRRELVM, int kick) { kicks.push_back(kick); }

TEST_F(CallApiTest, WatchdogTimeoutIsNeverNegativeAndKicksTheHook)
{
  kicks.clear();
  EXPECT_EQ(sq_set_watchdog_hook(v, record_kick), nullptr);
  // The setter returns the previous timeout: first 0, then 300. The -5 is stored as 0.
  EXPECT_EQ(sq_set_watchdog_timeout_msec(v, 300), 0);
  EXPECT_EQ(sq_set_watchdog_timeout_msec(v, -5), 300);
  EXPECT_EQ(v->_sharedstate->_watchdog_timeout_msec, 0);
  sq_kick_watchdog(v);
  // Three kicks are expected by now although sq_kick_watchdog was called once.
  EXPECT_EQ(kicks, (std::vector<int>{1, 1, 1}));
  // Returns the hook it removes. A kick without a hook is then harmless and adds no record, so the
  // count stays at 3.
  EXPECT_EQ(sq_set_watchdog_hook(v, nullptr), record_kick);
  sq_kick_watchdog(v);
  EXPECT_EQ(kicks.size(), 3u);
}

// Pushes the closure of the frame below its own and returns it, or passes the error on when there
// is none.
SQInteger push_callee(HSQUIRRELVM v)
{
  if (sq_getcallee(v) != SQ_OK)
    return SQ_ERROR;
  return 1;
}

// Puts a second native frame on the call stack, so that push_callee finds this function's closure
// below it, and hands that closure on as its own result.
SQInteger call_inner(HSQUIRRELVM v)
{
  sq_newclosure(v, push_callee, 0);
  sq_pushnull(v);
  if (sq_call(v, 1, SQTrue, SQFalse) != SQ_OK)
    return SQ_ERROR;
  return 1;
}

TEST_F(CallApiTest, CalleeIsTheClosureOfTheFrameBelow)
{
  // Called straight from the host, push_callee has the only frame, so there is no callee to find.
  sq_newclosure(v, push_callee, 0);
  sq_pushnull(v);
  EXPECT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(last_error(), "no closure in the calls stack");
  sq_settop(v, 0);
  sq_newclosure(v, call_inner, 0);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  // Slot 0 holds the call_inner closure that was called and slot 1 the callee it returned: they
  // must be the same object.
  EXPECT_TRUE(sq_issame(v->_stack[0], v->_stack[1]));
  EXPECT_EQ(sq_getlocal(v, 0, 0), nullptr); // no frame at all
}

// 1 and 2 are pushed in that order and both are taken by the closure. Free variable 0 is the
// former top, 2, and free variable 1 is 1.
TEST_F(CallApiTest, NativeClosuresTakeTheirFreeVariablesTopFirst)
{
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_newclosure(v, sum_args, 2);
  EXPECT_EQ(frame(), "function");
  EXPECT_STREQ(sq_getfreevariable(v, 1, 0), "@NATIVE");
  EXPECT_STREQ(sq_getfreevariable(v, 1, 1), "@NATIVE");
  // An index past the last free variable pushes nothing, so the frame below shows just the two
  // values read before.
  EXPECT_EQ(sq_getfreevariable(v, 1, 2), nullptr);
  EXPECT_EQ(frame(), "function,2,1");
  // Start at a value that is not expected, so that the checks prove both were written.
  SQInteger nparams = 5, nfree = 5;
  ASSERT_EQ(sq_getclosureinfo(v, 1, &nparams, &nfree), SQ_OK);
  EXPECT_EQ(nparams, 0);
  EXPECT_EQ(nfree, 2);
  // Slot 2 now holds the integer pushed by the first free variable read.
  EXPECT_EQ(sq_getclosureinfo(v, 2, &nparams, &nfree), SQ_ERROR);
  EXPECT_EQ(last_error(), "the object is not a closure");
  EXPECT_EQ(sq_getfreevariable(v, 2, 0), nullptr);
}

TEST_F(CallApiTest, ParamsCheckAndTypeMasksAreEnforcedByCalls)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_setparamscheck(v, 2, nullptr), SQ_ERROR);
  EXPECT_EQ(last_error(), "native closure expected");
  sq_settop(v, 0);
  sq_newclosure(v, sum_args, 0);
  ASSERT_EQ(sq_setnativeclosurename(v, -1, "adder"), SQ_OK);
  // 'q' is no type letter. The refusal must leave the closure as it was, so the count is still 0
  // afterwards and not 3.
  EXPECT_EQ(sq_setparamscheck(v, 3, "x|q"), SQ_ERROR);
  EXPECT_EQ(last_error(), "invalid typemask");
  EXPECT_EQ(_nativeclosure(v->_stack[0])->_nparamscheck, 0);
  // Masks that accept anything, then masks that do not: the second set must
  // be checked although the first let every call skip its checks.
  ASSERT_EQ(sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, "..."), SQ_OK);
  sq_pushnull(v);
  sq_pushinteger(v, 1);
  sq_pushstring(v, "2", -1);
  EXPECT_EQ(sq_call(v, 3, SQFalse, SQFalse), SQ_OK) << last_error();
  // SQ_MATCHTYPEMASKSTRING takes the parameter count from the mask: ".ii" has three entries, the
  // receiver included, so the count becomes 3.
  ASSERT_EQ(sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, ".ii"), SQ_OK);
  EXPECT_EQ(_nativeclosure(v->_stack[0])->_nparamscheck, 3);
  struct Case
  {
    // Pushes the receiver and the arguments of the row; `params` must equal the number of values
    // pushed.
    std::function<void(HSQUIRRELVM)> args;
    SQInteger params;
    SQRESULT result;
    // Type errors number the receiver as 0, so a bad value in the third pushed slot is reported as
    // parameter 2, while the count error includes the receiver.
    const char *error;
  };
  const Case cases[] = {
    {[](HSQUIRRELVM v) { sq_pushnull(v); sq_pushinteger(v, 1); sq_pushinteger(v, 2); }, 3, SQ_OK, "null"},
    {[](HSQUIRRELVM v) { sq_pushnull(v); sq_pushinteger(v, 1); }, 2, SQ_ERROR,
      "wrong number of parameters passed to native closure 'adder' (2 passed, 3 required)"},
    {[](HSQUIRRELVM v) { sq_pushnull(v); sq_pushinteger(v, 1); sq_pushstring(v, "2", -1); }, 3, SQ_ERROR,
      "parameter 2 of 'adder' has an invalid type 'string' ; expected: 'integer'"},
    // The receiver's mask accepts anything and is skipped; the next one is not.
    {[](HSQUIRRELVM v) { sq_pushnull(v); sq_pushstring(v, "1", -1); sq_pushinteger(v, 2); }, 3, SQ_ERROR,
      "parameter 1 of 'adder' has an invalid type 'string' ; expected: 'integer'"},
  };
  // The same closure stays below all rows. This relies on a refused call popping its parameters
  // too, since the callee is found by counting down from the top.
  for (const Case &c : cases)
  {
    v->_last_error.Null();
    c.args(v);
    EXPECT_EQ(sq_call(v, c.params, SQFalse, SQFalse), c.result) << c.error;
    EXPECT_EQ(last_error(), c.error);
  }
  // A negative count is a minimum: -2 asks for the receiver and at least one argument. The null
  // mask also drops the type checks set before.
  ASSERT_EQ(sq_setparamscheck(v, -2, nullptr), SQ_OK);
  EXPECT_EQ(_nativeclosure(v->_stack[0])->_typecheck.size(), 0u);
  sq_pushnull(v);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_ERROR);
  EXPECT_EQ(last_error(), "wrong number of parameters passed to native closure 'adder' (1 passed, at least 2 required)");
}

TEST_F(CallApiTest, NamesAndDocstringsOfNativeClosures)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_setnativeclosurename(v, 1, "x"), SQ_ERROR);
  EXPECT_EQ(last_error(), "the object is not a nativeclosure");
  EXPECT_EQ(sq_setnativeclosuredocstring(v, 1, "doc"), SQ_ERROR);
  EXPECT_EQ(last_error(), "the object is not a nativeclosure");
  EXPECT_EQ(sq_getclosurename(v, 1), SQ_ERROR);
  EXPECT_EQ(last_error(), "the target is not a closure");
  sq_newclosure(v, sum_args, 0);
  // Before a name is set this pushes null; the same call after naming pushes 'named', and the
  // frame below shows both.
  ASSERT_EQ(sq_getclosurename(v, 2), SQ_OK);
  ASSERT_EQ(sq_setnativeclosurename(v, 2, "named"), SQ_OK);
  ASSERT_EQ(sq_getclosurename(v, 2), SQ_OK);
  EXPECT_EQ(frame(), "1,function,null,'named'");
  ASSERT_EQ(sq_setnativeclosuredocstring(v, 2, "adds"), SQ_OK);
  // The closure stores only an id; the text itself is looked up in the shared state. The id must
  // not be 0.
  SQUnsignedInteger32 id = _nativeclosure(v->_stack[1])->GetDocStringId();
  ASSERT_NE(id, 0u);
  EXPECT_STREQ(v->_sharedstate->GetDocString(id)->_val, "adds");
  {
    // The block limits the recorder to the one call that is expected to assert.
    AssertMessages asserts;
    EXPECT_EQ(sq_setnativeclosuredocstring(v, 2, nullptr), SQ_ERROR);
    EXPECT_EQ(asserts.messages, std::vector<std::string>{"docstring"});
  }
}

// Returns slot 1, so the test can see which receiver the call really passed.
SQInteger push_receiver(HSQUIRRELVM v)
{
  sq_push(v, 1);
  return 1;
}

TEST_F(CallApiTest, BoundEnvironmentsBecomeTheReceiver)
{
  // The environment is held weakly: the test keeps it alive.
  SQObjectPtr env(SQTable::Create(v->_sharedstate, 0));
  sq_newclosure(v, push_receiver, 0);
  sq_pushobject(v, env);
  // Pops the environment and pushes a new closure, leaving the original in slot 0 unbound.
  ASSERT_EQ(sq_bindenv(v, 1), SQ_OK);
  EXPECT_EQ(frame(), "function,function");
  EXPECT_FALSE(sq_issame(v->_stack[0], v->_stack[1]));
  SQNativeClosure *bound = _nativeclosure(v->_stack[1]);
  ASSERT_NE(bound->_env, nullptr);
  EXPECT_TRUE(sq_issame(bound->_env->_obj, env));
  // Passed as the receiver, but the bound environment takes its place: the result in slot 2 is the
  // table, not 5.
  sq_pushinteger(v, 5);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  EXPECT_TRUE(sq_issame(v->_stack[2], env));
  // Binding again replaces the environment of the copy only.
  sq_settop(v, 2);
  SQObjectPtr arr(SQArray::Create(v->_sharedstate, 0));
  sq_pushobject(v, arr);
  ASSERT_EQ(sq_bindenv(v, 2), SQ_OK);
  EXPECT_EQ(sq_type(_nativeclosure(v->_stack[2])->_env->_obj), OT_ARRAY);
  EXPECT_EQ(sq_type(bound->_env->_obj), OT_TABLE);

  sq_settop(v, 0);
  sq_pushobject(v, closure_with_flags(0));
  sq_newtable(v);
  ASSERT_EQ(sq_bindenv(v, 1), SQ_OK);
  // The bound copy of a script closure shares the prototype with the original.
  EXPECT_EQ(_closure(v->_stack[1])->_function, _closure(v->_stack[0])->_function);
  // Only the weak reference itself is checked, because the bind popped the table and nothing else
  // holds it.
  ASSERT_NE(_closure(v->_stack[1])->_env, nullptr);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_bindenv(v, 1), SQ_ERROR);
  EXPECT_EQ(last_error(), "invalid environment");
  sq_newtable(v);
  // The refused bind left the integer on the stack, so -2 is that integer and the target is at
  // fault this time, not the environment.
  EXPECT_EQ(sq_bindenv(v, -2), SQ_ERROR);
  EXPECT_EQ(last_error(), "the target is not a closure");
}

TEST_F(CallApiTest, PurityMarksPrototypesAndNativeClosures)
{
  sq_pushobject(v, closure_with_flags(0));
  sq_pushobject(v, closure_with_flags(SQ_FUNC_FLAG_ASYNC));
  sq_newclosure(v, sum_args, 0);
  sq_pushinteger(v, 1);
  // The handles are taken before the marking. That a mark shows through them proves it is kept in
  // the prototype or native closure and not in the stack slot.
  HSQOBJECT h[4];
  for (SQInteger i = 0; i < 4; i++)
    sq_getstackobj(v, i + 1, &h[i]);
  EXPECT_FALSE(sq_is_pure_function(&h[0]));
  EXPECT_EQ(sq_mark_pure_inplace(v, 1), SQ_OK);
  EXPECT_TRUE(sq_is_pure_function(&h[0]));
  EXPECT_EQ(sq_mark_pure_inplace(v, 2), SQ_ERROR);
  EXPECT_EQ(last_error(), "an async function cannot be pure: each call starts a new task");
  EXPECT_FALSE(sq_is_pure_function(&h[1]));
  EXPECT_EQ(sq_mark_pure_inplace(v, 3), SQ_OK);
  EXPECT_TRUE(sq_is_pure_function(&h[2]));
  EXPECT_EQ(sq_mark_pure_inplace(v, 4), SQ_ERROR);
  EXPECT_EQ(last_error(), "Type 'integer' cannot be marked as a pure function");
  EXPECT_FALSE(sq_is_pure_function(&h[3]));
  EXPECT_FALSE(sq_is_pure_function(nullptr));
}

// Slot `key` of the table on top, rendered; arrays as their items joined
// by ','.
std::string signature_field(HSQUIRRELVM v, const char *key)
{
  // The read replaces the key with the value, so a single pop at the end brings the table back to
  // the top.
  sq_pushstring(v, key, -1);
  if (sq_get(v, -2) < 0)
    return "<missing>";
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  std::string s;
  if (sq_type(o) == OT_ARRAY)
  {
    HSQOBJECT item;
    // Runs until the read past the last item fails. An empty array gives an empty text, which is
    // why a signature without arguments has three spaces in a row.
    for (SQInteger i = 0; sq_obj_getarrayitem(&o, i, &item) == SQ_OK; i++)
      s += (i ? "," : "") + render_value(SQObjectPtr(item));
  }
  else
    s = render_value(SQObjectPtr(o));
  sq_poptop(v);
  return s;
}

// The signature of the value at idx in the fields the debug library shows.
std::string signature_of(HSQUIRRELVM v, SQInteger idx)
{
  if (sq_pushfunctionsignature(v, idx) < 0)
    return "<none>";
  std::string s;
  for (const char *key : {"functionName", "requiredArgs", "argNames", "argTypeMask", "ellipsisArgTypeMask",
         "objectTypeMask", "returnTypeMask", "native", "pure", "doc"})
    s += std::string(s.empty() ? "" : " ") + signature_field(v, key);
  sq_poptop(v);
  return s;
}

std::string decl_of(HSQUIRRELVM v, SQInteger idx)
{
  if (sq_pushfunctiondecl(v, idx) < 0)
    return "<none>";
  // The pointer refers to the string on the stack, so the text is copied before that string is
  // popped.
  const SQChar *text = nullptr;
  sq_getstring(v, -1, &text);
  std::string s = text ? text : "<not a string>";
  sq_poptop(v);
  return s;
}

TEST_F(CallApiTest, NativeSignaturesComeFromTheirDeclarationOrTheirParameterCheck)
{
  struct Case
  {
    const char *decl; // bound from this declaration when set
    SQInteger check;
    const char *mask;
    const char *expected_decl;
    const char *expected_signature;
  };
  // Required arguments leave out the receiver. With check 3 and ".ns" there are 2, with masks 6 (2
  // for int plus 4 for float) and 16. With check -2 and ".sii" only the first is required, the
  // other two become optional and more may follow, so the variadic mask is -1.
  static const Case cases[] = {
    {"pure add(a: int, [b: int|float = 1], ...: string): int", 0, nullptr, "pure add(a: int, [b: int|float = 1], ...: string): int",
      "'add' 1 'a','b' 2,6 16 -1 2 true true 'adds'"},
    {nullptr, 3, ".ns", "sum(arg1: number, arg2: string): any", "'sum' 2 'arg1','arg2' 6,16 0 -1 -1 true false null"},
    {nullptr, -2, ".sii", "sum(arg1: string, [arg2: int, arg3: int], ...): any",
      "'sum' 1 'arg1','arg2','arg3' 16,2,2 -1 -1 -1 true false null"},
    {nullptr, 0, nullptr, "(table|userdata|instance|class|null).sum(): any", "'sum' 0   0 49313 -1 true false null"},
  };
  for (const Case &c : cases)
  {
    sq_settop(v, 0);
    if (c.decl)
    {
      sq_newtable(v);
      // The slot key comes from the name in the declaration, so the closure is then read back as
      // "add".
      ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, sum_args, 0, c.decl, "adds"), SQ_OK);
      sq_pushstring(v, "add", -1);
      ASSERT_EQ(sq_get(v, 1), SQ_OK);
      // Drops the table so that the closure is at index 1, as in the other branch.
      sq_remove(v, 1);
    }
    else
    {
      sq_newclosure(v, sum_args, 0);
      sq_setnativeclosurename(v, 1, "sum");
      // The last row sets no check at all, to read the signature of an unchecked closure.
      if (c.check || c.mask)
      {
        ASSERT_EQ(sq_setparamscheck(v, c.check, c.mask), SQ_OK);
      }
    }
    EXPECT_EQ(decl_of(v, 1), c.expected_decl) << c.expected_decl;
    EXPECT_EQ(signature_of(v, 1), c.expected_signature) << c.expected_decl;
    EXPECT_EQ(sq_gettop(v), 1) << c.expected_decl;
  }
}

TEST_F(CallApiTest, ClosureSignatureIsReadFromItsPrototypeAndItsDeclarationBindsAlike)
{
  // The three parameters include `this`. Leaving out the receiver and the one default, 3 - 1 - 1
  // gives the 1 required argument expected below.
  SQFuncProtoCounts counts{.ninstructions = 1, .nparameters = 3, .ndefaultparams = 1, .typed_params = true};
  SQFunctionProto *f = SQFunctionProto::Create(v->_sharedstate, counts);
  SQObjectPtr proto(f);
  f->_name = SQObjectPtr(SQString::Create(v->_sharedstate, "scale"));
  const char *names[] = {"this", "x", "k"};
  const SQUnsignedInteger32 masks[] = {_RT_TABLE, _RT_INTEGER | _RT_FLOAT, _RT_INTEGER};
  for (int i = 0; i < 3; i++)
  {
    f->_parameters[i] = SQObjectPtr(SQString::Create(v->_sharedstate, names[i]));
    f->_param_type_masks[i] = masks[i];
  }
  f->_result_type_mask = _RT_FLOAT;
  sq_pushobject(v, SQObjectPtr(SQClosure::Create(v->_sharedstate, f)));
  EXPECT_EQ(signature_of(v, 1), "'scale' 1 'x','k' 6,2 0 32 4 false false null");
  // The declaration text describes the same function when a native is
  // bound from it.
  std::string decl = decl_of(v, 1);
  sq_newtable(v);
  ASSERT_EQ(sq_new_closure_slot_from_decl_string(v, sum_args, 0, decl.c_str(), nullptr), SQ_OK) << decl;
  sq_pushstring(v, "scale", -1);
  ASSERT_EQ(sq_get(v, 2), SQ_OK) << decl;
  // Slot 1 is the script closure and slot 2 the table, so the bound native is at 3. Of all the
  // fields only `native` differs from the first signature.
  EXPECT_EQ(signature_of(v, 3), "'scale' 1 'x','k' 6,2 0 32 4 true false null") << decl;
}

TEST_F(CallApiTest, SignatureDeclarationAndDocStringOfOtherValues)
{
  // The class is at index 1, its instance at 2, then an integer and a table. The instance has no
  // doc string of its own and reads that of its class.
  sq_newclass(v, SQFalse);
  SQUnsignedInteger32 id = v->_sharedstate->AddDocString("a class");
  _class(v->_stack[v->_top - 1])->SetDocStringId(id);
  ASSERT_EQ(sq_createinstance(v, 1), SQ_OK);
  sq_pushinteger(v, 3);
  sq_newtable(v);
  const char *expected_docs[] = {"'a class'", "'a class'", "null", "null"};
  for (SQInteger idx = 1; idx <= 4; idx++)
  {
    EXPECT_EQ(decl_of(v, idx), "<none>") << idx;
    EXPECT_EQ(signature_of(v, idx), "<none>") << idx;
    sq_pushdocstring(v, idx);
    EXPECT_EQ(render_value(v->_stack[v->_top - 1]), expected_docs[idx - 1]) << idx;
    sq_poptop(v);
  }
  EXPECT_EQ(sq_gettop(v), 4);
  // Compared with an earlier count because the class text is already stored.
  SQInteger count = sq_getdocstringcount(v);
  v->_sharedstate->AddDocString("another");
  EXPECT_EQ(sq_getdocstringcount(v), count + 1);
}

TEST_F(CallApiTest, ConstEvalPositionOnlyWhileTheCompilerEvaluates)
{
  // Filled with recognisable values, so that a failed read that wrote anything would show.
  SQStackInfos pos{"untouched", nullptr, 7};
  EXPECT_EQ(sq_getconstevalpos(v, &pos), SQ_ERROR);
  EXPECT_STREQ(pos.funcname, "untouched");
  // The second position has no names. The pointers are compared, not the texts, so null must come
  // through as null.
  const SQConstEvalPos evaluating[] = {{"main", "a.nut", 3}, {nullptr, nullptr, 9}};
  for (const SQConstEvalPos &e : evaluating)
  {
    v->_sharedstate->_const_eval_pos = &e;
    ASSERT_EQ(sq_getconstevalpos(v, &pos), SQ_OK);
    EXPECT_EQ(pos.funcname, e.funcName);
    EXPECT_EQ(pos.source, e.sourceName);
    EXPECT_EQ(pos.line, e.line);
  }
  // The shared state points into the local array, so it is cleared before the array goes away.
  v->_sharedstate->_const_eval_pos = nullptr;
}

TEST_F(CallApiTest, TypeMaskTextNamesEveryTypeOfTheMask)
{
  struct Case
  {
    SQUnsignedInteger32 mask;
    const char *text;
  } cases[] = {
    {SQ_TYPEMASK_ANY, "any"},
    {_RT_INTEGER, "int"},
    {_RT_NULL | _RT_STRING, "string|null"},
  };
  for (const Case &c : cases)
  {
    sq_pushtypemasktext(v, c.mask);
    EXPECT_EQ(render_value(v->_stack[v->_top - 1]), std::string("'") + c.text + "'") << c.mask;
    sq_poptop(v);
  }
  // Every type but one: the longest text, not cut.
  sq_pushtypemasktext(v, SQ_TYPEMASK_ANY & ~_RT_NULL);
  // Points into the string that stays on the stack, so it is valid through the loop. With one type
  // missing the short form "any" does not apply and the names are spelled out.
  const SQChar *all = nullptr;
  sq_getstring(v, -1, &all);
  for (const char *name : {"int", "string", "table", "array", "userdata", "class", "instance", "weakref"})
    EXPECT_NE(strstr(all, name), nullptr) << name << " in " << all;
}

TEST_F(CallApiTest, WatchdogKickTimeIsTheHooksSlotAndTheTimeoutReadsBack)
{
  EXPECT_EQ(sq_get_watchdog_kick_time(v), 0);
  EXPECT_EQ(sq_get_watchdog_timeout_msec(v), 0);
  sq_set_watchdog_kick_time(v, 1234);
  struct Case
  {
    SQInt32 set, read;
  } cases[] = {{250, 250}, {-5, 0}, {INT32_MAX, INT32_MAX}};
  for (const Case &c : cases)
  {
    sq_set_watchdog_timeout_msec(v, c.set);
    EXPECT_EQ(sq_get_watchdog_timeout_msec(v), c.read) << c.set;
  }
  EXPECT_EQ(sq_get_watchdog_kick_time(v), 1234) << "the VM itself moved the hook's slot";
  HSQUIRRELVM thread = sq_newthread(v, 64);
  EXPECT_EQ(sq_get_watchdog_kick_time(thread), 1234) << "the slot is the family's";
}

SQInteger stack_infos_of_native(HSQUIRRELVM v)
{
  // Level 0 is the running native itself. EXPECT is used here because ASSERT can only return from
  // functions without a result.
  EXPECT_EQ(sq_pushstackinfos(v, 0), SQ_OK);
  EXPECT_EQ(signature_field(v, "func") + " " + signature_field(v, "src") + " " + signature_field(v, "line"),
    "'infos' 'NATIVE' -1");
  sq_pushstring(v, "locals", -1);
  EXPECT_EQ(sq_get(v, -2), SQ_OK);
  EXPECT_EQ(sq_getsize(v, -1), 0);
  // Removes the locals and the info table, so that the saved top shows whether the refused levels
  // push anything.
  sq_pop(v, 2);
  SQInteger top = sq_gettop(v);
  EXPECT_EQ(sq_pushstackinfos(v, 1), SQ_ERROR) << "a frame below the host's call";
  EXPECT_EQ(sq_pushstackinfos(v, -1), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), top);
  return 0;
}

TEST_F(CallApiTest, StackInfosTableOfAFrameAndNothingForAMissingOne)
{
  sq_newclosure(v, stack_infos_of_native, 0);
  sq_setnativeclosurename(v, -1, "infos");
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_OK);
  EXPECT_EQ(sq_pushstackinfos(v, 0), SQ_ERROR) << "no frame outside a call";
}

} // namespace
