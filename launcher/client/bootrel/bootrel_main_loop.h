// The self-updater's main loop: once a turn it pings the watchdog, ends on
// a posted exit code, reads the job's status and turns a final status into
// the program's visible effects (counters, the error report, a notice, the
// launcher's restart, the exit code). The whole run is limited until the
// job reports that it waits for the launcher to quit; from then on the loop
// waits without limit.
//
// The loop reaches the rest of the program only through ILoopEffects, so
// tests drive it with a clock and effects of their own. Main thread.
#pragma once

#include <stdint.h>

namespace bootrel
{
class ILoopEffects
{
public:
  virtual int32_t jobStatus() = 0;
  virtual bool restartWanted() = 0;
  // Starts the launcher again; false when it could not be started.
  virtual bool restartLauncher() = 0;
  virtual void showRestartFailure() = 0;
  virtual void notifyFailure() = 0;
  virtual void count(const char *name) = 0;
  virtual void report(const char *name) = 0;
  // The fatal path; in the program it does not return.
  virtual void fatal(const char *text) = 0;
  virtual void ping() = 0;
  virtual uint64_t nowMs() = 0;
  virtual void sleepMs(uint32_t ms) = 0;

protected:
  ~ILoopEffects() = default;
};

struct LoopTimes
{
  uint64_t startMs = 0;
  uint32_t turnMs = 1000;
  uint32_t overallLimitMs = 1200000;
};

// Runs until an exit code is posted and returns it.
int run_main_loop(ILoopEffects &fx, const LoopTimes &times);
} // namespace bootrel
