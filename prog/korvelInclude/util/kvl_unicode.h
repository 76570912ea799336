// UTF-8 and UTF-16 conversions.
//
// UTF-8 input is decoded strictly; when it is not valid UTF-8 the whole text
// is taken as Latin-1 instead (each byte one character), which stands in for
// the system code page of the Windows build.
#pragma once

#include <string>
#include <stddef.h>

class String;

// Converts UTF-8 (len -1: up to the NUL) into `out`; returns out.c_str().
const char16_t *utf8_to_wide_string(std::u16string &out, const char *utf8, ptrdiff_t len = -1);
// Converts UTF-8 up to its first NUL (and at most len bytes; -1: no limit)
// into `out`; returns out.c_str(), or null (and `out` empty) for an empty
// text.
const char16_t *convert_utf8_to_u16_buf(std::u16string &out, const char *utf8, ptrdiff_t len = -1);
// Converts UTF-16 (len -1: up to the NUL) into `out`; null on failure
// (an unpaired surrogate).
const char *wide_to_utf8_string(String &out, const char16_t *wide, ptrdiff_t len = -1);
// Converts into a fixed buffer of `cap` UTF-16 units, always terminated;
// returns the number of units stored (an empty text yields an empty buffer).
size_t utf8_to_wide_buf(char16_t *buf, size_t cap, const char *utf8, ptrdiff_t len = -1);
// Converts into a fixed buffer of `cap` bytes, always terminated, never
// ending inside a UTF-8 sequence; returns the number of bytes stored.
size_t wide_to_utf8_buf(char *buf, size_t cap, const char16_t *wide, ptrdiff_t len = -1);
// `bytes` shortened to the start of an incomplete trailing UTF-8 sequence.
size_t utf8_truncation_length(const char *text, size_t bytes);
// Length of a NUL-terminated UTF-16 text.
size_t wide_strlen(const char16_t *s);
