// The bell-shaped draw of `korvel.random`: three piecewise-linear inverse
// distribution tables of normal curves clipped to [-1, 1], stepped by a
// linear congruential advance of the module's seed.
#pragma once

#include <stdint.h>

namespace korvel_random
{
constexpr int GAUSS_TABLE_COUNT = 3;
constexpr int GAUSS_TABLE_ENTRIES = 256;

struct GaussEntry
{
  float slope, base;
};

// The table (0 widest ... 2 narrowest) of GAUSS_TABLE_ENTRIES entries.
const GaussEntry *gauss_table(int table);

// One draw from the table, which must be 0, 1 or 2.
float gauss_rnd(int table);
} // namespace korvel_random
