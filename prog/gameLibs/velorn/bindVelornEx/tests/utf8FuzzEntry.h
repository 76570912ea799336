// utf8 over arbitrary bytes: the text up to the first line feed, then the
// `from` and `to` of strtr (split at the next line feed). Every result of a
// transforming method must be valid UTF-8, and slicing and counting must
// agree. The libFuzzer target in ../fuzz calls it; the corpus replay test
// runs the saved corpus through it.
#pragma once

#include <utf8.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

inline void utf8_fuzz_check_valid(const std::string &s)
{
  if (bindvelorn::Utf8::valid_prefix_length(s.data(), s.size()) != s.size())
    abort();
}

inline void fuzz_utf8(const uint8_t *data, size_t size)
{
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t a = input.find('\n');
  size_t b = a == std::string::npos ? a : input.find('\n', a + 1);
  std::string text = input.substr(0, a);
  std::string from = a == std::string::npos ? "" : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  std::string to = b == std::string::npos ? "" : input.substr(b + 1);
  bindvelorn::Utf8 u(text.data(), text.size());
  utf8_fuzz_check_valid(u.text);
  int64_t n = u.charCount();
  for (const std::string *s : {&u.toLower(), &u.toUpper(), &u.capitalize(), &u.capitalizeWords()})
    utf8_fuzz_check_valid(*s);
  utf8_fuzz_check_valid(u.strtr(from.data(), from.size(), to.data(), to.size()));
  if (u.slice(0, 0, false) != u.text)
    abort();
  int32_t i = int32_t(size % 7) - 3, j = int32_t(size % 5) - 2;
  utf8_fuzz_check_valid(u.slice(i, j, true));
  int64_t found = u.indexOf(from.data(), from.size(), int64_t(size % 3));
  if (found >= n || found < -1)
    abort();
  for (int64_t code : {int64_t(size * 2654435761u % 0x110000), int64_t(-int64_t(size)), int64_t(0x110000 + size)})
  {
    std::string c = bindvelorn::Utf8::int_to_char(code);
    if (code >= 0 && code < 0x110000 && (code < 0xD800 || code > 0xDFFF) && bindvelorn::Utf8::char_to_int(c.data(), c.size()) != code)
      abort();
  }
}
