// korvel.workcycle driven by a fake tick source: the order of deferred
// calls and timers within an update, ids, and handlers that fail.
#include "korvelScriptVm.h"

#include <util/kvl_timeBase.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Clock shared by both tests. It is only ever moved forward and is not reset between cases, so
// scripts and expectations must depend on elapsed time, not on the reading itself.
int64_t now_ms = 0;
int64_t fake_ticks() { return now_ms; }

// Runs the script and an update, then one more update per entry of `steps`
// after moving the clock by that many milliseconds; "|" ends each update.
std::string run_steps(const char *script, std::initializer_list<int> steps)
{
  // 1000 ticks per second makes one tick a millisecond. The source is installed before the VM
  // exists, so the script's timers start from the fake clock.
  set_time_tick_source(fake_ticks, 1000);
  now_ms += 10; // a clock reading of 0 would count as "no update yet"
  // A fresh VM per call keeps the timers, ids and queued calls of one case out of the next.
  KorvelScriptVm vm;
  vm.runText(std::string("let wc = require(\"korvel.workcycle\")\n") + script);
  bindvelorn::update_workcycle(vm.v);
  vm.printed += "|";
  for (int step : steps)
  {
    // The clock moves before the update, so timers are judged against the new time.
    now_ms += step;
    bindvelorn::update_workcycle(vm.v);
    vm.printed += "|";
  }
  // Takes fake_ticks out of use again, so that later tests do not go on reading this clock.
  set_time_tick_source(nullptr, 0);
  return vm.printed;
}
} // namespace

// In the creation-order case the updates fall at 0, 100, 250, 350, 550 and 850 ms. t2 (200) runs
// at 250, iv (300) at 350, t1 (500) at 550, and iv, now due at 650, at 850. In the overshoot case
// the interval fires at 1900 and counts its next second from there, so 2100 prints nothing and
// 3000 fires.
TEST(KorvelWorkcycle, UpdatesRunDeferredCallsThenDueTimersInCreationOrder)
{
  const struct
  {
    const char *name;
    const char *script;
    std::initializer_list<int> steps;
    // Text printed while the script loads comes before the first "|". There is one "|" for the
    // initial update and one more per step, so an empty stretch means that an update ran nothing.
    const char *out;
  } cases[] = {
    {"defer waits for the update; calls queued meanwhile wait for the next",
      "wc.defer(function() { print(\"a \"); wc.defer(@() print(\"c \")) })\nwc.defer(@() print(\"b \"))\nprint(\"main \")",
      {0, 0}, "main a b |c ||"},
    {"deferOnce keeps one entry per function",
      "let f = @() print(\"f \")\nwc.deferOnce(f)\nwc.deferOnce(f)\nwc.defer(f)", {}, "f f |"},
    {"timers run when due, in creation order, intervals again",
      "wc.setTimeout(0.5, @() print(\"t1 \"))\nwc.setInterval(0.3, @() print(\"iv \"), \"iv\")\n"
      "wc.setTimeout(0.2, @() print(\"t2 \"))",
      {100, 150, 100, 200, 300}, "||t2 |iv |t1 |iv |"},
    {"overshoot is not carried over", "wc.setInterval(1, @() print(\"i \"))", {1900, 200, 900}, "|i ||i |"},
    {"resetTimeout replaces in place; setTimeout refuses a duplicate id",
      "wc.setTimeout(1, @() print(\"old \"), 7)\nwc.resetTimeout(0.1, @() print(\"new \"), 7)\n"
      "try wc.setTimeout(1, @() null, 7) catch (e) print(e, \"\")\nprint(wc.hasTimer(7), wc.hasTimer(8), \"\")",
      {200, 2000}, "Duplicate timer id true false |new ||"},
    {"ids: the function itself by default, null refused",
      "let f = @() print(\"f \")\nprint(wc.setTimeout(0.1, f) == f, \"\")\n"
      "try wc.setTimeout(1, f, null) catch (e) print(e, \"\")\nwc.clearTimer(f)\nprint(wc.hasTimer(f), \"\")",
      {500}, "true Cannot use null as timer id false ||"},
    {"a handler may clear a timer that is already due: it still runs this once",
      "wc.setTimeout(0.1, function() { print(\"a \"); wc.clearTimer(\"b\") }, \"a\")\n"
      "wc.setTimeout(0.1, @() print(\"b \"), \"b\")\nwc.setInterval(0.1, @() print(\"c \"), \"c\")\n"
      "wc.setTimeout(0.05, @() wc.clearTimer(\"c\"), \"x\")",
      {100, 100}, "|a b c ||"},
    {"a failing handler does not stop the others",
      "function bad() { throw \"boom\" }\nwc.setTimeout(0.1, bad)\nwc.setTimeout(0.1, @() print(\"after \"))", {100},
      "|runtime error: boom\nFailed to call velorn function bad\nafter |"},
    {"functions with parameters are refused", "try wc.defer(@(x) x) catch (e) print(e)", {}, "Deferred function must not require arguments|"},
    {"a time that is not a number never comes due", "wc.setTimeout(require(\"math\").sqrt(-1), @() print(\"nan \"))\nprint(wc.hasTimer(0))",
      {100000}, "false||"},
  };
  for (auto &c : cases)
    EXPECT_EQ(run_steps(c.script, c.steps), c.out) << c.name;
}

// Follows one two-second timer across three updates, next to a timer whose time is NaN and which
// must neither run nor be reported as pending.
TEST(KorvelWorkcycle, TheMillisecondClockMayWrapAndPendingWorkIsReported)
{
  set_time_tick_source(fake_ticks, 1000);
  now_ms += INT32_MAX - 1000; // get_time_msec passes INT_MAX below
  KorvelScriptVm vm;
  // -1 means that nothing is waiting to run.
  EXPECT_EQ(bindvelorn::workcycle_next_due_msec(vm.v), -1);
  vm.runText("let wc = require(\"korvel.workcycle\")\nwc.setTimeout(2, @() print(\"due\"))\n"
             "wc.setTimeout(require(\"math\").sqrt(-1), @() print(\"nan\"))\n");
  bindvelorn::update_workcycle(vm.v);
  EXPECT_EQ(bindvelorn::workcycle_next_due_msec(vm.v), 2000);
  // 1500 of the 2000 ms pass, so nothing may print yet and 500 must remain.
  now_ms += 1500;
  bindvelorn::update_workcycle(vm.v);
  EXPECT_EQ(vm.printed, "");
  EXPECT_EQ(bindvelorn::workcycle_next_due_msec(vm.v), 500);
  // 600 ms is more than the 500 left, so this update runs the timer.
  now_ms += 600;
  bindvelorn::update_workcycle(vm.v);
  EXPECT_EQ(vm.printed, "due");
  EXPECT_EQ(bindvelorn::workcycle_next_due_msec(vm.v), -1) << "the NaN timer can never run";
  set_time_tick_source(nullptr, 0);
}
