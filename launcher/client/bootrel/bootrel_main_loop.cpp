/*
 * Turns the job's status, polled once a turn, into effects and an exit code. onStatus() maps a
 * final status to counters, reports, notices or the launcher's restart. run_main_loop() keeps the
 * resulting code in posted and returns it on the next turn before it polls again, so the effects
 * of a final status happen once.
 */
#include "bootrel_main_loop.h"

#include "bootrel_status.h"

#include <util/kvl_log.h>

#include <optional>

namespace bootrel
{
namespace
{
const char NO_APP_ID_TEXT[] =
  "Could not find application ID. Either application files are missing/corrupted or ID was not provided in the "
  "command line.\nPlease consider reinstalling the application if this problem persists.";

// What a status asks of the loop: an exit code to post, or nothing yet.
std::optional<int> onStatus(ILoopEffects &fx, int32_t status)
{
  if (const FailureStatus *failure = find_failure_status(status))
  {
    if (failure->notice)
      fx.notifyFailure();
    fx.count(failure->name);
    fx.report(failure->name);
    return EXIT_FAILED;
  }
  switch (status)
  {
    case STATUS_NOTHING_TO_DO: return EXIT_DONE;
    case STATUS_UPDATED:
      if (!fx.restartWanted())
      {
        logdbg("Will not restart gui app, because it indicated quit");
        fx.count("successfully_updated");
        return EXIT_DONE;
      }
      if (fx.restartLauncher())
      {
        fx.count("successfully_updated");
        return EXIT_DONE;
      }
      fx.showRestartFailure();
      fx.count("error_restart_launcher_after_update");
      fx.report("error_restart_launcher_after_update");
      return EXIT_RESTART_FAILED;
    case STATUS_HANDED_OVER: fx.count("executed_post_install"); return EXIT_DONE;
    case STATUS_NO_APP_ID:
      fx.count("error_reading_app_id");
      fx.fatal(NO_APP_ID_TEXT);
      return EXIT_FAILED;
    // Any other status posts nothing and the loop keeps polling, so a new final status needs a
    // case here or an entry that find_failure_status() finds.
    default: return std::nullopt;
  }
}
} // namespace

int run_main_loop(ILoopEffects &fx, const LoopTimes &times)
{
  std::optional<int> posted;
  bool waited = false;
  for (;;)
  {
    fx.ping();
    if (posted)
      return *posted;
    const int32_t status = fx.jobStatus();
    if (status == STATUS_WAITING_FOR_LAUNCHER)
    {
      fx.sleepMs(times.turnMs);
      waited = true;
      continue;
    }
    posted = onStatus(fx, status);
    fx.sleepMs(times.turnMs);
    // waited is never cleared, so one STATUS_WAITING_FOR_LAUNCHER lifts the limit for good. A code
    // posted this turn skips the test too, so a job that ends just at the limit keeps its own
    // result.
    if (waited || posted)
      continue;
    if (fx.nowMs() - times.startMs >= times.overallLimitMs)
    {
      logdbg("Main loop was running for over %d seconds, breaking it now.", int(times.overallLimitMs / 1000));
      fx.count("error_overall_timeout");
      fx.report("error_overall_timeout");
      posted = EXIT_FAILED;
    }
  }
}
} // namespace bootrel
