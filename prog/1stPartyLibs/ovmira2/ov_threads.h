// Waiting, locking and background work of the online library and the
// download engine: a manual-reset event and a periodic timer that can be
// waited on together (both are file descriptors polled with poll(2)), a lock
// with its scoped guard, a named worker thread with a stop and a done event,
// and an owning list of such threads.
//
// Every thread start, end and stop is logged through ov_log, so the log
// shows the life of each named thread.
#pragma once

#include <osApiWrappers/kvl_critSec.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <string>
#include <deque>
#include <vector>

// A wait time that never runs out.
constexpr uint32_t OV_WAIT_INFINITE = 0xFFFFFFFFu;

// A manual-reset event, not signalled when created. The owner may close it
// early with `close`; the destructor closes what is still open. A closed or
// failed event answers false and -1 to every wait and never blocks.
class OvEvent
{
public:
  OvEvent();
  ~OvEvent() { close(); }
  OvEvent(const OvEvent &) = delete;
  OvEvent &operator=(const OvEvent &) = delete;

  void close();
  // Without a system call: request threads ask it on every chunk received.
  bool isSet() const { return handle >= 0 && signalled.load(std::memory_order_acquire); }
  void set();
  void reset();
  // True only when the event became signalled within `ms` (OV_WAIT_INFINITE:
  // without limit); a time-out and a failure give false.
  bool wait(uint32_t ms) const;
  // 0 when this event came first, 1 for `other`, -1 on time-out or failure.
  int waitWith(const OvEvent &other, uint32_t ms) const;
  // The pollable descriptor; -1 once closed.
  int fd() const { return handle; }

private:
  friend int ov_wait_any(OvEvent *const *events, int count, uint32_t ms);
  // What a setter wrote before `set` is visible to whoever saw the event
  // set; the descriptor's own ordering is invisible to race checkers.
  void acquire() const { (void)setCount.load(std::memory_order_acquire); }

  // Until a `set` that woke a waiter has finished its write: the woken
  // thread may reset or close the event before the setter is out of it.
  void awaitWrites() const;

  int handle = -1;
  std::atomic<uint32_t> setCount{0};
  // Mirrors the descriptor's state; `change` keeps the two in step when a
  // set and a reset race.
  std::atomic<bool> signalled{false};
  // Sets whose descriptor write is still under way; the last touch of the
  // object by a setter is the decrement.
  std::atomic<int> writes{0};
  std::mutex change;
};

// Waits up to `ms` for any of `count` events; the index of the signalled one
// (the lowest when several are), -1 on time-out, failure, a null array or a
// count that is not positive.
int ov_wait_any(OvEvent *const *events, int count, uint32_t ms);

class OvCritSec
{
public:
  void enter() { section.lock(); }
  void leave() { section.unlock(); }

private:
  KvlCritSec section{"OvCritSec"};
};

// Enters at construction, leaves at destruction, so the lock is released on
// every way out of the scope.
class OvCritSecGuard
{
public:
  explicit OvCritSecGuard(OvCritSec &cs) : section(cs) { section.enter(); }
  ~OvCritSecGuard() { section.leave(); }
  OvCritSecGuard(const OvCritSecGuard &) = delete;
  OvCritSecGuard &operator=(const OvCritSecGuard &) = delete;

private:
  OvCritSec &section;
};

// A periodic auto-reset timer: it fires first one period after `start` and
// then every period; a successful wait consumes the tick.
class OvWaitableTimer
{
public:
  ~OvWaitableTimer() { close(); }
  // Creates the timer on the first call; false when creating or arming fails.
  bool start(int period_ms);
  bool isSignalled() { return wait(0); }
  bool wait(uint32_t ms);
  void close();
  int period() const { return periodMs; }

private:
  int periodMs = 0;
  int handle = -1;
};

// The processor affinity of a new worker thread: the engine's rule (off the
// job system's reserved cores) while the job system runs; otherwise none, so
// the thread starts without the affinity calls that would only restate the
// process's mask.
uint64_t ov_worker_affinity();

// A named worker thread. It is created done; `start` runs `run` on a system
// thread of the worker pool (ov_workerPool.h: a parked one, else a new one),
// and the end of `run` makes it done again, so it may be started once more.
// A stop is asked for only by setting `stopEvent`; the body notices and
// returns. The system thread lets go of this object when it sets the done
// event, so deleting a done thread never waits for a system thread. The
// destructor sets `stopEvent` and waits without limit for the body to end.
//
// A subclass whose body uses the subclass's own members sets `stopEvent` and
// waits for the done event in its own destructor, before those members go.
class OvBetterThread
{
public:
  explicit OvBetterThread(const char *name);
  virtual ~OvBetterThread();
  OvBetterThread(const OvBetterThread &) = delete;
  OvBetterThread &operator=(const OvBetterThread &) = delete;

  virtual bool isDone() const { return doneEvent.isSet(); }
  virtual bool waitDone(uint32_t ms) const { return doneEvent.wait(ms); }
  virtual void onThreadStart() {}
  virtual void run() = 0;

  // False (and logged) when the body still runs or the system refused the
  // thread; true when the thread was created, even when its body has already
  // returned by the time `start` answers.
  bool start();
  const char *getName() const { return name.c_str(); }

  OvEvent stopEvent;

private:
  // The pool's entry: `self` is the thread object.
  static void threadProc(void *self);

  std::string name;
  OvEvent doneEvent;
};

// An owning, lock-protected list of started threads. Done threads are deleted
// on the next `add`; `stopAll` stops and deletes them all. A capped list runs
// at most `maxRunning` threads and queues the rest.
//
// `stopAll` waits for its threads outside the lock, so that a finishing
// worker's own calls into the list (`contains`, `add`) never block it; while
// it stops, `add` refuses new threads.
class OvThreadList
{
public:
  explicit OvThreadList(int max_running);
  ~OvThreadList();
  OvThreadList(const OvThreadList &) = delete;
  OvThreadList &operator=(const OvThreadList &) = delete;

  // Takes ownership (a null thread is ignored) and starts it when a slot is
  // free. False when the list is stopping: the thread is deleted unstarted.
  bool add(OvBetterThread *thread);
  // No limit: a thread that never ends keeps it waiting, logging its name
  // every 50 ms.
  void stopAll();
  bool contains(const OvBetterThread *thread);
  // Sets the thread's stop event when the list still holds it; the lock
  // keeps a finished thread from being deleted in between. False otherwise.
  bool stop(const OvBetterThread *thread);

private:
  bool capped;
  bool stopping = false;
  OvCritSec lock;
  std::vector<OvBetterThread *> slots;
  std::deque<OvBetterThread *> pending;
};
