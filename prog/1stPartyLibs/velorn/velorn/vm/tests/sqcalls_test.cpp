// Metamethod calls and the runtime error handler.
#include "shared_state_fixture.h"

#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqvm.h>

#include <string>
#include <vector>

namespace
{
// One call as recording_native saw it. The copied arguments hold references, so an entry left over
// after a test would keep that test's objects alive.
struct Seen
{
  std::vector<SQObjectPtr> args;
  SQInteger metamethod_depth;
};
std::vector<Seen> seen;
// How many slots the native reads from its stack base, receiver included. It does not follow the
// real argument count, so a test can read past the passed arguments.
SQInteger seen_nargs = 0;

// Records its arguments; returns the sum of its integer arguments.
SQInteger recording_native(HSQUIRRELVM v)
{
  Seen s;
  SQInteger sum = 0;
  for (SQInteger i = 0; i < seen_nargs; i++)
  {
    s.args.push_back(v->_stack[v->_stackbase + i]);
    if (sq_type(s.args.back()) == OT_INTEGER)
      sum += _integer(s.args.back());
  }
  // Read while the call is running, because the depth is back at 0 once CallMetaMethod returns.
  s.metamethod_depth = v->_metamethod_call_depth;
  seen.push_back(s);
  v->Push(SQObjectPtr(sum));
  return 1;
}

struct HookEvent
{
  SQInteger event;
  std::string source;
  SQInteger line;
  std::string func;
};
std::vector<HookEvent> hook_events;
void record_hook(HSQUIRRELVM, SQInteger event, const SQChar *src, SQInteger line, const SQChar *func)
{
  // A std::string cannot be built from a null pointer, so a null source gets a marker. The test of
  // a native frame expects "", which shows that the hook received an empty string and not null.
  hook_events.push_back({event, src ? src : "<null>", line, func});
}

class CallsTest : public ScriptThreadTest
{
protected:

  void SetUp() override
  {
    // The tests set _top and read stack slots by hand, so the slots have to exist beforehand.
    vm->_stack.resize(700);
    seen.clear();
    hook_events.clear();
  }
  // The recorded values die before the shared state that made them.
  void TearDown() override { seen.clear(); }
  // Builds a handler with the given parameter check: 0 accepts any count, a positive number
  // demands exactly that many and a negative one at least that many, the receiver included.
  SQObjectPtr native(SQInteger paramscheck)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, recording_native, 0);
    nc->_nparamscheck = paramscheck;
    nc->_name = str("handler");
    return SQObjectPtr(nc);
  }
};
} // namespace

TEST_F(CallsTest, MetamethodGetsThePushedArgumentsAndPopsThem)
{
  // A top other than 0 makes the pop visible: the two arguments go to slots 5 and 6, and the top
  // must come back to 5.
  vm->_top = 5;
  SQObjectPtr mm = native(0);
  vm->Push(SQObjectPtr(SQInteger(20)));
  vm->Push(SQObjectPtr(SQInteger(22)));
  seen_nargs = 2;
  SQObjectPtr res;
  ASSERT_TRUE(vm->CallMetaMethod(mm, 2, res));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(_integer(seen[0].args[0]), 20);
  EXPECT_EQ(seen[0].metamethod_depth, 1);
  EXPECT_EQ(_integer(res), 42);
  EXPECT_EQ(vm->_metamethod_call_depth, 0);
  EXPECT_EQ(vm->_top, 5);
  // Slot 5 held the 20. Popping has to null it as well as lower the top, or the stack would keep
  // references to dead arguments.
  EXPECT_EQ(sq_type(vm->_stack[5]), OT_NULL);
}

TEST_F(CallsTest, ErrorHandlerGetsTheExtraValueOnlyWhenItTakesThreeParameters)
{
  // A handler that needs 4 arguments gets 3: its own count check refuses
  // the call, and that failure is not reported further.
  struct Case
  {
    SQInteger paramscheck;
    // Arguments the handler should get, counted with the null receiver: 2 is receiver and error, 3
    // adds the extra value. The extra value goes to checks above 2 or below -1, so -1 still means
    // two arguments.
    SQInteger nargs;
    bool runs;
  } cases[] = {{2, 2, true}, {0, 2, true}, {-1, 2, true}, {3, 3, true}, {4, 3, false}, {-2, 3, true}, {-3, 3, true}};
  for (const Case &k : cases)
  {
    seen.clear();
    seen_nargs = 3; // reads one slot past two arguments: null there
    vm->_error_handler = native(k.paramscheck);
    vm->_top = 7;
    vm->CallErrorHandler(str("boom"), SQObjectPtr(SQInteger(9)));
    EXPECT_EQ(vm->_top, 7) << "arguments popped";
    if (!k.runs)
    {
      EXPECT_TRUE(seen.empty()) << k.paramscheck;
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << k.paramscheck;
    EXPECT_EQ(sq_type(seen[0].args[0]), OT_NULL);
    EXPECT_STREQ(_stringval(seen[0].args[1]), "boom");
    if (k.nargs == 3)
    {
      EXPECT_EQ(_integer(seen[0].args[2]), 9) << k.paramscheck;
    }
    else
    {
      EXPECT_EQ(sq_type(seen[0].args[2]), OT_NULL) << k.paramscheck;
    }
    EXPECT_EQ(vm->_top, 7) << "arguments popped";
  }
}

TEST_F(CallsTest, ErrorHandlerReportsTheFailingInstructionToTheDebugHook)
{
  SQFuncProtoCounts c;
  c.ninstructions = 6;
  c.nlineinfos = 2;
  SQFunctionProto *f = SQFunctionProto::Create(ss, c);
  SQObjectPtr proto(f);
  f->_lineinfos->_word |= 7;
  f->FullLineInfos()[0] = {0, 0};
  f->FullLineInfos()[1] = {3, 1};
  f->_sourcename = str("ui/hud.nut");
  SQObjectPtr cl(SQClosure::Create(ss, f));

  vm->_debug_hook_native = record_hook;
  ASSERT_TRUE(vm->EnterFrame(0, 4, false));
  vm->_current_frame->_closure = cl;
  vm->_current_frame->_ip = f->Instructions() + 3; // the failing instruction was 2
  vm->CallErrorHandler(str("bad index"), SQObjectPtr());
  // An error that is no string reaches the hook as a description of the value, here "integer 5".
  vm->CallErrorHandler(SQObjectPtr(SQInteger(5)), SQObjectPtr());
  // The step back to the failing instruction is for the lookup alone; the frame must keep its ip.
  EXPECT_EQ(vm->_current_frame->_ip, f->Instructions() + 3);
  ASSERT_EQ(hook_events.size(), 2u);
  EXPECT_EQ(hook_events[0].event, 'e');
  EXPECT_EQ(hook_events[0].source, "ui/hud.nut");
  EXPECT_EQ(hook_events[0].line, 7);
  EXPECT_EQ(hook_events[0].func, "bad index");
  EXPECT_EQ(hook_events[1].func, "integer 5");

  // A native frame has neither source nor line.
  ASSERT_TRUE(vm->EnterFrame(4, 8, false));
  vm->_current_frame->_closure = native(0);
  vm->CallErrorHandler(str("native failed"), SQObjectPtr());
  ASSERT_EQ(hook_events.size(), 3u);
  EXPECT_EQ(hook_events[2].source, "");
  EXPECT_EQ(hook_events[2].line, 0);
  // Both frames entered above have to be left, or the last check would still run inside one.
  vm->LeaveFrame();
  vm->LeaveFrame();

  // Without a frame the hook hears nothing.
  vm->CallErrorHandler(str("outside"), SQObjectPtr());
  EXPECT_EQ(hook_events.size(), 3u);
}
