#include "sqstdaux.h"

#include <stdarg.h>
#include <stdio.h>

SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar *fmt, ...)
{
  SQInteger size = 256;
  for (;;)
  {
    SQChar *buf = sq_getscratchpad(v, size);
    va_list args;
    va_start(args, fmt);
    int len = vsnprintf(buf, size_t(size), fmt, args);
    va_end(args);
    if (len < 0)
      return sq_throwerror(v, "@failed to generate formatted error message");
    if (len < size)
      return sq_throwerror(v, buf);
    size = SQInteger(len) + 1;
  }
}
