// Value predicates and compare masks that raise no errors, the lookup flags
// and results of SQVM::GetImpl, and the depth guard of metamethod calls.
//
// The predicates and masks are inline: the interpreter's compare-and-jump
// and truth tests run them on every branch.
#pragma once

#include "sqobject.h"

// Lookup flags of SQVM::GetImpl and SQVM::Get.
enum : SQUnsignedInteger
{
  SQ_LOOKUP_RAW = 1,             // no _get, no default delegate
  SQ_LOOKUP_NO_ERROR = 2,        // a missing key raises nothing (metamethod errors still do)
  SQ_LOOKUP_NO_DELEGATE = 4,     // no default delegate
  SQ_LOOKUP_DELEGATE_ONLY = 8,   // only the type's default delegate
};

// Results of SQVM::GetImpl and of the _get/_set fallbacks.
enum : SQInteger
{
  SQ_LOOKUP_FOUND = 0,   // found (a metamethod: done)
  SQ_LOOKUP_MISSING = 1, // missing (a metamethod: none, or it declined by throwing null)
  SQ_LOOKUP_FAILED = 2,  // a metamethod failed; its error is the VM's last error
};

// Compare masks of the compare-and-jump instructions.
enum : SQInteger
{
  SQ_CMPMASK_LESS = 1,
  SQ_CMPMASK_EQUAL = 2,
  SQ_CMPMASK_GREATER = 4, // greater or unordered
};

// Decrements the counter when the scope ends; the caller has raised it.
class DepthCounterGuard
{
public:
  explicit DepthCounterGuard(SQInteger &counter) : _counter(counter) {}
  ~DepthCounterGuard() { --_counter; }
  DepthCounterGuard(const DepthCounterGuard &) = delete;
  DepthCounterGuard &operator=(const DepthCounterGuard &) = delete;

private:
  SQInteger &_counter;
};

// Null, false, integer 0 and float 0.0 of either sign.
inline bool IsFalse(const SQObject &o)
{
  return o._unVal.raw == 0 || (sq_type(o) == OT_FLOAT && _float(o) == 0.0f);
}

// Numbers as the arithmetic routine takes them: in double, so that a fast
// path and ARITH_OP (and the compiler's folding through it) always agree.
inline double AsDouble(const SQObject &o)
{
  return sq_type(o) == OT_INTEGER ? double(_integer(o)) : double(_float(o));
}

// Raw equality: identity for reference types, floats as floats (NaN unequal,
// -0.0 equal to 0.0), an integer and a float equal when both round to the
// same 32-bit float. The flags byte plays no part.
inline bool IsEqual(const SQObject &a, const SQObject &b)
{
  if (sq_type(a) == sq_type(b))
  {
    if (sq_type(a) == OT_FLOAT)
      return _float(a) == _float(b);
    return a._unVal.raw == b._unVal.raw;
  }
  if (ISNUMERIC(sq_type(a)) && ISNUMERIC(sq_type(b)))
  {
    SQFloat fa = sq_type(a) == OT_INTEGER ? SQFloat(_integer(a)) : _float(a);
    SQFloat fb = sq_type(b) == OT_INTEGER ? SQFloat(_integer(b)) : _float(b);
    return fa == fb;
  }
  return false;
}

// instanceof: an instance asks its class chain; any other value matches only
// the built-in type class of its own type (the closure class also takes
// native closures).
bool IsInstanceOf(const SQObject &v, SQClass *cls);

inline SQInteger FloatCmpMask(SQFloat a, SQFloat b)
{
  if (a < b)
    return SQ_CMPMASK_LESS;
  if (a == b)
    return SQ_CMPMASK_EQUAL;
  return SQ_CMPMASK_GREATER;
}

// An integer and a float compared without rounding either: long double
// holds every 64-bit integer and every float exactly.
inline SQInteger ExactCmpMask(long double a, long double b)
{
  if (a < b)
    return SQ_CMPMASK_LESS;
  if (a == b)
    return SQ_CMPMASK_EQUAL;
  return SQ_CMPMASK_GREATER;
}

// The mask of two values; false (mask unchanged) when either is not a number.
inline bool sq_cmp_mask(const SQObject &a, const SQObject &b, SQInteger &mask)
{
  if (sq_type(a) == OT_INTEGER && sq_type(b) == OT_INTEGER)
  {
    mask = _integer(a) < _integer(b) ? SQ_CMPMASK_LESS : _integer(a) == _integer(b) ? SQ_CMPMASK_EQUAL : SQ_CMPMASK_GREATER;
    return true;
  }
  if (!ISNUMERIC(sq_type(a)) || !ISNUMERIC(sq_type(b)))
    return false;
  if (sq_type(a) == OT_FLOAT && sq_type(b) == OT_FLOAT && a._unVal.raw == b._unVal.raw)
  {
    mask = SQ_CMPMASK_EQUAL;
    return true;
  }
  SQFloat fa = sq_type(a) == OT_INTEGER ? SQFloat(_integer(a)) : _float(a);
  SQFloat fb = sq_type(b) == OT_INTEGER ? SQFloat(_integer(b)) : _float(b);
  mask = FloatCmpMask(fa, fb);
  return true;
}

// The mask of a value against a float constant; false when it is not a number.
inline bool sq_cmp_mask_float(const SQObject &a, SQFloat c, SQInteger &mask)
{
  if (sq_type(a) == OT_FLOAT)
    mask = FloatCmpMask(_float(a), c);
  else if (sq_type(a) == OT_INTEGER)
    mask = ExactCmpMask((long double)_integer(a), (long double)c);
  else
    return false;
  return true;
}

// The mask of a value against an integer constant; false when it is not a number.
inline bool sq_cmp_mask_int(const SQObject &a, SQInteger c, SQInteger &mask)
{
  if (sq_type(a) == OT_INTEGER)
    mask = _integer(a) < c ? SQ_CMPMASK_LESS : _integer(a) == c ? SQ_CMPMASK_EQUAL : SQ_CMPMASK_GREATER;
  else if (sq_type(a) == OT_FLOAT)
    mask = ExactCmpMask((long double)_float(a), (long double)c);
  else
    return false;
  return true;
}
