// The texts of numbers and object addresses that scripts see.
//
// Written here rather than by the C library so that they are the same on
// every platform and under every process locale: printf spells NaN and
// pointers differently per C library, and a locale may change the decimal
// point.
#pragma once

#include "sqconfig.h"

enum
{
  SQ_INTEGER_TEXT_SIZE = 24, // "-9223372036854775808" and the zero
  SQ_FLOAT_TEXT_SIZE = 32,
  SQ_POINTER_TEXT_SIZE = 17, // 16 hex digits and the zero
};

// Decimal digits with a leading '-'; returns the length.
SQInteger sq_integer_text(SQInteger v, SQChar *buf);
// The value widened to double as "%g" prints it (6 significant digits);
// infinities as "inf"/"-inf", NaNs as "nan", "nan(snan)" or "-nan(ind)"
// (the default NaN), with a '-' for a set sign. Returns the length.
SQInteger sq_float_text(SQFloat f, SQChar *buf);
// The address as 16 upper-case hex digits; returns the length.
SQInteger sq_pointer_text(const void *p, SQChar *buf);
