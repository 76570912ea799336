// The agent's time: a monotonic clock for its periodic timers and the
// calendar clock of its last-check stamps. The program runs on the system's
// clocks; tests give their own and step it.
#pragma once

#include <stdint.h>

class IAgentClock
{
public:
  virtual ~IAgentClock() = default;
  virtual uint64_t monotonicMs() = 0;
  virtual int64_t unixSeconds() = 0;
};

class SystemAgentClock final : public IAgentClock
{
public:
  uint64_t monotonicMs() override;
  int64_t unixSeconds() override;
};

// A periodic auto-reset timer on the agent's clock, never waited on: it is
// signalled one period after start and then every period, and a test that
// finds it signalled consumes the signal (the periods missed meanwhile fold
// into one). Main thread.
class AgentPeriodicTimer
{
public:
  explicit AgentPeriodicTimer(IAgentClock &c) : clock(c) {}
  void start(uint32_t period_ms);
  void close() { periodMs = 0; }
  bool isArmed() const { return periodMs != 0; }
  bool isSignalled();

private:
  IAgentClock &clock;
  uint32_t periodMs = 0;
  uint64_t dueMs = 0;
};
