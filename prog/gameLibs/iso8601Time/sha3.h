// SHA-3 (FIPS 202) and the original Keccak padding, computed by our own code.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum
{
  SHA3_FLAGS_NONE = 0,   // SHA-3: domain bits 0x06
  SHA3_FLAGS_KECCAK = 1, // the original Keccak padding 0x01
};

// Hashes a whole buffer. Returns 0, or 1 for bad parameters (output bits
// other than 256, 384 or 512, unknown flags), writing nothing then. The
// digest is cut to output_size when that is smaller than output_bits / 8.
int sha3_hash_buffer(unsigned output_bits, int flags, const void *data, size_t length, void *output,
  size_t output_size);
// SHA3-256 of a buffer into 32 bytes.
void sha3_256_hash(const void *data, size_t length, uint8_t output[32]);
