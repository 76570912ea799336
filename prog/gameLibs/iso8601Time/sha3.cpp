// Keccak-f[1600] over 25 little-endian 64-bit lanes. The sponge absorbs
// whole rate blocks straight from the caller's buffer; the tail and the
// padding go through one stack block.
#include "sha3.h"

#include <string.h>

namespace
{
constexpr int ROUNDS = 24;

constexpr uint64_t ROUND_CONSTANTS[ROUNDS] = {0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL,
  0x8000000080008000ULL, 0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
  0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL,
  0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL,
  0x000000000000800aULL, 0x800000008000000aULL, 0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL,
  0x8000000080008008ULL};

// Rho offsets and pi destinations, derived from the walk that defines them:
// (x, y) starts at (1, 0), step t rotates by (t + 1)(t + 2) / 2 and moves to
// (y, 2x + 3y).
struct RhoPi
{
  int rot[25];
  int dest[25];
  constexpr RhoPi() : rot(), dest()
  {
    int x = 1, y = 0;
    for (int t = 0; t < 24; t++)
    {
      rot[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
      int nx = y, ny = (2 * x + 3 * y) % 5;
      x = nx;
      y = ny;
    }
    for (int i = 0; i < 25; i++)
    {
      int lx = i % 5, ly = i / 5;
      dest[i] = ly + 5 * ((2 * lx + 3 * ly) % 5);
    }
  }
};
constexpr RhoPi RHO_PI;

inline uint64_t rotl(uint64_t v, int s) { return s ? (v << s) | (v >> (64 - s)) : v; }

inline __attribute__((always_inline)) void keccak_rounds(uint64_t st[25])
{
  uint64_t a[25];
  memcpy(a, st, sizeof(a));
  for (int round = 0; round < ROUNDS; round++)
  {
    uint64_t c[5], d[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
      c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
      d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++)
      b[RHO_PI.dest[i]] = rotl(a[i] ^ d[i % 5], RHO_PI.rot[i]);
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++)
      a[i] = b[i] ^ (~b[(i % 5 + 1) % 5 + i / 5 * 5] & b[(i % 5 + 2) % 5 + i / 5 * 5]);
    a[0] ^= ROUND_CONSTANTS[round];
  }
  memcpy(st, a, sizeof(a));
}

// The same rounds with ANDN for chi and RORX for the rotations, where the
// processor has them.
__attribute__((target("bmi,bmi2"))) void keccak_f_bmi(uint64_t st[25]) { keccak_rounds(st); }
void keccak_f_plain(uint64_t st[25]) { keccak_rounds(st); }

void keccak_f(uint64_t st[25])
{
  static const bool bmi = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  if (bmi)
    keccak_f_bmi(st);
  else
    keccak_f_plain(st);
}

void absorb_block(uint64_t st[25], const uint8_t *p, int rate_lanes)
{
  for (int i = 0; i < rate_lanes; i++)
  {
    uint64_t lane;
    memcpy(&lane, p + 8 * i, 8);
    st[i] ^= lane;
  }
  keccak_f(st);
}
} // namespace

int sha3_hash_buffer(unsigned output_bits, int flags, const void *data, size_t length, void *output, size_t output_size)
{
  if ((output_bits != 256 && output_bits != 384 && output_bits != 512) || (flags != SHA3_FLAGS_NONE && flags != SHA3_FLAGS_KECCAK))
    return 1;
  const int capacity_words = int(output_bits / 32);
  const int rate_lanes = 25 - capacity_words;
  const size_t rate = size_t(rate_lanes) * 8;
  uint64_t st[25] = {};
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (; length >= rate; p += rate, length -= rate)
    absorb_block(st, p, rate_lanes);

  uint8_t last[200] = {};
  if (length)
    memcpy(last, p, length);
  last[length] ^= flags == SHA3_FLAGS_KECCAK ? 0x01 : 0x06;
  last[rate - 1] ^= 0x80;
  absorb_block(st, last, rate_lanes);

  size_t n = output_bits / 8;
  if (output_size < n)
    n = output_size;
  memcpy(output, st, n); // lanes are little-endian on x86-64
  return 0;
}

void sha3_256_hash(const void *data, size_t length, uint8_t output[32])
{
  sha3_hash_buffer(256, SHA3_FLAGS_NONE, data, length, output, 32);
}
