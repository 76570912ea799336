// The print and error functions the script runners install: everything a
// script prints goes, whole at any length, into one string the test reads.
#pragma once

#include <velorn.h>

#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <vector>

inline std::string &script_output()
{
  static std::string out;
  return out;
}

inline void script_print_capture(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list a;
  va_start(a, fmt);
  va_list b;
  va_copy(b, a);
  int len = vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::vector<char> buf(size_t(len > 0 ? len : 0) + 1);
  vsnprintf(buf.data(), buf.size(), fmt, b);
  va_end(b);
  script_output().append(buf.data(), size_t(len > 0 ? len : 0));
}
