// Value hashing: FNV-style mixing over a value's type and payload, walking
// containers to a bounded depth. The depth, not a visited set, keeps a
// table that holds itself from looping: at depth 0 a value adds nothing.
#include "sqstdaux.h"
#include "sqstdmath.h"

#include <sqapiutil.h>
#include <sqarray.h>
#include <sqstring.h>

#include <string.h>

namespace
{
constexpr uint64_t kFnvPrime = 0x00000100000001B3ull;
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
// Deep enough for any real data, shallow enough for the native stack.
constexpr SQInteger kMaxHashDepth = 200;

uint64_t mix(uint64_t h, uint64_t x) { return (h ^ x) * kFnvPrime; }

bool hash_value(HSQUIRRELVM v, const SQObjectPtr &o, uint64_t &h, SQInteger depth);

bool hash_members(HSQUIRRELVM v, const SQObjectPtr &o, uint64_t &h, SQInteger depth)
{
  SQObjectPtr key, value, iterator;
  for (;;)
  {
    SQInt32 jump = 2;
    if (!v->FOREACH_OP(o, key, value, iterator, 2, jump))
      return false;
    if (jump != 1)
      return true;
    if (!hash_value(v, key, h, depth - 1) || !hash_value(v, value, h, depth - 1))
      return false;
  }
}

bool hash_value(HSQUIRRELVM v, const SQObjectPtr &o, uint64_t &h, SQInteger depth)
{
  if (depth == 0)
    return true;
  h = mix(h, SQUnsignedInteger32(sq_type(o)));
  switch (sq_type(o))
  {
    // A null's payload is 0 whatever its slot held before.
    case OT_NULL: h = mix(h, 0); break;
    case OT_BOOL:
    case OT_INTEGER: h = mix(h, uint64_t(_integer(o))); break;
    case OT_FLOAT:
    {
      SQUnsignedInteger32 b = 0;
      SQFloat f = _float(o);
      memcpy(&b, &f, sizeof(b));
      h = mix(h, b ^ (b >> 21));
      break;
    }
    case OT_STRING:
      h = mix(h, uint64_t(_string(o)->_len));
      // The VM's stable hash, not the string table's per-state keyed one: a
      // script's hash of a string must not change from run to run.
      h = mix(h, HashString(_string(o)->_val, _string(o)->_len));
      break;
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
      if (!hash_members(v, o, h, depth))
        return false;
      break;
    case OT_ARRAY:
    {
      // An element is held by a copy: an instance's _nexti met below may
      // change the array.
      SQArray *a = _array(o);
      for (size_t i = 0; i < a->_values.size(); i++)
      {
        SQObjectPtr element = a->_values[i];
        if (!hash_value(v, element, h, depth - 1))
          return false;
      }
      break;
    }
    default: sq_throwerror(v, "unsupported type for hashing"); return false;
  }
  h ^= h >> 15;
  return true;
}

SQInteger push_hash(HSQUIRRELVM v, SQInteger depth)
{
  uint64_t h = kFnvOffset;
  if (!hash_value(v, sq_stackslot(v, 2), h, depth))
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
