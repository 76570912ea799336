// Native calls from scripts and from the host: their checks, special
// results, nesting limit, fastcalls, repeated calls, tail calls requested by
// natives, suspension, frame information and debug-hook events.
#include "interpreter_fixture.h"

#include <sqarray.h>
#include <sqrepeatedcall.h>
#include <sqtable.h>
#include <sqtrace.h>
#include <velorn.h>

#include <stdio.h>
#include <string>
#include <vector>

namespace
{
// Calls p1 with (root, p2) into slot 5 and returns it.
const char *call_p1 = ".params 3\n.stack 6\nLOADROOT A=3\nMOVE A=4 B=2\nCALL A=5 B=1 C=3 D=2\nRETURN A=1 B=5\n";
// As call_p1, with the result discarded: the call has no target.
const char *call_p1_discard = ".params 3\n.stack 6\nLOADROOT A=3\nMOVE A=4 B=2\nCALL A=255 B=1 C=3 D=2\nRETURN A=255\n";

// Hands back its first argument: the frame starts with the receiver at `_stackbase`, so the
// argument is one slot above it. Returning 1 makes the value on top of the stack the result, so
// the copy must be pushed last.
SQInteger returns_arg(HSQUIRRELVM v)
{
  v->Push(v->_stack[v->_stackbase + 1]);
  return 1;
}

// `nesting` counts the `recurse` activations now running and `deepest` keeps their peak. Both are
// shared by the whole file, so the fixture resets them before each test.
SQInteger nesting = 0, deepest = 0;
// Borrowed pointer to the closure that `recurse` calls again. The test must set it before the
// first call, and it is valid only while that test's local lives.
SQObjectPtr *self_ref;
// Calls itself through the host call until that fails.
SQInteger recurse(HSQUIRRELVM v)
{
  nesting++;
  if (nesting > deepest)
    deepest = nesting;
  // The receiver is the only argument, so the argument count is 1 and the callee's stack base is
  // the slot just pushed, `_top - 1`.
  v->Push(v->_root_table);
  SQObjectPtr res;
  bool ok = v->Call(*self_ref, 1, v->_top - 1, res, SQFalse);
  // The receiver is popped after success and failure alike, because the host call leaves its
  // arguments on the stack for the caller to remove.
  v->Pop(1);
  nesting--;
  // Returning -1 passes the failure outward, so the error raised at the deepest level unwinds
  // every activation and each one decrements `nesting` on its way out.
  return ok ? 0 : -1;
}

// Frames seen by the last run of `records_stack`, innermost first, as `function@source:line`. The
// native clears it itself, so the fixture does not have to.
std::vector<std::string> stack_seen;
// Walks the levels upward from 0, which is this native itself, until `sq_stackinfos` fails. The
// loop then leaves `level` one past the outermost frame, and the second loop reuses it as a level
// that does not exist.
SQInteger records_stack(HSQUIRRELVM v)
{
  stack_seen.clear();
  SQStackInfos si;
  SQInteger level = 0;
  for (; sq_stackinfos(v, level, &si) == SQ_OK; level++)
  {
    char line[128];
    snprintf(line, sizeof(line), "%s@%s:%lld", si.funcname, si.source, (long long)si.line);
    stack_seen.push_back(line);
    // The frame's callable is the function the frame information names.
    HSQOBJECT callee;
    SQFunctionInfo fi;
    EXPECT_EQ(sq_getframeclosure(v, level, &callee), SQ_OK);
    EXPECT_EQ(sq_ext_getfuncinfo(&callee, &fi), SQ_OK);
    EXPECT_STREQ(fi.name, si.funcname) << level;
  }
  // Both ends of the valid range are tried: -1 and the first level past the last frame. The
  // sentinels, a marker string and the integer 7, show that a failed query leaves its output
  // parameter unwritten.
  for (SQInteger missing : {SQInteger(-1), level})
  {
    si.funcname = "untouched";
    EXPECT_EQ(sq_stackinfos(v, missing, &si), SQ_ERROR);
    EXPECT_STREQ(si.funcname, "untouched");
    HSQOBJECT callee = sq_integerhandle(7);
    EXPECT_EQ(sq_getframeclosure(v, missing, &callee), SQ_ERROR);
    EXPECT_EQ(sq_rawinteger(callee), 7);
  }
  return 0;
}

// One call of the debug hook, copied out so that it outlives the name pointer handed to the hook.
// `event` is a letter: 'c', 'l' or 'r' for call, line or return.
struct NativeHookEvent
{
  char event;
  SQInteger line;
  std::string func;
};
std::vector<NativeHookEvent> native_hook_events;
// Appends the event in arrival order. A null function name is stored as an empty string, because a
// `std::string` must not be built from a null pointer.
void record_native_hook(HSQUIRRELVM, SQInteger event, const SQChar *, SQInteger line, const SQChar *func)
{
  native_hook_events.push_back({char(event), line, func ? func : ""});
}
} // namespace

// Resets the file-level state that the natives write to, since it outlives a single test and
// leftovers from an earlier one would spoil the counts and event lists.
class NativeCallTest : public InterpreterTest
{
protected:
  void SetUp() override
  {
    nesting = deepest = 0;
    native_hook_events.clear();
  }
};

TEST_F(NativeCallTest, CountAndTypeChecksNameTheNative)
{
  SQObjectPtr res;
  struct Case
  {
    // A positive number demands exactly that many values, a negative one at least its magnitude.
    // The receiver counts too: with 3 and one argument, two values are passed and the call is
    // refused.
    SQInteger paramscheck;
    int nargs; // besides `this`
    const char *error; // null: the call succeeds
  } cases[] = {
    {3, 1, "wrong number of parameters passed to native closure 'nat' (2 passed, 3 required)"},
    {-2, 0, "wrong number of parameters passed to native closure 'nat' (1 passed, at least 2 required)"},
    {-2, 2, nullptr},
    {2, 1, nullptr},
  };
  for (const Case &k : cases)
  {
    SQObjectPtr nc = native(returns_arg, k.paramscheck);
    std::vector<SQObjectPtr> args(k.nargs, SQObjectPtr(SQInteger(1)));
    // The arguments go in as a braced list, whose length is fixed in the source, so each count has
    // its own branch. `args[1]` is read only when there are two.
    bool ok = k.nargs == 0 ? call(nc, {}, res) : k.nargs == 1 ? call(nc, {args[0]}, res) : call(nc, {args[0], args[1]}, res);
    if (k.error)
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error(), k.error);
    }
    else
      EXPECT_TRUE(ok) << error();
  }

  // Entry 0 of the type check belongs to the receiver, and -1 has every mask bit set, so it
  // accepts anything. Entry 1 covers the first argument and admits null or an integer.
  SQObjectPtr nc = native(returns_arg);
  _nativeclosure(nc)->_typecheck.push_back(-1);
  _nativeclosure(nc)->_typecheck.push_back(_RT_NULL | _RT_INTEGER);
  EXPECT_TRUE(call(nc, {SQObjectPtr()}, res)) << "null passes a mask with bit 0";
  EXPECT_FALSE(call(nc, {str("s")}, res));
  EXPECT_EQ(error(), "parameter 1 of 'nat' has an invalid type 'string' ; expected: 'null|integer'");
}

// The same string result is tried three ways. It fails when the script's call has a target
// register, and passes when the target is 255 or when the host makes the call, so the mask is not
// a guarantee about values that a host caller receives.
TEST_F(NativeCallTest, ReturnTypeIsCheckedOnlyWhenTheResultIsUsed)
{
  SQObjectPtr nc = native(returns_arg);
  _nativeclosure(nc)->_result_type_mask = _RT_INTEGER;
  SQObjectPtr res;
  EXPECT_TRUE(call(closure(call_p1), {nc, SQObjectPtr(SQInteger(1))}, res)) << error();
  EXPECT_FALSE(call(closure(call_p1), {nc, str("s")}, res));
  EXPECT_EQ(error(), "Function 'nat' returned invalid type 'string', expected 'int'");
  EXPECT_TRUE(call(closure(call_p1_discard), {nc, str("s")}, res)) << error();
  EXPECT_TRUE(call(nc, {str("s")}, res)) << "a host call has no target";
}

// Each level enters the next through the host call. The refused call never reaches `recurse`, so
// `deepest` stays at 100 although one more call was attempted. The depth and frame counters must
// both be back at zero after the unwinding.
TEST_F(NativeCallTest, NestingStopsAtTheHundredthNativeLevel)
{
  SQObjectPtr nc = native(recurse);
  self_ref = &nc;
  SQObjectPtr res;
  EXPECT_FALSE(call(nc, {}, res));
  EXPECT_EQ(error(), "Native stack overflow");
  EXPECT_EQ(deepest, 100);
  EXPECT_EQ(vm->_native_call_depth, 0);
  EXPECT_EQ(vm->_frame_count, 0);
}

// The native stores an integer as the error before returning -1. The failing call has to pass that
// value through the script frame as it is, without replacing it by a message or converting it to a
// string.
TEST_F(NativeCallTest, NativeErrorsKeepTheirOwnValue)
{
  SQObjectPtr nc = native([](HSQUIRRELVM v) -> SQInteger {
    v->_last_error = SQInteger(1234);
    return -1;
  });
  SQObjectPtr res;
  EXPECT_FALSE(call(closure(call_p1), {nc, SQObjectPtr()}, res));
  ASSERT_EQ(sq_type(vm->_last_error), OT_INTEGER);
  EXPECT_EQ(_integer(vm->_last_error), 1234);
  EXPECT_EQ(vm->_frame_count, 0);
}

TEST_F(NativeCallTest, FastcallsRunWithoutAFrame)
{
  // Static because the native is a lambda without captures, as conversion to a plain function
  // pointer requires, so it can only reach variables of static storage.
  static SQInteger frames_seen;
  SQObjectPtr fast = native([](HSQUIRRELVM v) -> SQInteger {
    frames_seen = v->_frame_count;
    // Even without a frame of its own the native finds its arguments relative to `_stackbase`:
    // receiver at 0, then 2 and 3, which add up to 5.
    SQInteger sum = _integer(v->_stack[v->_stackbase + 1]) + _integer(v->_stack[v->_stackbase + 2]);
    v->Push(SQObjectPtr(sum));
    return 1;
  });
  _nativeclosure(fast)->_flags |= SQ_NC_FLAG_FASTCALL;
  // The call takes its callee from slot 1 and three values from slot 5 on, receiver included, and
  // writes the result to slot 4.
  const char *fastcall = ".params 4\n.stack 8\nLOADROOT A=5\nMOVE A=6 B=2\nMOVE A=7 B=3\nFASTCALL A=4 B=1 C=5 D=3\nRETURN A=1 B=4\n";
  SQObjectPtr res;
  ASSERT_TRUE(call(closure(fastcall), {fast, SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3))}, res)) << error();
  EXPECT_EQ(_integer(res), 5);
  EXPECT_EQ(frames_seen, 1) << "only the calling script's frame";

  // Returning the suspend flag from a fastcall is turned into an error that names the native, so a
  // native that may suspend must not carry the fastcall flag.
  SQObjectPtr suspends = native([](HSQUIRRELVM) -> SQInteger { return SQ_SUSPEND_FLAG; }, 0, "sus");
  _nativeclosure(suspends)->_flags |= SQ_NC_FLAG_FASTCALL;
  EXPECT_FALSE(call(closure(fastcall), {suspends, SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3))}, res));
  EXPECT_EQ(error(), "fastcall function 'sus' must not suspend or tailcall");

  // Without the flag the instruction is a plain call.
  SQObjectPtr plain = native(returns_arg);
  // The same bytecode now runs a native without the flag, and gets back the first argument, 2.
  ASSERT_TRUE(call(closure(fastcall), {plain, SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3))}, res)) << error();
  EXPECT_EQ(_integer(res), 2);
}

TEST_F(NativeCallTest, SuspendedVmResumesAtTheCallAndCanBeResumedWithAnError)
{
  // The value to hand out must be pushed before the suspend flag is returned; it becomes the
  // result of the interrupted host call.
  SQObjectPtr suspends = native([](HSQUIRRELVM v) -> SQInteger {
    v->Push(SQObjectPtr(SQInteger(66)));
    return SQ_SUSPEND_FLAG;
  });
  // The suspending call's result goes to slot 5, which is returned + 1.
  const char *script = ".params 3\n.stack 7\nLOADROOT A=3\nMOVE A=4 B=2\nCALL A=5 B=1 C=3 D=2\n"
                       "ADDI A=6 B=1 C=5\nRETURN A=1 B=6\n";
  // The suspended frame stays on the stack: the call is made by hand, not
  // through the fixture, which pops its arguments.
  SQObjectPtr fn = closure(script), res, none;
  // Rebuilds the same stack for both runs: receiver, native and a null argument at absolute slots
  // 0 to 2. Resetting `_top` discards the arguments that the previous run left there.
  auto start = [&] {
    vm->_top = 0;
    vm->Push(vm->_root_table);
    vm->Push(suspends);
    vm->Push(SQObjectPtr());
    return vm->Call(fn, 3, 0, res, SQFalse);
  };
  ASSERT_TRUE(start()) << error();
  EXPECT_EQ(_integer(res), 66) << "the native's value comes out of the interrupted call";
  // At this point the native's frame is gone, the script's frame remains, and the register number
  // from the call instruction, 5, has been recorded as the place for the wake-up value.
  ASSERT_TRUE(vm->_suspended);
  EXPECT_EQ(vm->_suspended_target, 5);
  ASSERT_EQ(vm->_frame_count, 1);

  // What the waking routine does: the value into the recorded target.
  vm->_stack[vm->_stackbase + vm->_suspended_target] = SQInteger(9);
  // Resuming starts no new call, so the closure, argument count and stack base are placeholders.
  // The script goes on after its call with 9 in slot 5, and ADDI makes that 10.
  ASSERT_TRUE(vm->Execute(none, 0, 0, res, SQFalse, SQVM::ET_RESUME_VM)) << error();
  EXPECT_EQ(_integer(res), 10);
  EXPECT_FALSE(vm->_suspended);
  EXPECT_EQ(vm->_frame_count, 0);
  // The three arguments are still there after the script has returned; the maker of the host call
  // has to pop them.
  EXPECT_EQ(vm->_top, 3);

  ASSERT_TRUE(start()) << error();
  // The error has to be in `_last_error` before resuming, because this mode raises it at the
  // suspended call instead of going on with a value. The script has no handler, so its frame is
  // unwound.
  vm->_last_error = str("woken with an error");
  EXPECT_FALSE(vm->Execute(none, 0, 0, res, SQFalse, SQVM::ET_RESUME_VM_THROW));
  EXPECT_EQ(error(), "woken with an error");
  EXPECT_EQ(vm->_frame_count, 0);
  vm->Pop(3);
}

TEST_F(NativeCallTest, SuspensionHandsTheValueOnAndLeavesTheTargetRegisterAlone)
{
  SQObjectPtr suspends = native([](HSQUIRRELVM v) -> SQInteger {
    v->Push(SQObjectPtr(SQInteger(66)));
    return SQ_SUSPEND_FLAG;
  });
  // Slot 2 holds 7 before the call; the call's result goes to it, or nowhere.
  struct Case
  {
    const char *script;
    // Register that the suspended call would have written, or -1 when the call instruction has 255
    // and so discards its result.
    SQInteger target;
  } cases[] = {
    {".params 3\n.stack 6\nLOADINT A=2 B=7\nLOADROOT A=3\nMOVE A=4 B=2\nCALL A=2 B=1 C=3 D=2\nRETURN A=1 B=2\n", 2},
    {".params 3\n.stack 6\nLOADINT A=2 B=7\nLOADROOT A=3\nMOVE A=4 B=2\nCALL A=255 B=1 C=3 D=2\nRETURN A=1 B=2\n",
      -1},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr fn = closure(c.script), res, none;
    // Arguments are placed by hand at absolute slots 0 to 2, since the suspended frame still uses
    // them after `Call` returns.
    vm->_top = 0;
    vm->Push(vm->_root_table);
    vm->Push(suspends);
    vm->Push(SQObjectPtr());
    ASSERT_TRUE(vm->Call(fn, 3, 0, res, SQFalse)) << error();
    ASSERT_TRUE(vm->_suspended);
    EXPECT_EQ(vm->_suspended_target, c.target);
    ASSERT_EQ(sq_type(res), OT_INTEGER);
    EXPECT_EQ(_integer(res), 66) << "the native's value comes out of the interrupted call";
    // While the VM is suspended `_stackbase` still belongs to the script, so this reads the
    // script's own register 2. If suspension had stored the native's value there, it would read
    // 66.
    const SQObjectPtr &slot2 = vm->_stack[vm->_stackbase + 2];
    ASSERT_EQ(sq_type(slot2), OT_INTEGER);
    EXPECT_EQ(_integer(slot2), 7) << "only waking up writes the target";
    // Nothing is written to the target before waking, so the script returns the 7 it loaded
    // itself.
    ASSERT_TRUE(vm->Execute(none, 0, 0, res, SQFalse, SQVM::ET_RESUME_VM)) << error();
    EXPECT_EQ(_integer(res), 7);
    EXPECT_EQ(vm->_frame_count, 0);
    vm->Pop(3);
  }
}

TEST_F(NativeCallTest, NativeTailCallReplacesItsFrame)
{
  // Lets the capture-free native reach the closure. It points at a local of this test, so it must
  // not be used after the test ends.
  static SQObjectPtr *target_closure;
  SQObjectPtr twice = closure(".params 2\nADD A=2 B=1 C=1\nRETURN A=1 B=2\n");
  target_closure = &twice;
  // Moves (this, arg) to the frame's start and calls `twice` in its place.
  SQObjectPtr tails = native([](HSQUIRRELVM v) -> SQInteger {
    // The receiver and argument are copied to the top of the stack, as a tail call expects its
    // arguments in consecutive slots there.
    v->Push(v->_stack[v->_stackbase]);
    v->Push(v->_stack[v->_stackbase + 1]);
    // The offset is relative to the frame, not to the whole stack. With two arguments in the frame
    // and two values pushed, `_top` is `_stackbase + 4`, so the offset is 2.
    SQInteger offset = v->_top - 2 - v->_stackbase;
    if (!v->TailCallFromNative(*target_closure, offset, 2))
      return -1;
    // The flag tells the caller of the native that the frame now belongs to another closure and
    // has to be run, rather than that a result was pushed.
    return SQ_TAILCALL_FLAG;
  });
  SQObjectPtr res;
  ASSERT_TRUE(call(closure(call_p1), {tails, SQObjectPtr(SQInteger(4))}, res)) << error();
  EXPECT_EQ(_integer(res), 8) << "from a script call";
  ASSERT_TRUE(call(tails, {SQObjectPtr(SQInteger(5))}, res)) << error();
  EXPECT_EQ(_integer(res), 10) << "from the host";
  EXPECT_EQ(vm->_frame_count, 0);
}

// A script call of a native whose register is its only holder: the native
// comes from `make`, and its frame may borrow it from the register only
// while nothing can overwrite the register. Slot 4 holds the native; `open`
// (slot 2) captures slot 4 in an open outer first when it is given.
const char *call_made = ".params 3\n.stack 9\nLOADROOT A=5\nCALL A=4 B=1 C=5 D=1\n"
                        "LOADROOT A=6\nCALL A=255 B=2 C=6 D=1\n"
                        "LOADROOT A=6\nLOADINT A=7 B=3\nCALL A=8 B=4 C=6 D=2\nRETURN A=1 B=8\n";
// Outer variable opened over the register that holds the native. It is set by
// `open_outer_on_slot4`, used by the native under test, and cleared after each case so that it
// does not carry over.
SQObjectPtr made_outer;
// Function that `make_native` wraps next. Each case sets it before its script runs.
SQFUNCTION made_fn;
// Creates the native inside the script's call, so that no handle in the test holds it. Once this
// frame is gone, the result register is its only owner.
SQInteger make_native(HSQUIRRELVM v)
{
  SQNativeClosure *nc = SQNativeClosure::Create(_ss(v), made_fn, 0);
  v->Push(SQObjectPtr(nc));
  return 1;
}
SQInteger open_outer_on_slot4(HSQUIRRELVM v)
{
  // Converts the caller's register 4 to an absolute stack index. `_prev_base` is the distance back
  // to the caller's base: this frame starts at the caller's slot 6, so 6 - 6 + 4 gives slot 4.
  v->FindOuter(made_outer, v->_stackbase - v->_current_frame->_prev_base + 4);
  return 0;
}
// Stands in for the capture step where no outer is wanted, so the script keeps the same shape and
// register use in both cases.
SQInteger no_outer(HSQUIRRELVM) { return 0; }

TEST_F(NativeCallTest, ANativeOnlyItsRegisterHoldsSurvivesItsCall)
{
  static SQObjectPtr twice;
  twice = closure(".params 2\nADD A=2 B=1 C=1\nRETURN A=1 B=2\n");
  struct Case
  {
    const char *what;
    SQFUNCTION fn;
    SQFUNCTION open;
    SQInteger expected;
  };
  const Case cases[] = {
    {"the native drops its register through an outer and returns",
      [](HSQUIRRELVM v) -> SQInteger {
        // Writes null straight into the caller's slot 4 while the native is still running. That
        // drops the register's reference, so the call itself must hold the closure until the
        // native has returned.
        _outer(made_outer)->_valptr->Null();
        v->Push(SQObjectPtr(SQInteger(5)));
        return 1;
      },
      open_outer_on_slot4, 5},
    {"the native tail-calls a script closure",
      [](HSQUIRRELVM v) -> SQInteger {
        v->Push(v->_stack[v->_stackbase]);
        v->Push(v->_stack[v->_stackbase + 1]);
        // The frame is given over to `twice` before this native has returned, so the closure must
        // not depend on that frame to stay alive. The argument 3 comes back as 6.
        if (!v->TailCallFromNative(twice, v->_top - 2 - v->_stackbase, 2))
          return -1;
        return SQ_TAILCALL_FLAG;
      },
      no_outer, 6},
  };
  for (const Case &c : cases)
  {
    made_fn = c.fn;
    SQObjectPtr res;
    // The two helpers are held by the argument list, but the native under test exists only in the
    // script's register.
    ASSERT_TRUE(call(closure(call_made), {native(make_native), native(c.open)}, res)) << c.what << ": " << error();
    ASSERT_EQ(sq_type(res), OT_INTEGER) << c.what;
    EXPECT_EQ(_integer(res), c.expected) << c.what;
    EXPECT_EQ(vm->_frame_count, 0) << c.what;
    made_outer.Null();
  }
  // A static handle outlives the test, so it is released here, while the VM that owns the closure
  // still exists.
  twice.Null();
}

// What a native leaves on its frame goes with the frame, wherever its result
// came from, before the caller goes on: `probe` (p3), called next, counts
// the references to the table the native pushes, and the slots above the
// top stay null. The native's frame starts at slot 4; the caller's ends at 7.
const char *call_then_probe = ".params 4\n.stack 7\nLOADROOT A=4\nMOVE A=5 B=2\nCALL A=6 B=1 C=4 D=2\n"
                              "LOADROOT A=4\nCALL A=255 B=3 C=4 D=1\nRETURN A=1 B=6\n";

TEST_F(NativeCallTest, ANativesLeftoversAreReleasedWithItsFrame)
{
  // Handle to the table whose references are counted. It is static for the capture-free natives
  // and cleared at the end of the test.
  static SQObjectPtr held;
  static SQUnsignedInteger probed;
  held = SQObjectPtr(SQTable::Create(ss, 0));
  // Runs as the next call of the same script, so it sees the count after the first native's frame
  // was left but before the caller returns.
  SQObjectPtr probe = native([](HSQUIRRELVM) -> SQInteger {
    probed = _table(held)->_uiRef;
    return 0;
  });
  struct Case
  {
    const char *what;
    SQFUNCTION fn;
    SQObjectType result;
  };
  const Case cases[] = {
    {"a number alone", [](HSQUIRRELVM v) -> SQInteger {
       v->Push(SQObjectPtr(SQInteger(1)));
       return 1;
     },
      OT_INTEGER},
    {"a number pushed above two tables",
      [](HSQUIRRELVM v) -> SQInteger {
        // Receiver and argument occupy slots 4 and 5, so the tables land in 6 and 7 and the number
        // in 8. Slot 6 is the caller's result register and slot 7 lies beyond its frame, so both
        // areas have to be cleaned.
        v->Push(held);
        v->Push(held);
        v->Push(SQObjectPtr(SQInteger(1)));
        return 1;
      },
      OT_INTEGER},
    {"a number pushed above three tables",
      [](HSQUIRRELVM v) -> SQInteger {
        // One more table moves the leftovers to slots 6 to 8, which puts two of them beyond the
        // caller's frame.
        for (int i = 0; i < 3; i++)
          v->Push(held);
        v->Push(SQObjectPtr(SQInteger(1)));
        return 1;
      },
      OT_INTEGER},
    {"the table pushed last",
      [](HSQUIRRELVM v) -> SQInteger {
        // The result is the upper copy of the table. The lower copy must still be released, so the
        // count may rise by one and not by two.
        v->Push(held);
        v->Push(SQObjectPtr(SQInteger(1)));
        v->Push(held);
        return 1;
      },
      OT_TABLE},
    {"no value after pushes",
      [](HSQUIRRELVM v) -> SQInteger {
        v->Push(held);
        v->Push(held);
        return 0;
      },
      OT_NULL},
    {"the last argument, nothing pushed", [](HSQUIRRELVM) -> SQInteger { return 1; }, OT_TABLE},
  };
  SQUnsignedInteger during = 0; // the count while the caller runs, with a number result
  for (const Case &c : cases)
  {
    SQObjectPtr res;
    ASSERT_TRUE(call(closure(call_then_probe), {native(c.fn), held, probe}, res)) << c.what << ": " << error();
    EXPECT_EQ(sq_type(res), c.result) << c.what;
    // The first case pushes no table, so its count is the baseline for the others and it has to
    // stay first in the list. Zero can mean "not set yet" because `held` keeps the count above
    // zero.
    if (!during)
      during = probed;
    // A table result sits in the caller's slot 6 during the probe and accounts for exactly one
    // extra reference. Any further one would be a leftover.
    EXPECT_EQ(probed, during + (c.result == OT_TABLE ? 1 : 0)) << c.what;
    // Checks the whole stack above the top, because a stale handle there would keep its object
    // alive although no frame uses the slot.
    for (SQInteger i = vm->_top; i < SQInteger(vm->_stack.size()); i++)
      ASSERT_EQ(sq_type(vm->_stack[i]), OT_NULL) << c.what << ": slot " << i;
  }
  held.Null();
}

TEST_F(NativeCallTest, RepeatedCallsTakeTheDirectPathOnlyForExactClosures)
{
  SQObjectPtr add = closure(".params 3\nADD A=3 B=2 C=1\nRETURN A=1 B=3\n");
  // Takes the argument after the receiver as varparams, so slot 1 holds an array and returning it
  // reveals how the arguments were gathered.
  SQObjectPtr va = closure(".params 2\n.varparams\nRETURN A=1 B=1\n");
  struct Case
  {
    SQObjectPtr callee;
    SQInteger nargs;
  } cases[] = {{add, 3}, {va, 3}, {native(returns_arg), 3}};
  for (const Case &k : cases)
  {
    // The count of 3 includes the receiver. One object serves all three iterations, so each call
    // has to leave the stack ready for the next.
    SQRepeatedCall rc(vm, k.callee, k.nargs, SQFalse);
    for (SQInteger i = 0; i < 3; i++)
    {
      SQInteger top = vm->_top;
      // Arguments are written directly above `_top` without raising it; the repeated call picks
      // them up there, then nulls them and leaves `_top` where it was.
      vm->_stack[top] = vm->_root_table;
      vm->_stack[top + 1] = i;
      vm->_stack[top + 2] = SQInteger(10);
      SQObjectPtr res;
      ASSERT_TRUE(rc.call(res)) << error();
      EXPECT_EQ(vm->_top, top);
      EXPECT_EQ(sq_type(vm->_stack[top + 1]), OT_NULL) << "argument slots released";
      // The expected result depends on the callee: `add` gives i + 10, so 12 in the last round;
      // the varparams closure gives an array; the native returns its first argument, i.
      if (sq_type(k.callee) == OT_CLOSURE && !_closure(k.callee)->_function->_varparams)
        EXPECT_EQ(_integer(res), i + 10);
      else if (sq_type(k.callee) == OT_CLOSURE)
        EXPECT_EQ(sq_type(res), OT_ARRAY);
      else
        EXPECT_EQ(_integer(res), i);
    }
  }

  // A failing argument check releases the argument slots too.
  SQObjectPtr typed = closure(".name \"t\"\n.params 2\n.masks 0xffffffff 0x2\nRETURN A=1 B=1\n");
  SQRepeatedCall rc(vm, typed, 2, SQFalse);
  vm->_stack[vm->_top] = vm->_root_table;
  vm->_stack[vm->_top + 1] = str("s");
  SQObjectPtr res;
  EXPECT_FALSE(rc.callFast(res));
  EXPECT_EQ(error(), "parameter 1 of 't' has an invalid type 'string' ; expected: 'integer'");
  EXPECT_EQ(sq_type(vm->_stack[vm->_top + 1]), OT_NULL);

  // A bound closure receives its environment in place of the receiver.
  SQObjectPtr env(SQTable::Create(vm->_sharedstate, 0));
  vm->Push(closure(".params 2\nRETURN A=1 B=0\n"));
  vm->Push(env);
  // The closure lies at -2 with the environment above it. Binding replaces the environment by the
  // bound closure, so the handle is taken from the top before both closures are popped.
  ASSERT_EQ(sq_bindenv(vm, -2), SQ_OK);
  SQObjectPtr bound = vm->_stack[vm->_top - 1];
  vm->Pop(2);
  SQRepeatedCall brc(vm, bound, 2, SQFalse);
  // The root table is offered as the receiver, but the closure returns slot 0 and that must be
  // `env`.
  vm->_stack[vm->_top] = vm->_root_table;
  vm->_stack[vm->_top + 1] = SQInteger(1);
  ASSERT_TRUE(brc.call(res)) << error();
  ASSERT_EQ(sq_type(res), OT_TABLE);
  EXPECT_EQ(_table(res), _table(env));
}

// A caller frame names the line of its call, also when the instruction after
// the call begins the next line.
TEST_F(NativeCallTest, StackInfosListNativeAndScriptFrames)
{
  const char *const next_lines[] = {"", ".line 9\n"};
  for (const char *next : next_lines)
  {
    SQObjectPtr rec = native(records_stack, 0, "rec");
    std::string text = ".name \"caller\"\n.source \"ui/x.nut\"\n.params 3\n.stack 6\n.line 7\nLOADROOT A=3\n"
                       ".line 8\nMOVE A=4 B=2\nCALL A=5 B=1 C=3 D=2\n";
    SQObjectPtr script = closure((text + next + "RETURN A=1 B=5\n").c_str());
    SQObjectPtr res;
    ASSERT_TRUE(call(script, {rec, SQObjectPtr()}, res)) << error();
    ASSERT_EQ(stack_seen.size(), 2u) << next;
    EXPECT_EQ(stack_seen[0], "rec@NATIVE:-1") << next;
    EXPECT_EQ(stack_seen[1], "caller@ui/x.nut:8") << next;
  }
}

// The error handler sees the failing frame at the failing instruction, here
// the first of its line, and its caller at the call.
TEST_F(NativeCallTest, StackInfosInTheErrorHandlerNameTheFailingLine)
{
  vm->_error_handler = native(records_stack, 0, "rec");
  SQObjectPtr thrower = closure(".name \"thrower\"\n.source \"ui/t.nut\"\n.params 1\n.stack 3\n.line 3\n"
                                "LOADINT A=1 B=5\n.line 4\nTHROW A=1\n");
  SQObjectPtr caller = closure(".name \"caller\"\n.source \"ui/x.nut\"\n.params 2\n.stack 5\n.line 7\nMOVE A=3 B=0\n"
                               ".line 8\nCALL A=4 B=1 C=3 D=1\n.line 9\nRETURN A=1 B=4\n");
  SQObjectPtr res;
  EXPECT_FALSE(call(caller, {thrower}, res, SQTrue));
  // The handler is removed before the checks, so that it does not run again and overwrite
  // `stack_seen`.
  vm->_error_handler.Null();
  ASSERT_EQ(stack_seen.size(), 3u);
  EXPECT_EQ(stack_seen[0], "rec@NATIVE:-1");
  EXPECT_EQ(stack_seen[1], "thrower@ui/t.nut:4");
  EXPECT_EQ(stack_seen[2], "caller@ui/x.nut:8");
}

TEST_F(NativeCallTest, DebugHookSeesCallsLinesAndReturns)
{
  // The hook needs both fields: the function pointer and the switch that turns event delivery on.
  vm->_debug_hook_native = record_native_hook;
  vm->_debug_hook_on = true;
  SQObjectPtr inner = closure(".name \"inner\"\n.line 20\nRETURN A=1 B=0\n");
  SQObjectPtr outer = closure(".name \"outer\"\n.params 2\n.stack 5\n.line 10\nLOADROOT A=3\n"
                              "MOVE A=2 B=1\n.line 11\nCALL A=4 B=2 C=3 D=1\n.line 12\nRETURN A=1 B=4\n");
  SQObjectPtr res;
  ASSERT_TRUE(call(outer, {inner}, res)) << error();
  vm->_debug_hook_on = false;
  std::string seen;
  for (const NativeHookEvent &e : native_hook_events)
  {
    char text[64];
    snprintf(text, sizeof(text), "%c%lld%s ", e.event, (long long)e.line, e.func.c_str());
    seen += text;
  }
  EXPECT_EQ(seen, "c10outer l10outer l11outer c20inner l20inner r20inner l12outer r12outer ");
}

TEST_F(NativeCallTest, NativeDebugHookReadsBackUntilAnotherHookReplacesIt)
{
  EXPECT_EQ(sq_getnativedebughook(vm), nullptr);
  sq_setnativedebughook(vm, record_native_hook);
  EXPECT_EQ(sq_getnativedebughook(vm), record_native_hook);
  sq_setnativedebughook(vm, nullptr);
  EXPECT_EQ(sq_getnativedebughook(vm), nullptr);
  // The native hook is installed again so that its loss below can only come from setting the
  // script hook.
  sq_setnativedebughook(vm, record_native_hook);
  sq_pushobject(vm, native(returns_arg, 0, "script_hook"));
  sq_setdebughook(vm);
  EXPECT_EQ(sq_getnativedebughook(vm), nullptr) << "a script hook takes the native one's place";
  // Setting null removes the script hook, so no hook stays behind on the VM.
  sq_pushnull(vm);
  sq_setdebughook(vm);
}

TEST_F(NativeCallTest, TailCallFromARootFrameIsRefused)
{
  static SQObjectPtr *target_closure;
  SQObjectPtr twice = closure(".params 2\nADD A=2 B=1 C=1\nRETURN A=1 B=2\n");
  target_closure = &twice;
  static SQInteger arg_after;
  SQObjectPtr tails = native([](HSQUIRRELVM v) -> SQInteger {
    // Marks the running frame as a root frame by hand, the condition under which a tail call has
    // to be refused.
    v->_current_frame->_is_root = true;
    v->Push(v->_stack[v->_stackbase]);
    // 99 differs from the original argument 5. Had the refused tail call already moved its
    // arguments to the start of the frame, `arg_after` would read 99.
    v->Push(SQObjectPtr(SQInteger(99)));
    bool ok = v->TailCallFromNative(*target_closure, v->_top - 2 - v->_stackbase, 2);
    arg_after = _integer(v->_stack[v->_stackbase + 1]);
    return ok ? SQ_TAILCALL_FLAG : -1;
  });
  SQObjectPtr res;
  EXPECT_FALSE(call(tails, {SQObjectPtr(SQInteger(5))}, res));
  EXPECT_EQ(error(), "root calls cannot invoke tailcalls");
  EXPECT_EQ(arg_after, 5) << "the arguments stay where they were";
  EXPECT_EQ(vm->_frame_count, 0);
}
