// The main loop on a clock of the test: statuses in, effects and the exit
// code out.
#include "bootrel_main_loop.h"
#include "bootrel_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace bootrel;

namespace
{
// Plays the loop's surroundings from a script: statuses go in turn by turn, and effects are kept
// as strings in the order of the calls, so a test compares a whole run with one list. Time moves
// only when the loop sleeps, so minutes of loop time cost no real waiting.
class RecordedEffects final : public ILoopEffects
{
public:
  // The status of each turn; the last one repeats.
  std::vector<int32_t> statuses;
  // The answers given to the loop: whether a restart is wanted, and what the restart attempt
  // returns after it was recorded.
  bool restart = true, restartSucceeds = true;
  std::vector<std::string> effects;
  uint64_t clock = 0;
  size_t turn = 0;

  int32_t jobStatus() override
  {
    // Needs at least one status, because size() - 1 wraps around on an empty vector. With {3, 4}
    // the calls return 3, 4, 4 and so on.
    const int32_t s = statuses[turn < statuses.size() ? turn : statuses.size() - 1];
    // Counts on past the end of the script, so it is the number of times the loop asked for a
    // status.
    turn++;
    return s;
  }
  bool restartWanted() override { return restart; }
  bool restartLauncher() override
  {
    effects.push_back("restart");
    return restartSucceeds;
  }
  void showRestartFailure() override { effects.push_back("restart failure box"); }
  void notifyFailure() override { effects.push_back("notice"); }
  void count(const char *name) override { effects.push_back(std::string("count ") + name); }
  void report(const char *name) override { effects.push_back(std::string("report ") + name); }
  void fatal(const char *text) override { effects.push_back(std::string("fatal ") + text); }
  // Not recorded, since the effects are compared whole and each ping would have to stand in the
  // expected lists.
  void ping() override {}
  uint64_t nowMs() override { return clock; }
  void sleepMs(uint32_t ms) override { clock += ms; }
};

// The default limit is 20 minutes of the test's clock. At 1000 ms a turn the short scripts of the
// table stay far below it.
LoopTimes times(uint32_t limit = 1200000)
{
  LoopTimes t;
  t.turnMs = 1000;
  t.overallLimitMs = limit;
  return t;
}
} // namespace

TEST(BootrelMainLoop, FinalStatusesTurnIntoTheirEffectsAndExitCodes)
{
  typedef std::vector<std::string> Effects;
  const struct
  {
    const char *what;
    std::vector<int32_t> statuses;
    bool restart, restartSucceeds;
    int code;
    Effects effects;
  } cases[] = {
    {"nothing to do", {0, 0, 1}, true, true, EXIT_DONE, {}},
    {"updated and restarted", {3, 3, 2}, true, true, EXIT_DONE, {"restart", "count successfully_updated"}},
    {"updated without a restart", {2}, false, true, EXIT_DONE, {"count successfully_updated"}},
    {"restart failed", {2}, true, false, EXIT_RESTART_FAILED,
      {"restart", "restart failure box", "count error_restart_launcher_after_update",
        "report error_restart_launcher_after_update"}},
    {"handed over", {3, 4}, true, true, EXIT_DONE, {"count executed_post_install"}},
    {"post-install still running", {5, 5, 2}, false, true, EXIT_DONE, {"count successfully_updated"}},
    {"version check failed", {7}, true, true, EXIT_FAILED,
      {"notice", "count error_check_version", "report error_check_version"}},
    {"launcher not asked: no notice", {3, 14}, true, true, EXIT_FAILED,
      {"count failed_to_notify_restart", "report failed_to_notify_restart"}},
    {"permissions", {16}, true, true, EXIT_FAILED,
      {"notice", "count error_fixing_permissions", "report error_fixing_permissions"}},
  };
  for (const auto &c : cases)
  {
    RecordedEffects fx;
    fx.statuses = c.statuses;
    fx.restart = c.restart;
    fx.restartSucceeds = c.restartSucceeds;
    EXPECT_EQ(run_main_loop(fx, times()), c.code) << c.what;
    EXPECT_EQ(fx.effects, c.effects) << c.what;
    // The exit code is taken at the turn after the one that posted it.
    EXPECT_EQ(fx.turn, c.statuses.size()) << c.what;
  }
}

TEST(BootrelMainLoop, EveryFailureStatusHasItsNameAndOnlyFourteenKeepsTheUserUntold)
{
  // Runs past both ends of the range, so 0 to 6 and 17 to 20 are checked to have no entry.
  for (int32_t status = 0; status <= 20; status++)
  {
    const FailureStatus *f = find_failure_status(status);
    EXPECT_EQ(f != nullptr, status >= 7 && status <= 16) << status;
    // A failed EXPECT does not end the test, so a missing entry must not be dereferenced here.
    if (f)
    {
      EXPECT_EQ(f->notice, status != STATUS_LAUNCHER_NOT_ASKED) << status;
    }
  }
}

TEST(BootrelMainLoop, AMissingApplicationIdTakesTheFatalPath)
{
  RecordedEffects fx;
  fx.statuses = {STATUS_NO_APP_ID};
  // The recorded fatal() returns to its caller, so the loop must also come to an end by itself
  // after it.
  run_main_loop(fx, times());
  ASSERT_EQ(fx.effects.size(), 2u);
  EXPECT_EQ(fx.effects[0], "count error_reading_app_id");
  // Forty characters are "fatal " and the first 34 of the message; the wording after them is free
  // to change.
  EXPECT_EQ(fx.effects[1].substr(0, 40), "fatal Could not find application ID. Eit");
}

TEST(BootrelMainLoop, TheOverallLimitEndsARunThatNeverAskedTheLauncherToQuit)
{
  RecordedEffects fx;
  // The one status repeats for ever, so nothing but the limit can end this run.
  fx.statuses = {STATUS_UPDATE_RUNNING};
  EXPECT_EQ(run_main_loop(fx, times(10000)), EXIT_FAILED);
  EXPECT_EQ(fx.effects, (std::vector<std::string>{"count error_overall_timeout", "report error_overall_timeout"}));
  EXPECT_EQ(fx.clock, 10000u) << "the limit is checked after each turn's sleep";
}

TEST(BootrelMainLoop, OnceTheLauncherWasAskedToQuitTheLoopWaitsWithoutLimit)
{
  RecordedEffects fx;
  fx.statuses.assign(100, STATUS_WAITING_FOR_LAUNCHER);
  // The second hundred goes back to the status that timed out in the test above, so the limit must
  // stay off after the waiting is over.
  fx.statuses.insert(fx.statuses.end(), 100, STATUS_UPDATE_RUNNING);
  fx.statuses.push_back(STATUS_HANDED_OVER);
  EXPECT_EQ(run_main_loop(fx, times(10000)), EXIT_DONE);
  EXPECT_EQ(fx.effects, (std::vector<std::string>{"count executed_post_install"}));
  // The hundred waiting turns alone make 100000 ms, ten times the limit; more than that shows the
  // loop went on into the running turns.
  EXPECT_GT(fx.clock, 100000u);
}
