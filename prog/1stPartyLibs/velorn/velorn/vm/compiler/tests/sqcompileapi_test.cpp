// The compile wrappers and a host that binds natives from declaration
// strings and runs scripts that call them: calls in both directions, the
// checks natives get from their declarations, suspension and wake-up,
// and call-frame inspection from natives.
#include <compiler.h>
#include <sqmoduleimport.h>
#include <sqstate.h>
#include <sqvm.h>
#include <velorn.h>

#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

// Runs small scripts on a virtual machine and compares results, error texts, stack heights and
// reference counts with fixed values. The fixture opens the machine and binds the natives into one
// table, which goes to the compiler so that scripts can name them. A test either uses run, which
// compiles, calls and restores the stack, or drives the stack by hand: the closure, then this,
// then the arguments, then sq_call with a count that includes this. Compile errors and handled
// script errors gather in two global lists that outlive a test, so they are cleared before entries
// are counted.
std::vector<std::string> compiler_errors;
// The fixture installs this as the compiler's error handler. An entry reads source:line:column:
// message, and snprintf cuts it at 511 characters.
void record_compiler_error(HSQUIRRELVM, SQInteger, const SQChar *desc, const SQChar *source, SQInteger line,
  SQInteger column, const SQChar *)
{
  char buf[512];
  snprintf(buf, sizeof(buf), "%s:%lld:%lld: %s", source, (long long)line, (long long)column, desc);
  compiler_errors.push_back(buf);
}

void ignore_print(HSQUIRRELVM, const SQChar *, ...) {}

SQInteger native_add(HSQUIRRELVM v)
{
  // Slot 1 holds this, so the arguments start at slot 2. b keeps its 0 when addopt is called with
  // one argument, which is why addopt(2) gives 2.
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}

SQInteger native_bad(HSQUIRRELVM v)
{
  // The declaration of bad promises an int, so this string makes the result check fail in a script
  // call.
  sq_pushstring(v, "not a number", -1);
  return 1;
}

// The value of sq_suspendvm has to be returned as it is, because it tells the machine to suspend
// rather than to take a result count.
SQInteger native_pause(HSQUIRRELVM v) { return sq_suspendvm(v); }

// sq_throwerror stores the message and yields the error code; returning that code turns the call
// into an exception that a script's try can catch.
SQInteger native_fail(HSQUIRRELVM v) { return sq_throwerror(v, "failed on purpose"); }

// tail(f, x): replaces itself by the call f(x) with the root table as this.
SQInteger native_tail(HSQUIRRELVM v)
{
  // The closure goes first and its arguments above it; the 2 passed to sq_tailcall counts this and
  // x.
  sq_push(v, 2);
  sq_pushroottable(v);
  sq_push(v, 3);
  return sq_tailcall(v, 2);
}

// The names of the calling script frame's variables, joined by commas.
SQInteger native_locals(HSQUIRRELVM v)
{
  std::string names;
  for (SQUnsignedInteger i = 0;; i++)
  {
    const SQChar *name = sq_getlocal(v, 1, i);
    if (!name)
      break;
    // sq_getlocal pushes the variable's value as well as returning its name, so the value is
    // dropped on every turn to keep the stack level.
    sq_poptop(v);
    if (!names.empty())
      names += ',';
    names += name;
  }
  sq_pushstring(v, names.c_str(), -1);
  return 1;
}

// The display name of the script function that called this native.
SQInteger native_caller(HSQUIRRELVM v)
{
  // Both steps push their result: the calling closure, then its name, which ends on top and so
  // becomes the return value.
  if (sq_getcallee(v) != SQ_OK || sq_getclosurename(v, -1) != SQ_OK)
    return SQ_ERROR;
  return 1;
}

// Owns one machine and one table of natives. gtest builds a new fixture for each test, so stacks
// and tables start fresh, and only the global list needs clearing by hand.
class ScriptApiTest : public ::testing::Test
{
protected:
  HSQUIRRELVM v = sq_open(1024);
  // The table of natives. A raw HSQOBJECT does not count as a reference, so the constructor adds
  // one and the destructor gives it back.
  HSQOBJECT bindings = {};

  ScriptApiTest()
  {
    compiler_errors.clear();
    sq_setprintfunc(v, ignore_print, ignore_print);
    sq_setcompilererrorhandler(v, record_compiler_error);
    sq_newtable(v);
    struct Binding
    {
      SQFUNCTION f;
      const char *decl;
    };
    // The checks come from the declaration and not from the C function: native_add serves both
    // add, with two required arguments, and addopt, whose second is optional.
    const Binding natives[] = {
      {native_add, "add(a: int, b: int): int"},
      {native_add, "addopt(a: int, [b: int = 0]): int"},
      {native_bad, "bad(): int"},
      {native_pause, "pause(): any"},
      {native_fail, "fail()"},
      {native_locals, "locals(): string"},
      {native_caller, "caller(): string"},
      {native_tail, "tail(f: function, x): any"},
    };
    for (const Binding &b : natives)
      EXPECT_EQ(sq_new_closure_slot_from_decl_string(v, b.f, 0, b.decl, nullptr), SQ_OK) << b.decl;
    sq_getstackobj(v, -1, &bindings);
    // The reference is added before the pop, which takes away the one held by the stack.
    sq_addref(v, &bindings);
    sq_poptop(v);
  }
  ~ScriptApiTest() override
  {
    // The table lives in the machine, so its reference must be returned before the machine closes.
    sq_release(v, &bindings);
    sq_close(v);
  }

  // A script can throw a value of any type, so anything but a string gives a fixed marker instead
  // of being read as one.
  std::string last_error(HSQUIRRELVM vm)
  {
    if (sq_type(vm->_last_error) == OT_STRING)
      return _stringval(vm->_last_error);
    return "<not a string>";
  }
  // Compiles and runs the script on vm: the result as text, or "error: ...".
  std::string run(HSQUIRRELVM vm, const char *src)
  {
    // Restoring this height at the end drops the closure and any result, whether or not the call
    // worked, so runs can follow one another on one stack.
    SQInteger top = sq_gettop(vm);
    if (sq_compilebuffer(vm, src, SQInteger(strlen(src)), "test.nut", SQTrue, &bindings) != SQ_OK)
      {
      std::string e = "compile error: ";
      e += last_error(vm);
      return e;
    }
    sq_pushroottable(vm);
    std::string out;
    if (sq_call(vm, 1, SQTrue, SQFalse) != SQ_OK)
    {
      out = "error: ";
      out += last_error(vm);
    }
    else
    {
      // The text belongs to the string that sq_tostring pushes, so it is copied into out before
      // sq_settop drops that string.
      if (sq_tostring(vm, -1) == SQ_OK)
      {
        const SQChar *s = nullptr;
        sq_getstring(vm, -1, &s);
        out = s;
      }
    }
    sq_settop(vm, top);
    return out;
  }
};

TEST_F(ScriptApiTest, CompileBufferPushesAClosureOrReportsTheError)
{
  EXPECT_EQ(run(v, "return 1 + 2"), "3");
  EXPECT_EQ(sq_gettop(v), 0);
  const char *bad = "return (1 +";
  EXPECT_EQ(sq_compilebuffer(v, bad, SQInteger(strlen(bad)), "bad.nut", SQTrue, nullptr), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), 0);
  ASSERT_EQ(compiler_errors.size(), 1u);
  // Searching backwards from position 0 can only match a prefix, so the source and line are fixed
  // while the column and message stay open.
  EXPECT_EQ(compiler_errors[0].rfind("bad.nut:1:", 0), 0u) << compiler_errors[0];
  compiler_errors.clear();
  // With the flag after the source name false, the handler stays silent, yet the message is still
  // stored as the last error.
  EXPECT_EQ(sq_compilebuffer(v, bad, SQInteger(strlen(bad)), "bad.nut", SQFalse, nullptr), SQ_ERROR);
  EXPECT_TRUE(compiler_errors.empty());
  EXPECT_NE(last_error(v), "<not a string>");
}

TEST_F(ScriptApiTest, HostCallsScriptClosuresWithArguments)
{
  const char *src = "return function(a, b) { return a * 10 + b }";
  ASSERT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "f.nut", SQTrue, nullptr), SQ_OK);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  // The call leaves the compiled script below its result, so removing it leaves just the returned
  // function.
  sq_remove(v, -2);
  sq_pushroottable(v);
  sq_pushinteger(v, 4);
  sq_pushinteger(v, 2);
  // The 3 counts this and both arguments, which the call pops while leaving the closure. The
  // result is 4 * 10 + 2 = 42.
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK);
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_gettop(v), 2); // the closure and its result
}

TEST_F(ScriptApiTest, AHostCallHoldsNoReferenceToTheResultOnceItIsPushedOrDropped)
{
  const char *src = "return function(t) { return t }";
  ASSERT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "f.nut", SQTrue, nullptr), SQ_OK);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  sq_remove(v, -2);
  sq_newtable(v);
  HSQOBJECT table;
  sq_getstackobj(v, -1, &table);
  // Taken while the table sits in one stack slot; the raw copy in table adds nothing to the count.
  const SQUnsignedInteger held = table._unVal.pRefCounted->_uiRef;
  for (SQBool retval : {SQFalse, SQTrue})
  {
    sq_push(v, -2);
    sq_pushroottable(v);
    // Above the table now lie the closure copy and the root table, so -3 picks the table as the
    // argument t.
    sq_push(v, -3);
    ASSERT_EQ(sq_call(v, 2, retval, SQFalse), SQ_OK) << last_error(v);
    if (retval)
    {
      HSQOBJECT result;
      sq_getstackobj(v, -1, &result);
      EXPECT_EQ(result._unVal.pTable, table._unVal.pTable);
    }
    // The called closure stays on the stack after the call, with the result above it only when one
    // was asked for.
    sq_pop(v, retval ? 2 : 1);
    EXPECT_EQ(table._unVal.pRefCounted->_uiRef, held) << "retval " << retval;
  }
}

TEST_F(ScriptApiTest, ScriptCallsOfBoundNativesAreCheckedByTheirDeclarations)
{
  struct Case
  {
    const char *src;
    const char *outcome;
  };
  // Counts in these messages include this but parameter positions do not: add(1) is reported as 2
  // passed, while the string in add(1, "2") is parameter 2.
  const Case cases[] = {
    {"return add(2, 3)", "5"},
    {"return addopt(2)", "2"},
    {"return add(1)", "error: wrong number of parameters passed to native closure 'add' (2 passed, 3 required)"},
    {"return add(1, 2, 3)", "error: wrong number of parameters passed to native closure 'add' (4 passed, 3 required)"},
    {"return addopt()", "error: wrong number of parameters passed to native closure 'addopt' (1 passed, at least 2 "
                        "required)"},
    {"return add(1, \"2\")", "error: parameter 2 of 'add' has an invalid type 'string' ; expected: 'integer'"},
    {"return add(null, 2)", "error: parameter 1 of 'add' has an invalid type 'null' ; expected: 'integer'"},
    {"return bad()", "error: Function 'bad' returned invalid type 'string', expected 'int'"},
    {"return fail()", "error: failed on purpose"},
    {"try { fail() } catch (e) { return \"caught \" + e }", "caught failed on purpose"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(v, c.src), c.outcome) << c.src;
}

TEST_F(ScriptApiTest, NativesSeeTheirCallersFrames)
{
  // The latest variable comes first: the local b, then the parameter a, then this, which takes up
  // a variable slot like the others.
  EXPECT_EQ(run(v, "function outer(a) { local b = a + 1\n return locals() }\nreturn outer(1)"), "b,a,this");
  EXPECT_EQ(run(v, "function named() { return caller() }\nreturn named()"), "named");
}

TEST_F(ScriptApiTest, ANativeSuspendsAThreadAndTheHostWakesIt)
{
  HSQUIRRELVM t = sq_newthread(v, 1024);
  const char *src = "local x = pause()\nreturn x + 1";
  ASSERT_EQ(sq_compilebuffer(t, src, SQInteger(strlen(src)), "s.nut", SQTrue, &bindings), SQ_OK);
  sq_pushroottable(t);
  // A call that ends in suspension also returns SQ_OK, so only the machine's state tells it from a
  // finished one.
  ASSERT_EQ(sq_call(t, 1, SQFalse, SQFalse), SQ_OK);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
  // The first flag of the wake-up makes this 41 the value of pause(), so the script returns 41 + 1
  // = 42; the second flag asks for that result on the stack.
  sq_pushinteger(t, 41);
  ASSERT_EQ(sq_wakeupvm(t, SQTrue, SQTrue, SQFalse, SQFalse), SQ_OK) << last_error(t);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
  SQInteger r = 0;
  ASSERT_EQ(sq_getinteger(t, -1, &r), SQ_OK);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_wakeupvm(t, SQFalse, SQFalse, SQFalse, SQFalse), SQ_ERROR);
  EXPECT_EQ(last_error(t), "cannot resume a vm that is not running any code");

  // Woken with an error thrown into it, the script's handler sees it.
  const char *src2 = "try { pause() } catch (e) { return \"got \" + e }";
  sq_settop(t, 0);
  ASSERT_EQ(sq_compilebuffer(t, src2, SQInteger(strlen(src2)), "s2.nut", SQTrue, &bindings), SQ_OK);
  sq_pushroottable(t);
  ASSERT_EQ(sq_call(t, 1, SQFalse, SQFalse), SQ_OK);
  ASSERT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
  // This only stores the error. The last flag of the wake-up then raises it where the script
  // paused, inside its try block.
  sq_throwerror(t, "woken");
  ASSERT_EQ(sq_wakeupvm(t, SQFalse, SQTrue, SQFalse, SQTrue), SQ_OK) << last_error(t);
  const SQChar *s = nullptr;
  ASSERT_EQ(sq_getstring(t, -1, &s), SQ_OK);
  EXPECT_STREQ(s, "got woken");
}

// A thread released while suspended inside a script call lets go of each
// closure once: the call's frame held its callee only through the caller.
TEST_F(ScriptApiTest, AThreadReleasedInsideACallReleasesItsFrames)
{
  HSQUIRRELVM t = sq_newthread(v, 1024);
  const char *src = "local f = @(n) pause() + n\nlocal r = f(1)\nreturn r";
  ASSERT_EQ(sq_compilebuffer(t, src, SQInteger(strlen(src)), "s.nut", SQTrue, &bindings), SQ_OK);
  sq_pushroottable(t);
  ASSERT_EQ(sq_call(t, 1, SQFalse, SQFalse), SQ_OK);
  ASSERT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
  // The script body and f are both still open, so the release has two frames to take down.
  ASSERT_EQ(t->_frame_count, 2);
  // The thread is kept alive by its slot on v's stack, so t must not be used after this pop.
  sq_pop(v, 1);
}

// A plain closure (fixed parameters, no declared types) that the host calls
// runs in a frame that borrows it from its stack slot and clears the
// arguments when it leaves; a closure with variable arguments takes the
// general route. Both leave the same stack after a failure, a suspension
// and the wake-up, and a frame left suspended keeps its closure alive when
// the host's slots let go of it.
TEST_F(ScriptApiTest, AHostCallOfAPlainClosureLeavesTheStackAsTheGeneralCall)
{
  // The sources differ only in the trailing "...", which sends the second one down the general
  // route; every expectation below holds for both.
  for (const char *src : {"return function(a, b) { if (b == 0) throw \"zero\"\n return pause() + a / b }",
         "return function(a, b, ...) { if (b == 0) throw \"zero\"\n return pause() + a / b }"})
  {
    HSQUIRRELVM t = sq_newthread(v, 1024);
    ASSERT_EQ(sq_compilebuffer(t, src, SQInteger(strlen(src)), "s.nut", SQTrue, &bindings), SQ_OK);
    sq_pushroottable(t);
    ASSERT_EQ(sq_call(t, 1, SQTrue, SQFalse), SQ_OK);
    sq_remove(t, -2); // the closure alone

    // A copy is called so that the original stays below it. The failed call pops this and the
    // arguments but leaves the copy, hence a height of 2, and the next call uses that copy as its
    // callee.
    sq_push(t, -1);
    sq_pushroottable(t);
    sq_pushinteger(t, 1);
    sq_pushinteger(t, 0);
    EXPECT_EQ(sq_call(t, 3, SQTrue, SQFalse), SQ_ERROR) << src;
    EXPECT_EQ(last_error(t), "zero") << src;
    EXPECT_EQ(sq_gettop(t), 2) << src;

    sq_pushroottable(t);
    sq_pushinteger(t, 6);
    sq_pushinteger(t, 2);
    // _top is one past the last slot, so below 2, 6 and this the callee lies at _top - 4, with the
    // original closure one slot lower.
    SQInteger callee = t->_top - 4;
    ASSERT_EQ(sq_call(t, 3, SQTrue, SQFalse), SQ_OK) << src;
    ASSERT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED) << src;
    sq_poptop(t); // the suspending native's value
    // With both slots cleared before the collection, the suspended frame is what has to keep the
    // closure alive until the wake-up.
    t->_stack._vals[callee].Null();
    t->_stack._vals[callee - 1].Null();
    sq_collectgarbage(t);
    sq_pushinteger(t, 10);
    ASSERT_EQ(sq_wakeupvm(t, SQTrue, SQTrue, SQFalse, SQFalse), SQ_OK) << last_error(t);
    SQInteger r = 0;
    ASSERT_EQ(sq_getinteger(t, -1, &r), SQ_OK);
    // The wake-up value 10 plus 6 / 2 gives 13. The two cleared slots, this, 6, 2 and the result
    // then make a height of six.
    EXPECT_EQ(r, 13) << src;
    // The arguments stay, as after any call the VM suspended inside.
    EXPECT_EQ(sq_gettop(t), 6) << src;
    sq_pop(v, 1);
  }
}

// However the called closure ends (a value, none, inside a try block, by a
// tail call, with its receiver), the host finds the same result on the
// same stack after a plain closure's call as after the general route's, and
// the receiver's slot holds no reference once it is popped.
TEST_F(ScriptApiTest, AHostCallLeavesItsResultOnTopHoweverTheClosureReturns)
{
  struct Case
  {
    const char *body;
    const char *result;
  };
  // The calls pass a = 2 and b = 3, which gives 5, 6 and 2 - 3 = -1; a bare return reads as null,
  // and this comes back as the receiver table.
  const Case cases[] = {
    {"return a + b", "integer 5"},
    {"return", "null"},
    {"try { return a * b } catch (e) {}", "integer 6"},
    {"local g = @(x, y) x - y\n return g(a, b)", "integer -1"},
    {"return this", "table"},
  };
  sq_newtable(v);
  HSQOBJECT receiver;
  sq_getstackobj(v, -1, &receiver);
  const SQUnsignedInteger held = receiver._unVal.pRefCounted->_uiRef;
  for (const Case &c : cases)
    for (const char *params : {"a, b", "a, b, ..."})
    {
      std::string src = std::string("return function(") + params + ") { " + c.body + " }";
      SCOPED_TRACE(src);
      ASSERT_EQ(sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), "r.nut", SQTrue, nullptr), SQ_OK);
      sq_pushroottable(v);
      ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
      sq_remove(v, -2); // the receiver table, the closure
      for (SQBool retval : {SQTrue, SQFalse})
      {
        sq_push(v, -1);
        // Below the pushed copy lie the closure and the receiver, so -3 picks the receiver as
        // this.
        sq_push(v, -3);
        sq_pushinteger(v, 2);
        sq_pushinteger(v, 3);
        ASSERT_EQ(sq_call(v, 3, retval, SQFalse), SQ_OK) << last_error(v);
        // The receiver, the closure and the called copy make three; a requested result makes four.
        ASSERT_EQ(sq_gettop(v), retval ? 4 : 3);
        if (retval)
        {
          SQInteger n = 0;
          // Any type other than integer and null is labelled table, which is enough to tell the
          // listed cases apart.
          std::string got = sq_gettype(v, -1) == OT_INTEGER && sq_getinteger(v, -1, &n) == SQ_OK
                              ? "integer " + std::to_string(n)
                              : sq_gettype(v, -1) == OT_NULL ? "null" : "table";
          EXPECT_EQ(got, c.result);
        }
        sq_pop(v, retval ? 2 : 1);
        EXPECT_EQ(receiver._unVal.pRefCounted->_uiRef, held);
      }
      sq_pop(v, 1);
    }
  sq_pop(v, 1);
}

std::vector<std::string> handled_errors;
// Called as the machine's error handler, with the error value in slot 2 above this. An error that
// is not a string leaves no entry.
SQInteger record_error(HSQUIRRELVM v)
{
  const SQChar *s = nullptr;
  if (sq_getstring(v, 2, &s) == SQ_OK)
    handled_errors.push_back(s);
  return 0;
}

TEST_F(ScriptApiTest, ScriptErrorsReachTheHandlerOnlyWhenRaised)
{
  handled_errors.clear();
  sq_newclosure(v, record_error, 0);
  sq_seterrorhandler(v);
  const char *src = "throw \"oops\"";
  for (SQBool raise : {SQFalse, SQTrue})
  {
    ASSERT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "e.nut", SQTrue, nullptr), SQ_OK);
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, SQFalse, raise), SQ_ERROR);
    EXPECT_EQ(last_error(v), "oops");
    sq_settop(v, 0);
  }
  // Both calls fail with the same last error, but only the one made with raise set reaches the
  // handler, so there is one entry and not two.
  EXPECT_EQ(handled_errors, std::vector<std::string>{"oops"});
}

TEST_F(ScriptApiTest, ScriptClosuresShowTheirParametersOuterValuesAndEnvironment)
{
  const char *src = "local x = 5\nreturn function(a, b) { return this.v + x + a + b }";
  ASSERT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "c.nut", SQTrue, nullptr), SQ_OK);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  sq_remove(v, 1);
  SQInteger nparams = 0, nfree = 0;
  ASSERT_EQ(sq_getclosureinfo(v, 1, &nparams, &nfree), SQ_OK);
  // The three parameters are this, a and b; the one free variable is x.
  EXPECT_EQ(nparams, 3);
  EXPECT_EQ(nfree, 1);
  EXPECT_STREQ(sq_getfreevariable(v, 1, 0), "x");
  SQInteger x = 0;
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 5);
  sq_poptop(v);
  EXPECT_EQ(sq_getfreevariable(v, 1, 1), nullptr);
  ASSERT_EQ(sq_getclosurename(v, 1), SQ_OK);
  const SQChar *name = nullptr;
  sq_getstring(v, -1, &name);
  EXPECT_STREQ(name, "(c.nut:2)");
  sq_poptop(v);

  // Bound to {v = 100}, the closure sees the table as this whatever the call passes.
  sq_newtable(v);
  sq_pushstring(v, "v", -1);
  sq_pushinteger(v, 100);
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT env;
  sq_getstackobj(v, -1, &env);
  // The added reference keeps the table alive through the call, whatever becomes of its stack
  // slot.
  sq_addref(v, &env);
  ASSERT_EQ(sq_bindenv(v, 1), SQ_OK);
  sq_pushroottable(v);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK) << last_error(v);
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  // 100 + 5 + 1 + 2 gives 108, with v read from the bound table and not from the root table that
  // the call passes.
  EXPECT_EQ(r, 108);
  sq_release(v, &env);
}

TEST_F(ScriptApiTest, ANativeHandsOverToATailCallOfAClosure)
{
  EXPECT_EQ(run(v, "return tail(function(a) { return a * 2 }, 21)"), "42");
  // The function reached by the tail call is an ordinary caller to frame inspection: caller()
  // finds named.
  EXPECT_EQ(run(v, "function named(a) { return caller() }\nreturn tail(named, 0)"), "named");
  // add is itself a native closure, and sq_tailcall accepts only script closures.
  EXPECT_EQ(run(v, "return tail(add, 0)"), "error: only closure can be tail called");

  // From the host, the tail-called closure runs in the native's place too.
  const char *f = "return function(a) { return a + 1 }";
  ASSERT_EQ(sq_compilebuffer(v, f, SQInteger(strlen(f)), "f.nut", SQTrue, nullptr), SQ_OK);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  HSQOBJECT closure;
  sq_getstackobj(v, -1, &closure);
  sq_pushobject(v, bindings);
  sq_pushstring(v, "tail", -1);
  // The lookup replaces the key with the native, which is then called as tail(closure, 6) and
  // gives 6 + 1 = 7.
  ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
  sq_pushroottable(v);
  sq_pushobject(v, closure);
  sq_pushinteger(v, 6);
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK) << last_error(v);
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 7);
}

TEST_F(ScriptApiTest, KeptTreesListTheirImportsAndCompileLater)
{
  const char *src = "import \"mod\" as m\nfrom \"other\" import a, b\nreturn 7";
  SQCompilation::SqAstHolder *tree = sq_parsetoast(v, src, SQInteger(strlen(src)), "t.nut", SQTrue, SQTrue);
  ASSERT_NE(tree, nullptr);
  SQInteger n = 0;
  SqModuleImport *imports = nullptr;
  ASSERT_EQ(sq_getimports(v, tree, &n, &imports), SQ_OK);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(imports[0].name, "mod");
  EXPECT_STREQ(imports[0].alias, "m");
  EXPECT_STREQ(imports[1].name, "other");
  EXPECT_EQ(imports[1].numSlots, 2);
  // The import list is freed apart from the tree and needs the count that came with it.
  sq_freeimports(v, n, imports);
  sq_releaseast(v, tree);

  const char *plain = "return 6 * 7";
  tree = sq_parsetoast(v, plain, SQInteger(strlen(plain)), "p.nut", SQFalse, SQTrue);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(sq_translateasttobytecode(v, tree, nullptr, plain, SQInteger(strlen(plain)), SQTrue), SQ_OK);
  // The compiled closure on the stack does not depend on the tree, so the tree can go before the
  // call.
  sq_releaseast(v, tree);
  sq_pushroottable(v);
  ASSERT_EQ(sq_call(v, 1, SQTrue, SQFalse), SQ_OK);
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);

  const char *broken = "return )";
  EXPECT_EQ(sq_parsetoast(v, broken, SQInteger(strlen(broken)), "b.nut", SQFalse, SQTrue), nullptr);
  // The fixture emptied this list, so a count of one also shows that the two earlier parses
  // reported nothing.
  EXPECT_EQ(compiler_errors.size(), 1u);
  // Releasing accepts a null tree, and also one that was allocated but never filled by a parse.
  sq_releaseast(v, nullptr);
  sq_releaseast(v, sq_allocateast(v));
}

} // namespace
