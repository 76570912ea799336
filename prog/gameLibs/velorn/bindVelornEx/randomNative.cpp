/*
 * Holds the one seed that the draws share and turns its steps into ranged values; the noise
 * function mixes only its arguments.
 */
#include "randomNative.h"

#include <string.h>

namespace korvel_random
{
uint32_t rnd_seed = RND_SEED_AT_START;

double rnd_float(float a, float b)
{
  uint32_t bits = (rnd_step() >> 9) | 0x3F800000u;
  float one_to_two;
  memcpy(&one_to_two, &bits, sizeof(bits));
  double u = double(one_to_two) - 1.0;
  return double(a) + u * (double(b) - double(a));
}

int32_t rnd_int(int32_t a, int32_t b)
{
  // Unsigned arithmetic avoids signed overflow. For -2 to 3 the span is 6, and r = 0x80000000 adds
  // 3, giving 1.
  uint32_t span = uint32_t(b) - uint32_t(a) + 1u;
  uint32_t r = rnd_step();
  return int32_t(uint32_t(a) + uint32_t((uint64_t(r) * span) >> 32));
}

int32_t get_rnd_seed() { return int32_t(rnd_seed); }
void set_rnd_seed(uint32_t seed) { rnd_seed = seed; }

uint32_t uint_noise1D(int32_t x, uint32_t seed)
{
  uint32_t t = uint32_t(x) * 0x68E31DA4u + seed;
  t ^= t >> 8;
  t += 0xB5297A4Du;
  t ^= t << 8;
  t *= 0x1B56C4E9u;
  t ^= t >> 8;
  return t;
}
} // namespace korvel_random
