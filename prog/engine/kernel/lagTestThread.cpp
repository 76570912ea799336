// The watch state is three words, written by whoever arms and read by the
// body: a deadline seen together with a stale start only misstates the
// reported milliseconds, never the decision to report.
#include <util/kvl_lagTest.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

LagTestThread lag_test_thread;

LagTestThread::LagTestThread() : KvThread("LagTestThread", 64 << 10)
{
  minidumpSaveStack = false;
  os_event_create(&wake, "LagTestThread", false, false);
}

LagTestThread::~LagTestThread()
{
  stop();
  os_event_destroy(&wake);
}

bool LagTestThread::stop() { return terminate(true, -1, &wake); }

void LagTestThread::arm(int timeout_ms, bool dump_threads)
{
  const int now = get_time_msec();
  dumpThreads.store(dump_threads);
  watchStart.store(now);
  deadline.store(now + (timeout_ms > 0 ? timeout_ms : 0));
  os_event_set(&wake);
}

void LagTestThread::disarm() { deadline.store(DISARMED); }

void LagTestThread::execute()
{
  while (!isThreadTerminating())
  {
    os_event_wait(&wake, POLL_MS);
    const int due = deadline.load();
    if (due == DISARMED)
      continue;
    const int now = get_time_msec();
    if (now - due < 0)
      continue;
    int expected = due;
    if (!deadline.compare_exchange_strong(expected, DISARMED)) // re-armed or disarmed meanwhile
      continue;
    logdbg("Lag TIMEOUT: %dms", now - watchStart.load());
    if (dumpThreads.load())
      dump_all_thread_callstacks();
  }
}
