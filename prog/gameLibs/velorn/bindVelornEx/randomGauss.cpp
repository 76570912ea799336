#include "randomGauss.h"
#include "randomNative.h"

#include <math.h>

namespace korvel_random
{
namespace
{
constexpr int STEPS_PER_ENTRY = 128;

// Rows the tables must hold as they stand (the values scripts have always
// drawn there); the entries between them follow the normal curve of the
// table's sigma, which these rows fit within 0.01.
struct FixedRow
{
  int entry;
  GaussEntry value;
};
constexpr int FIXED_ROWS = 5;
const double SIGMA[GAUSS_TABLE_COUNT] = {0.3, 0.2, 0.1};
const FixedRow FIXED[GAUSS_TABLE_COUNT][FIXED_ROWS] = {
  {{0, {0.0015723703f, -1.0f}}, {1, {0.00057077344f, -0.79873657f}}, {64, {0.000028610157f, -0.20242310f}},
    {128, {0.000022887500f, -0.00012200f}}, {255, {0.0016326907f, 0.79101563f}}},
  {{0, {0.0036559103f, -1.0f}}, {1, {0.00037908516f, -0.53204352f}}, {64, {0.000019311719f, -0.13494870f}},
    {128, {0.000015258594f, -0.000061000f}}, {255, {0.0036892891f, 0.52777100f}}},
  {{0, {0.0057342052f, -1.0f}}, {1, {0.00018954219f, -0.26602170f}}, {64, {0.0000095367186f, -0.067474298f}},
    {128, {0.0000076289061f, -0.000030500f}}, {255, {0.0057508945f, 0.26388550f}}},
};

// The x with P(X <= x) = p for the standard normal X, by bisection: the
// tables are built once, so exactness matters more than speed.
double normal_quantile(double p)
{
  double lo = -40, hi = 40;
  for (int i = 0; i < 200 && lo < hi; i++)
  {
    double mid = 0.5 * (lo + hi);
    if (mid == lo || mid == hi)
      break;
    (0.5 * erfc(-mid / M_SQRT2) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

struct GaussTables
{
  GaussEntry entries[GAUSS_TABLE_COUNT][GAUSS_TABLE_ENTRIES];

  GaussTables()
  {
    for (int t = 0; t < GAUSS_TABLE_COUNT; t++)
    {
      // Entry i runs from knot i to knot i + 1; a fixed row pins both of
      // its knots, so its neighbours join it.
      double knots[GAUSS_TABLE_ENTRIES + 1];
      knots[0] = -1.0;
      knots[GAUSS_TABLE_ENTRIES] = 1.0;
      for (int k = 1; k < GAUSS_TABLE_ENTRIES; k++)
        knots[k] = fmin(1.0, fmax(-1.0, SIGMA[t] * normal_quantile(double(k) / GAUSS_TABLE_ENTRIES)));
      for (const FixedRow &row : FIXED[t])
        knots[row.entry + 1] = double(row.value.base) + STEPS_PER_ENTRY * double(row.value.slope);
      for (const FixedRow &row : FIXED[t])
        knots[row.entry] = row.value.base;
      for (int i = 0; i < GAUSS_TABLE_ENTRIES; i++)
        entries[t][i] = {float((knots[i + 1] - knots[i]) / STEPS_PER_ENTRY), float(knots[i])};
      for (const FixedRow &row : FIXED[t])
        entries[t][row.entry] = row.value;
    }
  }
};
} // namespace

const GaussEntry *gauss_table(int table)
{
  static const GaussTables tables;
  return tables.entries[table];
}

float gauss_rnd(int table)
{
  rnd_seed = rnd_seed * 1103515245u + 12345u;
  uint32_t r = (rnd_seed >> 16) & 0x7FFFu;
  const GaussEntry &e = gauss_table(table)[r >> 7];
  return float(r & 0x7Fu) * e.slope + e.base;
}
} // namespace korvel_random
