// Holds the first thread that logs a line holding a text inside that log
// call until the test lets it go, so that the test acts at a point of that
// thread's work which no waiting from outside can hit for sure. Lines with
// the text that `passing` counts go by first.
#pragma once

#include "ov_log.h"
#include "ov_threads.h"

#include <string.h>

class LogLineGate
{
public:
  // The sink is swapped under the log's lock, which every line holds, so that
  // no line of another thread meets the gate before `previous` is set.
  explicit LogLineGate(const char *text, int passing = 0) : line(text), toPass(passing)
  {
    ov_log_lock();
    gate = this;
    previous = ov_log_set_sink(&LogLineGate::sink);
    ov_log_unlock();
  }
  ~LogLineGate()
  {
    release();
    ov_log_lock();
    ov_log_set_sink(previous);
    gate = nullptr;
    ov_log_unlock();
  }
  LogLineGate(const LogLineGate &) = delete;
  LogLineGate &operator=(const LogLineGate &) = delete;

  bool reached(uint32_t ms) { return reachedEvent.wait(ms); }
  void release() { goEvent.set(); }

private:
  // Called with the log's lock held: the held thread keeps every other
  // thread's log line waiting too.
  static void sink(const char *text)
  {
    if (previous)
      previous(text);
    LogLineGate *held = gate;
    if (!held || held->reachedEvent.isSet() || !strstr(text, held->line))
      return;
    if (held->toPass > 0)
    {
      --held->toPass;
      return;
    }
    held->reachedEvent.set();
    held->goEvent.wait(OV_WAIT_INFINITE);
  }

  static inline LogLineGate *gate = nullptr;
  static inline OvLogSink previous = nullptr;
  const char *const line;
  int toPass;
  OvEvent reachedEvent, goEvent;
};
