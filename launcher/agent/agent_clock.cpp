/*
 * Reads the system's monotonic and calendar clocks and runs periodic timers by deadline.
 */
#include "agent_clock.h"

#include <time.h>

uint64_t SystemAgentClock::monotonicMs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

int64_t SystemAgentClock::unixSeconds() { return int64_t(time(nullptr)); }

void AgentPeriodicTimer::start(uint32_t period_ms)
{
  periodMs = period_ms;
  dueMs = clock.monotonicMs() + period_ms;
}

bool AgentPeriodicTimer::isSignalled()
{
  if (!periodMs)
    return false;
  const uint64_t now = clock.monotonicMs();
  if (now < dueMs)
    return false;
  // Keeps to the original grid: period 100, due 100 and now 350 give 100 + 200 + 100 = 400.
  dueMs += (now - dueMs) / periodMs * periodMs + periodMs;
  return true;
}
