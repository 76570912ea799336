// The bytes of a text that are one of a few given values, sixteen at a
// time: scanners of text formats find their stop bytes so, with one branch
// per sixteen bytes instead of one per byte.
#pragma once

#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Bit i set where byte i of the 16 at `p` is one of `C`.
template <char... C>
inline uint32_t byte_mask16(const char *p)
{
#if defined(__SSE2__)
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i hit = _mm_setzero_si128();
  ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(w, _mm_set1_epi8(C)))), ...);
  return uint32_t(_mm_movemask_epi8(hit));
#else
  uint32_t bits = 0;
  for (int i = 0; i < 16; i++)
    bits |= uint32_t(((p[i] == C) || ...)) << i;
  return bits;
#endif
}

// A set of a few byte values, tested one byte or sixteen at a time.
template <char... C>
struct ByteSet
{
  static constexpr bool has(char c) { return ((c == C) || ...); }
  static uint32_t mask16(const char *p) { return byte_mask16<C...>(p); }
};
