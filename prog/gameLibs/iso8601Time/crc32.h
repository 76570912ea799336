// CRC-32 with the reflected IEEE polynomial 0xEDB88320.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Start a CRC with the register 0xFFFFFFFF; the result is the complement of
// the final register, the standard CRC-32. To continue a CRC over more data,
// pass the complement of the previous result.
uint32_t crc32_update(const void *data, size_t length, uint32_t reg);
