/*
 * Measures the text with one vsnprintf pass and writes it with a second; a formatting error gives
 * an empty string.
 */
#include "sqmodules_format.h"

#include <stdarg.h>
#include <stdio.h>

namespace sqmodules_detail
{
std::string format(const char *fmt, ...)
{
  va_list a, b;
  va_start(a, fmt);
  va_copy(b, a);
  int len = vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string text(size_t(len > 0 ? len : 0), '\0');
  vsnprintf(text.data(), text.size() + 1, fmt, b);
  va_end(b);
  return text;
}
} // namespace sqmodules_detail
