// Capturing the error trace of a VM's frames, checked through its text.
#include "shared_state_fixture.h"

#include <sqarray.h>
#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqtable.h>
#include <sqtrace.h>
#include <sqtraceformat.h>

#include <stdio.h>
#include <string>

namespace
{
// Gives native closures a function to point at; the tests place the closures in frames by hand and
// do not call them.
SQInteger no_op(HSQUIRRELVM) { return 0; }

class TraceTest : public ScriptThreadTest
{
protected:

  void SetUp() override
  {
    // The tests write stack slots directly by index, so the slots must exist before any frame is
    // entered.
    vm->_stack.resize(700);
  }

  // A prototype at line 30 of "game/logic.nut", its line entry at
  // instruction 4 adding 5, with the given parameters and locals.
  SQObjectPtr proto(const char *name, SQInteger nparams, SQInteger nlocals, SQInteger nouters)
  {
    // The counts decide how much room Create makes for parameters, locals, outers and line
    // entries, so they are set before it and must cover every index filled later.
    SQFuncProtoCounts c;
    c.ninstructions = 10;
    c.nparameters = nparams;
    c.nlocalvarinfos = nlocals;
    c.noutervalues = nouters;
    c.nlineinfos = 2;
    c.compact_lineinfos = true;
    SQFunctionProto *f = SQFunctionProto::Create(ss, c);
    // The OR adds the first line to the word while keeping the bits Create has already put there.
    f->_lineinfos->_word |= 30;
    f->CompactLineInfos()[0] = {0, 0};
    f->CompactLineInfos()[1] = {4, 5};
    f->_name = str(name);
    f->_sourcename = str("game/logic.nut");
    char buf[16];
    for (SQInteger i = 0; i < nparams; i++)
    {
      snprintf(buf, sizeof(buf), "p%d", int(i));
      f->_parameters[i] = str(i == 0 ? "this" : buf);
    }
    for (SQInteger i = 0; i < nouters; i++)
    {
      snprintf(buf, sizeof(buf), "up%d", int(i));
      f->_outervalues[i]._name = str(buf);
    }
    return SQObjectPtr(f);
  }

  std::string text(const SQObjectPtr &trace)
  {
    // An empty buffer may have no storage, and a std::string must not be built from a null
    // pointer, hence the fallback to "".
    sqvector<char> buf(ss->_alloc_ctx);
    sqasync::format_task_trace(vm, trace, buf);
    return std::string(buf._vals ? buf._vals : "", buf.size());
  }
};
} // namespace

TEST_F(TraceTest, FramesFromTheCurrentDownToTheRootWithTheirValues)
{
  // Below the root frame: not part of the trace.
  ASSERT_TRUE(vm->EnterFrame(0, 4, false));
  vm->_current_frame->_closure = SQObjectPtr(SQNativeClosure::Create(ss, no_op, 0));

  // The root frame: a native closure called from the host.
  ASSERT_TRUE(vm->EnterFrame(4, 8, false));
  SQNativeClosure *nc = SQNativeClosure::Create(ss, no_op, 0);
  nc->_name = str("host_entry");
  vm->_current_frame->_closure = SQObjectPtr(nc);
  // The root mark ends the walk, so the trace has two entries though three frames are entered.
  vm->_current_frame->_is_root = true;

  // A script frame failing at instruction 5: parameters this and p1, local
  // "total" in slot 2 (live), "gone" (not live any more), one open outer.
  SQObjectPtr pv = proto("tick", 2, 2, 2);
  SQFunctionProto *f = _funcproto(pv);
  // The numbers after the name are the range of instructions where the local is live: 5 lies
  // within 1 to 9 but past 0 to 2, so "gone" is left out although its slot holds 1.5.
  f->_localvarinfos[0] = {str("total"), 1, 9};
  f->_localvarinfos[1] = {str("gone"), 0, 2};
  // Positions count from the frame's base, so "total" is read from stack slot 8 + 2 = 10, which
  // holds 17.
  f->LocalVarPositions()[0] = 2;
  f->LocalVarPositions()[1] = 3;
  SQObjectPtr cl(SQClosure::Create(ss, f));
  ASSERT_TRUE(vm->EnterFrame(8, 12, false));
  vm->_current_frame->_closure = cl;
  vm->_current_frame->_ip = f->Instructions() + 6;
  vm->_stack[8] = SQTable::Create(ss, 0);
  vm->_stack[9] = str("arg");
  vm->_stack[10] = SQInteger(17);
  vm->_stack[11] = SQObjectPtr(SQFloat(1.5f));
  vm->_stack[1] = SQInteger(99); // captured from the frame below
  // This outer stays open: its value still lives in stack slot 1, and the trace must read it from
  // there.
  vm->FindOuter(_closure(cl)->_outervalues[0], 1);
  // A captured value may also sit in the closure directly, without a cell, and is then printed as
  // it is.
  _closure(cl)->_outervalues[1] = SQObjectPtr(SQArray::Create(ss, 3));

  SQObjectPtr trace = CaptureErrorTrace(vm);
  ASSERT_EQ(sq_type(trace), OT_ARRAY);
  EXPECT_EQ(_array(trace)->Size(), 2);
  // Values run from the captured ones through the live locals to the parameters, the last
  // parameter first, so "this" ends the list.
  EXPECT_EQ(text(trace), "    at tick (game/logic.nut:35)\n"
                         "      up0 (captured) = 99\n"
                         "      up1 (captured) = array(3)\n"
                         "      total = 17\n"
                         "      p1 = 'arg'\n"
                         "      this = table(0 keys)\n"
                         "    at host_entry (NATIVE:-1)\n");
  vm->LeaveFrame();
  vm->LeaveFrame();
  vm->LeaveFrame();
}

// A function value names the line where its text begins, though its first
// instruction belongs to the line after.
TEST_F(TraceTest, FunctionValueNamesItsFirstLine)
{
  SQFuncProtoCounts c;
  c.ninstructions = 2;
  c.nlineinfos = 2;
  c.compact_lineinfos = true;
  SQFunctionProto *opener = SQFunctionProto::Create(ss, c);
  SQObjectPtr openerProto(opener);
  opener->_lineinfos->_word |= 40;
  opener->CompactLineInfos()[0] = {0, 0};
  // Both entries start at instruction 0, so looking up that instruction's line gives 41, while the
  // function's text begins at 40.
  opener->CompactLineInfos()[1] = {0, 1};
  opener->_name = str("opener");
  opener->_sourcename = str("game/logic.nut");

  SQObjectPtr pv = proto("tick", 2, 0, 0);
  SQFunctionProto *f = _funcproto(pv);
  SQObjectPtr cl(SQClosure::Create(ss, f));
  ASSERT_TRUE(vm->EnterFrame(0, 4, false));
  vm->_current_frame->_closure = cl;
  vm->_current_frame->_ip = f->Instructions() + 1;
  vm->_stack[0] = SQObjectPtr();
  vm->_stack[1] = SQObjectPtr(SQClosure::Create(ss, opener));

  EXPECT_EQ(text(CaptureErrorTrace(vm)), "    at tick (game/logic.nut:30)\n"
                                         "      p1 = function opener (game/logic.nut:40)\n"
                                         "      this = null\n");
  vm->LeaveFrame();
}

TEST_F(TraceTest, ValuesPastTheLimitsAreOnlyCounted)
{
  // 10 captured (8 listed), 20 parameters (16 listed).
  SQObjectPtr pv = proto("wide", 20, 0, 10);
  SQFunctionProto *f = _funcproto(pv);
  SQObjectPtr cl(SQClosure::Create(ss, f));
  ASSERT_TRUE(vm->EnterFrame(0, 20, false));
  vm->_current_frame->_closure = cl;
  vm->_current_frame->_ip = f->Instructions() + 1;
  for (int i = 0; i < 20; i++)
    vm->_stack[i] = SQInteger(i);

  SQObjectPtr trace = CaptureErrorTrace(vm);
  SQObjectPtr frame, locals, more;
  ASSERT_TRUE(_array(trace)->Get(0, frame));
  ASSERT_TRUE(_table(frame)->Get(str("locals"), locals));
  // The limits apply to each kind separately: 8 of 10 captured and 16 of 20 parameters are listed,
  // leaving 2 + 4 = 6 for "localsMore".
  EXPECT_EQ(_array(locals)->Size(), 8 + 16);
  ASSERT_TRUE(_table(frame)->Get(str("localsMore"), more));
  EXPECT_EQ(_integer(more), 2 + 4);
  SQObjectPtr last, name;
  // Parameters start at index 8 with p19 and count down, so index 8 + 15 holds p4, and p3 to
  // "this" are only counted.
  ASSERT_TRUE(_array(locals)->Get(8 + 15, last));
  ASSERT_TRUE(_table(last)->Get(str("name"), name));
  EXPECT_STREQ(_stringval(name), "p4") << "parameters run from the last";
  vm->LeaveFrame();
}

TEST_F(TraceTest, FrameWithoutValuesHasNoLocalsAndOtherCalleesAreUnknown)
{
  SQObjectPtr pv = proto("bare", 0, 0, 0);
  SQObjectPtr cl(SQClosure::Create(ss, _funcproto(pv)));
  ASSERT_TRUE(vm->EnterFrame(0, 2, false));
  // The frame entered before this one never gets a closure, which is why it prints as unknown.
  ASSERT_TRUE(vm->EnterFrame(2, 4, false));
  vm->_current_frame->_closure = cl;
  vm->_current_frame->_ip = _funcproto(pv)->Instructions() + 2;
  SQObjectPtr trace = CaptureErrorTrace(vm);
  SQObjectPtr frame, locals;
  ASSERT_TRUE(_array(trace)->Get(0, frame));
  // With nothing to list, the key itself is absent, rather than holding an empty array.
  EXPECT_FALSE(_table(frame)->Get(str("locals"), locals));
  EXPECT_FALSE(_table(frame)->Get(str("localsMore"), locals));
  EXPECT_EQ(text(trace), "    at bare (game/logic.nut:30)\n"
                         "    at unknown (unknown:0)\n");
  vm->LeaveFrame();
  vm->LeaveFrame();
}

TEST_F(TraceTest, AwaitedFrameReadsTheParkedStackAndClosedCellsOnly)
{
  SQObjectPtr pv = proto("fetch", 2, 1, 3);
  SQFunctionProto *f = _funcproto(pv);
  f->_localvarinfos[0] = {str("reply"), 0, 9};
  f->LocalVarPositions()[0] = 2;
  SQObjectPtr cl(SQClosure::Create(ss, f));

  ASSERT_TRUE(vm->EnterFrame(0, 4, false));
  vm->_stack[1] = str("still open");
  vm->_stack[3] = str("kept");
  vm->FindOuter(_closure(cl)->_outervalues[0], 1);
  vm->FindOuter(_closure(cl)->_outervalues[2], 3);
  // Closing moves the value of slot 3 into its cell, so up2 no longer needs the stack. The cell
  // for slot 1 still points into the VM's stack, which is not the parked one, so up0 is left out.
  vm->CloseOuters(2); // closes slot 3, not slot 1
  _closure(cl)->_outervalues[1] = SQInteger(5); // a copy: no cell

  SQObjectPtr gv(SQGenerator::Create(ss, _closure(cl)));
  SQGenerator *gen = _generator(gv);
  SQObjectPtr self(SQTable::Create(ss, 0));
  gen->_stack.resize(3);
  // The parked "this" is a weak reference, which the trace must resolve to print the table; self
  // keeps that table alive.
  gen->_stack[0] = _table(self)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0);
  gen->_stack[1] = str("url");
  gen->_stack[2] = SQInteger(200);
  gen->_state = eSuspended;
  gen->_ci._closure = cl;
  gen->_ci._ip = f->Instructions() + 5;

  SQObjectPtr trace(SQArray::Create(ss, 0));
  AppendAwaitedFrame(vm, _array(trace), gen->_ci, gen);
  // A dead generator's parked values are no longer read, but the closed cell is reached through
  // the closure, so the second entry still lists up2.
  gen->_state = eDead;
  AppendAwaitedFrame(vm, _array(trace), gen->_ci, gen);
  _array(trace)->Append(MakeTaskEntry(vm, str("main"), str("boot.nut"), 4, "taskroot"));
  // With a null function name, the launched entry prints <root> in its place.
  _array(trace)->Append(MakeTaskEntry(vm, SQObjectPtr(), str("boot.nut"), 8, "launched"));
  EXPECT_EQ(text(trace), "    awaited at fetch (game/logic.nut:35)\n"
                         "      up2 (captured) = 'kept'\n"
                         "      reply = 200\n"
                         "      p1 = 'url'\n"
                         "      this = table(0 keys)\n"
                         "    awaited at fetch (game/logic.nut:35)\n"
                         "      up2 (captured) = 'kept'\n"
                         "    task root: main (boot.nut:4)\n"
                         "    launched at boot.nut:8 <root>\n");
  vm->LeaveFrame();
}
