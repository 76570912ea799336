/*
 * Holds the type name table and the lookup that turns one name into mask bits, or into a spelling
 * hint when no row matches exactly.
 */
#include "sqtypenames.h"

#include <string.h>
#include <strings.h>

namespace SQCompilation
{

// Order matters to sq_write_type_mask, which takes rows from the top: number (0x6) has to precede
// int and float, or it would never be written.
const TypeNameRow typeNameTable[kNumTypeNames] = {
  {"bool", {"boolean", nullptr}, 0x8},
  {"number", {"num", nullptr}, 0x6},
  {"int", {"integer", nullptr}, 0x2},
  {"float", {"double", "real"}, 0x4},
  {"string", {"str", nullptr}, 0x10},
  {"table", {"dict", "map"}, 0x20},
  {"array", {"list", "vector"}, 0x40},
  {"userdata", {"user", "object"}, 0x80},
  {"function", {"func", "closure"}, 0x300},
  {"generator", {"gen", "yield"}, 0x400},
  {"userpointer", {"ptr", "pointer"}, 0x800},
  {"thread", {"coroutine", "fiber"}, 0x1000},
  {"instance", {"inst", "object"}, 0x8000},
  {"class", {nullptr, nullptr}, 0x4000},
  {"weakref", {"reference", "ref"}, 0x10000},
  {"null", {"nil", "none"}, 0x1},
  {"any", {nullptr, nullptr}, 0xFFFFFFFFu},
};

bool lookupTypeName(const char *name, uint32_t *mask, const char **suggestion)
{
  *suggestion = nullptr;
  for (const TypeNameRow &r : typeNameTable)
  {
    if (strcmp(name, r.name) == 0)
    {
      *mask |= r.mask;
      return true;
    }
    bool similar = strcasecmp(name, r.name) == 0;
    for (const char *alt : r.alternatives)
      if (alt && strcasecmp(name, alt) == 0)
        similar = true;
    // The scan goes on, so a later row wins: object is an alternative of userdata and instance,
    // and instance is suggested.
    if (similar)
      *suggestion = r.name;
  }
  return false;
}

} // namespace SQCompilation
