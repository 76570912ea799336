/*
 * Keeps one watchdog pointer without owning it: the setter overwrites the old pointer and deletes
 * nothing.
 */
#include "launcher_watchdog.h"

#include <ov_watchdog.h>

namespace
{
OvWatchdog *launcherWatchdog = nullptr;
} // namespace

OvWatchdog *launcher_watchdog() { return launcherWatchdog; }
void set_launcher_watchdog(OvWatchdog *watchdog) { launcherWatchdog = watchdog; }

void ping_watchdog()
{
  if (launcherWatchdog)
    launcherWatchdog->ping();
}
