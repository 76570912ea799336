// The engine's wait for a word to change: spin with growing pauses, then
// yield the processor, then sleep 1 ms at a time, so that short critical
// sections never enter the kernel.
#pragma once

#include <sched.h>
#include <unistd.h>

inline void cpu_pause() { __builtin_ia32_pause(); }

// Waits while `still_waiting()` holds. After 511 spinning iterations the
// waiter yields 512 times, sleeps 1 ms, and then yields 511 times between
// sleeps.
template <class Cond>
inline void back_off_wait(Cond still_waiting)
{
  int countdown = 512, pauses = 1;
  while (still_waiting())
  {
    if (--countdown > 0)
    {
      for (int i = 0; i < pauses; i++)
        cpu_pause();
      if (pauses < 16)
        pauses *= 2;
    }
    else if (countdown > -512)
      sched_yield();
    else
    {
      usleep(1000);
      countdown = 0;
    }
  }
}
