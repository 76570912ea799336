#include "ov_watchdog.h"

#include "ov_log.h"

#include <util/kvl_fatal.h>

#include <time.h>
#include <unistd.h>

namespace
{
// A cycle's pause; an expiry is seen this long after the limit at the latest,
// far inside the one-second margin that tells a clock jump from a hang.
constexpr uint32_t CYCLE_MS = 100;
constexpr uint32_t CLOCK_JUMP_MS = 1000;
constexpr int TERMINATED_EXIT_CODE = 100;
} // namespace

uint32_t ov_boot_ticks()
{
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

OvWatchdog::OvWatchdog(unsigned seconds, OvTickSource ticks) :
  OvBetterThread("Watchdog thread"), limit(seconds * 1000), now(ticks ? ticks : ov_boot_ticks), lastPing(now())
{
  enabledEvent.set();
}

OvWatchdog::~OvWatchdog()
{
  stopEvent.set();
  waitDone(OV_WAIT_INFINITE);
}

void OvWatchdog::run()
{
  lastPing = now();
  while (!stopEvent.isSet())
  {
    if (pingEvent.isSet())
    {
      lastPing = now();
      pingEvent.reset();
      stopEvent.wait(CYCLE_MS);
    }
    else
    {
      const uint32_t elapsed = now() - lastPing;
      const uint32_t tolerated = limit;
      if (elapsed <= tolerated)
        stopEvent.wait(CYCLE_MS);
      else if (!pingEvent.isSet() && enabledEvent.isSet())
      {
        const uint32_t overrun = elapsed - tolerated;
        if (overrun < CLOCK_JUMP_MS)
          expire(elapsed);
        ov_log("Unexpected time wrap in %u.%03u seconds detected", overrun / 1000, overrun % 1000);
        pingEvent.set();
      }
    }
    // Paces the loop while paused.
    enabledEvent.wait(CYCLE_MS);
  }
}

void OvWatchdog::expire(uint32_t elapsed)
{
  firedEvent.set();
  ov_log("Watchdog hasn't been pinged for %u seconds (%u.%03u)", unsigned(limit) / 1000, elapsed / 1000,
    elapsed % 1000);
  if (void (*terminate)() = onTerminate)
  {
    ov_log("Process terminated");
    terminate();
    _exit(TERMINATED_EXIT_CODE);
  }
  if (void (*expired)() = onExpire)
    expired();
  // The crash handler writes the dump from the breakpoint on this thread, so
  // the dump shows the watchdog and the main thread where it hung. A
  // debugger that lets the breakpoint pass still sees the process end.
  kvl_debug_break();
  _exit(get_crash_exit_code());
}
