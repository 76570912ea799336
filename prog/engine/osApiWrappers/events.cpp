// Events and mutexes over pthreads. Timed waits run on the monotonic clock so
// a change of the wall clock never lengthens or shortens them.
#include <osApiWrappers/kvl_events.h>
#include <util/kvl_fatal.h>

#include <errno.h>
#include <pthread.h>
#include <time.h>

struct OsEventState
{
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool manualReset;
  bool signalled;
};

struct OsMutexState
{
  pthread_mutex_t mutex;
};

namespace
{
// Turns a relative timeout into an absolute time on the monotonic clock. With the clock at 10.7 s
// and 1500 ms asked, the sum is 11 s and 1200000000 ns, which the carry below makes 12.2 s.
timespec deadline_after(int timeout_ms)
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeout_ms / 1000;
  ts.tv_nsec += long(timeout_ms % 1000) * 1000000;
  if (ts.tv_nsec >= 1000000000)
  {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000;
  }
  return ts;
}
} // namespace

void os_event_create(os_event_t *e, const char *name, bool manual_reset, bool initial_state)
{
  KVL_ASSERT_RETURN(e);
  auto *s = new OsEventState{};
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The condition must use the same clock as deadline_after, or its deadlines would be compared
  // with wall time.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int err = pthread_mutex_init(&s->mutex, nullptr);
  if (err == 0)
    err = pthread_cond_init(&s->cond, &attr);
  pthread_condattr_destroy(&attr);
  if (err != 0)
  {
    delete s;
    KVL_FATAL("failed to create os event '%s' with error %d (0x%x)", name ? name : "", err, err);
    return;
  }
  s->manualReset = manual_reset;
  s->signalled = initial_state;
  e->state = s;
}

int os_event_destroy(os_event_t *e)
{
  if (!e || !e->state)
    return -1;
  OsEventState *s = e->state;
  // Clearing the state first makes later calls on this event return -1. No thread may still be
  // waiting on it, since the condition and mutex are freed next.
  e->state = nullptr;
  pthread_cond_destroy(&s->cond);
  pthread_mutex_destroy(&s->mutex);
  delete s;
  return 0;
}

int os_event_set(os_event_t *e)
{
  if (!e || !e->state)
    return -1;
  OsEventState *s = e->state;
  pthread_mutex_lock(&s->mutex);
  s->signalled = true;
  // A manual-reset event releases all waiters and stays set; an automatic one wakes one waiter,
  // which clears the flag. Sets do not add up: two before a wait let a single wait through.
  if (s->manualReset)
    pthread_cond_broadcast(&s->cond);
  else
    pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->mutex);
  return 0;
}

int os_event_reset(os_event_t *e)
{
  if (!e || !e->state)
    return -1;
  pthread_mutex_lock(&e->state->mutex);
  e->state->signalled = false;
  pthread_mutex_unlock(&e->state->mutex);
  return 0;
}

int os_event_wait(os_event_t *e, int timeout_ms)
{
  if (!e || !e->state)
    return -1;
  OsEventState *s = e->state;
  timespec deadline = deadline_after(timeout_ms < 0 ? 0 : timeout_ms);
  int result = OS_WAIT_OK;
  pthread_mutex_lock(&s->mutex);
  // The flag, not the wake-up, decides, so spurious wake-ups just wait again. An event already set
  // returns at once, even with a timeout of 0.
  while (!s->signalled)
  {
    int err = timeout_ms < 0 ? pthread_cond_wait(&s->cond, &s->mutex) : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    // A set that arrives together with the timeout still counts: the loop then ends with
    // OS_WAIT_OK.
    if (err == ETIMEDOUT && !s->signalled)
    {
      result = OS_WAIT_TIMEOUTED;
      break;
    }
  }
  if (result == OS_WAIT_OK && !s->manualReset)
    s->signalled = false;
  pthread_mutex_unlock(&s->mutex);
  return result;
}

bool os_mutex_create(os_mutex_t *m)
{
  if (!m)
    return false;
  auto *s = new OsMutexState{};
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // Robust mode reports the death of an owning thread as EOWNERDEAD instead of blocking the next
  // one for ever.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int err = pthread_mutex_init(&s->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (err != 0)
  {
    delete s;
    return false;
  }
  m->state = s;
  return true;
}

int os_mutex_destroy(os_mutex_t *m)
{
  if (!m || !m->state)
    return -1;
  pthread_mutex_destroy(&m->state->mutex);
  delete m->state;
  m->state = nullptr;
  return 0;
}

int os_mutex_wait(os_mutex_t *m, int timeout_ms)
{
  if (!m || !m->state)
    return -1;
  pthread_mutex_t *mx = &m->state->mutex;
  int err;
  if (timeout_ms < 0)
    err = pthread_mutex_lock(mx);
  else if (timeout_ms == 0)
    err = pthread_mutex_trylock(mx);
  else
  {
    timespec deadline = deadline_after(timeout_ms);
    err = pthread_mutex_clocklock(mx, CLOCK_MONOTONIC, &deadline);
  }
  // The caller now owns the lock. Without marking it consistent, its final unlock would make the
  // mutex permanently unusable. The data it guards may be half changed, and the result 0 does not
  // tell.
  if (err == EOWNERDEAD)
  {
    pthread_mutex_consistent(mx);
    return 0;
  }
  return err == 0 ? 0 : -1;
}

int os_mutex_release(os_mutex_t *m)
{
  if (!m || !m->state)
    return -1;
  return pthread_mutex_unlock(&m->state->mutex) == 0 ? 0 : -1;
}
