// The async runtime without a binding, and bound: Futures, posted work,
// processing limits, unhandled rejections and the runtime's end.
#include "sqapi_fixture.h"

#include <tempDir.h>

#include <sqasync.h>
#include <sqnativeclosure.h>
#include <sqtable.h>

#include <util/kvl_log.h>

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace
{

// Runs the async runtime on a bare VM. Callbacks posted from any thread wait in a queue until
// process_pending runs them on its caller's thread. A Future settled with an error goes on a
// rejected list, which is reported to the error handler or the error print function after the next
// processing, or printed when the runtime is destroyed. Callbacks record into namespace variables
// such as ran and printed, which SetUp clears; the tests using handled and inner_counts clear
// those themselves.
std::string printed;
void capture_print(HSQUIRRELVM, const SQChar *fmt, ...)
{
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  printed += buf;
}

std::vector<int> ran;
// The context pointer carries a small integer and is never dereferenced.
void record_run(void *ctx) { ran.push_back(int(intptr_t(ctx))); }

class AsyncTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    ss->_root_vm = vmhold; // Future records are freed through the root VM
    ss->_error_func = capture_print;
    printed.clear();
    ran.clear();
  }
  void TearDown() override
  {
    // The runtime goes first, since freeing Future records still needs the root VM. This also runs
    // after tests that bound no runtime or destroyed it already, so destroy_runtime must cope with
    // both.
    sqasync::destroy_runtime(ss);
    ss->_root_vm.Null();
  }
  // The caller gets one counted reference and gives it back with sq_release.
  HSQOBJECT new_future()
  {
    HSQOBJECT f;
    EXPECT_EQ(sqasync::future_create(vm, &f), SQ_OK);
    return f;
  }
  // The state word of a Future's record: 0 pending, 1 resolved, 2 rejected.
  static SQInt32 state_of(const HSQOBJECT &f) { return *(SQInt32 *)_instance(f)->_userpointer; }
};

TEST_F(AsyncTest, WithoutARuntimeEveryOperationTakesItsFailurePath)
{
  HSQOBJECT f;
  EXPECT_EQ(sqasync::future_create(vm, &f), SQ_ERROR);
  EXPECT_EQ(last_error(), "sqasync::future_create: runtime not bound");
  // A table is an ordinary value but no Future, so resolving it fails on the handle check.
  SQObjectPtr table(SQTable::Create(ss, 0)), value(SQInteger(1));
  EXPECT_EQ(sqasync::future_resolve(vm, &table, &value), SQ_ERROR);
  EXPECT_EQ(last_error(), "sqasync::future_resolve: handle is not a Future instance");
  EXPECT_EQ(sqasync::post_from_any_thread(vm, record_run, nullptr), SQ_ERROR);
  sqasync::begin_shutdown(vm);
  EXPECT_EQ(sqasync::process_pending(vm, 100), 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(sq_gettop(vm), 0);
}

TEST_F(AsyncTest, FuturesSettleOnceAndRefuseThemselvesAndStrangers)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  EXPECT_FALSE(sqasync::bind_runtime(vm));
  HSQOBJECT f = new_future();
  EXPECT_EQ(sq_gettop(vm), 0);
  EXPECT_EQ(ss->_refs_table.GetRefCount(f), 1u);

  EXPECT_EQ(sqasync::future_resolve(vm, &f, &f), SQ_ERROR);
  EXPECT_EQ(last_error(), "cannot resolve a future with itself");
  EXPECT_EQ(state_of(f), 0);

  SQObjectPtr one(SQInteger(1)), two(SQInteger(2));
  EXPECT_EQ(sqasync::future_resolve(vm, &f, &one), SQ_OK);
  // Settling a second time is not an error; the call returns SQ_OK and the state stays resolved.
  EXPECT_EQ(sqasync::future_resolve(vm, &f, &two), SQ_OK);
  EXPECT_EQ(state_of(f), 1);

  // An instance of another class is no Future.
  sq_newclass(vm, SQFalse);
  sq_createinstance(vm, -1);
  HSQOBJECT other;
  sq_getstackobj(vm, -1, &other);
  EXPECT_EQ(sqasync::future_resolve(vm, &other, &one), SQ_ERROR);
  EXPECT_EQ(last_error(), "sqasync::future_resolve: handle is not a Future instance");
  sq_pop(vm, 2);
  EXPECT_TRUE(sq_release(vm, &f));
}

TEST_F(AsyncTest, ProcessingRunsPostedWorkInOrderUpToTheLimit)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  for (intptr_t i = 1; i <= 3; i++)
    ASSERT_EQ(sqasync::post_from_any_thread(vm, record_run, (void *)i), SQ_OK);
  EXPECT_EQ(sqasync::process_pending(vm, 1), 1);
  EXPECT_EQ(ran, std::vector<int>{1});
  // A limit of 0 runs nothing and keeps the two remaining callbacks queued for the next call.
  EXPECT_EQ(sqasync::process_pending(vm, 0), 0);
  EXPECT_EQ(sqasync::process_pending(vm, 10), 2);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(sqasync::process_pending(vm, 10), 0);
}

HSQUIRRELVM repost_vm;
// Each run posts the next number until 3, so the chain needs a separate process_pending call for
// every link.
void post_again(void *ctx)
{
  ran.push_back(int(intptr_t(ctx)));
  if (intptr_t(ctx) < 3)
    sqasync::post_from_any_thread(repost_vm, post_again, (void *)(intptr_t(ctx) + 1));
}

TEST_F(AsyncTest, WorkPostedWhileProcessingRunsAtTheNextCall)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  repost_vm = vm;
  sqasync::post_from_any_thread(vm, post_again, (void *)1);
  // The limit would allow ten, but a call takes only what was queued when it began, so the
  // callback posted during it has to wait.
  EXPECT_EQ(sqasync::process_pending(vm, 10), 1);
  EXPECT_EQ(sqasync::process_pending(vm, 10), 1);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A posted callback that processes again, once.
std::vector<SQInteger> inner_counts;
void process_again(void *)
{
  ran.push_back(0);
  // The check keeps the attempt to a single one per clearing of inner_counts, so the callback
  // cannot recurse without end if the inner call does run work.
  if (inner_counts.empty())
    inner_counts.push_back(sqasync::process_pending(repost_vm, 10));
}

// Run in a child process: before processing refused re-entry, the inner
// call ran the outer call's records again and the outer one then cut its
// queue to a negative length.
bool reentered_processing_is_refused(HSQUIRRELVM vm)
{
  repost_vm = vm;
  inner_counts.clear();
  sqasync::post_from_any_thread(vm, process_again, nullptr);
  sqasync::post_from_any_thread(vm, record_run, (void *)1);
  SQInteger outer = sqasync::process_pending(vm, 10);
  // The outer call runs both callbacks and returns 2, while the inner one is refused and returns 0
  // without touching the queue.
  bool ok = outer == 2 && ran == std::vector<int>{0, 1} && inner_counts == std::vector<SQInteger>{0};
  // Later calls still process, with nothing left over from before.
  sqasync::post_from_any_thread(vm, record_run, (void *)2);
  ok = ok && sqasync::process_pending(vm, 10) == 1 && ran == std::vector<int>{0, 1, 2};
  ok = ok && sqasync::process_pending(vm, 10) == 0;
  fprintf(stderr, "outer %lld, ran %zu\n", (long long)outer, ran.size());
  // Refused again, it is not logged again.
  inner_counts.clear();
  sqasync::post_from_any_thread(vm, process_again, nullptr);
  ok = ok && sqasync::process_pending(vm, 10) == 1 && inner_counts == std::vector<SQInteger>{0};
  return ok;
}

TEST_F(AsyncTest, ProcessingCalledFromAPostedCallbackIsRefusedAndLoggedOnce)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  const TempDir tree("kvasync");
  std::string log = tree.file("log.txt");
  // The child's memory is lost to the parent, so the outcome comes back through the exit code and
  // the log file. _exit skips the normal cleanup, which is why the logs are flushed before it.
  EXPECT_EXIT(
    {
      start_classic_debug_system(log.c_str());
      bool ok = reentered_processing_is_refused(vm);
      debug_flush_logs();
      _exit(ok ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
  std::ifstream f(log);
  std::stringstream text;
  text << f.rdbuf();
  const std::string line = "sqasync::process_pending called from inside process_pending: refused";
  size_t first = text.str().find(line);
  EXPECT_NE(first, std::string::npos) << text.str();
  // Searching on from one character past the first match finds a second copy of the line, if there
  // is one.
  EXPECT_EQ(text.str().find(line, first + 1), std::string::npos) << text.str();
  remove(log.c_str());
  rmdir(log.substr(0, log.rfind('/')).c_str());
}

TEST_F(AsyncTest, OtherThreadsPostAndTheVmThreadRuns)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  // Static, so that the posted lambda can use it without a capture; a capturing lambda would not
  // convert to the plain function pointer.
  static std::thread::id ran_on;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++)
    workers.emplace_back([this] {
      for (int i = 0; i < 250; i++)
        sqasync::post_from_any_thread(vm, [](void *) { ran_on = std::this_thread::get_id(); ran.push_back(0); }, nullptr);
    });
  for (std::thread &w : workers)
    w.join();
  // Four threads post 250 callbacks each, and the limit of 2000 lets one call run all 1000. The
  // vector ran needs no lock, because only this thread's process_pending appends to it.
  EXPECT_EQ(sqasync::process_pending(vm, 2000), 1000);
  EXPECT_EQ(ran.size(), 1000u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(AsyncTest, AnUnawaitedRejectionIsReportedOnceAfterTheNextProcessing)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  HSQOBJECT f = new_future();
  // The report shows the first 96 characters of a string reason followed by "...", so 100 are
  // enough to see the cut.
  std::string reason(100, 'x');
  SQObjectPtr error = str(reason.c_str());
  sqasync::settle_future(vm, f, error, true, SQObjectPtr());
  sq_release(vm, &f); // the rejected list keeps it
  EXPECT_EQ(printed, "");
  sqasync::process_pending(vm, 10);
  EXPECT_EQ(printed, "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"" +
                       std::string(96, 'x') + "...\"\n");
  printed.clear();
  sqasync::process_pending(vm, 10);
  EXPECT_EQ(printed, "");
}

TEST_F(AsyncTest, ARejectionSettledWithItselfBecomesTheSelfSettlementError)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  HSQOBJECT f = new_future();
  // The call asks for a resolve, but a Future cannot be its own value, so it ends up rejected with
  // a text reason of its own.
  sqasync::settle_future(vm, f, f, false, SQObjectPtr());
  EXPECT_EQ(state_of(f), 2);
  sq_release(vm, &f);
  sqasync::process_pending(vm, 10);
  EXPECT_EQ(printed, "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"future "
                     "settled with itself\"\n");
}

std::vector<std::string> handled;
SQInteger record_handler(HSQUIRRELVM v)
{
  // The slot at the stack base is `this`; the error is the first argument after it.
  handled.push_back(render_value(v->_stack[v->_stackbase + 1]));
  return 0;
}

TEST_F(AsyncTest, TheErrorHandlerTakesUnhandledRejectionsWhenOneIsSet)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  handled.clear();
  // With a handler set, the rejection goes there and nothing is printed.
  vm->_error_handler = SQNativeClosure::Create(ss, record_handler, 0);
  HSQOBJECT f = new_future();
  SQObjectPtr error(SQInteger(7));
  sqasync::settle_future(vm, f, error, true, SQObjectPtr());
  sq_release(vm, &f);
  sqasync::process_pending(vm, 10);
  EXPECT_EQ(handled, std::vector<std::string>{"7"});
  EXPECT_EQ(printed, "");
  vm->_error_handler.Null();
}

TEST_F(AsyncTest, DestroyingTheRuntimeRunsPostsAndReportsEveryRejection)
{
  ASSERT_TRUE(sqasync::bind_runtime(vm));
  vm->_error_handler = SQNativeClosure::Create(ss, record_handler, 0);
  handled.clear();
  sqasync::post_from_any_thread(vm, record_run, (void *)5);
  HSQOBJECT f = new_future();
  SQObjectPtr error(3.5f);
  sqasync::settle_future(vm, f, error, true, SQObjectPtr());
  sq_release(vm, &f);
  // Shutdown begins before the runtime is destroyed; the callback posted earlier must still have
  // run by the end of both calls.
  sqasync::begin_shutdown(vm);
  sqasync::destroy_runtime(ss);
  EXPECT_EQ(ran, std::vector<int>{5});
  EXPECT_EQ(printed, "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: float 3.5\n");
  EXPECT_TRUE(handled.empty()); // the final check reports even with a handler
  // With the pointer cleared, later calls fail just as they do on a VM that never had a runtime.
  EXPECT_EQ(ss->_async_runtime, nullptr);
  EXPECT_EQ(sqasync::post_from_any_thread(vm, record_run, nullptr), SQ_ERROR);
  HSQOBJECT g;
  EXPECT_EQ(sqasync::future_create(vm, &g), SQ_ERROR);
  vm->_error_handler.Null();
}

} // namespace
