// The generator of `korvel.random`: one 32-bit state word per process and
// the stateless hash and noise functions.
//
// The state is read and written without a lock: every VM that draws from it
// runs on the main thread.
#pragma once

#include <stdint.h>

namespace korvel_random
{
constexpr uint32_t RND_SEED_AT_START = 1233453241u;
constexpr uint32_t RND_STEP = 0x9E3779B9u;

extern uint32_t rnd_seed;

// Advances rnd_seed by one step and gives the step's 32 random bits.
inline uint32_t rnd_step()
{
  uint32_t s = rnd_seed += RND_STEP;
  uint32_t h = s ^ (s >> 16);
  uint64_t p = uint64_t(h) * 0x21F0AAADu;
  return uint32_t(p) ^ uint32_t(p >> 32);
}

// a + u * (b - a) with u in [0, 1) in steps of 2^-23, unrounded: the caller
// rounds it once to its float width.
double rnd_float(float a, float b);
// a ... b, both included, for a <= b.
int32_t rnd_int(int32_t a, int32_t b);
int32_t get_rnd_seed();
void set_rnd_seed(uint32_t seed);

uint32_t uint_noise1D(int32_t x, uint32_t seed);
inline uint32_t uint32_hash(uint32_t x) { return uint_noise1D(int32_t(x), 0); }
inline uint32_t uint_noise2D(int32_t x, int32_t y, uint32_t seed)
{
  return uint_noise1D(int32_t(uint32_t(x) + 198491317u * uint32_t(y)), seed);
}
inline uint32_t uint_noise3D(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
  return uint_noise1D(int32_t(uint32_t(x) + 198491317u * uint32_t(y) + 6542989u * uint32_t(z)), seed);
}
} // namespace korvel_random
