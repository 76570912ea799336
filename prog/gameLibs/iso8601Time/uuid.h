// Version-7 UUIDs (RFC 9562): 48 bits of Unix milliseconds, then random bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

void uuid_v7_generate(uint8_t uuid[16]);
// Lowercase text 8-4-4-4-12; returns 36, or 0 (nothing written) when the
// buffer holds fewer than 37 characters.
int uuid_to_string(const uint8_t uuid[16], char *buf, size_t size);
