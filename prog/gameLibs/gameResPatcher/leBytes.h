// Little-endian words of the pack and image formats, read from and written
// to byte buffers at any alignment.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint32_t rd32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint16_t rd16(const uint8_t *p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline void wr32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
