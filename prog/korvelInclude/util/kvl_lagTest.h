// The lag watchdog: a thread that logs "Lag TIMEOUT: <n>ms" (and, when
// asked, the call stacks of every thread) once an armed deadline passes
// without being disarmed. The object exists from static initialisation;
// nothing starts it unless a program asks (lag_test_thread.start()). Its
// stack stays out of crash dumps.
#pragma once

#include <osApiWrappers/kvl_events.h>
#include <osApiWrappers/kvl_threads.h>

#include <atomic>

class LagTestThread final : public KvThread
{
public:
  LagTestThread();
  ~LagTestThread() override;
  void execute() override;

  // Watches from now on: after `timeout_ms` milliseconds of get_time_msec
  // without disarm the lag is reported once and the watch disarms.
  void arm(int timeout_ms, bool dump_threads);
  void disarm();
  bool isArmed() const { return deadline.load() != DISARMED; }
  // Stops the body (it waits on an event) and waits for it.
  bool stop();

private:
  static constexpr int DISARMED = -1;
  static constexpr int POLL_MS = 10; // the clock may be driven by a test, so it is polled
  std::atomic<int> deadline{DISARMED};
  std::atomic<int> watchStart{0};
  std::atomic<bool> dumpThreads{false};
  os_event_t wake;
};

extern LagTestThread lag_test_thread;
