// The engine's named thread object and the per-thread settings.
//
// A subclass supplies the body by overriding `execute`; the body polls
// `isThreadTerminating()` (and may wait on an event that `terminate` sets).
// Every started thread is linked into one process-wide list that the dump
// writer reads; the list does not own its members. The owner starts, stops
// and destroys the object on its own thread.
#pragma once

#include <osApiWrappers/kvl_events.h>

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

class KvThread
{
public:
  enum
  {
    NOT_STARTED = 0,
    RUNNING = 1,
    ZOMBIE = 2, // the body returned while the object was still listed
  };
  static constexpr int NAME_CAPACITY = 32;
  static constexpr uint64_t ANY_PROCESSOR = ~uint64_t(0);
  // Room for the file helpers nested several deep (a folder copy nests them
  // once per level of the tree) and the log's records of up to 8 KiB, which
  // are built on the stack.
  static constexpr int DEFAULT_STACK_SIZE = 256 << 10;

  // A null name gives "KvThread"; longer names keep their first 31
  // characters. Priority 0 and affinity 0 leave the defaults.
  explicit KvThread(const char *name = nullptr, int stack_size = DEFAULT_STACK_SIZE, int priority = 0,
    uint64_t affinity = ANY_PROCESSOR);
  // The owner stops and joins the body first (`terminate` with waiting,
  // typically in the subclass's destructor): by the time this destructor
  // runs, the subclass's members are gone. A body still running here is a
  // failed check, except while the process exits; either way it is asked to
  // stop, waited for up to 2 s and then detached, which is logged, so that a
  // forgotten body cannot hold exit() forever.
  virtual ~KvThread();
  KvThread(const KvThread &) = delete;
  KvThread &operator=(const KvThread &) = delete;

  // The thread body, run on the new thread.
  virtual void execute() = 0;

  // False when already started (running or not yet detached) or when the
  // system refused the thread.
  bool start();
  // The owner's stop and join: asks the body to stop, sets `wake` when given
  // and, with `wait`, waits up to `timeout_ms` (no limit when negative). True when the object is
  // detached afterwards (back to NOT_STARTED); false when the wait timed
  // out, in which case the thread keeps running and stays listed.
  // Without `wait` the object is unlisted at once and the body must not use
  // it after it sees the stop request. A body terminating its own object
  // never waits.
  bool terminate(bool wait, int timeout_ms = -1, os_event_t *wake = nullptr);

  bool isThreadTerminating() const { return terminating.load(std::memory_order_acquire) != 0; }
  int getThreadState() const { return threadState.load(); }
  bool isThreadStarted() const { return getThreadState() != NOT_STARTED; }
  const char *getName() const { return name; }
  int getStackSize() const { return stackSize; }
  int64_t getOsThreadId() const { return osThreadId.load(); }
  bool minidumpSaveStack = true;

  // Switches off the calling thread's dynamic priority boost; Linux has
  // none, so this is a no-op kept for the job managers.
  static void disableThisThreadPriorityBoost();

private:
  friend bool push_thread_to_list(KvThread *t);
  friend bool remove_thread_from_list(KvThread *t);
  friend bool get_thread_minidump_save_stack(int64_t tid, bool &save_stack);
  friend int get_listed_thread_count();
  static void *threadBody(void *self);
  void detach();

  std::atomic<int> terminating{0};
  std::atomic<int> threadState{NOT_STARTED};
  int priority;
  uint64_t affinity;
  char name[NAME_CAPACITY];
  KvThread *next = nullptr;
  int stackSize;
  pthread_t handle{};
  bool hasHandle = false;
  std::atomic<int64_t> osThreadId{0};
  os_event_t bodyEnded; // set under the list lock when the body returns while listed
  // Which start this object is in: a body that detached itself ends after
  // its object may be gone and another thread object listed at its address.
  uint64_t runId = 0;
};

// Names the calling thread for the log and for debuggers (the system keeps
// 15 characters); null only clears the log's thread name.
void set_current_thread_name(const char *name);
// Applies the mask (ANDed with the process mask) to the calling thread;
// returns the previous mask, or 0 when nothing was changed.
uint64_t set_current_thread_affinity(uint64_t mask);
// Looks the OS thread id up in the thread list without taking its lock (the
// dump writer calls it while the process is frozen).
bool get_thread_minidump_save_stack(int64_t tid, bool &save_stack);
// The dumps' stack filter that the thread list installs: every thread but
// the KvThreads whose minidumpSaveStack is off.
bool thread_stack_wanted_in_dump(pid_t tid);
// The list operations, under the list lock; true when found (remove) or
// appended (push).
bool push_thread_to_list(KvThread *t);
bool remove_thread_from_list(KvThread *t);
// Number of threads in the list (for tests and dumps).
int get_listed_thread_count();
