// The watchdog: a worker thread that ends the process when its owner stops
// pinging it for longer than the limit, so that a frozen main loop leaves a
// crash dump instead of a hung window. A paused watchdog never fires; a gap
// that overshoots the limit by a second or more means the watchdog itself did
// not run (the machine slept, the process was stopped) and counts as a ping.
//
// The owner thread pings, pauses, resumes and writes `limit` and the two
// callbacks at any time; the watchdog thread reads them afresh every cycle.
#pragma once

#include "ov_threads.h"

#include <atomic>
#include <stdint.h>

typedef uint32_t (*OvTickSource)();

// Milliseconds of the boot-time clock, which goes on counting while the
// machine sleeps, cut to 32 bits (differences are taken modulo 2^32).
uint32_t ov_boot_ticks();

class OvWatchdog : public OvBetterThread
{
public:
  // Not started: the owner calls `start`. `ticks` is the clock it watches by.
  explicit OvWatchdog(unsigned seconds, OvTickSource ticks = ov_boot_ticks);
  ~OvWatchdog() override;

  void ping() { pingEvent.set(); }
  void pause() { enabledEvent.reset(); }
  // Pings first, so that the pause does not count.
  void resume()
  {
    ping();
    enabledEvent.set();
  }
  bool hasFired() const { return firedEvent.isSet(); }

  // Milliseconds without a ping that are tolerated.
  std::atomic<uint32_t> limit;
  // When set, expiry calls it and ends the process at once with exit code 100.
  std::atomic<void (*)()> onTerminate{nullptr};
  // Called on expiry without onTerminate, before the crash handler takes over.
  std::atomic<void (*)()> onExpire{nullptr};

  OvEvent firedEvent;
  OvEvent enabledEvent;
  OvEvent pingEvent;

private:
  void run() override;
  [[noreturn]] void expire(uint32_t elapsed);

  OvTickSource now;
  uint32_t lastPing;
};
