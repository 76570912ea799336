// Call frames, stack growth, open outers, closures and generator objects.
#include <assert_recorder.h>
#include "shared_state_fixture.h"

#include <sqclosure.h>
#include <sqtable.h>
#include <squserdata.h>

#include <utility>
#include <sqvm.h>

namespace
{
class FramesTest : public ScriptThreadTest
{
protected:

  void SetUp() override
  {
    // A frame whose top is N needs N + 512 slots, so 600 slots take tops up to 88 without moving
    // the buffer.
    vm->_stack.resize(600); // room for the growth reserve of small frames
  }

  std::string lastError() const
  {
    // The last error may be null or some other type, and reading it as a string is valid only
    // after the type check.
    return sq_type(vm->_last_error) == OT_STRING ? _stringval(vm->_last_error) : "<no error>";
  }

  SQObjectPtr protoWith(SQInteger nouters, SQInteger ndefaults)
  {
    SQFuncProtoCounts c;
    c.noutervalues = nouters;
    c.ndefaultparams = ndefaults;
    return SQObjectPtr(SQFunctionProto::Create(ss, c));
  }
};
} // namespace

TEST_F(FramesTest, FramesRecordOffsetsAndLeavingRestoresTheCaller)
{
  // A top that differs from the new base shows that the caller's own top is saved, not the base of
  // the frame being entered.
  vm->_top = 3;
  ASSERT_TRUE(vm->EnterFrame(2, 10, false));
  SQVM::CallFrame *outer = vm->_current_frame;
  EXPECT_EQ(outer->_prev_base, 2);
  EXPECT_EQ(outer->_prev_top, 3);
  EXPECT_EQ(outer->_call_count, 1);
  EXPECT_EQ(outer->_trap_count, 0);
  EXPECT_EQ(outer->_generator, nullptr);
  EXPECT_FALSE(outer->_is_root);
  EXPECT_EQ(vm->_stackbase, 2);
  EXPECT_EQ(vm->_top, 10);

  ASSERT_TRUE(vm->EnterFrame(10, 14, false));
  vm->_current_frame->_closure = protoWith(0, 0);
  // Both values are offsets from the caller's base, not absolute slots: base 10 less 2 gives 8,
  // and the caller's top 10 less 2 gives 8 as well.
  EXPECT_EQ(vm->_current_frame->_prev_base, 8);
  EXPECT_EQ(vm->_current_frame->_prev_top, 8);

  // A tail call reuses the record and counts itself there.
  ASSERT_TRUE(vm->EnterFrame(10, 12, true));
  EXPECT_EQ(vm->_frame_count, 2);
  EXPECT_EQ(vm->_current_frame->_call_count, 2);
  // Leaving nulls from the frame's top (included) down to the caller's.
  for (SQInteger i = 10; i <= 12; i++)
    vm->_stack[i] = str("frame value");

  vm->LeaveFrame();
  EXPECT_EQ(vm->_frame_count, 1);
  EXPECT_EQ(vm->_current_frame, outer);
  EXPECT_EQ(vm->_stackbase, 2);
  EXPECT_EQ(vm->_top, 10);
  // The record stays allocated after the frame is left, so a closure left in it would keep its
  // prototype referenced.
  EXPECT_EQ(sq_type(vm->_frames[1]._closure), OT_NULL);
  for (SQInteger i = 10; i <= 12; i++)
    EXPECT_EQ(sq_type(vm->_stack[i]), OT_NULL) << "slot " << i;

  vm->LeaveFrame();
  EXPECT_EQ(vm->_current_frame, nullptr);
  EXPECT_EQ(vm->_stackbase, 0);
  // The saved offset 3 is added to the restored base 0.
  EXPECT_EQ(vm->_top, 3);
}

// A release hook that moves the VM's stack to a new buffer, as growing it
// does when the block cannot grow in place: a copy takes the old buffer's
// place and the old one is freed.
SQVM *moving_vm = nullptr;
SQInteger move_stack_on_release(HSQUIRRELVM, SQUserPointer, SQInteger)
{
  // The copy holds a second reference to each value. Both vectors have the same length, so
  // swapping buffer and capacity is enough, and the old buffer with its references goes when the
  // local vector is destroyed on return.
  sqvector<SQObjectPtr> &stack = moving_vm->_stack;
  sqvector<SQObjectPtr> old(stack);
  std::swap(stack._vals, old._vals);
  std::swap(stack._allocated, old._allocated);
  return 0;
}

TEST_F(FramesTest, LeavingAFrameWhoseReleaseMovesTheStackClearsTheRestInTheNewBuffer)
{
  // From the frame's top: the last reference to a user data whose release
  // moves the stack, beside a table the test also holds; lower down a
  // number and another held table.
  SQObjectPtr upper(SQTable::Create(ss, 0)), lower(SQTable::Create(ss, 0));
  SQUserData *ud = SQUserData::Create(ss, 8);
  ud->_hook = move_stack_on_release;
  vm->_top = 0;
  ASSERT_TRUE(vm->EnterFrame(0, 6, false));
  // Once the temporary is gone the slot holds the only reference, so clearing slot 5 runs the hook
  // in the middle of the clearing, with slots 4 to 0 still to do.
  vm->_stack[5] = SQObjectPtr(ud);
  vm->_stack[4] = upper;
  vm->_stack[2] = SQObjectPtr(SQInteger(3));
  vm->_stack[1] = lower;
  // The hook finds the stack through this global, so it must be set before the frame is left.
  moving_vm = vm;
  const SQObjectPtr *old_buffer = vm->_stack._vals;
  vm->LeaveFrame();
  ASSERT_NE(vm->_stack._vals, old_buffer);
  for (SQInteger i = 0; i <= 6; i++)
    EXPECT_EQ(sq_type(vm->_stack[i]), OT_NULL) << "slot " << i;
  // Only the test's own pointer remains. A count of 2 would mean a reference survived in one of
  // the two buffers.
  EXPECT_EQ(_table(upper)->_uiRef, 1u);
  EXPECT_EQ(_table(lower)->_uiRef, 1u);
}

TEST_F(FramesTest, FrameRecordsDoubleWhenFull)
{
  // Each frame starts at the top of the one before it, so the fourth covers slots 12 to 16 and its
  // saved base offset is 12 - 8 = 4.
  SQInteger base = 0;
  for (int i = 0; i < 4; i++, base += 4)
    ASSERT_TRUE(vm->EnterFrame(base, base + 4, false));
  EXPECT_EQ(vm->_frame_capacity, 4);
  // Taken by value, because the fifth frame makes the records move and a pointer to the fourth
  // would dangle.
  SQInteger prev_base_of_fourth = vm->_current_frame->_prev_base;
  ASSERT_TRUE(vm->EnterFrame(base, base + 4, false));
  EXPECT_EQ(vm->_frame_capacity, 8);
  EXPECT_EQ(vm->_frame_count, 5);
  // The raw pointers into the record array have to follow the store to its new buffer.
  EXPECT_EQ(vm->_frames, vm->_frame_store._vals);
  EXPECT_EQ(vm->_current_frame, &vm->_frames[4]);
  EXPECT_EQ(vm->_frames[3]._prev_base, prev_base_of_fourth) << "records survive the move";
  for (int i = 0; i < 5; i++)
    vm->LeaveFrame();
  EXPECT_EQ(vm->_top, 0);
}

TEST_F(FramesTest, StackGrowsNearItsEndAndStopsAtTheLimit)
{
  struct Case
  {
    // The size before the call and the requested top decide the outcome. Outside a metamethod, a
    // top plus 512 beyond the size grows the stack to the top plus 1024: 98976 gives exactly
    // 100000, while 98977 would give 100001 and is refused.
    SQInteger size, newtop;
    // Above zero the stack may not be resized at all, and a smaller reserve applies: 585 + 15 =
    // 600 fits, 586 + 15 = 601 does not.
    SQInteger metamethod_depth;
    bool ok;
    SQInteger size_after;
    const char *error;
  } cases[] = {
    {600, 88, 0, true, 600, nullptr},        // 88 + 512 fits exactly
    {600, 89, 0, true, 89 + 1024, nullptr},  // within the reserve: grows
    {99000, 98976, 0, true, 100000, nullptr}, // growth up to the limit itself
    {99000, 98977, 0, false, 99000, "stack overflow, cannot resize stack"},
    {600, 585, 1, true, 600, nullptr}, // in a metamethod: 15 slots of room suffice
    {600, 586, 1, false, 600,
      "stack overflow, cannot resize stack while in a metamethod, stack.size = 600, required = 601"},
  };
  for (const Case &k : cases)
  {
    // Each case sets its own size, depth and error, since the one before may have grown the stack
    // or left a message.
    vm->_stack.resize(k.size);
    vm->_metamethod_call_depth = k.metamethod_depth;
    vm->_last_error.Null();
    bool ok = vm->EnterFrame(k.newtop - 4, k.newtop, false);
    EXPECT_EQ(ok, k.ok) << k.newtop;
    EXPECT_EQ(SQInteger(vm->_stack.size()), k.size_after) << k.newtop;
    if (k.error)
    {
      EXPECT_EQ(lastError(), k.error);
    }
    // A refused call adds no frame, so leaving is right only after success; the count is back at 0
    // either way.
    if (ok)
      vm->LeaveFrame();
    EXPECT_EQ(vm->_frame_count, 0);
  }
  vm->_metamethod_call_depth = 0;
}

TEST_F(FramesTest, FastcallReenteringTheVmIsReported)
{
  // The recorder collects the failed assertion, and execution goes on: the frame is still entered
  // and has to be left below.
  AssertRecorder rec;
  vm->_infastcall = true;
  EXPECT_TRUE(vm->EnterFrame(0, 4, false));
  vm->_infastcall = false;
  ASSERT_EQ(AssertRecorder::reports.size(), 1u);
  EXPECT_EQ(AssertRecorder::reports[0], "SQVM::EnterFrame: !_infastcall && \"fastcall native re-entered the VM\"");
  vm->LeaveFrame();
}

TEST_F(FramesTest, OutersOfOneSlotAreSharedAndKeepTheLastValueWhenTheFrameEnds)
{
  // The lower frame stays while the upper one, based at slot 2, ends and closes the outers of
  // slots 3 and 5.
  ASSERT_TRUE(vm->EnterFrame(0, 2, false));
  ASSERT_TRUE(vm->EnterFrame(2, 8, false));
  vm->_stack[3] = SQInteger(1);
  vm->_stack[5] = SQInteger(50);

  SQObjectPtr a, b, c;
  vm->FindOuter(a, 3);
  vm->FindOuter(c, 5);
  // The second request for slot 3 comes after slot 5 was added, so the search has to pass the
  // higher entry before it finds the existing one.
  vm->FindOuter(b, 3);
  ASSERT_EQ(sq_type(a), OT_OUTER);
  EXPECT_EQ(_outer(a), _outer(b));
  EXPECT_NE(_outer(a), _outer(c));
  // The open list runs from the highest slot down.
  EXPECT_EQ(vm->_open_outers, _outer(c));
  EXPECT_EQ(_outer(c)->_next, _outer(a));
  EXPECT_EQ(_outer(a)->_uiRef, 3u) << "two holders and the list";

  *_outer(a)->_valptr = SQInteger(7); // a write through one closure...
  EXPECT_EQ(_integer(*_outer(b)->_valptr), 7); // ...is seen by the other
  EXPECT_EQ(_integer(vm->_stack[3]), 7);

  vm->LeaveFrame();
  EXPECT_EQ(vm->_open_outers, nullptr);
  // Closing copies the value into the outer and points it there, so it outlives the slot, which is
  // nulled.
  EXPECT_TRUE(_outer(a)->IsClosed());
  EXPECT_EQ(_integer(*_outer(b)->_valptr), 7);
  EXPECT_EQ(_integer(*_outer(c)->_valptr), 50);
  // The open list has dropped its reference, which takes the count from 3 to 2.
  EXPECT_EQ(_outer(a)->_uiRef, 2u);
  EXPECT_EQ(sq_type(vm->_stack[3]), OT_NULL);
  *_outer(a)->_valptr = SQInteger(8);
  EXPECT_EQ(_integer(*_outer(b)->_valptr), 8);
  vm->LeaveFrame();
}

TEST_F(FramesTest, ClosingOutersStopsAtTheGivenSlot)
{
  ASSERT_TRUE(vm->EnterFrame(0, 10, false));
  SQObjectPtr low, mid, high;
  // With no outer open the top is -1, below every valid slot.
  EXPECT_EQ(vm->_open_outer_top, -1);
  vm->FindOuter(low, 1);
  EXPECT_EQ(vm->_open_outer_top, 1);
  vm->FindOuter(high, 8);
  vm->FindOuter(mid, 4); // inserted between the two
  EXPECT_EQ(_outer(high)->_next, _outer(mid));
  EXPECT_EQ(_outer(mid)->_next, _outer(low));
  EXPECT_EQ(vm->_open_outer_top, 8) << "the highest open slot";

  // The given slot is included: 8 and 4 are closed, 1 stays open.
  vm->CloseOuters(4);
  EXPECT_TRUE(_outer(high)->IsClosed());
  EXPECT_TRUE(_outer(mid)->IsClosed());
  EXPECT_FALSE(_outer(low)->IsClosed());
  EXPECT_EQ(vm->_open_outers, _outer(low));
  EXPECT_EQ(vm->_open_outer_top, 1);
  // A frame above the open outer leaves it open.
  ASSERT_TRUE(vm->EnterFrame(2, 6, false));
  vm->LeaveFrame();
  EXPECT_FALSE(_outer(low)->IsClosed());
  vm->LeaveFrame();
  EXPECT_TRUE(_outer(low)->IsClosed());
  EXPECT_EQ(vm->_open_outer_top, -1);
}

TEST_F(FramesTest, StackGrowthRepointsOpenOuters)
{
  ASSERT_TRUE(vm->EnterFrame(0, 10, false));
  vm->_stack[6] = str("captured");
  SQObjectPtr o;
  vm->FindOuter(o, 6);
  ASSERT_TRUE(vm->EnterFrame(10, 300, false)); // within the reserve: the buffer moves
  ASSERT_EQ(vm->_stack.size(), 300u + 1024u);
  // An open outer holds a raw address into the stack. Growth from 600 to 1324 slots moves the
  // buffer, and an address left as it was would point into freed memory.
  EXPECT_EQ(_outer(o)->_valptr, &vm->_stack[6]);
  EXPECT_STREQ(_stringval(*_outer(o)->_valptr), "captured");
  vm->LeaveFrame();
  vm->LeaveFrame();
  EXPECT_STREQ(_stringval(*_outer(o)->_valptr), "captured");
}

TEST_F(FramesTest, ClosureHoldsItsPrototypeAndFreesItsInlineValues)
{
  SQObjectPtr proto = protoWith(2, 1);
  SQFunctionProto *f = _funcproto(proto);
  SQObjectPtr s = str("inline");
  SQUnsignedInteger sref = _string(s)->_uiRef;
  {
    SQObjectPtr cl(SQClosure::Create(ss, f));
    SQClosure *c = _closure(cl);
    EXPECT_EQ(f->_uiRef, 2u);
    EXPECT_EQ(c->_env, nullptr);
    // The values lie in one run behind the closure, two outers and then one default, so index 2 of
    // the outers is the first default.
    EXPECT_EQ(c->_defaultparams, c->_outervalues + 2);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(sq_type(c->_outervalues[i]), OT_NULL);
    c->_outervalues[1] = s;
    c->_defaultparams[0] = s;
    // The field is a raw pointer and takes no reference on assignment, so the count is raised by
    // hand.
    c->_env = _table(ss->_registry)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0);
    c->_env->_uiRef++;
    EXPECT_EQ(_string(s)->_uiRef, sref + 2);

    c->Finalize();
    EXPECT_EQ(_string(s)->_uiRef, sref);
    // Finalizing emptied the slots. This one is filled again so that destroying the closure, too,
    // has a reference to drop.
    c->_outervalues[0] = s;
  }
  EXPECT_EQ(_string(s)->_uiRef, sref);
  EXPECT_EQ(f->_uiRef, 1u);
}

TEST_F(FramesTest, ClosedOuterIsMarkedAndOpenOneLeavesItsValueToTheStack)
{
  ASSERT_TRUE(vm->EnterFrame(0, 4, false));
  SQObjectPtr t(SQTable::Create(ss, 0));
  vm->_stack[1] = t;
  SQObjectPtr o;
  vm->FindOuter(o, 1);

  SQCollectable *chain = nullptr;
  // The value of an open outer belongs to the stack, which marks it itself, so the mark stops at
  // the outer.
  _outer(o)->Mark(&chain);
  EXPECT_FALSE(_table(t)->IsMarked());
  // Marking moved the outer to the local chain. It must go back to the shared chain and lose its
  // mark, or the chain head would vanish with this test while still linked to it.
  SQCollectable::RemoveFromChain(&chain, _outer(o));
  SQCollectable::AddToChain(&ss->_gc_chain, _outer(o));
  _outer(o)->UnMark();

  vm->LeaveFrame();
  // Now the outer owns its value, so the mark goes on to the table, and both objects have to be
  // returned afterwards.
  _outer(o)->Mark(&chain);
  EXPECT_TRUE(_table(t)->IsMarked());
  for (SQCollectable *c : {(SQCollectable *)_outer(o), (SQCollectable *)_table(t)})
  {
    SQCollectable::RemoveFromChain(&chain, c);
    SQCollectable::AddToChain(&ss->_gc_chain, c);
    c->UnMark();
  }
}

TEST_F(FramesTest, GeneratorStartsRunnableAndKillLeavesItDeadAndEmpty)
{
  SQObjectPtr proto = protoWith(0, 0);
  SQObjectPtr cl(SQClosure::Create(ss, _funcproto(proto)));
  SQObjectPtr g(SQGenerator::Create(ss, _closure(cl)));
  SQGenerator *gen = _generator(g);
  EXPECT_EQ(gen->_state, eRunning);
  EXPECT_EQ(gen->_resume_target, 255);
  EXPECT_EQ(gen->_ci._generator, nullptr);
  EXPECT_EQ(_closure(gen->_closure), _closure(cl));
  // One reference is the test's and one the generator's; finalizing gives the latter back.
  EXPECT_EQ(_closure(cl)->_uiRef, 2u);

  gen->_stack.resize(3, str("parked"));
  gen->Finalize();
  EXPECT_EQ(gen->_state, eRunning) << "finalizing keeps the state";
  EXPECT_EQ(gen->_stack.size(), 0u);
  EXPECT_EQ(_closure(cl)->_uiRef, 1u);

  // Refilled after the finalizing above, so that killing has a closure and stack slots to let go
  // of.
  gen->_closure = cl;
  gen->_stack.resize(2);
  gen->Kill();
  EXPECT_EQ(gen->_state, eDead);
  EXPECT_EQ(gen->_stack.size(), 0u);
  EXPECT_EQ(sq_type(gen->_closure), OT_NULL);
}
