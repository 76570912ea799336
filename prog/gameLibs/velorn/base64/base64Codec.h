// The base64 codec of the script module (RFC 4648 alphabets), lenient on
// decoding: a byte outside the alphabet counts as the value 0, spaces and
// line feeds are skipped, decoding stops at the first "=", and a final
// group is decoded only when the text or a "=" follows its last character
// directly (a group of one character gives nothing). Never fails.
#pragma once

#include <stddef.h>
#include <string>

namespace base64
{
// Standard alphabet with "=" padding.
void encode(const void *data, size_t size, std::string &out);
// "-" and "_" for "+" and "/", no padding.
void encode_url(const void *data, size_t size, std::string &out);
// The bytes of the text (up to its first zero byte), at most 3 * L' / 4 of
// them where L' is the length without the trailing "=" characters.
void decode(const char *text, size_t length, std::string &out);
// The same after reading "-" as "+" and "_" as "/".
void decode_url(const char *text, size_t length, std::string &out);
} // namespace base64
