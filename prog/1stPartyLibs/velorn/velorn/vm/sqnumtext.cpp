// Number and address texts without the C library's formatting.
#include "sqnumtext.h"

#include <charconv>
#include <string.h>

SQInteger sq_integer_text(SQInteger v, SQChar *buf)
{
  std::to_chars_result r = std::to_chars(buf, buf + SQ_INTEGER_TEXT_SIZE - 1, v);
  *r.ptr = 0;
  return SQInteger(r.ptr - buf);
}

static SQInteger copy_text(SQChar *buf, const char *sign, const char *text)
{
  size_t n = strlen(sign), m = strlen(text);
  memcpy(buf, sign, n);
  memcpy(buf + n, text, m + 1);
  return SQInteger(n + m);
}

SQInteger sq_float_text(SQFloat f, SQChar *buf)
{
  SQUnsignedInteger32 bits;
  memcpy(&bits, &f, sizeof(bits));
  const SQUnsignedInteger32 sign = 0x80000000u, exponent = 0x7F800000u, mantissa = 0x007FFFFFu, quiet = 0x00400000u;
  // NaNs are told apart by the 32-bit pattern: widening to double would quiet a signalling one.
  if ((bits & exponent) == exponent && (bits & mantissa) != 0)
  {
    if ((bits & (sign | mantissa)) == (sign | quiet))
      return copy_text(buf, "", "-nan(ind)");
    return copy_text(buf, bits & sign ? "-" : "", bits & quiet ? "nan" : "nan(snan)");
  }
  if ((bits & exponent) == exponent)
    return copy_text(buf, bits & sign ? "-" : "", "inf");
  // to_chars in the general form with a precision is defined as "%g" in the C locale.
  std::to_chars_result r = std::to_chars(buf, buf + SQ_FLOAT_TEXT_SIZE - 1, double(f), std::chars_format::general, 6);
  *r.ptr = 0;
  return SQInteger(r.ptr - buf);
}

SQInteger sq_pointer_text(const void *p, SQChar *buf)
{
  static const char digits[] = "0123456789ABCDEF";
  uintptr_t v = uintptr_t(p);
  for (int i = 15; i >= 0; i--, v >>= 4)
    buf[i] = digits[v & 15];
  buf[16] = 0;
  return 16;
}
