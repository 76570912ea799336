// VM lifecycle, memory, threads and the thread check.
#include "sqapi_vm_fixture.h"

#include <sqtable.h>

namespace
{

// Checks the script API that acts on a whole VM: opening and closing, threads, random state, run
// state, thread identity, raw memory and the cycle collector. Native functions called from a test
// leave what they saw in namespace variables, which the test reads once sq_call has returned. The
// huge allocation settings take no VM, so the test that changes them puts them back itself.
class VmApiTest : public OpenVmTest
{};

TEST_F(VmApiTest, OpenGivesAnIdleRootVmWithItsOwnRootTable)
{
  ASSERT_NE(v, nullptr);
  // The stack gets 512 slots beyond the size asked for; in the next test a thread asks for 100 and
  // gets 612.
  EXPECT_EQ(SQInteger(v->_stack.size()), 1024 + 512);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  EXPECT_EQ(sq_type(v->_root_table), OT_TABLE);
  EXPECT_TRUE(sq_issame(v->_sharedstate->_root_vm, SQObjectPtr(v)));
  EXPECT_EQ(sq_getallocctx(v), v->_sharedstate->_alloc_ctx);
  EXPECT_EQ(sq_getallocctx(v)->vm, v);
}

TEST_F(VmApiTest, ThreadsShareTheFriendsRootTableAndAreHeldByItsStack)
{
  HSQUIRRELVM t = sq_newthread(v, 100);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(frame(), "thread");
  EXPECT_EQ(_thread(v->_stack[0]), t);
  EXPECT_TRUE(sq_issame(t->_root_table, v->_root_table));
  EXPECT_EQ(SQInteger(t->_stack.size()), 612);
  sq_pop(v, 1);
}

SQInteger state_seen = -1;
SQInteger record_state(HSQUIRRELVM v)
{
  state_seen = sq_getvmstate(v);
  return 0;
}

TEST_F(VmApiTest, RandomStateIsOnePerVmFamily)
{
  HSQUIRRELVM t = sq_newthread(v, 100);
  ASSERT_NE(t, nullptr);
  sq_setrandomstate(t, -1234);
  EXPECT_EQ(sq_getrandomstate(v), -1234);
  sq_setrandomstate(v, 99);
  EXPECT_EQ(sq_getrandomstate(t), 99);
  EXPECT_NE(sq_newrandomseed(), 0u);
}

TEST_F(VmApiTest, StateIsRunningInsideACallAndSuspendedWhileSuspended)
{
  sq_newclosure(v, record_state, 0);
  // The pushed null is the `this` argument, the one parameter that sq_call is told about.
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_OK);
  EXPECT_EQ(state_seen, SQ_VMSTATE_RUNNING);
  // The flag is set by hand, with no call really suspended, and cleared again before the fixture
  // closes the VM.
  v->_suspended = 1;
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
  v->_suspended = 0;
}

SQInteger thread_id_answer = 0;
SQInteger fake_thread_id(HSQUIRRELVM) { return thread_id_answer; }
SQBool access_seen = SQFalse;
SQInteger record_access(HSQUIRRELVM v)
{
  access_seen = sq_canaccessfromthisthread(v);
  return 0;
}

TEST_F(VmApiTest, ThreadCheckAsksTheGetterOnlyInsideNativeCalls)
{
  EXPECT_TRUE(sq_canaccessfromthisthread(v)); // no getter
  v->_get_thread_id = fake_thread_id;
  v->_owner_thread_id = 7;
  // The answer 8 differs from the owner 7, yet access is granted, because no native call is
  // running and the getter is not asked.
  thread_id_answer = 8;
  EXPECT_TRUE(sq_canaccessfromthisthread(v)); // not in a native call
  struct Case
  {
    SQInteger answer;
    SQBool access;
  };
  for (Case c : {Case{7, SQTrue}, Case{8, SQFalse}})
  {
    thread_id_answer = c.answer;
    sq_newclosure(v, record_access, 0);
    sq_pushnull(v);
    ASSERT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_OK);
    sq_poptop(v);
    EXPECT_EQ(access_seen, c.access) << c.answer;
  }
  HSQUIRRELVM t = sq_newthread(v, 10);
  EXPECT_EQ(t->_get_thread_id, fake_thread_id);
  EXPECT_EQ(t->_owner_thread_id, 7);
  sq_poptop(v);
  v->_get_thread_id = nullptr;
}

TEST_F(VmApiTest, MemoryAndScratchPad)
{
  SQAllocContext ctx = sq_getallocctx(v);
  char *p = (char *)sq_malloc(ctx, 24);
  // Eleven bytes take in the terminating zero, so the block can be compared as a string after it
  // has grown to 4000 bytes.
  memcpy(p, "0123456789", 11);
  p = (char *)sq_realloc(ctx, p, 24, 4000);
  EXPECT_STREQ(p, "0123456789");
  sq_free(ctx, p, 4000);
  SQChar *pad = sq_getscratchpad(v, 500);
  ASSERT_NE(pad, nullptr);
  pad[499] = 'x';
  EXPECT_GE(v->_sharedstate->_scratchpad_size, 500);
  EXPECT_EQ(sq_getscratchpad(v, 400), pad); // shared: the next user gets the same buffer
}

SQInteger huge_reports = 0;
void count_huge_report(SQUnsignedInteger, SQUnsignedInteger32, HSQUIRRELVM) { huge_reports++; }

TEST_F(VmApiTest, HugeAllocationCallbackHearsBlocksFromTheThresholdUp)
{
  const SQInt32 threshold = 1 << 16;
  SQInt32 old = sq_sethugeallocthreshold(threshold);
  sq_sethugealloccallback(count_huge_report);
  SQAllocContext ctx = sq_getallocctx(v);
  struct Case
  {
    // The threshold is inclusive: 65528 bytes report nothing, while 65536 report once for the
    // malloc and free pair together.
    SQUnsignedInteger size;
    SQInteger reports;
  } cases[] = {{1024, 0}, {threshold - 8, 0}, {threshold, 1}, {threshold * 4, 1}};
  for (const Case &c : cases)
  {
    huge_reports = 0;
    sq_free(ctx, sq_malloc(ctx, c.size), c.size);
    EXPECT_EQ(huge_reports, c.reports) << c.size;
  }
  sq_sethugealloccallback(nullptr);
  huge_reports = 0;
  sq_free(ctx, sq_malloc(ctx, threshold), threshold);
  EXPECT_EQ(huge_reports, 0) << "no callback, no report";
  sq_sethugeallocthreshold(old);
}

TEST_F(VmApiTest, CollectorFreesCyclesAndCanHandThemBack)
{
  // Builds tables A and B that hold each other under "other", then pops both. The first rawset
  // stores A into B, the second B into A, so afterwards only the cycle keeps them alive and
  // reference counting alone cannot free them.
  auto make_cycle = [this] {
    sq_newtable(v);
    sq_newtable(v);
    sq_pushstring(v, "other", -1);
    sq_push(v, -3);
    sq_rawset(v, -3);
    sq_pushstring(v, "other", -1);
    sq_push(v, -2);
    sq_rawset(v, -4);
    sq_pop(v, 2);
  };
  make_cycle();
  EXPECT_GE(sq_collectgarbage(v), 1);
  // The collection above already freed the cycle, so nothing is left to hand back and null is
  // pushed instead of an array.
  ASSERT_EQ(sq_resurrectunreachable(v), SQ_OK);
  EXPECT_EQ(frame(), "null");
  sq_poptop(v);
  make_cycle();
  ASSERT_EQ(sq_resurrectunreachable(v), SQ_OK);
  ASSERT_EQ(sq_gettype(v, -1), OT_ARRAY);
  // Both tables of the second cycle come back in the array, since no collection ran in between.
  EXPECT_EQ(sq_getsize(v, -1), 2);
}

int closed_hooks = 0;
SQInteger count_hook(HSQUIRRELVM, SQUserPointer, SQInteger)
{
  closed_hooks++;
  return 0;
}

TEST(VmApiCloseTest, CloseReleasesWhatTheVmFamilyHolds)
{
  closed_hooks = 0;
  HSQUIRRELVM v = sq_open(64);
  sq_newthread(v, 64);
  sq_newuserdata(v, 4);
  sq_setreleasehook(v, -1, count_hook);
  sq_pushroottable(v);
  sq_pushstring(v, "kept", -1);
  sq_push(v, -3);
  sq_rawset(v, -3);
  sq_newuserdata(v, 4);
  sq_setreleasehook(v, -1, count_hook);
  // The second userdata is held only through sq_addref once the stack is cleared, the first only
  // through the root table. Neither hook may run before sq_close, which has to release both
  // holders.
  HSQOBJECT held;
  sq_getstackobj(v, -1, &held);
  sq_addref(v, &held);
  sq_settop(v, 0);
  EXPECT_EQ(closed_hooks, 0);
  sq_close(v);
  EXPECT_EQ(closed_hooks, 2);
}

TEST_F(VmApiTest, EveryThreadOfAFamilyNamesItsRoot)
{
  HSQUIRRELVM t = sq_newthread(v, 100);
  HSQUIRRELVM nested = sq_newthread(t, 100);
  HSQUIRRELVM other = sq_open(64);
  EXPECT_EQ(sq_getrootvm(v), v);
  EXPECT_EQ(sq_getrootvm(t), v);
  EXPECT_EQ(sq_getrootvm(nested), v);
  EXPECT_EQ(sq_getrootvm(other), other);
  sq_close(other);
  // Each thread is held by the stack of the VM that created it, so nested is popped from t before
  // t is popped from v.
  sq_pop(t, 1);
  sq_pop(v, 1);
}

TEST_F(VmApiTest, ThreadGetterSetThroughTheApiChecksNativeCallsAndPassesToNewThreads)
{
  sq_setthreadidgetter(v, fake_thread_id);
  HSQUIRRELVM t = sq_newthread(v, 100);
  EXPECT_EQ(t->_get_thread_id, fake_thread_id);
  thread_id_answer = 8;
  v->_owner_thread_id = 7;
  // Starting from true makes the false below prove that record_access really ran and was refused.
  access_seen = SQTrue;
  sq_newclosure(v, record_access, 0);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_OK);
  sq_poptop(v);
  EXPECT_FALSE(access_seen);
  sq_setthreadidgetter(v, nullptr);
  EXPECT_EQ(v->_get_thread_id, nullptr);
  sq_pop(v, 1);
}

} // namespace
