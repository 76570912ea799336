// Slicing by eight: table 0 is the classic byte-at-a-time table; table k
// advances a byte that sits k positions further from the end of an 8-byte
// word, so one step consumes eight bytes with eight independent lookups.
// The result is the same as running the byte rule over every byte.
#include "crc32.h"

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
} // namespace

uint32_t crc32_update(const void *data, size_t length, uint32_t reg)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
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
  return ~reg;
}
