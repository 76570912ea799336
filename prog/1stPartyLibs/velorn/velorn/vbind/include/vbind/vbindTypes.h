// Moving numbers between the VM stack and native code, and the two argument
// errors every binding raises.
//
// The readers meet values that scripts choose (a property assignment, an
// array element), so a value of the wrong type reads as 0 with an error line
// in the engine log; they never raise and never stop the program. Floats
// read as integers saturate at the ends of the integer type (a NaN reads
// as 0); integers read as narrower integers keep their low bits.
#pragma once

#include <velorn.h>

#include <math.h>
#include <stdint.h>

#include <limits>
#include <type_traits>

// Success tests of the VM's result codes.
#ifndef SQ_SUCCEEDED
#define SQ_SUCCEEDED(res) ((res) >= 0)
#define SQ_FAILED(res) ((res) < 0)
#endif

namespace Vbind
{
// Texts of errors are cut at this many bytes, so that a hostile `_typeof`
// cannot make an error text of any size.
constexpr int ERROR_TEXT_MAX = 128;

inline bool isNumber(HSQUIRRELVM vm, SQInteger idx) { return sq_isnumeric(sq_gettype(vm, idx)); }

// The name `typeof` gives for the value at idx ("unknown" when that fails).
// The text lives in the VM's scratch pad or in the value: copy it before the
// next VM call.
const char *typeofName(HSQUIRRELVM vm, SQInteger idx, char (&buf)[ERROR_TEXT_MAX]);
// Raises "Wrong argument type, expected '%s', got '%s'"; always false.
bool argTypeError(HSQUIRRELVM vm, SQInteger idx, const char *expected);
// "wrong type (%s expected, got %s)" for the value at idx, into buf.
const char *typeErrorText(HSQUIRRELVM vm, SQInteger idx, const char *expected, char (&buf)[3 * ERROR_TEXT_MAX]);
// Raises the text of typeErrorText; always the VM's error result.
SQInteger raiseTypeError(HSQUIRRELVM vm, SQInteger idx, const char *expected);
// Both values at idx and idx + 1 are numbers; else argTypeError ("integer")
// at the first that is not.
bool checkIntIntArgs(HSQUIRRELVM vm, SQInteger idx);
// Logs the reader mismatch "wrong type (%s expected, got %s)".
void logReaderMismatch(HSQUIRRELVM vm, SQInteger idx, const char *expected);

template <class F, class I>
inline I saturatingCast(F f)
{
  if (f != f)
    return 0;
  if (f <= F(std::numeric_limits<I>::min()))
    return std::numeric_limits<I>::min();
  if (f >= F(std::numeric_limits<I>::max()))
    return std::numeric_limits<I>::max();
  return I(f);
}

template <class T>
struct getAsInt
{
  static_assert(std::is_integral_v<T>);
  static T getFromStack(HSQUIRRELVM vm, SQInteger idx)
  {
    HSQOBJECT o;
    sq_getstackobj(vm, idx, &o);
    switch (sq_type(o))
    {
      case OT_BOOL: return T(sq_rawinteger(o) ? 1 : 0);
      case OT_INTEGER: return T(uint64_t(sq_rawinteger(o)));
      case OT_FLOAT:
        // An unsigned target takes the low bits of the 64-bit truncation, as
        // an integer argument gives its low bits.
        if constexpr (std::is_unsigned_v<T>)
          return T(uint64_t(saturatingCast<double, int64_t>(double(sq_rawfloat(o)))));
        else
          return saturatingCast<double, T>(double(sq_rawfloat(o)));
      default: logReaderMismatch(vm, idx, "integer"); return 0;
    }
  }
};

template <class T>
struct getAsFloat
{
  static T getFromStack(HSQUIRRELVM vm, SQInteger idx)
  {
    HSQOBJECT o;
    sq_getstackobj(vm, idx, &o);
    switch (sq_type(o))
    {
      case OT_BOOL: return T(sq_rawinteger(o) ? 1 : 0);
      case OT_INTEGER: return T(sq_rawinteger(o));
      case OT_FLOAT: return T(sq_rawfloat(o));
      default: logReaderMismatch(vm, idx, "float"); return 0;
    }
  }
};

// Var<T>::push returns a T to script; bound classes specialise it through
// vbindClassType.h, the numbers here.
template <class T, class Enable = void>
struct Var;

template <class T>
struct Var<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
  static void push(HSQUIRRELVM vm, T v) { sq_pushinteger(vm, SQInteger(v)); }
};
template <class T>
struct Var<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
  static void push(HSQUIRRELVM vm, T v) { sq_pushfloat(vm, SQFloat(v)); }
};
template <>
struct Var<bool, void>
{
  static void push(HSQUIRRELVM vm, bool v) { sq_pushbool(vm, v); }
};
} // namespace Vbind
