// Async functions run as tasks of the async runtime: started, awaiting
// Futures, resumed with values and errors, and rejections passed along
// chains of awaiting tasks.
#include <sqarray.h>
#include <sqasync.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqstate.h>
#include <velorn.h>

#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{

// The leading fields of a Future's record.
struct FutureView
{
  SQInt32 state; // 0 pending, 1 resolved, 2 rejected
  bool task, awaited, reported;
  SQObject value;
};
const FutureView &view(const HSQOBJECT &f) { return *static_cast<const FutureView *>(_instance(f)->_userpointer); }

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

HSQOBJECT pending_future = {};

// pending(): a Future the test settles.
SQInteger native_pending(HSQUIRRELVM v)
{
  sq_pushobject(v, pending_future);
  return 1;
}

// pump(): processes from inside a task, as a host's native might.
SQInteger native_pump(HSQUIRRELVM v)
{
  sq_pushinteger(v, sqasync::process_pending(v, 10));
  return 1;
}

class AsyncTaskTest : public ::testing::Test
{
protected:
  HSQUIRRELVM v = sq_open(1024);
  HSQOBJECT bindings = {};

  AsyncTaskTest()
  {
    printed.clear();
    sq_setprintfunc(v, capture_print, capture_print);
    sq_newtable(v);
    sq_new_closure_slot_from_decl_string(v, native_pending, 0, "pending(): any", nullptr);
    sq_new_closure_slot_from_decl_string(v, native_pump, 0, "pump(): int", nullptr);
    sq_getstackobj(v, -1, &bindings);
    sq_addref(v, &bindings);
    sq_poptop(v);
  }
  ~AsyncTaskTest() override
  {
    if (sq_type(pending_future) != OT_NULL)
      sq_release(v, &pending_future);
    pending_future = SQObject{};
    sq_release(v, &bindings);
    sq_close(v);
  }

  // Runs the script and keeps its result (a Future or a generator) with a reference.
  HSQOBJECT run(const char *src, SQRESULT expected = SQ_OK)
  {
    HSQOBJECT res = {};
    EXPECT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "test.nut", SQTrue, &bindings), SQ_OK) << src;
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, SQTrue, SQFalse), expected) << (sq_type(v->_last_error) == OT_STRING ? _stringval(v->_last_error) : "");
    sq_getstackobj(v, -1, &res);
    sq_addref(v, &res);
    sq_settop(v, 0);
    return res;
  }
  std::string text(const SQObject &o)
  {
    SQObjectPtr s;
    v->ToString(SQObjectPtr(o), s);
    return _stringval(s);
  }
};

TEST_F(AsyncTaskTest, WithoutARuntimeAnAsyncCallFails)
{
  const char *unbound = "async function called but sqasync runtime is not bound";
  // Uncaught, the call fails the script; a try catches it like any error.
  HSQOBJECT none = run("async function f() { return 1 }\nreturn f()", SQ_ERROR);
  EXPECT_STREQ(_stringval(v->_last_error), unbound);
  sq_release(v, &none);
  HSQOBJECT caught = run("async function f() { return 1 }\ntry { f() } catch (e) { return e }\nreturn null");
  ASSERT_EQ(sq_type(caught), OT_STRING);
  EXPECT_STREQ(_stringval(caught), unbound);
  sq_release(v, &caught);

  // A plain generator function is not a task.
  HSQOBJECT gen = run("function g() { yield 1 }\nreturn g()");
  EXPECT_EQ(sq_type(gen), OT_GENERATOR);
  sq_release(v, &gen);
}

TEST_F(AsyncTaskTest, ATaskStartsAtTheNextProcessingAndResolvesWithItsResult)
{
  ASSERT_TRUE(sqasync::bind_runtime(v));
  HSQOBJECT f = run("async function f() { return 5 }\nreturn f()");
  ASSERT_EQ(sq_type(f), OT_INSTANCE);
  EXPECT_EQ(view(f).state, 0);
  EXPECT_TRUE(view(f).task);
  SQObjectPtr seven(SQInteger(7));
  EXPECT_EQ(sqasync::future_resolve(v, &f, &seven), SQ_ERROR);
  EXPECT_STREQ(_stringval(v->_last_error), "cannot resolve the future returned by an async function");
  EXPECT_EQ(sqasync::process_pending(v, 10), 1);
  EXPECT_EQ(view(f).state, 1);
  EXPECT_EQ(text(view(f).value), "5");
  sq_release(v, &f);

  // Called by the host, the async function gives its Future as the result.
  HSQOBJECT fn = run("async function add(a, b) { return a + b }\nreturn add");
  sq_pushobject(v, fn);
  sq_pushroottable(v);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK);
  HSQOBJECT g = {};
  sq_getstackobj(v, -1, &g);
  ASSERT_EQ(sq_type(g), OT_INSTANCE);
  EXPECT_TRUE(view(g).task);
  sq_addref(v, &g);
  sq_settop(v, 0);
  EXPECT_EQ(sqasync::process_pending(v, 10), 1);
  EXPECT_EQ(view(g).state, 1);
  EXPECT_EQ(text(view(g).value), "5");
  sq_release(v, &g);
  sq_release(v, &fn);
}

TEST_F(AsyncTaskTest, AnAwaitWaitsForTheFutureAndGetsItsValueAtTheNextProcessing)
{
  ASSERT_TRUE(sqasync::bind_runtime(v));
  ASSERT_EQ(sqasync::future_create(v, &pending_future), SQ_OK);
  HSQOBJECT f = run("async function g() { local x = await pending()\n return x + 1 }\nreturn g()");
  EXPECT_EQ(sqasync::process_pending(v, 10), 1); // runs up to the await
  EXPECT_EQ(view(f).state, 0);
  SQObjectPtr value(SQInteger(41));
  ASSERT_EQ(sqasync::future_resolve(v, &pending_future, &value), SQ_OK);
  EXPECT_EQ(view(f).state, 0); // not synchronously
  EXPECT_EQ(sqasync::process_pending(v, 10), 1);
  EXPECT_EQ(view(f).state, 1);
  EXPECT_EQ(text(view(f).value), "42");

  // Awaiting a Future that has settled already, or a plain value.
  HSQOBJECT g = run("async function h() { local a = await pending()\n local b = await 8\n return a + b }\nreturn h()");
  EXPECT_EQ(sqasync::process_pending(v, 1), 1);
  EXPECT_EQ(sqasync::process_pending(v, 1), 1);
  EXPECT_EQ(view(g).state, 0);
  EXPECT_EQ(sqasync::process_pending(v, 10), 1);
  EXPECT_EQ(view(g).state, 1);
  EXPECT_EQ(text(view(g).value), "49");
  sq_release(v, &f);
  sq_release(v, &g);
}

TEST_F(AsyncTaskTest, AThrowingTaskIsRejectedAndReportedWhenNobodyAwaitsIt)
{
  ASSERT_TRUE(sqasync::bind_runtime(v));
  HSQOBJECT f = run("async function bad() {\n  throw \"bad thing\"\n}\nreturn bad()");
  EXPECT_EQ(sqasync::process_pending(v, 10), 1);
  EXPECT_EQ(view(f).state, 2);
  EXPECT_EQ(text(view(f).value), "bad thing");
  EXPECT_EQ(printed, ""); // reported by the first processing that begins after it
  EXPECT_EQ(sqasync::process_pending(v, 10), 0);
  EXPECT_EQ(printed.rfind("[sqasync] unhandled error in async bad (test.nut:1); reason: string \"bad thing\"\n", 0), 0u)
    << printed;
  EXPECT_NE(printed.find("ERROR TRACE"), std::string::npos) << printed;
  sq_release(v, &f);
}

TEST_F(AsyncTaskTest, ACaughtAwaitGetsTheErrorAndAnUncaughtOneRejectsTheAwaiterAtOnce)
{
  ASSERT_TRUE(sqasync::bind_runtime(v));
  ASSERT_EQ(sqasync::future_create(v, &pending_future), SQ_OK);
  HSQOBJECT a = run("async function b() { await pending()\n throw \"deep\" }\n"
                    "async function a() { return await b() }\n"
                    "async function c() { try { return await b() } catch (e) { return \"caught \" + e } }\n"
                    "return [a(), c()]");
  EXPECT_EQ(sqasync::process_pending(v, 10), 4); // a, c and their b tasks up to their awaits
  SQObjectPtr one(SQInteger(1));
  ASSERT_EQ(sqasync::future_resolve(v, &pending_future, &one), SQ_OK);
  printed.clear();
  sqasync::process_pending(v, 10);
  sqasync::process_pending(v, 10);
  const SQObject &fa = _array(a)->_values[0];
  const SQObject &fc = _array(a)->_values[1];
  EXPECT_EQ(view(fa).state, 2);
  EXPECT_EQ(text(view(fa).value), "deep");
  EXPECT_EQ(view(fc).state, 1);
  EXPECT_EQ(text(view(fc).value), "caught deep");
  // Only a's rejection went unawaited.
  EXPECT_EQ(printed.rfind("[sqasync] unhandled error in async a (test.nut:3); reason: string \"deep\"\n", 0), 0u)
    << printed;
  sq_release(v, &a);
}

TEST_F(AsyncTaskTest, ATaskThatProcessesFromInsideGoesOnAndTheOuterCountHolds)
{
  ASSERT_TRUE(sqasync::bind_runtime(v));
  // Before processing refused re-entry, the inner call resumed the running
  // task ("resuming active generator") and the outer one then cut its queue
  // to a negative length: run in a child process.
  EXPECT_EXIT(
    {
      HSQOBJECT f = run("async function t() { local n = pump()\n local m = await 2\n return n * 10 + m }\n"
                        "return [t(), t()]");
      // Both starts, then both resumptions after the awaits.
      SQInteger count = sqasync::process_pending(v, 10);
      bool ok = count == 4;
      fprintf(stderr, "outer count %lld\n", (long long)count);
      for (SQInteger i = 0; i < 2; i++)
      {
        const SQObject &fi = _array(f)->_values[i];
        ok = ok && view(fi).state == 1 && text(view(fi).value) == "2";
        fprintf(stderr, "task %lld: state %d, %s\n", (long long)i, view(fi).state, text(view(fi).value).c_str());
      }
      ok = ok && sqasync::process_pending(v, 10) == 0;
      sq_release(v, &f);
      _exit(ok ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
}

// Recursion deep enough to outgrow the stack the VM was opened with.
const char *const depth_src = "function depth(n) { return n == 0 ? 0 : 1 + depth(n - 1) }\n";

TEST_F(AsyncTaskTest, ResumptionsThatGrowTheStackStillDeliverTheirResults)
{
  // A generator resumed by script, recursing before each yield.
  std::string gen_src = std::string(depth_src) +
    "function gen() { yield depth(3000)\n yield depth(3000) + 1 }\n"
    "local g = gen()\nlocal a = resume g\nreturn [a, resume g]";
  HSQOBJECT r = run(gen_src.c_str());
  ASSERT_EQ(sq_type(r), OT_ARRAY);
  EXPECT_EQ(text(_array(r)->_values[0]), "3000");
  EXPECT_EQ(text(_array(r)->_values[1]), "3001");
  sq_release(v, &r);

  // A task recursing deeper still on both sides of an await, processed by
  // a host whose own frame is larger than any script frame.
  ASSERT_TRUE(sqasync::bind_runtime(v));
  std::string task_src = std::string(depth_src) +
    "async function deep() { local a = depth(6000)\n local b = await 1\n return a + b + depth(6000) }\n"
    "return deep()";
  HSQOBJECT f = run(task_src.c_str());
  SQInteger stack_before = SQInteger(v->_stack.size());
  for (int i = 0; i < 300; i++)
    sq_pushinteger(v, i);
  EXPECT_EQ(sqasync::process_pending(v, 10), 2);
  EXPECT_GT(SQInteger(v->_stack.size()), stack_before);
  EXPECT_EQ(sq_gettop(v), 300);
  SQInteger last = -1;
  sq_getinteger(v, -1, &last);
  EXPECT_EQ(last, 299);
  EXPECT_EQ(view(f).state, 1);
  EXPECT_EQ(text(view(f).value), "12001");
  sq_settop(v, 0);
  sq_release(v, &f);
}

} // namespace
