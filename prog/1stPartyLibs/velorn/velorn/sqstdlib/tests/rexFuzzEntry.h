// The regex compiler and matcher as one entry taking arbitrary bytes: the
// pattern up to the first line feed, the subject after it. The libFuzzer
// target in ../fuzz calls it, and the corpus replay test runs the saved
// corpus through it in every ordinary build.
#pragma once

#include <sqstdrex.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// Keeps one input's worst case (the whole step budget) a fraction of a second.
constexpr size_t REX_FUZZ_MAX_INPUT = 4096;

inline void rex_fuzz_check_captures(const SQRegexp *exp, const char *from, const char *to)
{
  for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(exp); i++)
  {
    SQRexMatch m;
    if (!sqstd_rex_getsubexp(exp, i, &m))
      abort();
    if (m.begin && (m.begin < from || m.len < 0 || m.begin + m.len > to))
      abort();
  }
}

inline void fuzz_rex(const uint8_t *data, size_t size)
{
  if (size > REX_FUZZ_MAX_INPUT)
    return;
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t split = input.find('\n');
  std::string pattern = input.substr(0, split);
  std::string subject = split == std::string::npos ? std::string() : input.substr(split + 1);
  const SQChar *error = nullptr;
  SQRegexp *exp = sqstd_rex_compile(nullptr, pattern.c_str(), &error);
  if (!exp)
  {
    if (!error || !*error)
      abort();
    return;
  }
  const char *begin = subject.data(), *end = begin + subject.size();
  if (sqstd_rex_match(exp, begin))
    rex_fuzz_check_captures(exp, begin, begin + strlen(begin));
  for (const char *from : {begin, begin + subject.size() / 2})
  {
    const char *b = nullptr, *e = nullptr;
    if (sqstd_rex_search(exp, from, end, &b, &e))
    {
      if (b < from || e < b || e > end || sqstd_rex_aborted(exp))
        abort();
      rex_fuzz_check_captures(exp, from, end);
    }
  }
  sqstd_rex_free(exp);
}
