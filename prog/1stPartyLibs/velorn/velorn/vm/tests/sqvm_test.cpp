// The VM object's life and its generic call of each callable kind.
#include "interpreter_fixture.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqtable.h>
#include <sqtrace.h>

#include <string>
#include <vector>

namespace
{
// One log for both hooks, so that a test can check the order between debug events and releases.
std::vector<std::string> events;
void record_event(HSQUIRRELVM, SQInteger event, const SQChar *, SQInteger, const SQChar *)
{
  // The event code is a character, so 'x' is logged as the string "x".
  events.push_back(std::string(1, char(event)));
}
SQInteger record_release(HSQUIRRELVM, SQUserPointer p, SQInteger size)
{
  // Reads the pointer as zero-terminated text; a VM using this hook needs a string as its
  // _foreign_ptr.
  events.push_back("release " + std::string(static_cast<const char *>(p)));
  return 0;
}
// What the thread-id getter reports; a test changes it to act as another thread.
SQInteger thread_id_seen = 7;
SQInteger thread_id(HSQUIRRELVM) { return thread_id_seen; }
} // namespace

class VmTest : public InterpreterTest
{
protected:
  void SetUp() override { events.clear(); }
};

// A root VM gets 512 slots beyond the size asked for (100 + 512 = 612) and a root table of its
// own, and -1 stands for no owner thread and no suspended call. A thread takes its settings from
// the friend passed to Init.
TEST_F(VmTest, InitSizesTheStackAndAThreadSharesItsFriendsSettings)
{
  SQVM *root = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr roothold(root);
  ASSERT_TRUE(root->Init(nullptr, 100));
  EXPECT_EQ(root->_stack.size(), 612u);
  EXPECT_EQ(root->_frame_capacity, 4);
  EXPECT_EQ(sq_type(root->_root_table), OT_TABLE);
  EXPECT_EQ(root->_owner_thread_id, -1);
  EXPECT_EQ(root->_suspended_target, -1);
  EXPECT_EQ(root->_suspended_traps, -1);

  // Set before the thread's Init, which is where the thread picks them up.
  root->_error_handler = native([](HSQUIRRELVM) -> SQInteger { return 0; });
  root->_debug_hook_native = record_event;
  root->_get_thread_id = thread_id;
  root->_owner_thread_id = 3;
  SQVM *thread = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr threadhold(thread);
  ASSERT_TRUE(thread->Init(root, 10));
  EXPECT_TRUE(sq_issame(thread->_root_table, root->_root_table));
  EXPECT_TRUE(sq_issame(thread->_error_handler, root->_error_handler));
  EXPECT_EQ(thread->_debug_hook_native, record_event);
  EXPECT_EQ(thread->_get_thread_id, thread_id);
  EXPECT_EQ(thread->_owner_thread_id, 3);
}

// The second Finalize must add nothing to the log: one "x" event first, then one release.
TEST_F(VmTest, FinalizeReportsOnceRunsTheReleaseHookOnceAndDropsEverything)
{
  SQVM *v = sq_vm_new<SQVM>(ss->_alloc_ctx, ss);
  SQObjectPtr hold(v);
  ASSERT_TRUE(v->Init(nullptr, 0));
  v->_debug_hook_native = record_event;
  v->_debug_hook_on = true;
  v->_release_hook = record_release;
  // Static, so that the pointer stays valid until hold lets go of the VM at the end of the test.
  static char name[] = "thread";
  v->_foreign_ptr = name;
  v->_stack[3] = SQObjectPtr(SQTable::Create(ss, 0));
  v->Finalize();
  v->Finalize();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "x");
  EXPECT_EQ(events[1], "release thread");
  EXPECT_EQ(sq_type(v->_root_table), OT_NULL);
  // The slot can still be indexed after Finalize, but its reference is gone.
  EXPECT_EQ(sq_type(v->_stack[3]), OT_NULL);
  EXPECT_FALSE(v->_debug_hook_on);
}

TEST_F(VmTest, CallHandlesEveryCallableKind)
{
  SQObjectPtr res;
  EXPECT_FALSE(call(SQObjectPtr(SQInteger(3)), {}, res));
  EXPECT_EQ(error(), "attempt to call 'integer'");

  // A class: the instance, with the constructor run on it.
  SQObjectPtr cls(SQClass::Create(vm, nullptr));
  _class(cls)->NewSlot(ss, str("v"), SQObjectPtr(), false);
  // SETK stores register 1, the argument, under the key "v" of register 0, the new instance, so
  // calling the class with 6 leaves v at 6. The caller receives the instance, although the
  // constructor itself returns no value.
  _class(cls)->NewSlot(ss, str("constructor"), closure(".params 2\n.literal \"v\"\nSETK A=255 B=0 C=0 D=1\nRETURN A=255\n"), false);
  ASSERT_TRUE(call(cls, {SQObjectPtr(SQInteger(6))}, res)) << error();
  ASSERT_EQ(sq_type(res), OT_INSTANCE);
  SQObjectPtr v;
  ASSERT_TRUE(_instance(res)->Get(str("v"), v));
  EXPECT_EQ(_integer(v), 6);

  // A built-in type class without a constructor.
  SQObjectPtr builtin = ss->_type_classes[SQ_BTC_FUNCTION];
  EXPECT_FALSE(call(builtin, {}, res));
  EXPECT_EQ(error(), "built-in type 'function' has no constructor");

  // An instance with _call.
  SQObjectPtr callable(SQClass::Create(vm, nullptr));
  // Three parameters for one argument: the instance, the receiver of the original call, then the
  // argument. Returning register 2 therefore gives 5.
  _class(callable)->NewSlot(ss, str("_call"), closure(".params 3\nRETURN A=1 B=2\n"), false);
  SQObjectPtr inst(_class(callable)->CreateInstance(vm));
  ASSERT_TRUE(call(inst, {SQObjectPtr(SQInteger(5))}, res)) << error();
  EXPECT_EQ(_integer(res), 5);
  // This class defines no _call, so its instance is refused like any other value that cannot be
  // called.
  SQObjectPtr plain(_class(cls)->CreateInstance(vm));
  EXPECT_FALSE(call(plain, {}, res));
  EXPECT_EQ(error(), "attempt to call 'instance'");
}

TEST_F(VmTest, TheOutermostCallRecordsItsThread)
{
  vm->_get_thread_id = thread_id;
  // Set before the call, because the id is recorded when the VM is entered from outside.
  thread_id_seen = 42;
  SQObjectPtr res;
  ASSERT_TRUE(call(closure("RETURN A=1 B=0\n"), {}, res));
  EXPECT_EQ(vm->_owner_thread_id, 42);
}

// An error that leaves the root frame of an async function keeps the trace
// of its frames; a caught error leaves none.
TEST_F(VmTest, ErrorsLeavingAnAsyncRootCaptureTheirTrace)
{
  SQObjectPtr thrower = closure(".name \"task\"\n.params 2\n.line 3\nTHROW A=1\n");
  // The async flag goes straight onto the prototype; it is what makes an error leaving this root
  // frame keep a trace.
  _closure(thrower)->_function->_flags |= SQ_FUNC_FLAG_ASYNC;
  SQObjectPtr res;
  EXPECT_FALSE(call(thrower, {str("bad")}, res));
  ASSERT_EQ(sq_type(vm->_last_error_trace), OT_ARRAY);
  SQObjectPtr frame, func;
  // Entry 0 is the frame that threw, and its func field carries the name given in the assembler
  // text.
  ASSERT_TRUE(_array(vm->_last_error_trace)->Get(0, frame));
  ASSERT_TRUE(_table(frame)->Get(ss->_trace_keys[TK_FUNC], func));
  EXPECT_EQ(text_of(func), "task");

  // Cleared so that the null expected below shows that the plain function captured nothing, not
  // that an old trace was replaced.
  vm->_last_error_trace.Null();
  SQObjectPtr plain = closure(".params 2\nTHROW A=1\n");
  EXPECT_FALSE(call(plain, {str("bad")}, res));
  EXPECT_EQ(sq_type(vm->_last_error_trace), OT_NULL) << "no async root: no trace";

  // The trap puts the thrown value into register 4 and continues at c, which returns that
  // register. The callee throws 1, so the call succeeds with 1.
  SQObjectPtr catches = closure(".params 2\n.stack 5\nPUSHTRAP A=4 B=@c\nLOADROOT A=3\nCALL A=4 B=1 C=3 D=1\nc:\nRETURN A=1 B=4\n");
  _closure(catches)->_function->_flags |= SQ_FUNC_FLAG_ASYNC;
  ASSERT_TRUE(call(catches, {closure(".stack 2\nLOADINT A=1 B=1\nTHROW A=1\n")}, res)) << error();
  EXPECT_EQ(_integer(res), 1);
  EXPECT_EQ(sq_type(vm->_last_error_trace), OT_NULL) << "a caught error clears the trace";
}
