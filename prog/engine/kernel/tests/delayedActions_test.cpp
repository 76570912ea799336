/*
 * Tests the queue of delayed actions and the registry of idle-cycle actions. The queue cases share
 * a fixture that drains the queue, swaps in a clock that the actions advance themselves, and
 * collects lag warnings, so quotas and lag are reached without waiting. They post actions, call
 * the perform function and check such things as the number performed, the order and what stayed
 * queued. The registry cases compare counts or provoke a failed check, and the last case lets a
 * child process exit with records still queued.
 */
#include <util/kvl_delayedAction.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <eventually.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<int64_t> fake_ticks{0};
int64_t fake_clock() { return fake_ticks.load(); }
void advance_usec(int64_t usec) { fake_ticks += usec; }

class FnAction : public DelayedAction
{
public:
  explicit FnAction(std::function<void()> f, std::function<bool()> pre = nullptr) : fn(std::move(f)), pre(std::move(pre)) {}
  // Without a predicate the action is ready at once.
  bool precondition() override { return pre ? pre() : true; }
  void performAction() override { fn(); }
  std::function<void()> fn;
  std::function<bool()> pre;
};

std::vector<std::pair<std::string, double>> lag_reports;
void record_lag(const char *name, double ms) { lag_reports.emplace_back(name, ms); }

class DelayedActions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The queue is shared by the whole process, so records left by an earlier case are performed
    // first; they would upset the counts. The loop ends at the first call that performs nothing.
    while (perform_delayed_actions() > 0)
    {}
    // At 1000000 ticks a second one tick is one microsecond, the unit of advance_usec.
    set_time_tick_source(fake_clock, 1000000);
    savedLag = log_lag_warning_hook;
    log_lag_warning_hook = record_lag;
    lag_reports.clear();
  }
  void TearDown() override
  {
    log_lag_warning_hook = savedLag;
    set_time_tick_source(nullptr, 0);
  }
  void (*savedLag)(const char *, double) = nullptr;
};
} // namespace

TEST_F(DelayedActions, EmptyQueuePerformsNothing) { EXPECT_EQ(perform_delayed_actions(), 0); }

TEST_F(DelayedActions, PostsFromManyThreadsRunOnTheCallerInPostingOrderPerThread)
{
  // Real time here: the posting threads do not drive the fake clock.
  set_time_tick_source(nullptr, 0);
  constexpr int THREADS = 4, PER_THREAD = 500;
  // Needs no lock: the actions alone touch it, and they are expected to run one after another on
  // the performing thread.
  std::vector<int> lastSeen(THREADS, -1);
  std::atomic<int> outOfOrder{0}, ran{0};
  std::thread::id performer = std::this_thread::get_id();
  std::atomic<int> wrongThread{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; t++)
    posters.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; i++)
        add_delayed_action(new FnAction([&, t, i] {
          // Each poster numbers its actions from 0, so a lost, doubled or swapped one breaks the
          // step of one from the last number seen. The initial -1 makes 0 the right first number.
          if (lastSeen[t] != i - 1)
            outOfOrder++;
          lastSeen[t] = i;
          if (std::this_thread::get_id() != performer)
            wrongThread++;
          ran++;
        }),
          "poster");
    });
  // Performs while the posters are still posting, so both sides use the queue at once. The spin
  // limit keeps a lost action from hanging the test; what is still queued is performed after the
  // join.
  for (int spins = 0; ran < THREADS * PER_THREAD && spins < 100000; spins++)
    perform_delayed_actions();
  for (auto &p : posters)
    p.join();
  while (perform_delayed_actions() > 0)
  {}
  EXPECT_EQ(ran.load(), THREADS * PER_THREAD);
  EXPECT_EQ(outOfOrder.load(), 0);
  EXPECT_EQ(wrongThread.load(), 0);
}

TEST_F(DelayedActions, AFalsePreconditionIsPassedOverAndRunsInItsPlaceLater)
{
  std::string order;
  bool ready = false;
  add_delayed_action(new FnAction([&] { order += 'a'; }, [&] { return ready; }));
  add_delayed_action(new FnAction([&] { order += 'b'; }));
  EXPECT_EQ(perform_delayed_actions(), 1);
  EXPECT_EQ(order, "b");
  EXPECT_EQ(get_delayed_actions_count(), 1);
  add_delayed_action(new FnAction([&] { order += 'c'; }));
  add_delayed_action(new FnAction([&] { order += 'd'; }, [&] { return ready; }));
  // The action c runs, while a and d still wait for ready.
  EXPECT_EQ(perform_delayed_actions(), 1);
  ready = true;
  EXPECT_EQ(perform_delayed_actions(), 2);
  // While it waited, a kept its place ahead of d, so the last call performs a and then d although
  // b and c had overtaken both.
  EXPECT_EQ(order, "bcad");
}

TEST_F(DelayedActions, TheQuotaStopsAfterTheRecordThatCrossesIt)
{
  int ran = 0;
  for (int i = 0; i < 3; i++)
    add_delayed_action(new FnAction([&] {
      // Each action uses 30 ms of the fake time. The second brings the call to 60 ms, past the
      // quota, so two run and the third waits for the next call.
      advance_usec(30000);
      ran++;
    }));
  EXPECT_EQ(perform_delayed_actions(), 2);
  EXPECT_EQ(get_delayed_actions_count(), 1);
  EXPECT_EQ(perform_delayed_actions(), 1);
  EXPECT_EQ(ran, 3);
}

TEST_F(DelayedActions, ActionsPostedByAnActionRunInTheSameCallAndASelfRepostingOneIsBounded)
{
  std::string order;
  add_delayed_action(new FnAction([&] {
    order += '1';
    add_delayed_action(new FnAction([&] { order += '3'; }));
  }));
  add_delayed_action(new FnAction([&] { order += '2'; }));
  // The action posted by the first one goes behind the second, and the same call still reaches it:
  // 1, 2, then 3.
  EXPECT_EQ(perform_delayed_actions(), 3);
  EXPECT_EQ(order, "123");

  // Each run posts its successor: the quota ends the call, the queue keeps one.
  std::function<void()> repost = [&] {
    advance_usec(1000);
    add_delayed_action(new FnAction(repost), "repost");
  };
  add_delayed_action(new FnAction(repost), "repost");
  // With 1 ms a run, the call goes on after 40 runs and stops after the 41st, so 40 ms used up
  // exactly does not yet end it.
  EXPECT_EQ(perform_delayed_actions(), 41);
  EXPECT_EQ(get_delayed_actions_count(), 1);
  std::function<void()> stop = [] {};
  // The queued action still holds the old function, which posts whatever repost holds when it
  // runs. That is now the empty function, so the chain ends. The queue has to be drained here
  // because these actions refer to local variables.
  repost = stop;
  while (perform_delayed_actions() > 0)
  {}
}

TEST_F(DelayedActions, ANestedPerformRunsTheFollowingRecordsAndTheOuterWalkSkipsTheirSlots)
{
  std::string order;
  add_delayed_action(new FnAction([&] {
    order += 'a';
    EXPECT_EQ(perform_delayed_actions(), 2);
  }));
  add_delayed_action(new FnAction([&] { order += 'b'; }));
  add_delayed_action(new FnAction([&] { order += 'c'; }));
  // The nested call performs b and c and counts them as its own two, so the outer call counts just
  // the action that made the nested call.
  EXPECT_EQ(perform_delayed_actions(), 1);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(get_delayed_actions_count(), 0);
  EXPECT_EQ(perform_delayed_actions(), 0);
}

namespace
{
struct Boom
{};

class CountedThrowingAction : public DelayedAction
{
public:
  explicit CountedThrowingAction(int *deleted) : deleted(deleted) {}
  // Counts the deletions, which shows that an action is freed even when it throws.
  ~CountedThrowingAction() override { ++*deleted; }
  void performAction() override { throw Boom{}; }
  int *deleted;
};

// Wall time of `cycles` single-action calls, the best of three rounds.
double best_cycle_seconds(int cycles)
{
  double best = 1e9;
  // The smallest time is kept, so a round slowed by other work on the machine does not count.
  for (int round = 0; round < 3; round++)
  {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; i++)
    {
      add_delayed_callback([](void *) {}, nullptr, "tick");
      perform_delayed_actions();
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}
} // namespace

TEST_F(DelayedActions, AThrowingActionIsDeletedAndTheQueueGoesOnAtItsFormerCost)
{
  constexpr int CYCLES = 20000;
  const double before = best_cycle_seconds(CYCLES);
  int deleted = 0;
  std::string order;
  add_delayed_action(new FnAction([&] { order += 'a'; }));
  add_delayed_action(new CountedThrowingAction(&deleted), "throws");
  add_delayed_action(new FnAction([&] { order += 'c'; }));
  // The exception reaches the caller after a has run and the throwing action is gone. The third
  // record stays queued, hence the count of 1, and the next call performs it.
  EXPECT_THROW(perform_delayed_actions(), Boom);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(order, "a");
  EXPECT_EQ(get_delayed_actions_count(), 1);
  EXPECT_EQ(perform_delayed_actions(), 1);
  EXPECT_EQ(order, "ac");

  // A walk depth left raised would keep every cleared slot: each call then
  // walks all earlier ones, about a hundred times the cost at this count.
  const double after = best_cycle_seconds(CYCLES);
  // The factor and the added 0.03 s leave room for timing noise, far below the hundredfold cost of
  // a growing walk.
  EXPECT_LT(after, 4 * before + 0.03) << "before " << before << " s, after " << after << " s";
  EXPECT_EQ(get_delayed_actions_count(), 0);
}

TEST_F(DelayedActions, CallbacksRunWithTheirArgument)
{
  int value = 0;
  add_delayed_callback([](void *p) { *static_cast<int *>(p) = 7; }, &value, "cb");
  EXPECT_EQ(perform_delayed_actions(), 1);
  EXPECT_EQ(value, 7);
}

TEST_F(DelayedActions, ALongRecordIsReportedAsLagWithItsCleanedName)
{
  add_delayed_action(new FnAction([] { advance_usec(150000); }), "file.cpp\nline\t12");
  add_delayed_action(new FnAction([] { advance_usec(100000); }), "exactly the limit");
  add_delayed_action(new FnAction([] { advance_usec(120000); }));
  // Each of the three actions uses up the quota alone, so a call performs one of them. The first
  // two calls cover 150 ms and 100 ms, but one report comes out: a record has to take longer than
  // 100 ms.
  perform_delayed_actions();
  perform_delayed_actions();
  ASSERT_EQ(lag_reports.size(), 1u);
  // The newline and the tab have each become a space, so the name fits on one log line.
  EXPECT_EQ(lag_reports[0].first, "file.cpp line 12");
  EXPECT_DOUBLE_EQ(lag_reports[0].second, 150.0);
  perform_delayed_actions();
  ASSERT_EQ(lag_reports.size(), 2u);
  // An action posted without a name is reported under this default.
  EXPECT_EQ(lag_reports[1].first, "DelayedAction");
}

TEST(IdleCycleRegistry, KeepsOnePairAndRemovesKeepingOrder)
{
  auto f = [](void *) {};
  auto g = [](void *) {};
  int a, b;
  // Other code may have registered actions already, so the counts are compared with this start.
  int base = get_regular_actions_count();
  register_regular_action_to_idle_cycle(f, &a, true);
  register_regular_action_to_idle_cycle(f, &a, true);
  register_regular_action_to_idle_cycle(f, &b, true);
  register_regular_action_to_idle_cycle(g, &a, false);
  // The repeated pair of f and a adds nothing. A pair differs by function or by argument, which
  // leaves f with a, f with b, and g with a.
  EXPECT_EQ(get_regular_actions_count(), base + 3);
  unregister_regular_action_to_idle_cycle(f, &b);
  unregister_regular_action_to_idle_cycle(f, &b);
  EXPECT_EQ(get_regular_actions_count(), base + 2);
  unregister_regular_action_to_idle_cycle(f, &a);
  unregister_regular_action_to_idle_cycle(g, &a);
  EXPECT_EQ(get_regular_actions_count(), base);
}

TEST(IdleCycleRegistryDeathTest, ReRegisteringWithAnotherWorkCycleFlagIsAFailedCheck)
{
  auto f = [](void *) {};
  int a;
  register_regular_action_to_idle_cycle(f, &a, true);
  EXPECT_DEATH(register_regular_action_to_idle_cycle(f, &a, false), "");
  // The failed check ended the child alone; the registration made in the parent still has to be
  // removed, as it points to a local variable.
  unregister_regular_action_to_idle_cycle(f, &a);
}

// A failed check may end the process, whose exit destroys the registry's
// lock: the check runs with the lock free, which another thread sees.
TEST(IdleCycleRegistry, AReRegistrationsFailedCheckRunsWithTheRegistryUnlocked)
{
  // These are static because the hook and the thread body below capture nothing.
  static std::thread prober;
  static std::atomic<bool> counted;
  static bool countedDuringTheCheck;
  counted = countedDuringTheCheck = false;
  const auto previous = assert_failure_hook;
  assert_failure_hook = [](bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *,
                          int) {
    prober = std::thread([] {
      (void)get_regular_actions_count();
      counted = true;
    });
    // The count is read by another thread, which would wait for as long as the registry were
    // locked. Waiting here for a limited time tells the two cases apart without hanging.
    countedDuringTheCheck = eventually([] { return counted.load(); });
    return false;
  };
  auto f = [](void *) {};
  int a;
  register_regular_action_to_idle_cycle(f, &a, true);
  register_regular_action_to_idle_cycle(f, &a, false);
  assert_failure_hook = previous;
  // Joined after the registering call has returned, so a probe that was held up by the lock can
  // finish.
  prober.join();
  EXPECT_TRUE(countedDuringTheCheck) << "the registry stayed locked while its check failed";
  unregister_regular_action_to_idle_cycle(f, &a);
}

namespace
{
class NeverRun : public DelayedAction
{
public:
  void performAction() override { fprintf(stderr, "ran at exit\n"); }
};

// The log goes to the standard output, which is made the error output here so
// the death test sees the lines written while the process exits.
[[noreturn]] void exit_with_queued_actions()
{
  dup2(2, 1);
  start_classic_debug_system("*", false);
  add_delayed_action(new NeverRun, "left\nbehind");
  add_delayed_callback([](void *) {}, nullptr, "callback left");
  // Unlike _exit, exit runs the static destructors, and the lines the test looks for are written
  // during that phase.
  exit(0);
}
} // namespace

TEST(DelayedActionsTeardownDeathTest, QueuedRecordsAreReportedAndDeletedAtExit)
{
  EXPECT_EXIT(exit_with_queued_actions(), testing::ExitedWithCode(0),
    "delayed action <left behind> in main list dropped, never performed.*\n.*delayed callback <callback left> in main list dropped");
}
