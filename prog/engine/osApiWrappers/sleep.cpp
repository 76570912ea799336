#include <osApiWrappers/kvl_sleep.h>

#include <sched.h>
#include <time.h>

namespace
{
void sleep_ms(int64_t ms)
{
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0)
    ; // interrupted by a signal: sleep what is left
}
} // namespace

void sleep_msec(int ms)
{
  if (ms <= 0)
    sched_yield();
  else
    sleep_ms(ms);
}

void sleep_usec(int64_t us)
{
  if (us < 500)
    sched_yield();
  else
    sleep_ms((us + 500) / 1000);
}
