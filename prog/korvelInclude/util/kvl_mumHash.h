// MUM hash: multiply-and-fold over 64-bit words. The binary configuration
// forms use it to recognise equal name tables within one process, so the
// values are never stored; one variant is used everywhere.
//
// 64-byte blocks are folded word by word with eight per-word primes and then
// stirred by the unroll prime; the remaining words use the same primes, the
// 1-7 tail bytes the tail prime. The 128-bit product of two words is folded
// by adding its halves.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace mum_detail
{
constexpr uint64_t splitmix(uint64_t x)
{
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return (x ^ (x >> 31)) | 1; // odd: every prime is invertible modulo 2^64
}
constexpr uint64_t WORD_PRIMES[8] = {splitmix(1), splitmix(2), splitmix(3), splitmix(4), splitmix(5), splitmix(6), splitmix(7),
  splitmix(8)};
constexpr uint64_t UNROLL_PRIME = splitmix(9);
constexpr uint64_t TAIL_PRIME = splitmix(10);

inline uint64_t fold(uint64_t a, uint64_t b)
{
  unsigned __int128 r = (unsigned __int128)a * b;
  return uint64_t(r >> 64) + uint64_t(r);
}
inline uint64_t read64(const uint8_t *p)
{
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
} // namespace mum_detail

// Hash of `len` bytes; callers pass their seed plus the length as `start`.
inline uint64_t mum_hash_aligned(uint64_t start, const void *key, size_t len)
{
  using namespace mum_detail;
  const uint8_t *s = static_cast<const uint8_t *>(key);
  uint64_t result = start;
  for (; len >= 64; len -= 64, s += 64)
  {
    for (int i = 0; i < 8; i++)
      result ^= fold(read64(s + 8 * i), WORD_PRIMES[i]);
    result = fold(result, UNROLL_PRIME);
  }
  size_t words = len / 8;
  for (size_t i = 0; i < words; i++)
    result ^= fold(read64(s + 8 * i), WORD_PRIMES[i]);
  s += words * 8;
  len -= words * 8;
  if (len)
  {
    uint64_t tail = 0;
    memcpy(&tail, s, len);
    result ^= fold(tail, TAIL_PRIME);
  }
  return result;
}

// The final mix of a MUM hash result.
inline uint64_t mum_hash_finish(uint64_t h) { return mum_detail::fold(h, h); }
