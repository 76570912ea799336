// Critical sections: recursive mutexes owned by their holder (a global or a
// member). Reentrant for the owning thread.
#pragma once

#include <pthread.h>

struct CritSecStorage
{
  pthread_mutex_t mutex;
  bool created = false;
};

// The name is only used in failure messages.
void create_critical_section(CritSecStorage &cs, const char *name = nullptr);
// Deletes the section; an uncreated one is ignored.
void destroy_critical_section(CritSecStorage &cs);
void enter_critical_section(CritSecStorage &cs);
// The same lock; kept apart for callers whose waits a profiler must not count.
void enter_critical_section_untimed(CritSecStorage &cs);
void leave_critical_section(CritSecStorage &cs);
bool try_enter_critical_section(CritSecStorage &cs);

// A critical section created by its constructor and destroyed by its destructor.
class KvlCritSec
{
public:
  explicit KvlCritSec(const char *name = nullptr) { create_critical_section(cs, name); }
  ~KvlCritSec() { destroy_critical_section(cs); }
  KvlCritSec(const KvlCritSec &) = delete;
  KvlCritSec &operator=(const KvlCritSec &) = delete;
  void lock() { enter_critical_section(cs); }
  void unlock() { leave_critical_section(cs); }
  bool tryLock() { return try_enter_critical_section(cs); }
  CritSecStorage &storage() { return cs; }

private:
  CritSecStorage cs;
};

class ScopedCritSec
{
public:
  explicit ScopedCritSec(CritSecStorage &c) : cs(c) { enter_critical_section(cs); }
  explicit ScopedCritSec(KvlCritSec &c) : cs(c.storage()) { enter_critical_section(cs); }
  ~ScopedCritSec() { leave_critical_section(cs); }
  ScopedCritSec(const ScopedCritSec &) = delete;
  ScopedCritSec &operator=(const ScopedCritSec &) = delete;

private:
  CritSecStorage &cs;
};
