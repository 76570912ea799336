// The VM the script runners start from: everything a script prints goes,
// whole at any length, into one string the test reads.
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

// A new VM printing into the cleared script_output(), with a table holding
// the base library on top for the script's compile-time bindings.
inline HSQUIRRELVM open_script_vm()
{
  script_output().clear();
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, script_print_capture, script_print_capture);
  sq_newtable(v);
  sq_registerbaselib(v);
  return v;
}
