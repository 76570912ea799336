// The one table of type names shared by native declaration strings, type-mask
// texts and the compiler's type annotations. Masks are 32-bit: bit 0 null,
// then the low bits of the value type codes; all bits set means any.
#pragma once

#include <stdint.h>

namespace SQCompilation
{

struct TypeNameRow
{
  const char *name;
  const char *alternatives[2]; // recognised for suggestions only
  uint32_t mask;
};

constexpr int kNumTypeNames = 17;
extern const TypeNameRow typeNameTable[kNumTypeNames];

// Exact (case-sensitive) match ORs the row's mask into *mask and returns
// true. Otherwise *suggestion is the last row whose name or alternative
// matches ignoring ASCII case, or null.
bool lookupTypeName(const char *name, uint32_t *mask, const char **suggestion);

} // namespace SQCompilation
