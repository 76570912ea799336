// MD5 (RFC 1321), computed by our own code.
//
// The state is the caller's: feed it with md5_append in as many pieces as
// wanted; md5_finish writes the 16-byte digest (the four chaining words,
// little-endian) and leaves the state spent.
#pragma once

#include <stdint.h>

struct md5_state_t
{
  uint32_t count[2]; // message length in bits: low word, high word
  uint32_t abcd[4];  // chaining words
  uint8_t buf[64];   // the block being filled
};

void md5_init(md5_state_t *state);
// A length of 0 or less does nothing.
void md5_append(md5_state_t *state, const void *data, int length);
void md5_finish(md5_state_t *state, uint8_t digest[16]);
