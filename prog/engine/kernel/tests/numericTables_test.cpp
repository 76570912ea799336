/*
 * Compares numeric code with results obtained in another way: fixed numbers and general properties
 * for the noise tables, and a double-precision formula for turning Euler angles into a quaternion.
 * The tables and the random seed are global, so each table test fills the tables first and the
 * seed test puts back the value it found.
 */
#include <util/kvl_timeBase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <math.h>
#include <vector>

TEST(NoiseTables, FixedSeedGivesTheReferenceTablesEveryRun)
{
  init_noise_tables();
  const NoiseTables &t = noise_tables;
  // Computed independently from the reference generator and seed.
  const int perm[] = {243, 244, 135, 66, 25, 14};
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(t.perm[i], perm[i]) << i;
  EXPECT_EQ(t.perm[255], 151);
  // These gradients are exact fractions, the first being -229/256, while the two- and
  // three-component ones are scaled to unit length and need room for rounding.
  EXPECT_FLOAT_EQ(t.grad1[0], -0.89453125f);
  EXPECT_FLOAT_EQ(t.grad1[1], 0.0859375f);
  EXPECT_FLOAT_EQ(t.grad1[2], -0.7265625f);
  EXPECT_NEAR(t.grad2[0][0], -0.13598002f, 1e-6);
  EXPECT_NEAR(t.grad2[0][1], -0.99071158f, 1e-6);
  EXPECT_NEAR(t.grad3[0][0], 0.41745987f, 1e-6);
  EXPECT_NEAR(t.grad3[0][1], -0.72217510f, 1e-6);
  EXPECT_NEAR(t.grad3[0][2], 0.55153457f, 1e-6);
}

TEST(NoiseTables, PermutationIsCompleteGradientsAreUnitAndTheTailRepeatsTheHead)
{
  init_noise_tables();
  const NoiseTables &t = noise_tables;
  // Sorts a copy, as the tables are shared. A complete permutation sorts to 0, 1, 2 and so on,
  // which rules out gaps and duplicates.
  std::vector<int> perm(t.perm, t.perm + NOISE_TABLE_BASE);
  std::sort(perm.begin(), perm.end());
  for (int i = 0; i < NOISE_TABLE_BASE; i++)
    ASSERT_EQ(perm[i], i);
  for (int i = 0; i < NOISE_TABLE_BASE; i++)
  {
    EXPECT_NEAR(hypotf(t.grad2[i][0], t.grad2[i][1]), 1.f, 1e-5);
    EXPECT_NEAR(sqrtf(t.grad3[i][0] * t.grad3[i][0] + t.grad3[i][1] * t.grad3[i][1] + t.grad3[i][2] * t.grad3[i][2]), 1.f, 1e-5);
  }
  // The loop runs two entries past the base, so the last index read is 2 * NOISE_TABLE_BASE + 1.
  // It repeats entry NOISE_TABLE_BASE + 1, itself a copy of entry 1.
  for (int i = 0; i < NOISE_TABLE_BASE + 2; i++)
  {
    EXPECT_EQ(t.perm[NOISE_TABLE_BASE + i], t.perm[i]);
    EXPECT_EQ(t.grad1[NOISE_TABLE_BASE + i], t.grad1[i]);
    EXPECT_EQ(t.grad3[NOISE_TABLE_BASE + i][2], t.grad3[i][2]);
  }
}

TEST(RandomSeed, StartsAtItsDefaultAndIsMixedAtStartUp)
{
  const int found = get_random_seed();
  EXPECT_EQ(found, 1234567);
  init_random_seed();
  EXPECT_NE(get_random_seed(), 1234567);
  // Without this, a repeated run in the same process would not find the default again.
  set_random_seed(found);
}

namespace
{
// The same rotation from the library's sine and cosine in double precision.
KvlQuat reference_quat(double a0, double a1, double a2)
{
  // Works with half angles. With the other two at zero, the first angle turns about y, the second
  // about z and the third about x.
  double s0 = sin(a0 / 2), c0 = cos(a0 / 2), s1 = sin(a1 / 2), c1 = cos(a1 / 2), s2 = sin(a2 / 2), c2 = cos(a2 / 2);
  return KvlQuat{float(s0 * s1 * c2 + c0 * c1 * s2), float(s0 * c1 * c2 + c0 * s1 * s2), float(c0 * s1 * c2 - s0 * c1 * s2),
    float(c0 * c1 * c2 - s0 * s1 * s2)};
}
} // namespace

TEST(EulerToQuat, MatchesTheReferenceOverAllQuadrants)
{
  // Covers negative angles and some beyond a full turn; 12 radians is almost two turns.
  const float angles[][3] = {{0, 0, 0}, {float(M_PI), 0, 0}, {0, float(M_PI / 2), 0}, {0, 0, -float(M_PI)},
    {1.f, -2.f, 3.f}, {-3.1f, 2.9f, -0.4f}, {5.5f, -6.2f, 0.001f}, {12.f, -9.f, 7.7f}};
  for (const auto &a : angles)
  {
    SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
    // The reference has no counterpart to the fourth argument, so the result must not depend on it
    // here.
    KvlQuat q = euler_to_quat(a[0], a[1], a[2], 123.f);
    KvlQuat r = reference_quat(a[0], a[1], a[2]);
    EXPECT_NEAR(q.x, r.x, 2e-6);
    EXPECT_NEAR(q.y, r.y, 2e-6);
    EXPECT_NEAR(q.z, r.z, 2e-6);
    EXPECT_NEAR(q.w, r.w, 2e-6);
  }
  KvlQuat id = euler_to_quat(0, 0, 0);
  // Zero angles must give the identity exactly, with no tolerance.
  EXPECT_EQ(id.x, 0.f);
  EXPECT_EQ(id.y, 0.f);
  EXPECT_EQ(id.z, 0.f);
  EXPECT_EQ(id.w, 1.f);
  KvlQuat pi = euler_to_quat(float(M_PI), 0, 0);
  // Half of the angle is a quarter turn, so the sine in y is 1 and the cosine in w is 0, up to the
  // rounding of pi to a float.
  EXPECT_NEAR(pi.y, 1.f, 1e-6);
  EXPECT_NEAR(pi.w, 0.f, 1e-6);
}
