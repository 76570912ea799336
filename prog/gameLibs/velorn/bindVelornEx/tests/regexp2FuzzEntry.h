// regexp2 over arbitrary bytes: the pattern up to the first line feed, the
// subject up to the next, the rewrite after it. Every operation must end
// (the match limits bound each attempt) and the extraction yields at most
// two parts per subject byte (an empty match, then a non-empty one at the
// same place) plus one. The libFuzzer target in ../fuzz calls
// it; the corpus replay test runs the saved corpus through it.
#pragma once

#include <regexp2.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

// Keeps one input's worst case (match limits on every attempt) short.
constexpr size_t REGEXP2_FUZZ_MAX_INPUT = 2048;

inline void fuzz_regexp2(const uint8_t *data, size_t size)
{
  if (size > REGEXP2_FUZZ_MAX_INPUT)
    return;
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t a = input.find('\n');
  size_t b = a == std::string::npos ? a : input.find('\n', a + 1);
  std::string pattern = input.substr(0, a);
  std::string subject = a == std::string::npos ? "" : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  std::string rewrite = b == std::string::npos ? "\\0" : input.substr(b + 1);
  bindvelorn::RegExp re(pattern);
  re.match(subject.data(), subject.size());
  re.fullMatch(subject.data(), subject.size());
  re.replace(rewrite.data(), rewrite.size(), subject.data(), subject.size());
  std::vector<std::string> parts;
  re.multiExtract(rewrite.data(), rewrite.size(), subject.data(), subject.size(), parts);
  if (parts.size() > 2 * subject.size() + 1)
    abort();
  bindvelorn::RegExp copy(re);
  if (copy.compiled() != re.compiled())
    abort();
}
