// The process's random seed and the noise tables built from a fixed seed.
#include <util/kvl_timeBase.h>
#include <startup/kvl_cpuState.h>

#include <math.h>
#include <time.h>

namespace
{
constexpr uint32_t NOISE_SEED = 1120272305u;
int random_seed = 1234567;

// Ken Perlin's reference initialisation, driven by the classic LCG.
struct NoiseRng
{
  uint32_t x;
  uint32_t step()
  {
    x = x * 1103515245u + 12345u;
    return x;
  }
  // Takes the higher bits, since the low bits of such a generator repeat quickly. The result runs
  // from -1 (0 - 256, divided by 256) to 255/256 (511 - 256, divided by 256).
  float draw() { return float(int((step() >> 16) % 512) - 256) / 256.f; }
};

void normalise(float *v, int n)
{
  float len = 0;
  for (int i = 0; i < n; i++)
    len += v[i] * v[i];
  len = sqrtf(len);
  // A zero vector has no direction to keep, so it becomes the first axis instead of being divided
  // by zero.
  if (len == 0)
  {
    v[0] = 1;
    for (int i = 1; i < n; i++)
      v[i] = 0;
    return;
  }
  for (int i = 0; i < n; i++)
    v[i] /= len;
}
} // namespace

NoiseTables noise_tables;

int get_random_seed() { return random_seed; }
void set_random_seed(int seed) { random_seed = seed; }

void init_random_seed()
{
  uint32_t x = uint32_t(time(nullptr)) + uint32_t(ref_time_ticks());
  x *= 0x68E31DA4u;
  x ^= x >> 8;
  x -= 0x4AD685B3u;
  x ^= x << 8;
  x *= 0x1B56C4E9u;
  x ^= x >> 8;
  random_seed = int(x);
  init_noise_tables();
}

void init_noise_tables()
{
  NoiseTables &t = noise_tables;
  // Starts from the fixed seed at each call, so the tables do not depend on random_seed. Changing
  // the order or number of draws changes their contents.
  NoiseRng rng{NOISE_SEED};
  constexpr int B = NOISE_TABLE_BASE;
  for (int i = 0; i < B; i++)
  {
    t.perm[i] = i;
    t.grad1[i] = rng.draw();
    for (float &g : t.grad2[i])
      g = rng.draw();
    normalise(t.grad2[i], 2);
    for (float &g : t.grad3[i])
      g = rng.draw();
    normalise(t.grad3[i], 3);
  }
  for (int i = B - 1; i > 0; i--)
  {
    int j = int((rng.step() >> 16) % B);
    int k = t.perm[i];
    t.perm[i] = t.perm[j];
    t.perm[j] = k;
  }
  // Repeats the first entries after the end, so a lookup may run past B without wrapping. The last
  // two passes copy entries B and B + 1, which the first two passes have already filled from 0 and
  // 1.
  for (int i = 0; i < B + 2; i++)
  {
    t.perm[B + i] = t.perm[i];
    t.grad1[B + i] = t.grad1[i];
    for (int c = 0; c < 2; c++)
      t.grad2[B + i][c] = t.grad2[i][c];
    for (int c = 0; c < 3; c++)
      t.grad3[B + i][c] = t.grad3[i][c];
  }
  set_sse_flush_to_zero();
}
