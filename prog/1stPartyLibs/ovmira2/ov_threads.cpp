// Events are eventfd descriptors kept readable while set (reset drains the
// counter); the timer is a timerfd whose expiry count a wait consumes. Both
// are polled, which is what lets ov_wait_any and waitWith wait for several.
#include "ov_threads.h"

#include "ov_log.h"
#include "ov_workerPool.h"

#include <osApiWrappers/kvl_cpuJobs.h>
#include <osApiWrappers/kvl_sleep.h>
#include <osApiWrappers/kvl_threads.h>

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace
{
// Yields while waiting for a setter's descriptor write before sleeping.
constexpr int MAX_WRITE_SPINS = 64;

int64_t now_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls the descriptors until one is readable or `ms` passes; the index of the
// lowest readable one, or -1. Interrupted polls resume with the time left.
int poll_readable(pollfd *fds, int count, uint32_t ms)
{
  for (int i = 0; i < count; i++)
    if (fds[i].fd < 0)
      return -1;
  const int64_t deadline = ms == OV_WAIT_INFINITE ? 0 : now_ms() + ms;
  for (;;)
  {
    int timeout = -1;
    if (ms != OV_WAIT_INFINITE)
    {
      const int64_t left = deadline - now_ms();
      timeout = left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : int(left);
    }
    const int n = poll(fds, nfds_t(count), timeout);
    if (n > 0)
    {
      for (int i = 0; i < count; i++)
        if (fds[i].revents & POLLIN)
          return i;
      return -1; // POLLERR or POLLNVAL: a broken descriptor
    }
    if (n == 0 && timeout >= 0 && deadline - now_ms() <= 0)
      return -1;
    if (n < 0 && errno != EINTR)
      return -1;
  }
}
} // namespace

OvEvent::OvEvent() { handle = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void OvEvent::close()
{
  std::lock_guard<std::mutex> guard(change);
  awaitWrites();
  if (handle >= 0)
    ::close(handle);
  handle = -1;
}

void OvEvent::awaitWrites() const
{
  // The setter is one system call from done, unless it was preempted there:
  // then stop spinning and let it run.
  for (int spins = 0; writes.load(std::memory_order_acquire) != 0; spins++)
    if (spins < MAX_WRITE_SPINS)
      sched_yield();
    else
      usleep(50);
}

void OvEvent::set()
{
  if (handle < 0)
    return;
  {
    std::lock_guard<std::mutex> guard(change);
    setCount.fetch_add(1, std::memory_order_release);
    if (signalled.load(std::memory_order_relaxed))
      return; // the descriptor is readable already
    // Before the descriptor wakes anyone: whoever wakes sees the event set.
    signalled.store(true, std::memory_order_release);
    writes.fetch_add(1, std::memory_order_relaxed);
  }
  // Outside the lock, so that a woken waiter that resets or closes the event
  // at once does not sleep on it; both wait for this write instead.
  const uint64_t one = 1;
  // A full counter is still readable, so a failed write leaves the event set.
  ssize_t ignored = write(handle, &one, sizeof(one));
  (void)ignored;
  writes.fetch_sub(1, std::memory_order_release);
}

void OvEvent::reset()
{
  if (handle < 0)
    return;
  std::lock_guard<std::mutex> guard(change);
  if (!signalled.load(std::memory_order_relaxed))
    return; // nothing to drain
  awaitWrites();
  uint64_t count;
  ssize_t ignored = read(handle, &count, sizeof(count));
  (void)ignored;
  signalled.store(false, std::memory_order_release);
}

bool OvEvent::wait(uint32_t ms) const
{
  if (isSet())
    return true;
  pollfd fd = {handle, POLLIN, 0};
  if (poll_readable(&fd, 1, ms) != 0)
    return false;
  acquire();
  return true;
}

int OvEvent::waitWith(const OvEvent &other, uint32_t ms) const
{
  pollfd fds[2] = {{handle, POLLIN, 0}, {other.handle, POLLIN, 0}};
  const int which = poll_readable(fds, 2, ms);
  if (which >= 0)
    (which == 0 ? *this : other).acquire();
  return which;
}

int ov_wait_any(OvEvent *const *events, int count, uint32_t ms)
{
  if (!events || count <= 0)
    return -1;
  std::vector<pollfd> fds;
  fds.resize(size_t(count));
  for (int i = 0; i < count; i++)
    fds[size_t(i)] = {events[i] ? events[i]->fd() : -1, POLLIN, 0};
  const int which = poll_readable(fds.data(), count, ms);
  if (which >= 0)
    events[which]->acquire();
  return which;
}

bool OvWaitableTimer::start(int period_ms)
{
  periodMs = period_ms;
  if (handle < 0)
    handle = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (handle < 0)
    return false;
  itimerspec spec = {};
  spec.it_interval.tv_sec = period_ms / 1000;
  spec.it_interval.tv_nsec = long(period_ms % 1000) * 1000000;
  spec.it_value = spec.it_interval;
  // A zero due time would disarm the timer instead of firing at once.
  if (period_ms <= 0)
    spec.it_value.tv_nsec = 1;
  return timerfd_settime(handle, 0, &spec, nullptr) == 0;
}

bool OvWaitableTimer::wait(uint32_t ms)
{
  pollfd fd = {handle, POLLIN, 0};
  if (poll_readable(&fd, 1, ms) != 0)
    return false;
  uint64_t ticks;
  return read(handle, &ticks, sizeof(ticks)) == ssize_t(sizeof(ticks));
}

void OvWaitableTimer::close()
{
  if (handle >= 0)
    ::close(handle);
  handle = -1;
}

uint64_t ov_worker_affinity() { return cpujobs::is_inited() ? KvThread::ANY_PROCESSOR : 0; }

OvBetterThread::OvBetterThread(const char *thread_name) : name(thread_name ? thread_name : "")
{
  doneEvent.set();
}

OvBetterThread::~OvBetterThread()
{
  if (!doneEvent.isSet())
  {
    ov_log("Thread \"%s\" seems running at the moment of its destruction", name.c_str());
    stopEvent.set();
    doneEvent.wait(OV_WAIT_INFINITE);
  }
}

bool OvBetterThread::start()
{
  if (!isDone())
  {
    ov_log("Thread \"%s\" is already running", name.c_str());
    return false;
  }
  // The previous body has returned and let its system thread go.
  stopEvent.reset();
  doneEvent.reset();
  ov_log("Creating thread \"%s\"...", name.c_str());
  errno = 0;
  if (ov_worker_run(&OvBetterThread::threadProc, this, name.c_str(), ov_worker_affinity()))
    return true;
  ov_log("Couldn't start thread \"%s\", error %d", name.c_str(), errno);
  doneEvent.set();
  return false;
}

void OvBetterThread::threadProc(void *self)
{
  OvBetterThread &t = *static_cast<OvBetterThread *>(self);
  t.onThreadStart();
  ov_log("Thread \"%s\" started", t.name.c_str());
  t.run();
  ov_log("Thread \"%s\" done", t.name.c_str());
  // The last touch: whoever sees it done may delete or restart the object.
  t.doneEvent.set();
}

OvThreadList::OvThreadList(int max_running) : capped(max_running > 0)
{
  if (capped)
    slots.assign(size_t(max_running), nullptr);
}

OvThreadList::~OvThreadList() { stopAll(); }

bool OvThreadList::add(OvBetterThread *thread)
{
  if (!thread)
    return true;
  OvCritSecGuard guard(lock);
  if (stopping)
  {
    ov_log("Thread \"%s\" not started: its list is stopping", thread->getName());
    delete thread;
    return false;
  }
  for (OvBetterThread *&slot : slots)
  {
    if (slot && slot->isDone())
    {
      delete slot;
      slot = nullptr;
    }
    if (!slot && !pending.empty())
    {
      slot = pending.front();
      pending.pop_front();
      slot->start();
    }
  }
  for (OvBetterThread *&slot : slots)
    if (!slot)
    {
      slot = thread;
      thread->start();
      return true;
    }
  if (capped)
    pending.push_back(thread);
  else
  {
    slots.push_back(thread);
    thread->start();
  }
  return true;
}

void OvThreadList::stopAll()
{
  std::vector<OvBetterThread *> running;
  {
    OvCritSecGuard guard(lock);
    if (stopping)
      return;
    stopping = true;
    for (OvBetterThread *t : slots)
      if (t)
        running.push_back(t);
  }
  // Nobody else deletes these while `stopping` is set, so they are read
  // without the lock.
  for (OvBetterThread *t : running)
    t->stopEvent.set();
  for (;;)
  {
    bool all_done = true;
    for (OvBetterThread *t : running)
      if (!t->isDone())
      {
        ov_log("Thread \"%s\" is still running", t->getName());
        all_done = false;
      }
    if (all_done)
      break;
    sleep_msec(50);
  }
  OvCritSecGuard guard(lock);
  for (OvBetterThread *&slot : slots)
  {
    delete slot;
    slot = nullptr;
  }
  for (OvBetterThread *t : pending)
    delete t;
  pending.clear();
  stopping = false;
}

bool OvThreadList::contains(const OvBetterThread *thread)
{
  if (!thread)
    return false;
  OvCritSecGuard guard(lock);
  for (const OvBetterThread *t : slots)
    if (t == thread)
      return true;
  for (const OvBetterThread *t : pending)
    if (t == thread)
      return true;
  return false;
}

bool OvThreadList::stop(const OvBetterThread *thread)
{
  if (!thread)
    return false;
  OvCritSecGuard guard(lock);
  for (OvBetterThread *t : slots)
    if (t == thread)
    {
      t->stopEvent.set();
      return true;
    }
  for (OvBetterThread *t : pending)
    if (t == thread)
    {
      t->stopEvent.set();
      return true;
    }
  return false;
}
