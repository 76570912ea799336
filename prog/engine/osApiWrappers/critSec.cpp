/*
 * Builds critical sections on recursive pthread mutexes: the owning thread may enter again and
 * must leave once per enter. The created flag turns a repeated create or destroy into a no-op, but
 * it is read without a lock, so creation must finish before threads share the section.
 */
#include <osApiWrappers/kvl_critSec.h>

void create_critical_section(CritSecStorage &cs, const char *)
{
  if (cs.created)
    return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs.mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs.created = true;
}

void destroy_critical_section(CritSecStorage &cs)
{
  if (!cs.created)
    return;
  pthread_mutex_destroy(&cs.mutex);
  cs.created = false;
}

void enter_critical_section(CritSecStorage &cs) { pthread_mutex_lock(&cs.mutex); }
void enter_critical_section_untimed(CritSecStorage &cs) { pthread_mutex_lock(&cs.mutex); }
void leave_critical_section(CritSecStorage &cs) { pthread_mutex_unlock(&cs.mutex); }
bool try_enter_critical_section(CritSecStorage &cs) { return pthread_mutex_trylock(&cs.mutex) == 0; }
