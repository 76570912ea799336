// Generators parking their frame at a yield and continuing it at a resume;
// the debug hook's call event.
#include <assert_recorder.h>
#include "shared_state_fixture.h"

#include <sqclosure.h>
#include <sqtable.h>
#include <sqvm.h>

#include <string>
#include <vector>

namespace
{
// One call of the debug hook, with the names copied into strings so that they can be checked after
// the hook has returned.
struct HookEvent
{
  SQInteger event;
  std::string source;
  SQInteger line;
  std::string func;
  // The VM's hook flag as it stood during the call. The tests expect false here and true again
  // afterwards, so a hook cannot set itself off.
  bool hook_on_inside;
};
std::vector<HookEvent> hook_events;

void record_hook(HSQUIRRELVM v, SQInteger event, const SQChar *src, SQInteger line, const SQChar *func)
{
  // A null source becomes "<null>" so that the checks can tell it from the empty string, which is
  // what the VM passes when no frame is active.
  hook_events.push_back({event, src ? src : "<null>", line, func, v->_debug_hook_on});
}

class GeneratorTest : public SharedStateTest
{
protected:
  SQVM *vm = nullptr;
  SQObjectPtr vmhold, proto, closure, gen;

  void SetUp() override
  {
    vm = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
    vmhold = SQObjectPtr(vm);
    // It has to be large: one test resumes into slot 300, which must exist even though it is out
    // of the accepted range.
    vm->_stack.resize(1000);
    SQFuncProtoCounts c;
    c.ninstructions = 8;
    c.nlineinfos = 2;
    c.compact_lineinfos = true;
    SQFunctionProto *f = SQFunctionProto::Create(ss, c);
    // Or-ed in, so that bits which Create has already set in the word survive. 20 becomes the base
    // line of the function.
    f->_lineinfos->_word |= 20;
    f->CompactLineInfos()[0] = {0, 0};
    f->CompactLineInfos()[1] = {4, 2};
    f->_name = str("counter");
    f->_sourcename = str("scripts/gen.nut");
    f->_flags |= SQ_FUNC_FLAG_GENERATOR;
    proto = f;
    closure = SQClosure::Create(ss, f);
    gen = SQGenerator::Create(ss, _closure(closure));
    hook_events.clear();
  }

  SQGenerator *g() { return _generator(gen); }
  SQFunctionProto *f() { return _funcproto(proto); }

  std::string lastError() const
  {
    return sq_type(vm->_last_error) == OT_STRING ? _stringval(vm->_last_error) : "<no error>";
  }

  // The generator's frame at slot 10 of a caller frame at 0, running at
  // instruction 5, with one trap of the caller and two of its own; then yields.
  void runAndYield(const SQObjectPtr &receiver)
  {
    // The order matters: the caller's frame and its trap go in first, so that the generator's two
    // traps are the newest ones, which is where a frame's own traps are looked for.
    ASSERT_TRUE(vm->EnterFrame(0, 10, false));
    vm->_traps.push_back(SQVM::ExceptionTrap(3, 0, nullptr, 1, SQObjectPtr()));
    ASSERT_TRUE(vm->EnterFrame(10, 14, false));
    SQVM::CallFrame *ci = vm->_current_frame;
    ci->_closure = closure;
    ci->_generator = g();
    ci->_ip = f()->Instructions() + 5;
    ci->_literals = f()->_literals;
    // Must match the two traps pushed below. Yield takes that many from the end of the VM's trap
    // list and leaves the rest to the caller.
    ci->_trap_count = 2;
    // Stack size and base are absolute here, 12 and 10. Parking subtracts the base of the frame,
    // so they are kept as 2 and 0, and a resume at another base can add its own.
    vm->_traps.push_back(SQVM::ExceptionTrap(12, 10, f()->Instructions() + 6, 2, SQObjectPtr()));
    vm->_traps.push_back(SQVM::ExceptionTrap(13, 10, f()->Instructions() + 7, 3, SQObjectPtr()));
    vm->_stack[10] = receiver;
    vm->_stack[11] = SQInteger(1);
    vm->_stack[12] = str("two");
    vm->_stack[13] = SQInteger(3);
    ASSERT_TRUE(g()->Yield(vm, 2));
    vm->LeaveFrame(); // the interpreter's return from the yield
  }
};
} // namespace

TEST_F(GeneratorTest, YieldParksFrameSlotsAndTrapsAndResumeRestoresThem)
{
  SQObjectPtr self(SQTable::Create(ss, 0));
  runAndYield(self);

  EXPECT_EQ(g()->_state, eSuspended);
  EXPECT_EQ(g()->_resume_target, 2);
  // The frame covers slots 10 to 13, from its base up to its top of 14, so four values are parked.
  ASSERT_EQ(g()->_stack.size(), 4u);
  // The receiver in slot 0 is kept only by a weak reference; the other slots are kept as they are.
  EXPECT_EQ(sq_type(g()->_stack[0]), OT_WEAKREF);
  EXPECT_EQ(_integer(g()->_stack[1]), 1);
  EXPECT_STREQ(_stringval(g()->_stack[2]), "two");
  // The parked frame does not point back at its generator. Resume puts the pointer in again, as
  // checked further down.
  EXPECT_EQ(g()->_ci._generator, nullptr);
  EXPECT_EQ(g()->_ci._ip, f()->Instructions() + 5);
  // The slots are emptied, so the VM stack keeps no stray references to the parked values.
  for (int i = 10; i < 14; i++)
    EXPECT_EQ(sq_type(vm->_stack[i]), OT_NULL) << "slot " << i;
  // Only the caller's trap stays; the generator's are kept newest first, relative to its base.
  ASSERT_EQ(vm->_traps.size(), 1u);
  ASSERT_EQ(g()->_etraps.size(), 2u);
  // The trap pushed last, with target 3, comes first. Its stack size is 13 - 10 = 3.
  EXPECT_EQ(g()->_etraps[0]._target, 3);
  EXPECT_EQ(g()->_etraps[0]._stacksize, 3);
  EXPECT_EQ(g()->_etraps[1]._base, 0);

  // Resume from a caller whose top is 10: the frame comes back at 10.
  SQObjectPtr &dest = vm->_stack[vm->_stackbase + 4];
  ASSERT_TRUE(g()->Resume(vm, dest));
  EXPECT_EQ(g()->_state, eRunning);
  EXPECT_EQ(vm->_frame_count, 2);
  SQVM::CallFrame *ci = vm->_current_frame;
  EXPECT_EQ(ci->_generator, g());
  // The destination is remembered as its distance from the caller's base, 4 - 0 = 4, and not as an
  // address.
  EXPECT_EQ(ci->_target, 4);
  EXPECT_EQ(ci->_ip, f()->Instructions() + 5);
  EXPECT_EQ(_closure(ci->_closure), _closure(closure));
  EXPECT_EQ(ci->_trap_count, 2);
  EXPECT_EQ(vm->_stackbase, 10);
  EXPECT_EQ(vm->_top, 14);
  EXPECT_EQ(_table(vm->_stack[10]), _table(self));
  EXPECT_EQ(_integer(vm->_stack[11]), 1);
  EXPECT_STREQ(_stringval(vm->_stack[12]), "two");
  EXPECT_EQ(_integer(vm->_stack[13]), 3);
  EXPECT_EQ(sq_type(g()->_stack[2]), OT_NULL) << "moved out of the parked stack";
  ASSERT_EQ(vm->_traps.size(), 3u);
  // Back in their first order: the older trap with target 2 is below the newer one, and its size
  // is 2 + 10 = 12 again.
  EXPECT_EQ(vm->_traps[1]._target, 2);
  EXPECT_EQ(vm->_traps[1]._stacksize, 12);
  EXPECT_EQ(vm->_traps[2]._target, 3);
  EXPECT_EQ(vm->_traps[2]._base, 10);
  EXPECT_TRUE(g()->_etraps.empty());
  EXPECT_TRUE(hook_events.empty());
  // Two frames are open, the resumed generator's and its caller's, and both have to be left.
  vm->LeaveFrame();
  vm->LeaveFrame();
}

TEST_F(GeneratorTest, ParkedGeneratorDoesNotKeepItsReceiverAlive)
{
  SQObjectPtr self(SQTable::Create(ss, 0));
  runAndYield(self);
  // This was the last strong reference, as the yield had cleared slot 10, so the table dies while
  // the generator is parked. The weak reference then reads as null on resume.
  self.Null();
  ASSERT_TRUE(g()->Resume(vm, vm->_stack[0]));
  EXPECT_EQ(sq_type(vm->_stack[vm->_stackbase]), OT_NULL);
  EXPECT_EQ(_integer(vm->_stack[vm->_stackbase + 1]), 1);
  vm->LeaveFrame();
  vm->LeaveFrame();
}

TEST_F(GeneratorTest, PlainReceiverIsParkedAsItIs)
{
  runAndYield(SQObjectPtr(SQInteger(77)));
  // An integer is not reference counted, so there is nothing to refer to weakly and the value
  // itself is parked.
  EXPECT_EQ(_integer(g()->_stack[0]), 77);
  ASSERT_TRUE(g()->Resume(vm, vm->_stack[0]));
  EXPECT_EQ(_integer(vm->_stack[vm->_stackbase]), 77);
  vm->LeaveFrame();
  vm->LeaveFrame();
}

TEST_F(GeneratorTest, YieldAndResumeRefuseTheWrongStates)
{
  struct Case
  {
    SQGeneratorState state;
    bool yield;
    const char *error;
  } cases[] = {
    {eSuspended, true, "internal vm error, yielding suspended generator"},
    {eDead, true, "internal vm error, yielding a dead generator"},
    {eDead, false, "resuming dead generator"},
    {eRunning, false, "resuming active generator"},
  };
  ASSERT_TRUE(vm->EnterFrame(0, 4, false));
  for (const Case &k : cases)
  {
    // The state is forced directly, with no real yield before it, as each refusal depends on the
    // state alone.
    g()->_state = k.state;
    bool ok = k.yield ? g()->Yield(vm, 1) : g()->Resume(vm, vm->_stack[1]);
    EXPECT_FALSE(ok);
    EXPECT_EQ(lastError(), k.error);
    // A refused call must leave the caller's frame as the only one and the state as it was.
    EXPECT_EQ(vm->_frame_count, 1);
    EXPECT_EQ(g()->_state, k.state);
  }
  vm->LeaveFrame();
}

TEST_F(GeneratorTest, ResumingIntoAFarSlotReportsAndStillResumes)
{
  runAndYield(SQObjectPtr());
  // Created before Resume, so that the failed range check ends up in the reports.
  AssertRecorder rec;
  ASSERT_TRUE(g()->Resume(vm, vm->_stack[vm->_stackbase + 300]));
  ASSERT_EQ(AssertRecorder::reports.size(), 1u);
  EXPECT_EQ(AssertRecorder::reports[0], "SQGenerator::Resume: target>=0 && target<=255");
  EXPECT_EQ(g()->_state, eRunning);
  vm->LeaveFrame();
  vm->LeaveFrame();
}

TEST_F(GeneratorTest, ResumeReportsTheCallEventToTheDebugHook)
{
  runAndYield(SQObjectPtr());
  vm->_debug_hook_on = true;
  vm->_debug_hook_native = record_hook;
  ASSERT_TRUE(g()->Resume(vm, vm->_stack[0]));
  ASSERT_EQ(hook_events.size(), 1u);
  EXPECT_EQ(hook_events[0].event, 'c');
  EXPECT_EQ(hook_events[0].source, "scripts/gen.nut");
  // Instruction 5 lies in the second line entry, hence 20 + 2.
  EXPECT_EQ(hook_events[0].line, 22);
  EXPECT_EQ(hook_events[0].func, "counter");
  EXPECT_FALSE(hook_events[0].hook_on_inside);
  EXPECT_TRUE(vm->_debug_hook_on);

  // A line given by the caller replaces the one computed from the instruction.
  vm->CallDebugHook('l', 99);
  EXPECT_EQ(hook_events.back().line, 99);
  vm->LeaveFrame();
  vm->LeaveFrame();

  // With both frames left there is no function to describe, so the names are empty and the line is
  // -1.
  vm->CallDebugHook('x');
  EXPECT_EQ(hook_events.back().event, 'x');
  EXPECT_EQ(hook_events.back().source, "");
  EXPECT_EQ(hook_events.back().line, -1);
  EXPECT_EQ(hook_events.back().func, "");
  vm->_debug_hook_on = false;
}
