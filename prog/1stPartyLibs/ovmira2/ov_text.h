// The online library's string toolbox: splitting and joining, trimming,
// conversions between UTF-8 (the library's text encoding) and UTF-16, the
// size, speed and duration texts of log lines, the duration parser,
// lower-case hexadecimal and SHA-1 digests. Nothing here logs; bad input
// gives an empty or zero result. Numbers are formatted and read the same
// whatever the process locale says.
//
// UTF-16 is char16_t. The "ANSI code page" of the other platform is UTF-8
// here, so the code-page forms convert to and from UTF-8. A malformed UTF-8
// sequence or a lone surrogate half becomes U+FFFD (one per maximal
// malformed subsequence, as Python's "replace" error handler does).
#pragma once

#include <set>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

typedef std::vector<std::string> OvStringList;
typedef std::set<std::string> OvStringSet;
typedef std::vector<uint8_t> OvBytes;

// Splitting. An empty text gives no pieces; empty pieces between separators
// stay, but a separator at the very end adds no empty last piece.
OvStringList ov_split(const std::string &text, char separator);
// `separator` must not be empty (an empty one gives the whole text).
OvStringList ov_split_at(const std::string &text, const std::string &separator);
OvStringList ov_split_view(const char *text, size_t length, char separator);
OvStringSet ov_split_to_set(const std::string &text, char separator);

// Joining in set order; `first` elements are skipped, then up to `count`
// (-1: all) are taken. No separator is put before the first non-empty text.
std::string ov_join_chars(const OvStringSet &set, char separator);
std::string ov_join_chars_range(const OvStringSet &set, char separator, size_t first, ptrdiff_t count);
std::string ov_join(const OvStringSet &set, const std::string &separator);
std::string ov_join_range(const OvStringSet &set, const std::string &separator, size_t first, ptrdiff_t count);

// Leading blanks, tabs, CR and LF go; trailing ones and NUL bytes too.
std::string ov_trim(const std::string &text);
std::string ov_trim_buffer(const OvBytes &bytes);
// False when either is null; an empty prefix gives true.
bool ov_starts_with(const char *text, const char *prefix);
// False for an empty vector or a null prefix.
bool ov_buffer_starts_with(const OvBytes &bytes, const char *prefix);
// Every occurrence, scanning on after each inserted replacement.
std::string ov_replace_all(const std::string &text, const char *find, size_t find_length, const char *replacement,
  size_t replacement_length);
std::string ov_replace_char(const std::string &text, char from, char to);

// Conversions. The code-page forms answer the byte count (0 leaves `out`
// untouched); every code page is UTF-8 on this platform.
size_t ov_wide_to_codepage(const std::u16string &wide, std::string &out, unsigned code_page);
void ov_codepage_to_wide(const std::string &text, std::u16string &out, unsigned code_page);
std::string ov_wide_to_utf8(const std::u16string &wide);
size_t ov_wide_to_utf8_into(const std::u16string &wide, std::string &out);
std::string ov_wide_to_acp(const std::u16string &wide);
std::u16string ov_utf8_to_wide(const std::string &text);
void ov_utf8_to_wide_into(const std::string &text, std::u16string &out);
std::string ov_utf8_to_acp(const std::string &text);
// The characters before the first 0 of the array, or all when it ends in no 0.
std::string ov_wide_buffer_to_utf8(const std::vector<char16_t> &buffer);
// Characters counted by their lead bytes; a cut-off character counts as one.
size_t ov_utf8_length(const std::string &text);

// "%.1f" of the value in the largest unit of which it is more than half,
// else "%lld" bytes; no blank before the unit.
std::string ov_format_size(int64_t bytes, const char *unit_g, const char *unit_m, const char *unit_k, const char *unit_b);
// The largest non-zero unit and the two below it: "1H0m5s", "2D3H0m", "1M0D0H".
std::string ov_format_duration(uint32_t seconds);
// A wait or a run time in milliseconds: "500ms" below a second, "2s",
// "2.5s" or "2.125s" (as many digits as the value has) below a minute, and
// "1m30.5s" (to the tenth) from a minute on.
std::string ov_format_duration_ms(uint32_t ms);
// "1h30m", "500ms", "2d" ... in milliseconds; 0 for a malformed text. A sum
// beyond the 32-bit range saturates at INT32_MAX.
int32_t ov_parse_duration(const char *text);

std::string ov_hex_lower(const uint8_t *bytes, size_t length);
// `out` becomes exactly the 20 bytes of the digest.
void ov_sha1(const uint8_t *bytes, size_t length, OvBytes &out);
std::string ov_sha1_hex(const uint8_t *bytes, size_t length);
// 32 lower-case hex digits; MD5 only where a protocol asks for it.
std::string ov_md5_hex(const uint8_t *bytes, size_t length);
