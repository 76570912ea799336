/*
 * Builds the run state, whose exit code and inactive time are references into window_run_state()
 * and so are shared by all instances.
 */
#include "run_state.h"

#include <ov_watchdog.h>
#include <window_messages.h>

#include <time.h>

namespace
{
// Taken by static initialisation, before anything of the start-up runs.
const uint32_t processStartTick = ov_boot_ticks();
const int32_t processStartTime = int32_t(time(nullptr));
} // namespace

LauncherRunState::LauncherRunState()
  : exitCode(window_run_state().exitCode), lastInactiveTime(window_run_state().inactiveSince), startTick(processStartTick)
{
  // Writes through the reference, so making another state resets the window's inactive time too.
  lastInactiveTime = processStartTime;
}

LauncherRunState &launcher_state()
{
  static LauncherRunState state;
  return state;
}

int32_t launcher_now() { return int32_t(time(nullptr)); }
