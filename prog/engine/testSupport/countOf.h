// How often a part occurs in a text (overlapping occurrences count).
#pragma once

#include <stddef.h>
#include <string>

inline size_t count_of(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}
