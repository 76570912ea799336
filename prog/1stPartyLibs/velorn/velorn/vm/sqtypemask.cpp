/*
 * Turns a type mask into text by walking typeNameTable and writing each row whose bits are all
 * present.
 */
#include "sqtypemask.h"
#include "sqtypenames.h"

#include <util/kvl_fatal.h>

using namespace SQCompilation;

void sq_write_type_mask(SqBoundedWriter &w, SQUnsignedInteger32 mask)
{
  if (mask == ~0u)
  {
    w.put("any");
    return;
  }
  bool first = true;
  for (int i = 0; i < kNumTypeNames; i++)
  {
    uint32_t m = typeNameTable[i].mask;
    if ((mask & m) == m && m != 0)
    {
      if (!first)
        w.put("|");
      w.put(typeNameTable[i].name);
      first = false;
      // Clearing the bits keeps narrower rows quiet: 0x6 gives number, not number|int|float.
      mask &= ~m;
    }
  }
}

SQChar *sq_stringify_type_mask(SQChar *buf, int buffer_length, SQUnsignedInteger32 mask)
{
  KVL_ASSERTF(buffer_length > 128, "buffer_length > 128");
  // Either bit alone would not match the function row, which needs both.
  if (mask & 0x300)
    mask |= 0x300;
  SqBoundedWriter w{buf, buffer_length};
  buf[0] = 0;
  sq_write_type_mask(w, mask);
  return buf + w.len;
}
