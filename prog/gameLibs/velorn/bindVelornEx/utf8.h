// bindvelorn::Utf8: a text handled by code point. `text` always holds valid
// UTF-8 — the constructor keeps the longest valid prefix of what it gets —
// and `buf` the result of the last transforming method, emptied by each.
//
// The case maps pair 641 upper-case code points with lower-case ones
// (Latin, Greek, Cyrillic, Armenian, Georgian, Latin and Greek extended,
// enclosed and full-width letters); ASCII letters map by the ASCII rule,
// everything else stays.
#pragma once

#include <sqmodules.h>

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace bindvelorn
{
class Utf8
{
public:
  Utf8() = default;
  explicit Utf8(const char *s, size_t length) : text(s, valid_prefix_length(s, length)) {}

  // The byte length of the longest prefix made of whole, valid sequences
  // (no overlong forms, surrogates or values above U+10FFFF).
  static size_t valid_prefix_length(const char *s, size_t length);

  int64_t charCount() const;
  const std::string &toLower();
  const std::string &toUpper();
  const std::string &capitalize();
  const std::string &capitalizeWords();
  // Each code point found in `from` becomes the one at the same position of
  // `to`; one past the end of `to` stays. Both are read up to their longest
  // valid prefix.
  const std::string &strtr(const char *from, size_t from_length, const char *to, size_t to_length);
  // Code points from <= i < to; negative indices count from the end.
  const std::string &slice(int32_t from, int32_t to, bool has_to);
  // The code-point index of the first occurrence at or after `start` that
  // ends on a code-point boundary; -1 for none, an empty needle or a
  // negative start.
  int64_t indexOf(const char *needle, size_t needle_length, int64_t start) const;

  // The UTF-8 bytes of a code point, surrogates included; empty above
  // U+10FFFF; code & 0xFF below 0.
  static std::string int_to_char(int64_t code);
  // The value of a 1-4 byte sequence, with no overlong or range test; 0 for
  // a bad length or byte.
  static int64_t char_to_int(const char *s, size_t length);

  std::string text;
  std::string buf;

private:
  enum class Case
  {
    Lower,
    Upper
  };
  const std::string &mapCase(Case to, bool (*applies)(const std::string &src, size_t at));
};

// Binds the class "utf8" on the manager's VM and registers the class object
// as the native module "utf8".
void register_utf8(SqModules *module_mgr);
} // namespace bindvelorn
