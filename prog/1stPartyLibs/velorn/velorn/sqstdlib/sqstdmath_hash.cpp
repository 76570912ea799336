// Value hashing: FNV-style mixing over a value's type and payload, walking
// containers to a bounded depth. The depth, not a visited set, keeps a
// table that holds itself from looping: at depth 0 a value adds nothing.
#include "sqstdaux.h"
#include "sqstdmath.h"

#include <string.h>

namespace
{
constexpr uint64_t kFnvPrime = 0x00000100000001B3ull;
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
// Deep enough for any real data, shallow enough for the native stack.
constexpr SQInteger kMaxHashDepth = 200;

uint64_t mix(uint64_t h, uint64_t x) { return (h ^ x) * kFnvPrime; }

bool hash_value(HSQUIRRELVM v, SQInteger idx, uint64_t &h, SQInteger depth);

// The elements of the container at idx as a foreach loop meets them (an
// instance's _nexti may change what comes next), keys first unless it is
// an array. The iterator, key and value stay on the stack while hashed.
bool hash_members(HSQUIRRELVM v, SQInteger idx, bool with_keys, uint64_t &h, SQInteger depth)
{
  SQInteger top = sq_gettop(v);
  if (sq_reservestack(v, 3) < 0)
    return false;
  sq_pushnull(v);
  SQInteger step = 0;
  bool ok = true;
  while (ok && (step = sq_iterate(v, idx)) > 0)
  {
    ok = (!with_keys || hash_value(v, top + 2, h, depth - 1)) && hash_value(v, top + 3, h, depth - 1);
    sq_pop(v, 2);
  }
  sq_settop(v, top);
  return ok && step == 0;
}

// The value at the absolute stack index idx.
bool hash_value(HSQUIRRELVM v, SQInteger idx, uint64_t &h, SQInteger depth)
{
  if (depth == 0)
    return true;
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  h = mix(h, SQUnsignedInteger32(sq_type(o)));
  switch (sq_type(o))
  {
    // A null's payload is 0 whatever its slot held before.
    case OT_NULL: h = mix(h, 0); break;
    case OT_BOOL:
    case OT_INTEGER: h = mix(h, uint64_t(sq_rawinteger(o))); break;
    case OT_FLOAT:
    {
      SQUnsignedInteger32 b = 0;
      SQFloat f = sq_rawfloat(o);
      memcpy(&b, &f, sizeof(b));
      h = mix(h, b ^ (b >> 21));
      break;
    }
    case OT_STRING:
    {
      const SQChar *text = nullptr;
      SQInteger len = 0;
      sq_getstringandsize(v, idx, &text, &len);
      h = mix(h, uint64_t(len));
      // The stable hash, not the string table's keyed one: a script's hash
      // of a string must not change from run to run.
      h = mix(h, sq_stablehash(text, len));
      break;
    }
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_ARRAY:
      if (!hash_members(v, idx, sq_type(o) != OT_ARRAY, h, depth))
        return false;
      break;
    default: sq_throwerror(v, "unsupported type for hashing"); return false;
  }
  h ^= h >> 15;
  return true;
}

SQInteger push_hash(HSQUIRRELVM v, SQInteger depth)
{
  uint64_t h = kFnvOffset;
  if (!hash_value(v, 2, h, depth))
    return SQ_ERROR;
  sq_pushinteger(v, SQInteger(h & 0x7FFFFFFFFFFFFFFFull));
  return 1;
}
} // namespace

SQInteger sqstd_math_hash(HSQUIRRELVM v) { return push_hash(v, 1); }

SQInteger sqstd_math_deep_hash(HSQUIRRELVM v)
{
  SQInteger depth = kMaxHashDepth;
  if (sq_gettop(v) >= 3 && sq_getinteger(v, 3, &depth) < 0)
    return sq_throwerror(v, "invalid param");
  if (depth < 1 || depth > kMaxHashDepth)
    return sqstd_throwerrorf(v, "hashing depth must be between 1 and %d", int(kMaxHashDepth));
  return push_hash(v, depth);
}
