// Float functions take a number (an integer converts), compute in double
// and round the result to the script's 32-bit float. The random state is
// one 32-bit value of the shared state, so every thread of one VM family
// draws from the same sequence.
#include "sqstdmath.h"
#include "sqstdaux.h"

#include <velorn.h>

#include <float.h>
#include <math.h>

namespace
{
// Supplies the script math functions and constants. The natives read their arguments from stack
// slot 2 up, slot 1 being `this`, and return how many values they pushed. The templates wrap C
// functions of one or two doubles, while min, max and clamp compare the script values themselves
// and push back one of the arguments, so its type survives. Registration also changes the random
// state, so a script that wants a repeatable sequence must call srand after it.
double float_arg(HSQUIRRELVM v, SQInteger idx)
{
  SQFloat f = 0;
  sq_getfloat(v, idx, &f);
  return double(f);
}

SQInteger push_float(HSQUIRRELVM v, double d)
{
  sq_pushfloat(v, SQFloat(d));
  return 1;
}

// The parameter type picks the double version of an overloaded C function, and each instantiation
// is a plain native that needs no captured data.
template <double (*F)(double)>
SQInteger unary(HSQUIRRELVM v)
{
  return push_float(v, F(float_arg(v, 2)));
}

template <double (*F)(double, double)>
SQInteger binary(HSQUIRRELVM v)
{
  return push_float(v, F(float_arg(v, 2), float_arg(v, 3)));
}

// Clamped into the domain so that an argument a hair beyond it (rounding)
// gives the end of the range instead of NaN.
double clamped_asin(double x) { return asin(fmin(1.0, fmax(-1.0, x))); }
// A NaN does not pass through: fmax returns its other operand, so x becomes -1 and the result is
// pi.
double clamped_acos(double x) { return acos(fmin(1.0, fmax(-1.0, x))); }

SQInteger math_srand(HSQUIRRELVM v)
{
  SQInteger seed = 0;
  if (sq_getinteger(v, 2, &seed) < 0)
    return sq_throwerror(v, "invalid param");
  // Only the low 32 bits count, so the seeds 1 and 4294967297 start the same sequence.
  sq_setrandomstate(v, SQInt32(SQUnsignedInteger32(seed)));
  return 0;
}

SQInteger math_rand(HSQUIRRELVM v)
{
  // Unsigned, so the product and sum wrap modulo 2^32 without signed overflow. From state 0 the
  // new state is 1013904223.
  SQUnsignedInteger32 state = SQUnsignedInteger32(sq_getrandomstate(v)) * 1664525u + 1013904223u;
  sq_setrandomstate(v, SQInt32(state));
  // The low bits of such a generator repeat quickly, the lowest simply alternating, so the high
  // half is folded into them. The mask keeps the result within 0..2147483647: state 1013904223
  // gives 1013894961. The state itself is stored unfolded.
  sq_pushinteger(v, SQInteger((state ^ (state >> 16)) & 0x7FFFFFFFu));
  return 1;
}

SQInteger math_abs(HSQUIRRELVM v)
{
  HSQOBJECT x;
  sq_getstackobj(v, 2, &x);
  if (sq_type(x) == OT_INTEGER)
  {
    // Negated as unsigned: the most negative integer stays itself
    // instead of overflowing.
    SQInteger n = sq_rawinteger(x);
    sq_pushinteger(v, n < 0 ? SQInteger(0 - SQUnsignedInteger(n)) : n);
  }
  else
    sq_pushfloat(v, fabsf(sq_rawfloat(x)));
  return 1;
}

// On success res is negative, zero or positive as the value at a is below, equal to or above the
// one at b. On failure the error is already raised, so callers just return SQ_ERROR.
SQInteger compare(HSQUIRRELVM v, SQInteger a, SQInteger b, SQInteger &res)
{
  HSQOBJECT x, y;
  sq_getstackobj(v, a, &x);
  sq_getstackobj(v, b, &y);
  return sq_cmp(v, &x, &y, &res) ? SQ_OK : sq_throwerror(v, "Internal error, comparison failed");
}

// The winner is the argument itself, so min(1, 2.0) stays the integer 1;
// on ties the earlier argument wins.
SQInteger min_or_max(HSQUIRRELVM v, SQInteger wanted, const SQChar *name)
{
  SQInteger top = sq_gettop(v);
  SQInteger best = 2;
  // For min(3, 1, 2) best starts at slot 2, moves to slot 3 as 1 < 3, and stays there as 2 > 1.
  // Slot i holds argument i - 1, the number the type error reports.
  for (SQInteger i = 3; i <= top; i++)
  {
    SQObjectType type = sq_gettype(v, i);
    if (!sq_isnumeric(type))
      return sq_throwparamtypeerror(v, i - 1, _RT_INTEGER | _RT_FLOAT, type, name);
    SQInteger res = 0;
    if (compare(v, i, best, res) < 0)
      return SQ_ERROR;
    if (wanted < 0 ? res < 0 : res > 0)
      best = i;
  }
  sq_push(v, best);
  return 1;
}

SQInteger math_min(HSQUIRRELVM v) { return min_or_max(v, -1, "min"); }
SQInteger math_max(HSQUIRRELVM v) { return min_or_max(v, 1, "max"); }

SQInteger math_clamp(HSQUIRRELVM v)
{
  const SQInteger x = 2, lo = 3, hi = 4;
  SQInteger res = 0;
  if (compare(v, lo, hi, res) < 0)
    return SQ_ERROR;
  // Equal bounds are allowed and leave a single possible value.
  if (res > 0)
    return sq_throwerror(v, "Invalid clamp range: min>max");
  if (compare(v, x, lo, res) < 0)
    return SQ_ERROR;
  // Stays lo only when x is below it. On a tie with either bound x itself is pushed, so clamp(2.0,
  // 2, 5) stays a float, while clamp(7, 0, 2.5) gives the bound 2.5.
  SQInteger chosen = lo;
  if (res >= 0)
  {
    if (compare(v, x, hi, res) < 0)
      return SQ_ERROR;
    chosen = res <= 0 ? x : hi;
  }
  sq_push(v, chosen);
  return 1;
}

// srand and rand are the entries without `pure`, since both change the shared random state.
// fabs(-2) gives a float, while abs(-2) keeps the integer.
const SQStdNativeDecl math_functions[] = {
  {unary<sqrt>, "pure fastcall sqrt(x: number): float", "Returns the square root of x"},
  {unary<sin>, "pure fastcall sin(x: number): float", "Returns the sine of x (in radians)"},
  {unary<cos>, "pure fastcall cos(x: number): float", "Returns the cosine of x (in radians)"},
  {unary<clamped_asin>, "pure fastcall asin(x: number): float", "Returns the arcsine of x"},
  {unary<clamped_acos>, "pure fastcall acos(x: number): float", "Returns the arccosine of x"},
  {unary<log>, "pure fastcall log(x: number): float", "Returns the natural logarithm of x"},
  {unary<log10>, "pure fastcall log10(x: number): float", "Returns the base-10 logarithm of x"},
  {unary<tan>, "pure fastcall tan(x: number): float", "Returns the tangent of x (in radians)"},
  {unary<atan>, "pure fastcall atan(x: number): float", "Returns the arctangent of x"},
  {binary<atan2>, "pure fastcall atan2(y: number, x: number): float",
    "Returns the arctangent of y/x using the signs to determine the quadrant"},
  {binary<pow>, "pure fastcall pow(x: number, y: number): float", "Returns x raised to the power y"},
  {unary<floor>, "pure fastcall floor(x: number): float", "Rounds x downward to the nearest integer"},
  {unary<ceil>, "pure fastcall ceil(x: number): float", "Rounds x upward to the nearest integer"},
  {unary<round>, "pure fastcall round(x: number): float", "Rounds x to the nearest integer"},
  {unary<exp>, "pure fastcall exp(x: number): float", "Returns e raised to the power of x"},
  {math_srand, "fastcall srand(seed: int)", "Sets the seed for rand()"},
  {math_rand, "fastcall rand(): int", "Returns a random integer in range 0..RAND_MAX"},
  {unary<fabs>, "pure fastcall fabs(x: number): float", "Returns the absolute value of float(x)"},
  {math_abs, "pure fastcall abs(x: number): number", "Returns the absolute value of x"},
  {math_min, "pure fastcall min(x: number, y: number, ...: number): number",
    "Returns the minimum value from the arguments"},
  {math_max, "pure fastcall max(x: number, y: number, ...: number): number",
    "Returns the maximum value from the arguments"},
  {math_clamp, "pure fastcall clamp(x: number, min: number, max: number): number", "Clamps x to the range [min, max]"},
  {sqstd_math_hash, "pure hash(obj): int", "Returns a hash value for the given object"},
  {sqstd_math_deep_hash, "pure deep_hash(obj, [depth: int]): int",
    "Returns a hash value for the given object, hashing nested objects up to the specified depth (1..200)"},
};

template <typename Value>
void set_constant(HSQUIRRELVM v, const SQChar *name, void (*push)(HSQUIRRELVM, Value), Value value)
{
  sq_pushstring(v, name, -1);
  push(v, value);
  // The name and the value lie above the table, which puts it at -3.
  sq_newslot(v, -3, SQFalse);
}
} // namespace

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v)
{
  sqstd_add_functions(v, math_functions);
  // Must match the mask in math_rand; the C runtime's own RAND_MAX may be smaller. The casts here
  // and below matter too, as Value is deduced from both the push function and the value, and the
  // two must agree.
  set_constant(v, "RAND_MAX", sq_pushinteger, SQInteger(2147483647));
  set_constant(v, "PI", sq_pushfloat, SQFloat(3.14159265358979323846));
  set_constant(v, "FLT_MAX", sq_pushfloat, SQFloat(FLT_MAX));
  set_constant(v, "FLT_MIN", sq_pushfloat, SQFloat(FLT_MIN));
  // Added to the current state instead of replacing it, so what the state held before still
  // influences the sequence.
  sq_setrandomstate(v, SQInt32(SQUnsignedInteger32(sq_getrandomstate(v)) + sq_newrandomseed()));
  return SQ_OK;
}
