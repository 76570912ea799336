// The natives shared by the vector and colour classes of korvel.math, as
// templates over a class's traits: its components (all of one type, one
// after another in the native value), its name and its text form.
#pragma once

#include <vbind/vbindArray.h>
#include <vbind/vbindClass.h>

#include <generic/kvl_mathTypes.h>
#include <util/kvl_string.h>

#include <math.h>
#include <string.h>

namespace bindvelorn
{
// The quaternion of korvel.math: w is the scalar part; (0, 0, 0, 1) is no
// rotation.
struct Quat
{
  // The default w of 1 makes Quat{} the identity, which is what vecCtor yields without arguments.
  // The member order matters too: comps() and the saved state address these floats by position.
  float x = 0, y = 0, z = 0, w = 1;
};

template <class T>
struct VecTraits;

// N must match both the number of names and the number of Comp values stored in T, because the
// component loops below run to N over the raw value. FMT goes to a printf-style call with N
// values, so its conversions have to suit C.
#define KORVEL_MATH_VEC(T, C, N, FMT, ...)              \
  template <>                                           \
  struct VecTraits<T>                                   \
  {                                                     \
    using Comp = C;                                     \
    static constexpr int count = N;                     \
    static constexpr const char *format = FMT;          \
    static constexpr const char *names[N] = {__VA_ARGS__}; \
  };
KORVEL_MATH_VEC(Point2, float, 2, "Point2(%g, %g)", "x", "y")
KORVEL_MATH_VEC(Point3, float, 3, "Point3(%g, %g, %g)", "x", "y", "z")
KORVEL_MATH_VEC(Point4, float, 4, "Point4(%g, %g, %g, %g)", "x", "y", "z", "w")
KORVEL_MATH_VEC(DPoint3, double, 3, "DPoint3(%lg, %lg, %lg)", "x", "y", "z")
KORVEL_MATH_VEC(IPoint2, int32_t, 2, "IPoint2(%d, %d)", "x", "y")
KORVEL_MATH_VEC(IPoint3, int32_t, 3, "IPoint3(%d, %d, %d)", "x", "y", "z")
KORVEL_MATH_VEC(IPoint4, int32_t, 4, "IPoint4(%d, %d, %d, %d)", "x", "y", "z", "w")
KORVEL_MATH_VEC(Color3, float, 3, "Color3(%g, %g, %g)", "r", "g", "b")
KORVEL_MATH_VEC(Color4, float, 4, "Color4(%g, %g, %g, %g)", "r", "g", "b", "a")
KORVEL_MATH_VEC(Quat, float, 4, "Quat(%g, %g, %g, %g)", "x", "y", "z", "w")
KORVEL_MATH_VEC(TMatrix, float, 12, "", "", "", "", "", "", "", "", "", "", "", "", "")
#undef KORVEL_MATH_VEC

template <class T>
using CompOf = typename VecTraits<T>::Comp;
// Views v as an array of its components. This holds only while T is count values of Comp with
// nothing before or between them. The pointer aliases v, so writes through it change v itself.
template <class T>
CompOf<T> *comps(T &v)
{
  return reinterpret_cast<CompOf<T> *>(&v);
}
template <class T>
const CompOf<T> *comps(const T &v)
{
  return reinterpret_cast<const CompOf<T> *>(&v);
}

// Stack slot 1 holds `this`, so a call with two explicit arguments has a top of 3 and counts as 2.
inline SQInteger scriptArgCount(HSQUIRRELVM vm) { return sq_gettop(vm) - 1; }

// A script number as a component: floats through double to the component
// type, integers keeping their low 32 bits.
template <class C>
C readComponent(HSQUIRRELVM vm, SQInteger idx)
{
  // Going through unsigned types drops the high bits instead of clamping: 4294967297 is read as 1.
  if constexpr (std::is_integral_v<C>)
  {
    // The result code is not looked at; an argument that cannot be read as a number leaves this 0
    // in place.
    SQInteger i = 0;
    sq_getinteger(vm, idx, &i);
    return C(uint32_t(uint64_t(i)));
  }
  else
  {
    SQFloat f = 0;
    sq_getfloat(vm, idx, &f);
    return C(f);
  }
}

// The instance's own inline value, before any native value was set.
template <class T>
T &constructedValue(HSQUIRRELVM vm)
{
  // The null type tag means the type is not checked here, so slot 1 must already be known to hold
  // an instance of T with its storage in place, as it is inside T's constructor.
  SQUserPointer up = nullptr;
  sq_getinstanceup(vm, 1, &up, nullptr);
  return *static_cast<T *>(up);
}

// The argument count picks the form: for Point3, 0 gives T{}, 1 copies another Point3, 3 set the
// components, and 2 raise the count error. The value is built in v and written to the instance
// last, so a rejected call does not touch the instance's storage.
template <class T>
SQInteger vecCtor(HSQUIRRELVM vm)
{
  constexpr int C = VecTraits<T>::count;
  SQInteger n = scriptArgCount(vm);
  T v{};
  if (n == 1)
  {
    if (!Vbind::ClassType<T>::IsInstance(vm, 2))
      return sq_throwerror(vm, "Invalid type passed to copy ctor");
    v = *Vbind::ClassType<T>::GetInstance(vm, 2);
  }
  else if (n == C)
    for (int i = 0; i < C; ++i)
      comps(v)[i] = readComponent<CompOf<T>>(vm, 2 + i);
  else if (n != 0)
  {
    char buf[128];
    snprintf(buf, sizeof(buf), "Invalid arguments count: %d provided, 0, 1 or %d expected", int(n), C);
    return sq_throwerror(vm, buf);
  }
  constructedValue<T>(vm) = v;
  return 0;
}

// this (and other) as values of T, or null with the argument error raised.
template <class T>
T *self(HSQUIRRELVM vm)
{
  // GetInstance is reached only after the check has passed. A null result means an error is
  // already raised, so callers return SQ_ERROR at once and must not raise another.
  return Vbind::checkInstanceArg<T>(vm, 1) ? Vbind::ClassType<T>::GetInstance(vm, 1) : nullptr;
}

// Returns what a native has to return: 1 for the one result left on the stack, or the raised
// error.
template <class T>
SQInteger pushValue(HSQUIRRELVM vm, const T &v)
{
  return Vbind::ClassType<T>::PushInstanceCopy(vm, v) ? 1 : sq_throwerror(vm, "cannot create the result instance");
}

// Component-wise a op b: floats through double rounded once, integers
// wrapping in 32 bits.
template <class T, class Op>
SQInteger vecBinary(HSQUIRRELVM vm, Op op)
{
  T *a = self<T>(vm);
  // Both operands must be of class T; the second is checked before it is dereferenced below.
  if (!a || !Vbind::checkInstanceArg<T>(vm, 2))
    return SQ_ERROR;
  const T &b = *Vbind::ClassType<T>::GetInstance(vm, 2);
  T r{};
  for (int i = 0; i < VecTraits<T>::count; ++i)
    comps(r)[i] = op(comps(*a)[i], comps(b)[i]);
  return pushValue(vm, r);
}
template <class T>
SQInteger vecAdd(HSQUIRRELVM vm)
{
  return vecBinary<T>(vm, [](auto x, auto y) {
    using C = decltype(x);
    // Signed overflow would be undefined in C++, so the sum is taken unsigned: 2147483647 + 1
    // gives -2147483648.
    if constexpr (std::is_integral_v<C>)
      return C(uint32_t(x) + uint32_t(y));
    else
      return C(double(x) + double(y));
  });
}
template <class T>
SQInteger vecSub(HSQUIRRELVM vm)
{
  return vecBinary<T>(vm, [](auto x, auto y) {
    using C = decltype(x);
    // Unsigned for the same reason as in vecAdd: -2147483648 - 1 gives 2147483647.
    if constexpr (std::is_integral_v<C>)
      return C(uint32_t(x) - uint32_t(y));
    else
      return C(double(x) - double(y));
  });
}
template <class T>
SQInteger vecUnm(HSQUIRRELVM vm)
{
  T *a = self<T>(vm);
  if (!a)
    return SQ_ERROR;
  T r{};
  for (int i = 0; i < VecTraits<T>::count; ++i)
  {
    auto x = comps(*a)[i];
    // Negating the smallest int32 has no signed result; subtracting from 0u wraps, so -2147483648
    // stays as it is.
    if constexpr (std::is_integral_v<decltype(x)>)
      comps(r)[i] = int32_t(0u - uint32_t(x));
    else
      comps(r)[i] = -x;
  }
  return pushValue(vm, r);
}

// _mul: the same class gives the dot product (points) or the component-wise
// product (colours); a number scales every component.
template <class T, bool MODULATE>
SQInteger vecMul(HSQUIRRELVM vm)
{
  T *a = self<T>(vm);
  if (!a)
    return SQ_ERROR;
  constexpr int C = VecTraits<T>::count;
  // IsInstance only asks, where checkInstanceArg would raise an error. That matters because a
  // number is still a legal operand further down.
  if (Vbind::ClassType<T>::IsInstance(vm, 2))
  {
    const T &b = *Vbind::ClassType<T>::GetInstance(vm, 2);
    if constexpr (MODULATE)
    {
      T r{};
      for (int i = 0; i < C; ++i)
        comps(r)[i] = float(double(comps(*a)[i]) * double(comps(b)[i]));
      return pushValue(vm, r);
    }
    else
    {
      // The sum stays in double and is converted once at the end: (1, 2, 3) * (4, 5, 6) pushes 4 +
      // 10 + 18 = 32.
      double dot = 0;
      for (int i = 0; i < C; ++i)
        dot += double(comps(*a)[i]) * double(comps(b)[i]);
      sq_pushfloat(vm, SQFloat(dot));
      return 1;
    }
  }
  if (!Vbind::isNumber(vm, 2))
    return sq_throwerror(vm, "Invalid multiplier type");
  // The multiplier is narrowed to float first and only then widened, so 0.1 scales by the float
  // nearest to 0.1.
  double k = double(Vbind::getAsFloat<float>::getFromStack(vm, 2));
  T r{};
  for (int i = 0; i < C; ++i)
    comps(r)[i] = float(double(comps(*a)[i]) * k);
  return pushValue(vm, r);
}

// _modulo: the cross product of the x, y, z parts (w of a Point4 result 0).
template <class T>
SQInteger vecCross(HSQUIRRELVM vm)
{
  T *a = self<T>(vm);
  if (!a || !Vbind::checkInstanceArg<T>(vm, 2))
    return SQ_ERROR;
  const T &b = *Vbind::ClassType<T>::GetInstance(vm, 2);
  // The order of the operands sets the sign: (1, 0, 0) % (0, 1, 0) is (0, 0, 1), and swapping them
  // gives (0, 0, -1).
  T r{};
  r.x = float(double(a->y) * b.z - double(a->z) * b.y);
  r.y = float(double(a->z) * b.x - double(a->x) * b.z);
  r.z = float(double(a->x) * b.y - double(a->y) * b.x);
  return pushValue(vm, r);
}

// Squares in double so that large components do not overflow: a float of 3e20 squares to 9e40,
// beyond the float range, and an int32 of 100000 squares to 1e10.
template <class T>
double vecLengthSq(const T &v)
{
  double s = 0;
  for (int i = 0; i < VecTraits<T>::count; ++i)
    s += double(comps(v)[i]) * double(comps(v)[i]);
  return s;
}
// this of the methods without arguments: the wrong-type error.
template <class T>
T *methodSelf(HSQUIRRELVM vm)
{
  HSQOBJECT o;
  sq_getstackobj(vm, 1, &o);
  T *p = Vbind::ClassType<T>::GetInstanceFromObj(o);
  if (!p)
    Vbind::raiseTypeError(vm, 1, Vbind::ClassType<T>::TypeName.c_str());
  return p;
}
template <class T>
SQInteger vecLengthSqNative(HSQUIRRELVM vm)
{
  T *a = methodSelf<T>(vm);
  if (!a)
    return SQ_ERROR;
  sq_pushfloat(vm, SQFloat(vecLengthSq(*a)));
  return 1;
}
template <class T>
SQInteger vecLengthNative(HSQUIRRELVM vm)
{
  T *a = methodSelf<T>(vm);
  if (!a)
    return SQ_ERROR;
  // The root is taken of the double sum, before narrowing, so a length that fits is not lost
  // because its square does not.
  sq_pushfloat(vm, SQFloat(sqrt(vecLengthSq(*a))));
  return 1;
}
template <class T>
SQInteger vecNormalize(HSQUIRRELVM vm)
{
  T *a = methodSelf<T>(vm);
  if (!a)
    return SQ_ERROR;
  using C = CompOf<T>;
  // Changes the instance in place and returns nothing to the script. (3, 0, 4) has len 5 and k 0.2
  // and becomes (0.6, 0, 0.8). At or below the threshold k is 0, which turns the vector into zeros
  // instead of dividing by a vanishing length.
  C len = C(sqrt(vecLengthSq(*a)));
  // The threshold in the component's own precision.
  C k = len > C(4e-19) ? C(1) / len : C(0);
  for (int i = 0; i < VecTraits<T>::count; ++i)
    comps(*a)[i] *= k;
  return 0;
}

template <class T>
SQInteger vecIsEqual(HSQUIRRELVM vm)
{
  T *a = self<T>(vm);
  if (!a)
    return SQ_ERROR;
  // A value of another class compares as false and raises no error. The components are compared
  // exactly, without a tolerance, so a vector holding a NaN is not even equal to itself.
  bool eq = Vbind::ClassType<T>::IsInstance(vm, 2);
  if (eq)
  {
    const T &b = *Vbind::ClassType<T>::GetInstance(vm, 2);
    for (int i = 0; i < VecTraits<T>::count && eq; ++i)
      eq = comps(*a)[i] == comps(b)[i];
  }
  sq_pushbool(vm, eq);
  return 1;
}

// The state: one script number per 32-bit word of the value (the words of
// a double as sign-extended integers).
template <class T>
constexpr int stateWords()
{
  // DPoint3 has 24 bytes and so 6 words, two for each double; TMatrix has 12 floats and 12 words.
  return int(sizeof(T) / 4);
}
template <class T>
constexpr bool floatState()
{
  return std::is_same_v<CompOf<T>, float>;
}

inline SQInteger wrongStateArgs(HSQUIRRELVM vm, const char *expected)
{
  char buf[128];
  snprintf(buf, sizeof(buf), "Invalid arguments count: %d provided, %s expected", int(scriptArgCount(vm)), expected);
  return sq_throwerror(vm, buf);
}

template <class T>
SQInteger vecGetState(HSQUIRRELVM vm)
{
  // One argument is tolerated but never read.
  if (scriptArgCount(vm) > 1)
    return wrongStateArgs(vm, "0 or 1");
  T *a = self<T>(vm);
  if (!a)
    return SQ_ERROR;
  sq_newarray(vm, 0);
  // The words are copied with memcpy because half of a double cannot be read through an int32_t
  // pointer without breaking the aliasing rules.
  const char *bytes = reinterpret_cast<const char *>(a);
  for (int i = 0; i < stateWords<T>(); ++i)
  {
    if constexpr (floatState<T>())
    {
      float f;
      memcpy(&f, bytes + 4 * i, 4);
      sq_pushfloat(vm, f);
    }
    else
    {
      int32_t w;
      memcpy(&w, bytes + 4 * i, 4);
      sq_pushinteger(vm, w);
    }
    // The append pops the word just pushed, which leaves the array on top, ready for the next word
    // or to be returned.
    sq_arrayappend(vm, -2);
  }
  return 1;
}

template <class T>
SQInteger vecSetState(HSQUIRRELVM vm)
{
  SQInteger n = scriptArgCount(vm);
  if (n < 1 || n > 2)
    return wrongStateArgs(vm, "1 or 2");
  T *a = self<T>(vm);
  if (!a)
    return SQ_ERROR;
  Vbind::Array state = Vbind::Var<Vbind::Array>(vm, 2).value;
  SQInteger len = state.Length();
  // The length has to match before anything is read. The message counts in bytes: 5 elements for a
  // DPoint3 are reported as 20 bytes, expected 24.
  if (len != stateWords<T>())
  {
    char buf[128];
    snprintf(buf, sizeof(buf), "%s: invalid data size = %d bytes, expected %d",
      floatState<T>() ? "raw_float_setstate" : "raw_int32_setstate", int(len * 4), int(sizeof(T)));
    return sq_throwerror(vm, buf);
  }
  // The new value is assembled here and assigned to the instance as a whole after the last word.
  T v{};
  char *bytes = reinterpret_cast<char *>(&v);
  for (int i = 0; i < stateWords<T>(); ++i)
  {
    if constexpr (floatState<T>())
    {
      float f = state.GetValueQuiet<float>(i);
      memcpy(bytes + 4 * i, &f, 4);
    }
    else
    {
      uint32_t w = state.GetValueQuiet<uint32_t>(i);
      memcpy(bytes + 4 * i, &w, 4);
    }
  }
  *a = v;
  return 0;
}

template <class T>
SQInteger vecToString(HSQUIRRELVM vm)
{
  T *a = self<T>(vm);
  if (!a)
    return SQ_ERROR;
  String s;
  const CompOf<T> *c = comps(*a);
  // Only the branch for T's count is compiled, so c is not indexed past its end and the arguments
  // match the format. TMatrix, with 12 components, takes the last branch and does not use its
  // empty traits format.
  if constexpr (VecTraits<T>::count == 2)
    s.printf(0, VecTraits<T>::format, c[0], c[1]);
  else if constexpr (VecTraits<T>::count == 3)
    s.printf(0, VecTraits<T>::format, c[0], c[1], c[2]);
  else if constexpr (VecTraits<T>::count == 4)
    s.printf(0, VecTraits<T>::format, c[0], c[1], c[2], c[3]);
  else
    s.printf(0, "TMatrix([%.9g, %.9g, %.9g] [%.9g, %.9g, %.9g] [%.9g, %.9g, %.9g] [%g, %g, %g])", c[0], c[1], c[2], c[3],
      c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
  sq_pushstring(vm, s.c_str(), SQInteger(s.length()));
  return 1;
}
} // namespace bindvelorn
