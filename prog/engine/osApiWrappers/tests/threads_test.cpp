/*
 * Takes KvThread through its life: start, a body on its own pthread, a stop request, the join or
 * detach, and destruction while the body still runs. Small subclasses supply the bodies and report
 * through members or outside variables, many of them atomics that the tests poll with eventually()
 * before they check the state. The thread list belongs to the whole process, so its length is
 * compared with the count taken when a test begins. Cases that call exit() or could overflow a
 * stack run in a child process.
 */
#include <osApiWrappers/kvl_threads.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <util/kvl_log.h>
#include <osApiWrappers/kvl_threadId.h>
#include <startup/kvl_cpuState.h>

#include <gtest/gtest.h>
#include "fsTestUtil.h"
#include <boundedChild.h>
#include <eventually.h>

#include <atomic>
#include <chrono>
#include <errno.h>
#include <functional>
#include <string.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <xmmintrin.h>

using namespace std::chrono_literals;

namespace
{
// A body that runs until asked to stop (or, with `ignoreStopMs`, a while
// longer), waking on its event.
class LoopThread : public KvThread
{
public:
  explicit LoopThread(const char *name = "Loop", int ignore_stop_ms = 0) : KvThread(name), ignoreStopMs(ignore_stop_ms)
  {
    os_event_create(&wake);
  }
  ~LoopThread() override
  {
    // The body must end here, while `wake` and the atomics still exist; the base destructor runs
    // only after they are gone. For a thread that is not started this returns at once.
    terminate(true, -1, &wake);
    os_event_destroy(&wake);
  }
  void execute() override
  {
    entered = true;
    // The wait is limited so that the stop flag is looked at again even if a terminate() call
    // passes no event to set.
    while (!isThreadTerminating())
      os_event_wait(&wake, 1000);
    // Delays the end of the body after a stop request, so that a terminate() with a shorter limit
    // times out.
    std::this_thread::sleep_for(std::chrono::milliseconds(ignoreStopMs));
    lastWrite = 1; // touches the object after the stop request
  }
  os_event_t wake;
  std::atomic<bool> entered{false};
  int ignoreStopMs;
  std::atomic<int> lastWrite{0};
};

// Runs a callable that receives the thread object, so a body can terminate itself. It has no
// destructor that stops the body: a test must wait for the body or let it detach first, because
// `fn` is destroyed before the base destructor could wait.
class FnThread : public KvThread
{
public:
  template <class F>
  explicit FnThread(F f, const char *name = "Fn") : KvThread(name), fn(std::move(f))
  {}
  void execute() override { fn(this); }
  std::function<void(FnThread *)> fn;
};
} // namespace

TEST(KvThread, NamesDefaultAndCutTo31Characters)
{
  const char *forty = "0123456789012345678901234567890123456789";
  struct Case
  {
    // A null name takes the default. The 40-character name loses its last nine, as the 32nd byte
    // of the name holds the terminator.
    const char *given, *expected;
  } cases[] = {{nullptr, "KvThread"}, {"Short", "Short"}, {forty, "0123456789012345678901234567890"}};
  for (const Case &c : cases)
  {
    FnThread t([](FnThread *) {}, c.given);
    EXPECT_STREQ(t.getName(), c.expected);
  }
}

TEST(KvThread, StartsOnceIsListedOnceAndStopsOnRequestWithinItsLimit)
{
  int listed = get_listed_thread_count();
  LoopThread t;
  ASSERT_TRUE(t.start());
  // start() proceeds only if it can switch the state from NOT_STARTED to RUNNING, so a second call
  // fails before it could list the object twice.
  EXPECT_FALSE(t.start());
  EXPECT_EQ(get_listed_thread_count(), listed + 1);
  // start() sets RUNNING before the pthread exists, so only `entered` shows that the body was
  // reached.
  ASSERT_TRUE(eventually([&] { return t.entered.load(); }));
  EXPECT_EQ(t.getThreadState(), KvThread::RUNNING);
  EXPECT_TRUE(t.terminate(true, 2000, &t.wake));
  EXPECT_EQ(t.getThreadState(), KvThread::NOT_STARTED);
  EXPECT_EQ(get_listed_thread_count(), listed);
  // The body writes this as its last act, so a 1 here proves that terminate() waited for the end
  // and did not merely ask for it.
  EXPECT_EQ(t.lastWrite.load(), 1);
  EXPECT_TRUE(t.start()) << "a detached object can be started again";
  EXPECT_TRUE(t.terminate(true, 2000, &t.wake));
}

TEST(KvThread, ATimedOutTerminateKeepsTheThreadRunningListedAndJoinableLater)
{
  int listed = get_listed_thread_count();
  LoopThread t("Slow", 150);
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(eventually([&] { return t.entered.load(); }));
  // The 10 ms run out while the body sleeps its 150 ms. terminate() then returns before detach(),
  // which leaves the state, the list entry and the handle as they were.
  EXPECT_FALSE(t.terminate(true, 10, &t.wake));
  EXPECT_EQ(t.getThreadState(), KvThread::RUNNING);
  EXPECT_EQ(get_listed_thread_count(), listed + 1);
  // The stop flag is still up from the first call, so this call needs no event: it waits for the
  // body and joins it.
  EXPECT_TRUE(t.terminate(true, -1));
  EXPECT_EQ(t.lastWrite.load(), 1);
  EXPECT_EQ(get_listed_thread_count(), listed);
}

namespace
{
// No members of its own, so only the base object matters once the derived
// destructor has run.
class StopAwareThread : public KvThread
{
public:
  // The results go to atomics owned by the test, because they are read after the object has been
  // deleted.
  StopAwareThread(std::atomic<bool> *entered, std::atomic<int> *after) : KvThread("StopAware"), entered(entered), after(after) {}
  void execute() override
  {
    // Past the stop request only the base object may be used: the derived
    // part is already destroyed then.
    KvThread *base = this;
    // Copied to the stack while the derived part still exists; `after` itself is a member that is
    // gone by the time the loop ends.
    std::atomic<int> *result = after;
    *entered = true;
    while (!base->isThreadTerminating())
      std::this_thread::sleep_for(1ms);
    // Gives a destructor that does not wait enough time to free the object before the read below.
    std::this_thread::sleep_for(30ms);
    // Reads the object after the stop request; the sanitizer build catches a
    // destructor that did not wait.
    *result = int(base->getStackSize() > 0) + 1;
  }
  std::atomic<bool> *const entered;
  std::atomic<int> *const after;
};
} // namespace

namespace
{
// Threads that work with files of a scratch folder.
class KvThreadFiles : public FsTest
{};
} // namespace

TEST(KvThread, DestroyingARunningThreadIsAFailedCheckAndStillWaitsForItsBody)
{
  AssertRecorder asserts; // the default report is fatal
  std::atomic<bool> entered{false};
  std::atomic<int> after{0};
  auto *t = new StopAwareThread(&entered, &after);
  ASSERT_TRUE(t->start());
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  delete t;
  EXPECT_EQ(asserts.exprs.size(), 1u) << "the owner did not stop and join before destruction";
  // The body stores 1 + 1 = 2 for a positive stack size; 0 would mean that delete returned before
  // the body ended.
  EXPECT_EQ(after.load(), 2);
}

namespace
{
// Ignores every stop request.
class StubbornThread : public KvThread
{
public:
  StubbornThread() : KvThread("Stubborn") {}
  void execute() override
  {
    entered = true;
    for (;;)
      std::this_thread::sleep_for(1ms);
  }
  std::atomic<bool> entered{false};
};
} // namespace

TEST_F(KvThreadFiles, ABodyStillRunningAtExitIsDetachedAfterABoundedWaitAndLogged)
{
  const std::string log = path("exit.txt");
  int code = run_in_bounded_child(
    [&] {
      start_classic_debug_system(log.c_str());
      // Being static, the object is destroyed by exit(). Its construction makes the following
      // start() register the exit hook after the destructor, so the hook runs first and the
      // destructor sees an exiting process instead of failing its check.
      static StubbornThread t;
      t.start();
      while (!t.entered)
        std::this_thread::sleep_for(1ms);
      exit(0);
      // Not reached, since exit() does not return; it gives the lambda its int result.
      return 5;
    },
    10000);
  EXPECT_EQ(code, 0) << "-1: exit() waited for the body without end";
  EXPECT_NE(read("exit.txt").find("thread <Stubborn> still runs 2000 ms after its destruction began; detached"), std::string::npos)
    << read("exit.txt");
}

TEST(KvThread, AReturnedBodyStaysListedAsZombieUntilDetached)
{
  int listed = get_listed_thread_count();
  FnThread t([](FnThread *) {});
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(eventually([&] { return t.getThreadState() == KvThread::ZOMBIE; }));
  EXPECT_EQ(get_listed_thread_count(), listed + 1);
  bool save = false;
  // The ended body is still listed under its thread id, so the lookup finds it until terminate()
  // removes it.
  EXPECT_TRUE(get_thread_minidump_save_stack(t.getOsThreadId(), save));
  EXPECT_TRUE(save);
  // The end event is already set, so the wait returns at once, and detach() joins the ZOMBIE
  // thread.
  EXPECT_TRUE(t.terminate(true));
  EXPECT_EQ(get_listed_thread_count(), listed);
  // An id that is not listed gives false and also clears `save`, which was true until now.
  EXPECT_FALSE(get_thread_minidump_save_stack(-12345, save));
  EXPECT_FALSE(save);
}

TEST(KvThread, ABodyTerminatingItselfDoesNotWait)
{
  std::atomic<bool> returned{false};
  FnThread t([&](FnThread *self) {
    // Waiting without a limit for its own end would hang. terminate() compares the thread ids,
    // drops the wait and detaches the pthread instead.
    self->terminate(true, -1);
    returned = true;
  });
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(eventually([&] { return returned.load(); }));
  EXPECT_EQ(t.getThreadState(), KvThread::NOT_STARTED);
  std::this_thread::sleep_for(20ms); // the detached body leaves its frame
}

// A body that detached itself may outlive its object, and a new thread
// object may take the same address; the old body's end must not touch it.
TEST(KvThread, ADetachedBodyEndingLeavesANewThreadAtTheSameAddressRunning)
{
  // The old body outlives its closure too: it reads only statics.
  static std::atomic<bool> oldMayEnd{false}, newMayEnd{false};
  static std::atomic<int64_t> oldTid{0};
  // Raw storage lets both objects be built at one address; their destructors are therefore called
  // by hand.
  alignas(FnThread) unsigned char storage[sizeof(FnThread)];
  auto *old = new (storage) FnThread([](FnThread *self) {
    oldTid = get_current_thread_id();
    self->terminate(false);
    while (!oldMayEnd)
      std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(old->start());
  // NOT_STARTED is the last thing detach() stores, so from then on the old body no longer touches
  // the object and it can be destroyed.
  ASSERT_TRUE(eventually([&] { return oldTid.load() != 0 && old->getThreadState() == KvThread::NOT_STARTED; }));
  old->~FnThread();

  auto *fresh = new (storage) FnThread([](FnThread *) {
    while (!newMayEnd)
      std::this_thread::sleep_for(1ms);
  });
  ASSERT_EQ(static_cast<void *>(fresh), static_cast<void *>(old));
  ASSERT_TRUE(fresh->start());
  // The old body now walks the list and meets its own address, which belongs to the new object.
  // Only the differing run id keeps it from marking that object ZOMBIE.
  oldMayEnd = true;
  const std::string oldTask = "/proc/self/task/" + std::to_string(oldTid.load());
  // The task entry disappears when the kernel thread is gone, so the old body's closing code has
  // run before the state is checked.
  ASSERT_TRUE(eventually([&] { return access(oldTask.c_str(), F_OK) != 0; }));
  EXPECT_EQ(fresh->getThreadState(), KvThread::RUNNING);
  newMayEnd = true;
  fresh->terminate(true, -1);
  fresh->~FnThread();
}

TEST(KvThread, TheBodyRunsWithTheEngineFloatingPointStateAndItsName)
{
  // The creating thread deliberately runs without flush-to-zero.
  uint32_t saved = _mm_getcsr();
  // A new pthread inherits the floating-point environment of its creator, so the flags seen by the
  // body must come from the thread's own setup.
  _mm_setcsr(saved & ~(MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO));
  uint32_t csr = 0;
  float product = -1;
  char osName[16] = "";
  FnThread t(
    [&](FnThread *) {
      csr = _mm_getcsr();
      // volatile keeps the compiler from folding the product, which has to be computed under the
      // thread's own flags.
      volatile float tiny = 1e-39f; // a denormal
      volatile float one = 1.0f;
      product = tiny * one;
      pthread_getname_np(pthread_self(), osName, sizeof(osName));
    },
    "FpuCheckThreadWithALongName");
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.terminate(true, 5000));
  _mm_setcsr(saved);
  EXPECT_EQ(csr & MXCSR_FLUSH_TO_ZERO, MXCSR_FLUSH_TO_ZERO);
  EXPECT_EQ(csr & MXCSR_DENORMALS_ARE_ZERO, MXCSR_DENORMALS_ARE_ZERO);
  EXPECT_EQ(csr & MXCSR_EXCEPTION_MASKS, MXCSR_EXCEPTION_MASKS);
  // Zero rounding bits mean round to nearest.
  EXPECT_EQ(csr & MXCSR_ROUNDING, 0u);
  EXPECT_EQ(product, 0.0f) << "denormals were not flushed";
  // Linux allows 16 bytes for a thread name with its terminator, so 15 of the 27 characters
  // remain.
  EXPECT_STREQ(osName, "FpuCheckThreadW");
}

namespace
{
class NiceThread : public KvThread
{
public:
  // Asks for a 64 KB stack and priority -1, which is applied as a nice value of -(-1) * 2 = 2.
  NiceThread() : KvThread("Nice", 64 << 10, -1) {}
  void execute() override
  {
    errno = 0;
    nice = getpriority(PRIO_PROCESS, id_t(get_current_thread_id()));
  }
  // Lies outside the nice range of -20 to 19, so a body that never ran is noticed.
  int nice = -100;
};
} // namespace

TEST(KvThread, ALowerPriorityReachesTheThreadOnly)
{
  // Linux keeps a nice value for each thread and accepts a thread id here, so the creator's value
  // can be compared before and after.
  int before = getpriority(PRIO_PROCESS, id_t(get_current_thread_id()));
  NiceThread t;
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.terminate(true, 5000));
  EXPECT_GT(t.nice, before);
  EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(get_current_thread_id())), before);
}

TEST(ThreadList, RemovingTheTailOrTheOnlyElementKeepsTheListWalkable)
{
  int listed = get_listed_thread_count();
  // These threads are never started and serve only as list nodes; in the state NOT_STARTED their
  // destructors do nothing.
  FnThread a([](FnThread *) {}), b([](FnThread *) {}), c([](FnThread *) {}), d([](FnThread *) {});
  push_thread_to_list(&a);
  push_thread_to_list(&b);
  push_thread_to_list(&c);
  // Removing the tail must move the tail back to b, or d would be linked to a node outside the
  // list.
  EXPECT_TRUE(remove_thread_from_list(&c));
  push_thread_to_list(&d); // must link after b, the new tail
  EXPECT_EQ(get_listed_thread_count(), listed + 3);
  EXPECT_TRUE(remove_thread_from_list(&b));
  EXPECT_TRUE(remove_thread_from_list(&a));
  EXPECT_EQ(get_listed_thread_count(), listed + 1);
  EXPECT_TRUE(remove_thread_from_list(&d));
  EXPECT_FALSE(remove_thread_from_list(&d));
  EXPECT_EQ(get_listed_thread_count(), listed);
  // With d gone the tail must have been reset too; a stale tail would take `a` as its successor
  // and the count would not grow.
  push_thread_to_list(&a);
  EXPECT_EQ(get_listed_thread_count(), listed + 1);
  EXPECT_TRUE(remove_thread_from_list(&a));
}

TEST(ThreadAffinity, ZeroAndDisjointMasksChangeNothing)
{
  EXPECT_EQ(set_current_thread_affinity(0), 0u);
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  // The masks come from the processors this process may use, which need
  // not include processor 0 (taskset -c 1,2).
  int first = -1, last = -1;
  for (int i = 0; i < 64; i++)
    if (CPU_ISSET(i, &set))
    {
      if (first < 0)
        first = i;
      last = i;
    }
  ASSERT_GE(first, 0) << "no allowed processor among the first 64";
  // With bit 63 allowed no higher bit is left for a disjoint mask, and the shift below would be by
  // 64, which is undefined.
  if (last == 63)
    GTEST_SKIP() << "every processor bit is in the process mask";
  // Runs on a thread of its own, so that the narrowed affinity ends with it and does not stay with
  // the test's thread.
  std::thread([&] {
    // If the last allowed processor is 3, this sets bits 4 to 63, none of which is allowed.
    uint64_t disjoint = ~uint64_t(0) << (last + 1);
    EXPECT_EQ(set_current_thread_affinity(disjoint), 0u);
    uint64_t previous = set_current_thread_affinity(uint64_t(1) << first);
    EXPECT_NE(previous, 0u);
    cpu_set_t now;
    CPU_ZERO(&now);
    pthread_getaffinity_np(pthread_self(), sizeof(now), &now);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(first, &now));
  }).join();
}

TEST_F(KvThreadFiles, TheDefaultStackHoldsTheFileHelpersOfADeepFolderCopyAndMove)
{
  // Each level of the copy nests the helpers once more.
  constexpr int LEVELS = 16;
  std::string deep = "tree";
  for (int i = 0; i < LEVELS; i++)
    deep += "/sub";
  write("base/" + deep + "/leaf.txt", "leaf");
  write("base/tree/top.txt", "top");
  ASSERT_TRUE(add_base_path(path("base/").c_str()));
  // Drops the leading "tree", leaving "/sub/.../leaf.txt" to be appended to the name of each
  // target folder.
  const std::string copiedLeaf = deep.substr(4) + "/leaf.txt";
  // An overflow of the thread's stack ends the child with a signal.
  EXPECT_EXIT(
    {
      bool copied = false;
      bool moved = false;
      FnThread t([&](FnThread *) {
        // Copies once with names relative to the base path and once with absolute ones; only the
        // first copy is then moved.
        copied = copy_folder_tree("tree", "copy") && copy_folder_tree(path("base/tree").c_str(), path("abs").c_str());
        moved = move_folder("copy", "moved");
      });
      t.start();
      t.terminate(true, 10000);
      _exit(copied && moved && read("base/moved" + copiedLeaf) == "leaf" && read("abs" + copiedLeaf) == "leaf" ? 0 : 3);
    },
    testing::ExitedWithCode(0), "");
}
