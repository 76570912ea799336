// OS events and OS mutexes.
//
// An event is auto-reset (a wait consumes the signal and wakes one waiter) or
// manual-reset (it stays set until reset and wakes every waiter). A mutex is
// reentrant for its owner; when its owner ends while holding it the next
// wait takes it over ("abandoned"), which counts as acquired. Waits take
// milliseconds, a negative time-out means no limit. A null or destroyed
// object answers -1 and never blocks.
#pragma once

struct OsEventState;
struct OsMutexState;

struct os_event_t
{
  OsEventState *state = nullptr;
};

struct os_mutex_t
{
  OsMutexState *state = nullptr;
};

enum
{
  OS_WAIT_OK = 0,
  OS_WAIT_ABANDONED = 0x80,
  OS_WAIT_TIMEOUTED = 258,
};

// The name serves only the failure message; failing to create is fatal.
void os_event_create(os_event_t *e, const char *name = nullptr, bool manual_reset = false, bool initial_state = false);
// 0, or -1 for a null or already destroyed event.
int os_event_destroy(os_event_t *e);
int os_event_set(os_event_t *e);
int os_event_reset(os_event_t *e);
// OS_WAIT_OK when signalled, OS_WAIT_TIMEOUTED on time-out, -1 for a null or
// destroyed event.
int os_event_wait(os_event_t *e, int timeout_ms);

// Creates a free mutex; false when the system refuses.
bool os_mutex_create(os_mutex_t *m);
int os_mutex_destroy(os_mutex_t *m);
// 0 when taken (also when abandoned by a thread that ended holding it), -1 on
// time-out or failure. Time-out 0 only tries.
int os_mutex_wait(os_mutex_t *m, int timeout_ms);
// 0, or -1 when the caller does not hold it.
int os_mutex_release(os_mutex_t *m);
