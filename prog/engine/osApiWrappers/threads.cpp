// KvThread over pthreads and the process-wide thread list.
//
// The list is singly linked through `next`, guarded by a futex word. When the
// body returns it marks the object ZOMBIE and sets `bodyEnded` under the list
// lock, but only while the object is still listed: once an owner unlisted it
// (terminate without wait), the body touches the object no more.
#include <osApiWrappers/kvl_threads.h>
#include <osApiWrappers/kvl_futex.h>
#include <osApiWrappers/kvl_threadId.h>
#include <startup/kvl_cpuState.h>
#include <osApiWrappers/kvl_cpuJobs.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <crash_dump.h>
#include <signal_stack.h>

#include <atomic>
#include <errno.h>
#include <stdlib.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>

namespace
{
futex_word_t threads_list_mutex{0};
// Installed with the list itself: a program without KvThreads has nothing
// to leave out of its dumps.
const bool dump_filter_installed = (crash_dump_thread_stack_filter = thread_stack_wanted_in_dump, true);
KvThread *threads_list_head = nullptr;
KvThread *threads_list_tail = nullptr;

// A destroyed object whose body still runs is the owner's fault, unless the
// process is exiting: static objects are destroyed by exit() whatever their
// bodies do. exit() runs its handlers and the static destructors in reverse
// order of registration, so the hook that notes the exit is registered
// again on a start that follows the construction of another object (whose
// destructor was registered after the last hook), a bounded number of times.
constexpr int MAX_EXIT_HOOKS = 64;
// How long a destructor waits for a body that still runs before detaching it.
constexpr int EXIT_WAIT_MS = 2000;
std::atomic<bool> process_exiting{false};
std::atomic<bool> built_since_exit_hook{false};
std::atomic<int> exit_hooks{0};

void note_process_exit() { process_exiting.store(true); }

void register_exit_hook_after_new_objects()
{
  if (built_since_exit_hook.exchange(false) && exit_hooks.fetch_add(1) < MAX_EXIT_HOOKS)
    atexit(note_process_exit);
}

void copy_name(char *dst, const char *src)
{
  strncpy(dst, src ? src : "KvThread", KvThread::NAME_CAPACITY - 1);
  dst[KvThread::NAME_CAPACITY - 1] = '\0';
}

uint64_t mask_from_set(const cpu_set_t &set)
{
  uint64_t mask = 0;
  for (int i = 0; i < 64; i++)
    if (CPU_ISSET(i, &set))
      mask |= uint64_t(1) << i;
  return mask;
}

bool process_affinity(uint64_t &mask)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return false;
  mask = mask_from_set(set);
  return true;
}

bool apply_thread_affinity(uint64_t mask)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; i++)
    if (mask & (uint64_t(1) << i))
      CPU_SET(i, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

uint64_t current_thread_affinity()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0)
    return 0;
  return mask_from_set(set);
}

// Windows priority levels (-15..15, usually -2..2) map onto nice steps of the
// thread; raising above the default needs privileges and quietly stays put.
void apply_thread_priority(int priority)
{
  if (setpriority(PRIO_PROCESS, id_t(get_current_thread_id()), -priority * 2) != 0)
    logdbg("thread priority %d not applied: %s", priority, strerror(errno));
}
} // namespace

KvThread::KvThread(const char *n, int stack_size, int prio, uint64_t aff) :
  priority(prio), affinity(aff), stackSize(stack_size)
{
  copy_name(name, n);
  built_since_exit_hook.store(true);
}

KvThread::~KvThread()
{
  if (threadState.load() == NOT_STARTED)
    return;
  if (getOsThreadId() == get_current_thread_id())
  {
    // The body destroys its own object: it cannot wait for itself.
    terminate(false);
    return;
  }
  if (threadState.load() == RUNNING)
  {
    // The derived part, which the body may still use, is already destroyed.
    KVL_ASSERTF(process_exiting.load(), "thread <%s> destroyed while its body runs: terminate it with waiting first", name);
    if (!terminate(true, EXIT_WAIT_MS))
    {
      logerr("thread <%s> still runs %d ms after its destruction began; detached", name, EXIT_WAIT_MS);
      terminate(false);
    }
    return;
  }
  terminate(true, -1); // the body has returned: only the join is left
}

bool KvThread::start()
{
  int expected = NOT_STARTED;
  if (!threadState.compare_exchange_strong(expected, RUNNING))
    return false;
  if (affinity == ANY_PROCESSOR && cpujobs::is_inited() && cpujobs::get_logical_core_count() >= 3)
    affinity = ~cpujobs::get_reserved_core_mask();

  register_exit_hook_after_new_objects();
  os_event_create(&bodyEnded, name, true, false);
  next = nullptr;
  static std::atomic<uint64_t> last_run_id{0};
  runId = last_run_id.fetch_add(1) + 1;
  push_thread_to_list(this);
  terminating.store(0);

  hasHandle = true; // before the thread exists, so the body may detach itself
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize > 0)
    pthread_attr_setstacksize(&attr, size_t(stackSize) < size_t(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : size_t(stackSize));
  int err = pthread_create(&handle, &attr, threadBody, this);
  pthread_attr_destroy(&attr);
  if (err != 0)
  {
    hasHandle = false;
    remove_thread_from_list(this);
    os_event_destroy(&bodyEnded);
    threadState.store(NOT_STARTED);
    KVL_ASSERTF(false, "Failed to start thread <%s> stackSize/flexa=%d/%d KB with error %d: %s", name, stackSize >> 10, -1,
      err, strerror(err));
    return false;
  }
  return true;
}

void *KvThread::threadBody(void *arg)
{
  auto *self = static_cast<KvThread *>(arg);
  const uint64_t run = self->runId;
  ThreadSignalStack crashStack; // an overflow of this thread's stack is reported like any crash
  self->osThreadId.store(get_current_thread_id());
  if (self->priority != 0)
    apply_thread_priority(self->priority);
  disableThisThreadPriorityBoost();
  char frameName[NAME_CAPACITY];
  memcpy(frameName, self->name, sizeof(frameName));
  set_current_thread_name(frameName);
  if (self->affinity != 0)
    set_current_thread_affinity(self->affinity);
  mask_fpu_exceptions();

  self->execute();

  set_log_thread_name(nullptr);
  ScopedFutexLock guard(threads_list_mutex);
  for (KvThread *t = threads_list_head; t; t = t->next)
    if (t == self && t->runId == run)
    {
      int running = RUNNING;
      self->threadState.compare_exchange_strong(running, ZOMBIE);
      os_event_set(&self->bodyEnded);
      break;
    }
  return nullptr;
}

bool KvThread::terminate(bool wait, int timeout_ms, os_event_t *wake)
{
  if (threadState.load() == NOT_STARTED)
    return true;
  if (wait && getOsThreadId() == get_current_thread_id())
  {
    logdbg("thread <%s> terminates itself, not waiting for its end", name);
    wait = false;
  }
  terminating.store(1, std::memory_order_release);
  if (wake)
    os_event_set(wake);
  if (wait && os_event_wait(&bodyEnded, timeout_ms) != OS_WAIT_OK)
    return false; // still running: keep it listed, running and joinable
  detach();
  return true;
}

void KvThread::detach()
{
  bool listed = remove_thread_from_list(this);
  KVL_ASSERTF(listed, "remove_thread_from_list(this)");
  if (getOsThreadId() == get_current_thread_id())
    pthread_detach(pthread_self());
  else if (hasHandle)
  {
    if (threadState.load() == ZOMBIE)
      pthread_join(handle, nullptr);
    else
      pthread_detach(handle);
  }
  hasHandle = false;
  os_event_destroy(&bodyEnded);
  osThreadId.store(0);
  threadState.store(NOT_STARTED);
}

void KvThread::disableThisThreadPriorityBoost() {}

void set_current_thread_name(const char *name)
{
  set_log_thread_name(name);
  if (!name)
    return;
  char shortName[16];
  strncpy(shortName, name, sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
}

uint64_t set_current_thread_affinity(uint64_t mask)
{
  if (mask == 0)
    return 0;
  uint64_t processMask;
  if (process_affinity(processMask))
    mask &= processMask;
  if (mask == 0)
    return 0;
  uint64_t previous = current_thread_affinity();
  return apply_thread_affinity(mask) ? previous : 0;
}

bool get_thread_minidump_save_stack(int64_t tid, bool &save_stack)
{
  for (KvThread *t = threads_list_head; t; t = t->next)
    if (t->getOsThreadId() == tid)
    {
      save_stack = t->minidumpSaveStack;
      return true;
    }
  save_stack = false;
  return false;
}

bool thread_stack_wanted_in_dump(pid_t tid)
{
  bool save = true;
  return !get_thread_minidump_save_stack(tid, save) || save;
}

bool push_thread_to_list(KvThread *t)
{
  ScopedFutexLock guard(threads_list_mutex);
  t->next = nullptr;
  if (threads_list_tail)
    threads_list_tail->next = t;
  else
  {
    KVL_ASSERTF(!threads_list_head, "!threads_list_head");
    threads_list_head = t;
  }
  threads_list_tail = t;
  return true;
}

bool remove_thread_from_list(KvThread *t)
{
  ScopedFutexLock guard(threads_list_mutex);
  KvThread *prev = nullptr;
  for (KvThread *cur = threads_list_head; cur; prev = cur, cur = cur->next)
  {
    if (cur != t)
      continue;
    if (prev)
      prev->next = cur->next;
    else
      threads_list_head = cur->next;
    if (threads_list_tail == cur)
      threads_list_tail = prev;
    cur->next = nullptr;
    return true;
  }
  return false;
}

int get_listed_thread_count()
{
  ScopedFutexLock guard(threads_list_mutex);
  int n = 0;
  for (KvThread *t = threads_list_head; t; t = t->next)
    n++;
  return n;
}
