// Three rotation angles to a quaternion: the sines and cosines of the three
// half angles come from one four-lane Cephes single-precision evaluation
// without branches.
#include <util/kvl_timeBase.h>

#include <emmintrin.h>

namespace
{
// Turns angles in radians into a quaternion. Each half angle is reduced by the nearest multiple of
// a quarter turn, two polynomials give the sine and cosine of the remainder, and the quadrant
// number decides swaps and signs. The fourth lane is computed but its result is ignored.
inline __m128 splat(float v) { return _mm_set1_ps(v); }

// Sine and cosine of four angles at once.
void sincos4(__m128 a, __m128 &s, __m128 &c)
{
  const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
  __m128 t = _mm_mul_ps(a, splat(0.63661975f));
  // Rounded half away from zero.
  __m128i j = _mm_cvttps_epi32(_mm_add_ps(t, _mm_or_ps(_mm_and_ps(t, signMask), splat(0.5f))));
  __m128 jf = _mm_cvtepi32_ps(j);
  // The first constant rounds to a float about 7.55e-8 below half pi, and the second subtraction
  // makes up for it, so the error does not grow with j.
  __m128 y = _mm_sub_ps(_mm_sub_ps(a, _mm_mul_ps(jf, splat(1.5707963f))), _mm_mul_ps(jf, splat(7.54979e-8f)));
  __m128 z = _mm_mul_ps(y, y);

  __m128 cp = _mm_add_ps(splat(0.041656695f), _mm_mul_ps(z, splat(-0.0013602249f)));
  cp = _mm_add_ps(splat(-0.49999902f), _mm_mul_ps(z, cp));
  cp = _mm_add_ps(splat(1.f), _mm_mul_ps(z, cp));
  __m128 sp = _mm_add_ps(splat(0.008332076f), _mm_mul_ps(z, splat(-0.0001950727f)));
  sp = _mm_add_ps(splat(-0.16666652f), _mm_mul_ps(z, sp));
  sp = _mm_add_ps(y, _mm_mul_ps(_mm_mul_ps(y, z), sp));

  const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
  __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, one), one));
  __m128 sv = _mm_or_ps(_mm_and_ps(odd, cp), _mm_andnot_ps(odd, sp));
  __m128 cv = _mm_or_ps(_mm_and_ps(odd, sp), _mm_andnot_ps(odd, cp));
  // Bit 1 of j becomes the sign bit, as 2 << 30 is 0x80000000. For j = 1 the sine is cos(y) and
  // the cosine -sin(y), because (1 + 1) & 2 is set.
  __m128 negS = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, two), 30));
  __m128 negC = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(j, one), two), 30));
  s = _mm_xor_ps(sv, negS);
  c = _mm_xor_ps(cv, negC);
}
} // namespace

KvlQuat euler_to_quat(float a0, float a1, float a2, float unused)
{
  __m128 s, c;
  sincos4(_mm_mul_ps(_mm_setr_ps(a0, a1, a2, unused), splat(0.5f)), s, c);
  alignas(16) float sv[4], cv[4];
  _mm_store_ps(sv, s);
  _mm_store_ps(cv, c);
  const float s0 = sv[0], s1 = sv[1], s2 = sv[2], c0 = cv[0], c1 = cv[1], c2 = cv[2];
  // With a0 = pi/2 and the others 0 this gives about {0, 0.7071, 0, 0.7071}.
  return KvlQuat{s0 * s1 * c2 + c0 * c1 * s2, s0 * c1 * c2 + c0 * s1 * s2, c0 * s1 * c2 - s0 * c1 * s2,
    c0 * c1 * c2 - s0 * s1 * s2};
}
