// Two ways to the same register: on processors with carry-less multiply,
// 64-byte blocks are folded four lanes at a time and reduced with a Barrett
// step (the folding constants are powers of x modulo the polynomial, bit
// reflected); elsewhere, and for heads and tails, slicing by eight: table 0
// is the classic byte-at-a-time table, table k advances a byte that sits k
// positions further from the end of an 8-byte word, so one step consumes
// eight bytes with eight independent lookups. Both give exactly what the
// byte rule gives over every byte.
#include "crc32.h"

#include <immintrin.h>
#include <string.h>

namespace
{
struct Crc32Tables
{
  uint32_t t[8][256];
  constexpr Crc32Tables() : t()
  {
    for (uint32_t i = 0; i < 256; i++)
    {
      uint32_t c = i;
      for (int k = 0; k < 8; k++)
        c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[0][i] = c;
    }
    for (int k = 1; k < 8; k++)
      for (uint32_t i = 0; i < 256; i++)
        t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};
constexpr Crc32Tables tables;
static_assert(tables.t[0][1] == 0x77073096 && tables.t[0][2] == 0xEE0E612C && tables.t[0][3] == 0x990951BA);

uint32_t slice_by_8(const uint8_t *p, size_t length, uint32_t reg)
{
  const auto &t = tables.t;
  for (; length && (uintptr_t(p) & 7); length--)
    reg = (reg >> 8) ^ t[0][(*p++ ^ reg) & 0xFF];
  for (; length >= 8; length -= 8, p += 8)
  {
    uint64_t w;
    memcpy(&w, p, 8);
    w ^= reg;
    reg = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
          t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
  }
  for (; length; length--)
    reg = (reg >> 8) ^ t[0][(*p++ ^ reg) & 0xFF];
  return reg;
}

constexpr uint64_t K1 = 0x154442bd4, K2 = 0x1c6e41596; // fold by 512 bits
constexpr uint64_t K3 = 0x1751997d0, K4 = 0x0ccaa009e; // fold by 128 bits
constexpr uint64_t K5 = 0x163cd6124;                   // 64 to 32 bits
constexpr uint64_t POLY = 0x1db710641, MU = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// length >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_blocks(const uint8_t *p, size_t length, uint32_t reg)
{
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(reg)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  length -= 64;
  const __m128i k12 = _mm_set_epi64x(int64_t(K2), int64_t(K1));
  for (; length >= 64; p += 64, length -= 64)
  {
    x1 = fold(x1, k12, load(p));
    x2 = fold(x2, k12, load(p + 16));
    x3 = fold(x3, k12, load(p + 32));
    x4 = fold(x4, k12, load(p + 48));
  }
  const __m128i k34 = _mm_set_epi64x(int64_t(K4), int64_t(K3));
  x1 = fold(x1, k34, x2);
  x1 = fold(x1, k34, x3);
  x1 = fold(x1, k34, x4);
  for (; length >= 16; p += 16, length -= 16)
    x1 = fold(x1, k34, load(p));

  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k34, x1, 0x01));
  __m128i x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), _mm_set_epi64x(0, int64_t(K5)), 0x00), x2r);
  const __m128i pu = _mm_set_epi64x(int64_t(MU), int64_t(POLY));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), pu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), pu, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(t, x1), 1));
}

bool has_clmul()
{
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}
} // namespace

uint32_t crc32_update(const void *data, size_t length, uint32_t reg)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (length >= 64 && has_clmul())
  {
    size_t blocks = length & ~size_t(15);
    reg = fold_blocks(p, blocks, reg);
    p += blocks;
    length -= blocks;
  }
  return ~slice_by_8(p, length, reg);
}
