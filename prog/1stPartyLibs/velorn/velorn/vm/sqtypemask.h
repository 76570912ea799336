// Text of a type mask: "any", or the type names joined by '|', from the one
// type-name table. The interpreter renders masks in its type errors; the
// compiler in declaration texts.
#pragma once

#include "sqobject.h"

// A writer into a fixed buffer that always keeps it terminated.
struct SqBoundedWriter
{
  char *buf;
  int size;
  int len = 0;
  void put(const char *s)
  {
    while (*s && len < size - 1)
      buf[len++] = *s++;
    buf[len] = 0;
  }
};

// Appends the mask's text.
void sq_write_type_mask(SqBoundedWriter &w, SQUnsignedInteger32 mask);

// Writes the mask's text into buf, always terminated; buffer_length must
// exceed 128. Returns the terminating zero.
SQChar *sq_stringify_type_mask(SQChar *buf, int buffer_length, SQUnsignedInteger32 mask);

// Does a value of type `t` fit the mask? Null is bit 0; every other type
// its own type bits.
inline bool sq_type_fits_mask(SQUnsignedInteger32 mask, SQObjectType t)
{
  return ((t == OT_NULL ? SQUnsignedInteger32(_RT_NULL) : SQUnsignedInteger32(t)) & mask) != 0;
}
