// The engine's time base: milliseconds and microseconds since one
// process-wide origin, read through a replaceable tick source.
#pragma once

#include <stdint.h>

// Current tick count of the tick source.
int64_t ref_time_ticks();
// Ticks per second of the tick source.
int64_t ref_time_frequency();
// Milliseconds since the time base.
int get_time_msec();
int64_t get_time_msec_64();
// Microseconds elapsed since a tick count from ref_time_ticks.
int64_t get_time_usec_since(int64_t ticks);
// Sets the time base up once: the monotonic clock, or the millisecond timer
// with frequency 1000 when `low_resolution` is true.
void init_time_base(bool low_resolution = false);

// Replaces the tick source (tests drive time with it); null restores the
// default. The time base is reset to the new source's current count.
using TickSourceFn = int64_t (*)();
void set_time_tick_source(TickSourceFn fn, int64_t frequency);
