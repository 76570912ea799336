#include <ov_logCapture.h>
#include "ov_processCounts.h"
#include "ov_threads.h"
#include "ov_workerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::atomic<int> destroyed{0};

// A thread whose body is a test's lambda; counts its destructions.
struct TestThread : OvBetterThread
{
  std::function<void(TestThread &)> body;
  TestThread(const char *name, std::function<void(TestThread &)> b) : OvBetterThread(name), body(std::move(b)) {}
  ~TestThread() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
    destroyed++;
  }
  void run() override { body(*this); }
};

void until_stopped(TestThread &t) { t.stopEvent.wait(OV_WAIT_INFINITE); }
void at_once(TestThread &) {}

// Runs `check` in a process of its own, to count threads and descriptors
// in, and expects it to answer 0.
void expect_zero_in_own_process(int (*check)())
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      alarm(20);
      _exit(check());
    },
    testing::ExitedWithCode(0), "");
}
} // namespace

TEST(OvEvent, WaitsAnswerWhichEventCameFirst)
{
  OvEvent a, b;
  EXPECT_FALSE(a.isSet());
  EXPECT_EQ(a.waitWith(b, 20), -1); // a time-out is -1, not 2
  b.set();
  EXPECT_EQ(a.waitWith(b, 0), 1);
  EXPECT_TRUE(b.isSet()); // manual reset: waiting does not consume it
  a.set();
  a.set();
  EXPECT_EQ(a.waitWith(b, 0), 0);
  a.reset();
  EXPECT_FALSE(a.wait(0));

  OvEvent *both[] = {&a, &b};
  EXPECT_EQ(ov_wait_any(nullptr, 2, 0), -1);
  EXPECT_EQ(ov_wait_any(both, 0, OV_WAIT_INFINITE), -1); // returns without waiting
  EXPECT_EQ(ov_wait_any(both, 2, 0), 1);
  a.set();
  EXPECT_EQ(ov_wait_any(both, 2, 0), 0);

  a.close();
  EXPECT_FALSE(a.wait(OV_WAIT_INFINITE)); // a closed event never blocks
  EXPECT_EQ(ov_wait_any(both, 2, OV_WAIT_INFINITE), -1);
}

TEST(OvEvent, AWaitEndsWhenAnotherThreadSetsTheEvent)
{
  OvEvent e;
  TestThread setter("setter", [&e](TestThread &) {
    usleep(50000);
    e.set();
  });
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(setter.start());
  EXPECT_TRUE(e.wait(5000));
  EXPECT_GE(ms_since(t0), 40);
  EXPECT_LT(ms_since(t0), 4000);
}

// A callback's onFinish sets an event that its caller, woken by it, frees at
// once. The setter must be out of the event by then: a late write shows on
// the next event, which most likely takes over the descriptor number; a late
// touch of the freed object shows under the sanitizers.
TEST(OvEvent, AWokenWaiterMayFreeTheEventAtOnce)
{
  for (int round = 0; round < 2000; round++)
  {
    auto *e = new OvEvent;
    TestThread setter("setter", [e](TestThread &) { e->set(); });
    ASSERT_TRUE(setter.start());
    ASSERT_TRUE(e->wait(5000));
    delete e;
    OvEvent next; // most likely on the descriptor number just freed
    ASSERT_TRUE(setter.waitDone(5000));
    pollfd fd = {next.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 0), 0) << "a late write reached the next event, round " << round;
    ASSERT_FALSE(next.isSet());
  }
}

// isSet answers from a flag beside the descriptor; racing sets and resets
// must leave the two in step, or a stop would be seen and then lost.
TEST(OvEvent, IsSetAgreesWithTheDescriptorAfterRacingSetsAndResets)
{
  for (int round = 0; round < 2000; round++)
  {
    OvEvent e;
    std::atomic<int> ready{0};
    // Both begin together, so that their last calls race too.
    auto together = [&ready] {
      ready++;
      while (ready.load() < 2)
        sched_yield();
    };
    TestThread setter("setter", [&](TestThread &) {
      together();
      for (int i = 0; i < 20; i++)
        e.set();
    });
    TestThread resetter("resetter", [&](TestThread &) {
      together();
      for (int i = 0; i < 21; i++)
        e.reset();
    });
    ASSERT_TRUE(setter.start());
    ASSERT_TRUE(resetter.start());
    ASSERT_TRUE(setter.waitDone(5000));
    ASSERT_TRUE(resetter.waitDone(5000));
    pollfd fd = {e.fd(), POLLIN, 0};
    const bool readable = poll(&fd, 1, 0) == 1;
    ASSERT_EQ(e.isSet(), readable) << "round " << round;
    ASSERT_EQ(e.wait(0), readable) << "round " << round;
  }
}

TEST(OvWaitableTimer, FiresAfterEachPeriodAndAWaitConsumesTheTick)
{
  OvWaitableTimer timer;
  EXPECT_FALSE(timer.isSignalled()); // never started
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(timer.start(100));
  EXPECT_TRUE(timer.wait(1000));
  EXPECT_GE(ms_since(t0), 95);
  EXPECT_FALSE(timer.isSignalled());
  EXPECT_TRUE(timer.wait(1000)); // and again one period later
  EXPECT_GE(ms_since(t0), 195);
}

TEST(OvBetterThread, IsCreatedDoneAndItsLifeIsLogged)
{
  LogCapture log;
  {
    TestThread idle("idle", at_once);
    EXPECT_TRUE(idle.isDone());
    EXPECT_TRUE(idle.waitDone(0));
  }
  EXPECT_TRUE(log.lines().empty()); // an unstarted thread logs nothing and does not wait

  OvEvent entered;
  TestThread t("worker", [&entered](TestThread &self) {
    entered.set();
    until_stopped(self);
  });
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(entered.wait(5000));
  EXPECT_FALSE(t.start());
  t.stopEvent.set();
  ASSERT_TRUE(t.waitDone(5000));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Creating thread \"worker\"...", "Thread \"worker\" started",
                           "Thread \"worker\" is already running", "Thread \"worker\" done"}));
}

TEST(OvBetterThread, StartAnswersTrueForABodyThatEndedAtOnceAndMayRunAgain)
{
  std::atomic<int> runs{0};
  TestThread t("quick", [&runs](TestThread &) { runs++; });
  for (int i = 0; i < 50; i++)
  {
    EXPECT_TRUE(t.start()) << "round " << i;
    ASSERT_TRUE(t.waitDone(5000));
  }
  EXPECT_EQ(runs, 50);
}

TEST(OvBetterThread, TheDestructorStopsTheBodyAndWaitsForIt)
{
  LogCapture log;
  std::atomic<bool> left{false};
  {
    TestThread t("long", [&left](TestThread &self) {
      self.stopEvent.wait(OV_WAIT_INFINITE);
      usleep(30000);
      left = true;
    });
    ASSERT_TRUE(t.start());
  }
  EXPECT_TRUE(left);
}

namespace
{
// Runs when the system thread exits, after the body has returned and its
// thread object reported done.
struct SlowThreadExit
{
  ~SlowThreadExit() { usleep(400000); }
};

void exits_slowly(TestThread &)
{
  static thread_local SlowThreadExit slow;
  (void)slow;
}
} // namespace

// A finished request is deleted by the next request's start on the caller's
// thread: that caller must not wait while the finished system thread exits.
TEST(OvThreadList, DeletingOrRestartingAFinishedThreadNeverWaitsForItsSystemThread)
{
  {
    OvThreadList list(0);
    TestThread *first = new TestThread("first", exits_slowly);
    list.add(first);
    ASSERT_TRUE(first->waitDone(5000));
    const Clock::time_point t0 = Clock::now();
    list.add(new TestThread("second", at_once)); // deletes the first
    EXPECT_LT(ms_since(t0), 200);
    EXPECT_FALSE(list.contains(first));
  }
  TestThread again("again", exits_slowly);
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(again.waitDone(5000));
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(again.start());
  EXPECT_LT(ms_since(t0), 200);
  ASSERT_TRUE(again.waitDone(5000));
}

// Nobody joins a finished thread's system thread: it parks and then ends
// on its own, so after many short threads the process is back to its own
// threads and descriptors.
static int threads_and_descriptors_left_after_many_threads()
{
  const int before = ov_thread_count();
  {
    TestThread first("first", at_once);
    first.start();
    first.waitDone(OV_WAIT_INFINITE);
  }
  // A sanitizer's runtime may start a helper thread beside the first one.
  const int threads = ov_wait_thread_count(before, 1000), fds = ov_descriptor_count();
  {
    OvThreadList list(0);
    for (int i = 0; i < 300; i++)
      list.add(new TestThread("short", at_once));
    for (int i = 0; i < 8; i++)
      list.add(new TestThread("waiting", until_stopped));
    list.stopAll();
  }
  const bool same_threads = ov_wait_thread_count(threads, 5000) == threads;
  const bool same_fds = ov_descriptor_count() == fds;
  return (same_threads ? 0 : 1) | (same_fds ? 0 : 2);
}

TEST(OvThreadListDeathTest, ManyThreadsLeaveNoThreadOrDescriptorBehind)
{
  expect_zero_in_own_process(threads_and_descriptors_left_after_many_threads);
}

TEST(OvThreadList, AnUncappedListDeletesFinishedThreadsAndReusesTheirSlots)
{
  destroyed = 0;
  OvThreadList list(0);
  TestThread *first = new TestThread("first", at_once);
  list.add(first);
  ASSERT_TRUE(first->waitDone(5000));
  TestThread *second = new TestThread("second", until_stopped);
  list.add(second); // deletes the finished first one
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(list.contains(second));
  EXPECT_FALSE(list.contains(nullptr));
  list.add(new TestThread("third", until_stopped));
  EXPECT_EQ(destroyed, 1);
  list.stopAll();
  EXPECT_EQ(destroyed, 3);
}

TEST(OvThreadList, ACappedListQueuesThreadsUntilASlotIsFree)
{
  OvEvent release_first;
  OvThreadList list(1);
  TestThread *first = new TestThread("first", [&release_first](TestThread &) { release_first.wait(5000); });
  TestThread *second = new TestThread("second", until_stopped);
  list.add(first);
  list.add(second);
  EXPECT_TRUE(list.contains(second));
  EXPECT_TRUE(second->isDone()); // waiting, not started
  release_first.set();
  ASSERT_TRUE(first->waitDone(5000));
  list.add(nullptr); // ignored, and finds nothing to do
  list.add(new TestThread("third", until_stopped)); // frees the slot, starts the second
  EXPECT_FALSE(second->isDone());
  EXPECT_FALSE(list.contains(first));
  list.stopAll();
  EXPECT_FALSE(list.contains(second));
}

TEST(OvThreadList, StopAllLogsAThreadThatIsSlowToEndEvery50Ms)
{
  LogCapture log;
  OvThreadList list(0);
  list.add(new TestThread("slow", [](TestThread &self) {
    self.stopEvent.wait(OV_WAIT_INFINITE);
    usleep(120000);
  }));
  const Clock::time_point t0 = Clock::now();
  list.stopAll();
  EXPECT_GE(ms_since(t0), 110);
  const int still = log.count("Thread \"slow\" is still running");
  EXPECT_GE(still, 2);
  EXPECT_LE(still, 10); // 50 ms apart, not a busy loop
}

// A worker that, once asked to stop, calls back into its own list, as a
// finishing HTTP request does. stopAll waiting under the list's lock would
// never return.
static int stop_all_with_a_worker_calling_its_list()
{
  OvThreadList list(0);
  std::atomic<bool> refused{false};
  std::atomic<bool> found{false};
  list.add(new TestThread("caller", [&](TestThread &self) {
    self.stopEvent.wait(OV_WAIT_INFINITE);
    found = list.contains(&self);
    refused = !list.add(new TestThread("late", at_once));
  }));
  list.stopAll();
  return refused && found ? 0 : 3;
}

TEST(OvThreadListDeathTest, AFinishingWorkerMayCallItsListWhileStopAllWaits)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads behind
  EXPECT_EXIT(
    {
      alarm(10);
      _exit(stop_all_with_a_worker_calling_its_list());
    },
    testing::ExitedWithCode(0), "");
}

namespace
{
// The system thread a body ran on and the name it had there.
struct BodyPlace
{
  long tid = 0;
  std::string name;
};

BodyPlace run_and_see_where(const char *name)
{
  BodyPlace place;
  TestThread t(name, [&place](TestThread &) {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    place = {long(syscall(SYS_gettid)), buf};
  });
  EXPECT_TRUE(t.start());
  EXPECT_TRUE(t.waitDone(5000));
  return place;
}
} // namespace

TEST(OvWorkerPool, AThreadStartedAfterAnotherEndedRunsOnItsSystemThreadUnderItsOwnName)
{
  // Under load the first body's worker may not be parked yet when the second
  // starts; one pair in five finding it is what the pool is for.
  int reused = 0;
  for (int pair = 0; pair < 5; pair++)
  {
    const BodyPlace first = run_and_see_where("first body");
    usleep(20000);
    const BodyPlace second = run_and_see_where("second body");
    EXPECT_EQ(first.name, "first body");
    EXPECT_EQ(second.name, "second body");
    reused += first.tid == second.tid;
  }
  EXPECT_GT(reused, 0);
}

// The shutdown's promise to a leak check at exit: when it returns, no
// parked worker is left, without waiting for their idle time.
static int threads_left_after_shutdown()
{
  // A sanitizer's runtime may start a helper thread beside the first one;
  // the first worker ends after its idle time.
  const int initial = ov_thread_count();
  run_and_see_where("warm-up");
  const int before = ov_wait_thread_count(initial, 5000);
  run_and_see_where("parked");
  run_and_see_where("parked again");
  const int parked = ov_thread_count();
  ov_worker_pool_shutdown();
  const int after = ov_thread_count();
  // Bodies still run after a shutdown, each on a worker that then ends.
  const bool runs = run_and_see_where("after").tid != 0;
  return (parked > before ? 0 : 1) | (after == before ? 0 : 2) | (runs ? 0 : 4) |
         (ov_wait_thread_count(before, 5000) == before ? 0 : 8);
}

TEST(OvWorkerPoolDeathTest, ShutdownEndsAndJoinsTheParkedWorkersAtOnce)
{
  expect_zero_in_own_process(threads_left_after_shutdown);
}
