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

// One step of the low-resolution source: extends a reading of the 32-bit
// system millisecond clock by the count of its wraps seen so far. Safe for
// concurrent readers.
int64_t extend_msec_reading(uint32_t reading);

// Replaces the tick source (tests drive time with it); null restores the
// default. The time base is reset to the new source's current count.
using TickSourceFn = int64_t (*)();
void set_time_tick_source(TickSourceFn fn, int64_t frequency);

// The random seed of the engine's generators: 1234567 until start-up calls
// init_random_seed, which mixes the calendar time with the tick count and
// then builds the noise tables.
void init_random_seed();
int get_random_seed();
void set_random_seed(int seed);

// Gradient-noise tables (256 entries, repeated for wrap-around), built from
// a fixed seed so every run sees the same noise; init_noise_tables also puts
// the calling thread's floating-point unit in flush-to-zero mode.
constexpr int NOISE_TABLE_BASE = 256;
constexpr int NOISE_TABLE_SIZE = NOISE_TABLE_BASE + NOISE_TABLE_BASE + 2;
void init_noise_tables();
struct NoiseTables
{
  int perm[NOISE_TABLE_SIZE];
  float grad1[NOISE_TABLE_SIZE];
  float grad2[NOISE_TABLE_SIZE][2];
  float grad3[NOISE_TABLE_SIZE][3];
};
extern NoiseTables noise_tables;

// The quaternion (x, y, z, w) of three rotation angles in radians (the
// fourth lane is ignored); all angles in one four-lane pass.
struct KvlQuat
{
  float x, y, z, w;
};
KvlQuat euler_to_quat(float a0, float a1, float a2, float unused = 0.f);
