// UTF-8 and UTF-16 conversions of names and texts that cross into wide
// interfaces. The buffer forms fail (null or 0) instead of cutting a text.
#pragma once

#include <stddef.h>

// The whole terminated text into `wcs` of `wcs_len` units; null on failure
// (invalid input or too small a buffer). Always terminated.
char16_t *utf8_to_wcs(const char *utf8, char16_t *wcs, int wcs_len);
// Exactly `utf8_bytes` bytes; the number of units written, 0 on failure or
// for no bytes (then an empty text is written).
int utf8_to_wcs_ex(const char *utf8, int utf8_bytes, char16_t *wcs, int wcs_len);
// Wide text into `utf8` of `utf8_len` bytes; null on failure.
char *wcs_to_utf8(const char16_t *wcs, char *utf8, int utf8_len);
// Code points of a UTF-8 text (bytes that are not continuation bytes).
int utf8_strlen(const char *text);
