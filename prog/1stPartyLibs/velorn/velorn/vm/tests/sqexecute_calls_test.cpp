// Calls, tail calls, returns, exception traps, closures with outers,
// classes and generators in the interpreter.
#include <assert_recorder.h>
#include "interpreter_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqtable.h>
#include <sqvalueops.h>

#include <vector>

namespace
{
// this, a, b = 10: returns a + b.
const char *add_with_default = ".name \"f\"\n.params 3\n.line 12\nADD A=3 B=2 C=1\nRETURN A=1 B=3\n";

// Calls p1 with (root, p2) and returns its result.
const char *call_p1 = ".params 3\n.stack 6\nLOADROOT A=3\nMOVE A=4 B=2\nCALL A=5 B=1 C=3 D=2\nRETURN A=1 B=5\n";

// f(n): "done" at 0, else f(n - 1) through the given call instruction.
std::string countdown(const char *call)
{
  // Slot 1 is n. At 0 the code returns the literal; otherwise it loads its own closure into slot
  // 2, the receiver and n - 1 into slots 3 and 4, and calls slot 2 with the 2 arguments that start
  // at slot 3. CALL and TAILCALL take the same operands, so the tests compare the two with
  // otherwise equal code.
  return std::string(".name \"down\"\n.params 2\n.stack 6\n.literal \"done\"\n"
                     "JCMPI A=@rec B=0 C=1 D=12\n"
                     "LOAD A=2 B=0\nRETURN A=1 B=2\n"
                     "rec:\nLOADCALLEE A=2\nMOVE A=3 B=0\nADDI A=4 B=-1 C=1\n") +
         call + " A=5 B=2 C=3 D=2\nRETURN A=1 B=5\n";
}

std::vector<SQInteger> handler_calls;
// Adds one entry per run of the error handler; the tests look at how many there are, not at the
// recorded stack tops.
SQInteger counting_handler(HSQUIRRELVM v)
{
  handler_calls.push_back(v->_top);
  return 0;
}
} // namespace

class CallTest : public InterpreterTest
{
protected:
  // The list is a global and would otherwise carry entries from one test into the next.
  void SetUp() override { handler_calls.clear(); }
};

TEST_F(CallTest, ArgumentsTakeDefaultsVarargsAndTypeChecks)
{
  SQObjectPtr f = closure(add_with_default);
  // The default of b lives in the closure; the prototype records one.
  SQObjectPtr withdefault = closure(".name \"f\"\n.params 3\n.default 0\n.line 12\nADD A=3 B=2 C=1\nRETURN A=1 B=3\n");
  // b is the one parameter with a default and so uses index 0. A call with a = 1 alone gives 1 +
  // 10 = 11.
  _closure(withdefault)->_defaultparams[0] = SQInteger(10);
  SQObjectPtr res;
  ASSERT_TRUE(call(withdefault, {SQObjectPtr(SQInteger(1))}, res)) << error();
  EXPECT_EQ(_integer(res), 11);
  ASSERT_TRUE(call(withdefault, {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2))}, res)) << error();
  EXPECT_EQ(_integer(res), 3);
  // The counts in the text include the receiver: no arguments means 1 passed. The required number
  // is the full 3, also for a function whose last parameter has a default.
  EXPECT_FALSE(call(withdefault, {}, res));
  EXPECT_EQ(error(), "wrong number of parameters passed to 'f' test.nut:12 (1 passed, 3 required)");
  EXPECT_FALSE(call(f, {SQObjectPtr(SQInteger(1))}, res));
  EXPECT_EQ(error(), "wrong number of parameters passed to 'f' test.nut:12 (2 passed, 3 required)");
  EXPECT_FALSE(call(withdefault, {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(1))}, res));
  EXPECT_EQ(error(), "wrong number of parameters passed to 'f' test.nut:12 (4 passed, 3 required)");

  // The third parameter is the array of extra arguments. With 1, 2, 3, 4 passed, 1 goes to the
  // named parameter and 2, 3, 4 into the array, so two values, receiver and named parameter, are
  // the minimum.
  SQObjectPtr va = closure(".name \"va\"\n.params 3\n.varparams\nRETURN A=1 B=2\n");
  ASSERT_TRUE(call(va, {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3)),
                         SQObjectPtr(SQInteger(4))},
    res))
    << error();
  ASSERT_EQ(sq_type(res), OT_ARRAY);
  ASSERT_EQ(_array(res)->Size(), 3);
  EXPECT_EQ(_integer(_array(res)->_values[2]), 4);
  EXPECT_FALSE(call(va, {}, res));
  EXPECT_EQ(error(), "wrong number of parameters passed to 'va' test.nut:0 (1 passed, at least 2 required)");

  // One mask per parameter, the receiver first: all ones accepts anything, 0x12 accepts integer or
  // string.
  SQObjectPtr typed = closure(".name \"f\"\n.params 2\n.masks 0xffffffff 0x12\nRETURN A=1 B=1\n");
  EXPECT_FALSE(call(typed, {SQObjectPtr(SQFloat(1.5f))}, res));
  EXPECT_EQ(error(), "parameter 1 of 'f' has an invalid type 'float' ; expected: 'integer|string'");
  EXPECT_TRUE(call(typed, {str("s")}, res));
}

TEST_F(CallTest, ScriptAndNativeCallsNestBothWays)
{
  // script -> native -> script -> native
  static SQObjectPtr *inner_closure;
  SQObjectPtr twice = closure(".params 2\nADD A=2 B=1 C=1\nRETURN A=1 B=2\n");
  // A lambda that serves as a native function cannot capture, so it reaches the closure through
  // this static pointer.
  inner_closure = &twice;
  SQObjectPtr calls_back = native([](HSQUIRRELVM v) -> SQInteger {
    // Both are locals and not references into _stack, because the pushes and the nested call may
    // resize the stack and move its slots.
    SQObjectPtr arg = v->_stack[v->_stackbase + 1], res;
    v->Push(v->_root_table);
    v->Push(arg);
    // The two values just pushed are the receiver and the argument, so the call's base is two
    // below the top.
    bool ok = v->Call(*inner_closure, 2, v->_top - 2, res, SQFalse);
    // Pops before looking at the result, so the stack is balanced on the failing path as well.
    v->Pop(2);
    if (!ok)
      return -1;
    v->Push(res);
    return 1;
  });
  // Runs its first argument as the callee: root table and second argument go to slots 3 and 4, and
  // the result lands in slot 5.
  SQObjectPtr outer = closure(call_p1);
  SQObjectPtr res;
  ASSERT_TRUE(call(outer, {calls_back, SQObjectPtr(SQInteger(21))}, res)) << error();
  EXPECT_EQ(_integer(res), 42);
  EXPECT_EQ(vm->_frame_count, 0);

  // An error two levels down reaches the host with its own text.
  ASSERT_TRUE(call(outer, {calls_back, SQObjectPtr(SQTable::Create(ss, 0))}, res) == false);
  // The addition fails inside twice; the native passes the failure on with -1 and must not replace
  // the text.
  EXPECT_EQ(error(), "arith op + between 'table' and 'table'");
  EXPECT_EQ(vm->_frame_count, 0);
  // Frame count and native depth must both unwind, or repeated failures would use up the nesting
  // limit.
  EXPECT_EQ(vm->_native_call_depth, 0);

  // Calling what cannot be called, and the null-safe call.
  EXPECT_FALSE(call(outer, {SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(error(), "attempt to call 'null'");
  // Slot 4 is set to 1 first, so the null result shows that NULLCALL wrote to its target and did
  // not merely skip the call.
  SQObjectPtr nullcall = closure(".params 2\n.stack 5\nLOADINT A=4 B=1\nLOADROOT A=2\nNULLCALL A=4 B=1 C=2 D=1\nRETURN A=1 B=4\n");
  ASSERT_TRUE(call(nullcall, {SQObjectPtr()}, res)) << error();
  EXPECT_EQ(sq_type(res), OT_NULL);
}

TEST_F(CallTest, TailCallsRunInOneFrameAndDeepRecursionOverflowsCleanly)
{
  SQObjectPtr res;
  SQObjectPtr tail = closure(countdown("TAILCALL").c_str());
  // The same depth overflows with plain calls below, so success here means that the tail call
  // reuses the frame.
  ASSERT_TRUE(call(tail, {SQObjectPtr(SQInteger(200000))}, res)) << error();
  EXPECT_EQ(text_of(res), "done");

  SQObjectPtr plain = closure(countdown("CALL").c_str());
  // A shallow run first shows that the code itself works, so the failure at 200000 comes from the
  // depth alone.
  ASSERT_TRUE(call(plain, {SQObjectPtr(SQInteger(100))}, res)) << error();
  EXPECT_EQ(text_of(res), "done");
  EXPECT_FALSE(call(plain, {SQObjectPtr(SQInteger(200000))}, res));
  EXPECT_EQ(error(), "stack overflow, cannot resize stack");
  EXPECT_EQ(vm->_frame_count, 0);
  // Unwinding has to restore the stack base along with the frames, or the next call from the host
  // would start in the wrong place.
  EXPECT_EQ(vm->_stackbase, 0);
  // The thread is still usable after the overflow.
  ASSERT_TRUE(call(plain, {SQObjectPtr(SQInteger(3))}, res)) << error();
  EXPECT_EQ(text_of(res), "done");
}

TEST_F(CallTest, TheErrorHandlerHearsOfAStackOverflow)
{
  // The overflowing frames fill the stack to its limit; the handler's own
  // frame must still find room.
  vm->_error_handler = native(counting_handler);
  SQObjectPtr res;
  // The last argument asks for errors to be reported; the other calls here leave it out.
  EXPECT_FALSE(call(closure(countdown("CALL").c_str()), {SQObjectPtr(SQInteger(200000))}, res, SQTrue));
  EXPECT_EQ(error(), "stack overflow, cannot resize stack");
  // One report for the whole overflow, however many frames are unwound.
  EXPECT_EQ(handler_calls.size(), 1u);
  // If the flag stayed set after the handler returned, later errors could be taken for errors
  // inside the handler.
  EXPECT_FALSE(vm->_in_error_handler);
}

TEST_F(CallTest, TrapsCatchByClassAcrossFramesAndReleaseWhatTheyPass)
{
  // p1 is called inside a trap that catches everything into slot 6.
  const char *guarded = ".params 3\n.stack 8\n"
                        "PUSHTRAP A=6 B=@caught\n"
                        "LOADROOT A=3\nMOVE A=4 B=2\nCALL A=5 B=1 C=3 D=2\n"
                        "POPTRAP A=1\nRETURN A=1 B=5\n"
                        "caught:\nRETURN A=1 B=6\n";
  // Throws its argument from inside a trap for class p... (slot 3 holds the
  // class the inner trap accepts: the class stored under "Only" in the root).
  const char *throws_typed = ".params 2\n.stack 6\n.literal \"Only\"\n"
                             "LOADROOT A=3\nGETK A=3 B=0 C=3 D=0\n"
                             "PUSHTRAP A=4 B=@mine C=3 D=1\n"
                             "THROW A=1\n"
                             "mine:\nLOADINT A=5 B=77\nRETURN A=1 B=5\n";
  SQObjectPtr only(SQClass::Create(vm, nullptr)), other(SQClass::Create(vm, nullptr));
  // The throwing function looks the class up by this name in the root table, so it has to be there
  // before the first call.
  _table(vm->_root_table)->NewSlot(str("Only"), only);
  SQObjectPtr outer = closure(guarded), inner = closure(throws_typed), res;

  // One instance of the class the inner trap accepts and one of an unrelated class, to send the
  // same throw down both paths.
  SQObjectPtr mine(_class(only)->CreateInstance(vm)), foreign(_class(other)->CreateInstance(vm));
  ASSERT_TRUE(call(outer, {inner, mine}, res)) << error();
  EXPECT_EQ(_integer(res), 77) << "the typed trap of the throwing frame caught its class";
  // Taken before the value travels through frames and traps, as the baseline for the leak check
  // below.
  SQInteger foreign_refs = foreign._unVal.pRefCounted->_uiRef;
  ASSERT_TRUE(call(outer, {inner, foreign}, res)) << error();
  EXPECT_TRUE(sq_issame(res, foreign)) << "the other class passed to the caller's trap";
  // An integer is no instance of any class, so the typed trap lets it pass and the catch-all trap
  // of the caller gets it.
  ASSERT_TRUE(call(outer, {inner, SQObjectPtr(SQInteger(5))}, res)) << error();
  EXPECT_EQ(_integer(res), 5);
  EXPECT_TRUE(vm->_traps.empty());
  // res still holds the last caught value, so it is cleared before references are compared.
  res.Null();
  EXPECT_EQ(foreign._unVal.pRefCounted->_uiRef, foreign_refs) << "no reference left in stack slots or traps";

  // Uncaught: the host gets the thrown value itself, whatever its type.
  EXPECT_FALSE(call(inner, {SQObjectPtr(SQInteger(9))}, res));
  // Called directly, the thrower has no catch-all trap above it. The value must arrive unchanged,
  // not turned into a text.
  EXPECT_EQ(sq_type(vm->_last_error), OT_INTEGER);
  EXPECT_EQ(_integer(vm->_last_error), 9);
  EXPECT_TRUE(vm->_traps.empty());

  // Slot 1 holds the integer 1 where a class is expected. Nothing is thrown here, so the error
  // shows that the type is checked when the trap is pushed.
  SQObjectPtr badtrap = closure(".params 2\nPUSHTRAP A=2 B=0 C=1 D=1\nRETURN A=1 B=1\n");
  EXPECT_FALSE(call(badtrap, {SQObjectPtr(SQInteger(1))}, res));
  EXPECT_EQ(error(), "catch type must be a class, got integer");
}

TEST_F(CallTest, ErrorHandlerRunsForUncaughtErrorsOrForAllWhenAsked)
{
  vm->_error_handler = native(counting_handler);
  const char *caught = ".params 2\nPUSHTRAP A=2 B=@c\nTHROW A=1\nc:\nRETURN A=1 B=2\n";
  const char *uncaught = ".params 2\nTHROW A=1\n";
  SQObjectPtr res;
  // An uncaught error is reported when the call asks for it. With notify_all, a caught error is
  // reported as well, even though that row does not ask.
  struct Case
  {
    const char *code;
    bool notify_all, raise;
    size_t handler_runs;
  } cases[] = {
    {uncaught, false, true, 1}, {uncaught, false, false, 0}, {caught, false, true, 0}, {caught, true, false, 1},
  };
  for (const Case &k : cases)
  {
    handler_calls.clear();
    // Must be set before the call below, which reads it from the shared state.
    ss->_notify_all_exceptions = k.notify_all;
    call(closure(k.code), {str("e")}, res, k.raise ? SQTrue : SQFalse);
    EXPECT_EQ(handler_calls.size(), k.handler_runs) << k.code << k.notify_all << k.raise;
  }
  // Put back, so that the null case below tests the ordinary path.
  ss->_notify_all_exceptions = false;
  // A thrown null is not reported.
  handler_calls.clear();
  call(closure(uncaught), {SQObjectPtr()}, res, SQTrue);
  EXPECT_TRUE(handler_calls.empty());
}

TEST_F(CallTest, ClosuresShareOuterCellsBeforeAndAfterTheirFrameEnds)
{
  // make(): local x = p1; returns [getter, setter] over x.
  SQObjectPtr getter_proto(sq_test_assemble(ss, ".outer local 2 \"x\"\n.stack 2\nGETOUTER A=1 B=0\nRETURN A=1 B=1\n", nullptr));
  // Both prototypes name local slot 2 of the creating frame as their outer, which is what makes
  // them share x. The setter uses 255 as target because it needs no result.
  SQObjectPtr setter_proto(sq_test_assemble(ss, ".params 2\n.outer local 2 \"x\"\nSETOUTER A=255 B=0 C=1\nRETURN A=255\n", nullptr));
  // Copies p1 into slot 2, creates the two closures over it and returns them in an array. CLOSURE
  // picks its prototype by index, so _functions must be filled before the first call.
  SQObjectPtr make = closure(".params 2\n.functions 2\n.stack 6\nMOVE A=2 B=1\n"
                             "CLOSURE A=3 B=0\nCLOSURE A=4 B=1\n"
                             "NEWOBJ A=5 D=1\nAPPENDARRAY A=5 B=3\nAPPENDARRAY A=5 B=4\nRETURN A=1 B=5\n");
  SQFunctionProto *mp = _closure(make)->_function;
  mp->_functions[0] = getter_proto;
  mp->_functions[1] = setter_proto;
  SQObjectPtr pair;
  // When make returns, its stack slots are given up. The outer has to take over the value of x by
  // then, because the getter is called afterwards.
  ASSERT_TRUE(call(make, {SQObjectPtr(SQInteger(1))}, pair)) << error();
  SQObjectPtr get = _array(pair)->_values[0], set = _array(pair)->_values[1], res;
  ASSERT_TRUE(call(get, {}, res)) << error();
  EXPECT_EQ(_integer(res), 1) << "the frame is gone: the cell kept the last value";
  ASSERT_TRUE(call(set, {SQObjectPtr(SQInteger(5))}, res)) << error();
  ASSERT_TRUE(call(get, {}, res)) << error();
  EXPECT_EQ(_integer(res), 5) << "both closures share one cell";
  // An outer left in this list would still refer to a stack slot of a frame that has ended.
  EXPECT_EQ(vm->_open_outers, nullptr);

  // A default value of the wrong declared type fails the closure creation.
  SQObjectPtr typed(sq_test_assemble(ss, ".params 2\n.masks 0xffffffff 0x2\n.default 1\nRETURN A=1 B=1\n", nullptr));
  // The default is read from slot 1 of the creating frame when CLOSURE runs, so the argument of
  // maketyped becomes the default: "s" is refused for an integer parameter and 3 is accepted.
  SQObjectPtr maketyped = closure(".params 2\n.functions 1\nCLOSURE A=2 B=0\nRETURN A=1 B=2\n");
  _closure(maketyped)->_function->_functions[0] = typed;
  EXPECT_FALSE(call(maketyped, {str("s")}, res));
  EXPECT_EQ(error(), "default param (1) type 'string' differs from the declared type 'int'");
  ASSERT_TRUE(call(maketyped, {SQObjectPtr(SQInteger(3))}, res)) << error();
  EXPECT_EQ(_integer(_closure(res)->_defaultparams[0]), 3);
}

TEST_F(CallTest, ClassesConstructInstancesAndInstancesCallTheirCallMetamethod)
{
  // constructor(v): this.v = v
  SQObjectPtr ctor = closure(".params 2\n.literal \"v\"\nSETK A=255 B=0 C=0 D=1\nRETURN A=255\n");
  // The constructor returns nothing, yet the call must yield the new instance, so the result of
  // the constructor call may not replace it.
  SQObjectPtr cls(SQClass::Create(vm, nullptr));
  // Declares the field first, so that the assignment in the constructor has a slot to write to.
  _class(cls)->NewSlot(ss, str("v"), SQObjectPtr(), false);
  _class(cls)->NewSlot(ss, str("constructor"), ctor, false);
  SQObjectPtr outer = closure(call_p1), res;
  ASSERT_TRUE(call(outer, {cls, SQObjectPtr(SQInteger(8))}, res)) << error();
  ASSERT_EQ(sq_type(res), OT_INSTANCE);
  SQObjectPtr v;
  ASSERT_TRUE(_instance(res)->Get(str("v"), v));
  EXPECT_EQ(_integer(v), 8);

  // Without a constructor a class takes no arguments, so the 8 is an error and is not silently
  // dropped.
  SQObjectPtr plain(SQClass::Create(vm, nullptr));
  EXPECT_FALSE(call(outer, {plain, SQObjectPtr(SQInteger(8))}, res));
  EXPECT_EQ(error(), "cannot call default constructor with arguments");

  // _call gets the instance, then the call's receiver and arguments.
  SQObjectPtr callable(SQClass::Create(vm, nullptr));
  // Slot 0 is the instance, slot 1 the root table that call_p1 passes as receiver and slot 2 the
  // argument, so 4 + 4 = 8.
  _class(callable)->NewSlot(ss, str("_call"), closure(".params 3\nADD A=3 B=2 C=2\nRETURN A=1 B=3\n"), false);
  SQObjectPtr inst(_class(callable)->CreateInstance(vm));
  ASSERT_TRUE(call(outer, {inst, SQObjectPtr(SQInteger(4))}, res)) << error();
  EXPECT_EQ(_integer(res), 8);
}

TEST_F(CallTest, GeneratorsYieldResumeAndDie)
{
  const char *gen = ".generator\n.stack 3\n"
                    "LOADINT A=1 B=1\nYIELD A=1 B=1 C=3\n"
                    "LOADINT A=1 B=2\nYIELD A=1 B=1 C=3\n"
                    "YIELD A=255 B=255 C=3\n" // valueless: the receiver in slot 0 stays
                    "RETURN A=1 B=0\n";
  // The closure is only the function; the generator object comes into being when drive calls it.
  SQObjectPtr g = closure(gen);
  // Calls p1 to get the generator into slot 2, resumes it four times and appends each result to
  // the array in slot 5. The generator itself goes last, so that the host can look at its state.
  SQObjectPtr drive = closure(".params 2\n.stack 7\nLOADROOT A=3\nCALL A=2 B=1 C=3 D=1\nNEWOBJ A=5 D=1\n"
                              "RESUME A=4 B=2\nAPPENDARRAY A=5 B=4\n"
                              "RESUME A=4 B=2\nAPPENDARRAY A=5 B=4\n"
                              "RESUME A=4 B=2\nAPPENDARRAY A=5 B=4\n"
                              "RESUME A=4 B=2\nAPPENDARRAY A=5 B=4\n"
                              "MOVE A=6 B=2\nAPPENDARRAY A=5 B=6\nRETURN A=1 B=5\n");
  SQObjectPtr res;
  ASSERT_TRUE(call(drive, {g}, res)) << error();
  SQArray *a = _array(res);
  ASSERT_EQ(a->Size(), 5);
  EXPECT_EQ(_integer(a->_values[0]), 1);
  EXPECT_EQ(_integer(a->_values[1]), 2);
  // A yield without a value must write null to the resume target, or slot 4 would still show the 2
  // from the step before.
  EXPECT_EQ(sq_type(a->_values[2]), OT_NULL);
  // The fourth resumption runs RETURN with slot 0. That slot has to survive the yield before it,
  // where 255 means no register.
  EXPECT_TRUE(sq_issame(a->_values[3], vm->_root_table)) << "the receiver survived the valueless yield";
  ASSERT_EQ(sq_type(a->_values[4]), OT_GENERATOR);
  EXPECT_EQ(_generator(a->_values[4])->_state, eDead);

  // Calling the generator function runs nothing: the generator comes back.
  ASSERT_TRUE(call(g, {}, res)) << error();
  ASSERT_EQ(sq_type(res), OT_GENERATOR);
  // Not one instruction of the body has run yet; the first resumption starts it.
  EXPECT_EQ(_generator(res)->_state, eSuspended);
  EXPECT_EQ(vm->_frame_count, 0);

  // The first RESUME runs the short generator to its end, so the second one meets a dead
  // generator.
  SQObjectPtr resume_twice = closure(".params 2\n.stack 4\nRESUME A=3 B=1\nRESUME A=3 B=1\nRETURN A=1 B=3\n");
  SQObjectPtr once = closure(".generator\nRETURN A=255\n");
  SQObjectPtr gen1;
  ASSERT_TRUE(call(once, {}, gen1));
  EXPECT_FALSE(call(resume_twice, {gen1}, res));
  EXPECT_EQ(error(), "resuming dead generator");
  // Same code with an integer: now the first RESUME fails, because the type is checked before the
  // state.
  EXPECT_FALSE(call(resume_twice, {SQObjectPtr(SQInteger(1))}, res));
  EXPECT_EQ(error(), "trying to resume a 'integer', only generator can be resumed");
  // The closure lacks the .generator mark, so its frame has no generator to suspend.
  EXPECT_FALSE(call(closure("YIELD A=255 B=255\n"), {}, res));
  EXPECT_EQ(error(), "trying to yield a 'function', only generator can be yielded");
}

TEST_F(CallTest, ForeachDrivesAGeneratorAndAnErrorKillsIt)
{
  const char *gen = ".generator\n.stack 3\n"
                    "LOADINT A=1 B=1\nYIELD A=1 B=1 C=3\n"
                    "LOADINT A=1 B=2\nYIELD A=1 B=1 C=3\n"
                    "RETURN A=255\n";
  // Slot 2 holds the generator, and each step leaves its value in slot 4 for the body. FOREACH
  // jumps back to the body while there is a value; PREFOREACH and POSTFOREACH can leave for exit
  // when there is none.
  const char *loop = ".params 2\n.stack 7\nLOADROOT A=3\nCALL A=2 B=1 C=3 D=1\nNEWOBJ A=6 D=1\n"
                     "PREFOREACH A=2 B=@exit C=3\n"
                     "POSTFOREACH A=2 B=@exit\n"
                     "body:\nAPPENDARRAY A=6 B=4\n"
                     "FOREACH A=2 B=@body C=3\n"
                     "exit:\nRETURN A=1 B=6\n";
  SQObjectPtr res;
  ASSERT_TRUE(call(closure(loop), {closure(gen)}, res)) << error();
  ASSERT_EQ(sq_type(res), OT_ARRAY);
  // Two elements for two yields: the return that ends the generator adds none.
  ASSERT_EQ(_array(res)->Size(), 2);
  EXPECT_EQ(_integer(_array(res)->_values[0]), 1);
  EXPECT_EQ(_integer(_array(res)->_values[1]), 2);

  // The generator throws on its second step; the loop's frame passes the
  // error on, and the generator is dead afterwards.
  const char *failing = ".generator\n.stack 3\nLOADINT A=1 B=1\nYIELD A=1 B=1 C=3\nTHROW A=1\n";
  SQObjectPtr g;
  // This call only creates the generator. The throw has to wait until the loop resumes it a second
  // time.
  ASSERT_TRUE(call(closure(failing), {}, g));
  const char *loop_over_p1 = ".params 2\n.stack 7\nMOVE A=2 B=1\nNEWOBJ A=6 D=1\n"
                             "PREFOREACH A=2 B=@exit C=3\nPOSTFOREACH A=2 B=@exit\n"
                             "body:\nAPPENDARRAY A=6 B=4\nFOREACH A=2 B=@body C=3\n"
                             "exit:\nRETURN A=1 B=6\n";
  EXPECT_FALSE(call(closure(loop_over_p1), {g}, res));
  // The thrown value is the integer from slot 1, and it passes the loop's frame without being
  // wrapped in a text.
  EXPECT_EQ(sq_type(vm->_last_error), OT_INTEGER);
  // A generator left by an error cannot be resumed, so it must not stay in the running or
  // suspended state.
  EXPECT_EQ(_generator(g)->_state, eDead);
  EXPECT_EQ(vm->_frame_count, 0);
}

// What the async runtime does: resume a parked generator from the host, with
// a value or with an error raised at its yield.
TEST_F(CallTest, HostResumesAGeneratorWithAValueOrAnError)
{
  // The yield lies inside the generator's own trap. A normal resumption goes on to return slot 3;
  // an error raised at the yield goes to caught, which returns slot 2.
  const char *gen = ".generator\n.stack 4\n"
                    "PUSHTRAP A=2 B=@caught\n"
                    "LOADINT A=3 B=1\nYIELD A=1 B=3 C=4\n"
                    "POPTRAP A=1\nRETURN A=1 B=3\n"
                    "caught:\nRETURN A=1 B=2\n";
  SQObjectPtr fn = closure(gen), g, res;
  for (bool with_error : {false, true})
  {
    // Each round needs a fresh generator, since the one before has run to its end.
    ASSERT_TRUE(call(fn, {}, g)) << error();
    // The first resumption runs to the yield.
    SQInteger slot = vm->_top;
    // The result goes straight into the stack slot at the top, with no frame of a caller involved.
    ASSERT_TRUE(vm->Execute(g, 0, 0, vm->_stack[slot], SQFalse, SQVM::ET_RESUME_GENERATOR)) << error();
    EXPECT_EQ(_integer(vm->_stack[slot]), 1);
    EXPECT_EQ(_generator(g)->_state, eSuspended);
    EXPECT_TRUE(vm->_traps.empty()) << "the generator's trap is parked with it";

    // The value the runtime would put into the resume register.
    _generator(g)->_stack[_generator(g)->_resume_target] = SQInteger(5);
    // The throwing mode raises whatever _last_error holds, so it has to be set before Execute. The
    // value put into the resume register then goes unused.
    if (with_error)
      vm->_last_error = str("rejected");
    ASSERT_TRUE(vm->Execute(g, 0, 0, vm->_stack[slot], SQFalse,
      with_error ? SQVM::ET_RESUME_GENERATOR_THROW : SQVM::ET_RESUME_GENERATOR))
      << error();
    if (with_error)
      EXPECT_EQ(text_of(vm->_stack[slot]), "rejected") << "the generator's own trap caught it";
    else
      EXPECT_EQ(_integer(vm->_stack[slot]), 5);
    EXPECT_EQ(_generator(g)->_state, eDead);
    EXPECT_EQ(vm->_frame_count, 0);
    // Slots at the top belong to no frame, so the result is cleared by hand before the next round
    // uses the slot.
    vm->_stack[slot].Null();
  }
}

TEST_F(CallTest, ReturningFromInsideATryDropsItsTraps)
{
  // inner returns with its trap still pushed; the caller's error must reach
  // the caller's own trap, not the left frame's handler.
  SQObjectPtr inner = closure(".stack 3\nPUSHTRAP A=2 B=@h\nRETURN A=1 B=0\nh:\nLOADINT A=2 B=-1\nRETURN A=1 B=2\n");
  // Pushes its own trap, calls p1 and then throws p1. If the trap of inner were still on top, the
  // throw would go to a handler of a frame that has ended.
  SQObjectPtr outer = closure(".params 2\n.stack 6\nPUSHTRAP A=5 B=@mine\nLOADROOT A=3\nCALL A=4 B=1 C=3 D=1\n"
                              "THROW A=1\nmine:\nRETURN A=1 B=5\n");
  SQObjectPtr res;
  ASSERT_TRUE(call(outer, {inner}, res)) << error();
  EXPECT_TRUE(sq_issame(res, inner)) << "the caller caught its own throw";
  EXPECT_TRUE(vm->_traps.empty());
}

TEST_F(CallTest, ForeachOverAGeneratorYieldingInsideATryKeepsTheTrapCount)
{
  // Created first, so that assertions failing inside the interpreter during the loop are recorded.
  AssertRecorder asserts;
  // The trap is pushed before the first yield and popped after the last. Each yield must take it
  // off the thread and each resumption put it back, so that the loop's frame sees the same count
  // before and after every step.
  const char *gen = ".generator\n.stack 4\nPUSHTRAP A=2 B=@h\n"
                    "LOADINT A=1 B=1\nYIELD A=1 B=1 C=4\nLOADINT A=1 B=2\nYIELD A=1 B=1 C=4\n"
                    "POPTRAP A=1\nRETURN A=255\nh:\nRETURN A=255\n";
  const char *loop = ".params 2\n.stack 7\nLOADROOT A=3\nCALL A=2 B=1 C=3 D=1\nLOADINT A=6 B=0\n"
                     "PREFOREACH A=2 B=@exit C=3\nPOSTFOREACH A=2 B=@exit\n"
                     "body:\nADD A=6 B=4 C=6\nFOREACH A=2 B=@body C=3\n"
                     "exit:\nRETURN A=1 B=6\n";
  SQObjectPtr res;
  ASSERT_TRUE(call(closure(loop), {closure(gen)}, res)) << error();
  // The body adds each value to slot 6, so 0 + 1 + 2 = 3 shows that both yields arrived.
  EXPECT_EQ(_integer(res), 3);
  // The message may read the first report because it is evaluated only when the list is not empty.
  EXPECT_TRUE(AssertRecorder::reports.empty()) << AssertRecorder::reports[0];
  EXPECT_TRUE(vm->_traps.empty());
}
