// Typed printf-style formatting.
//
// Callers pass an array of KorvelSafeArg records with a count instead of C
// variable arguments; each conversion is checked against the argument's type
// code, so a wrong or missing argument shows in the output instead of reading
// garbage. The formatter never stores the array.
#pragma once

#include <generic/kvl_mathTypes.h>
#include <concepts>
#include <type_traits>
#include <stddef.h>
#include <stdint.h>

struct KorvelSafeArg
{
  enum Type : int32_t
  {
    TYPE_NONE = 0,
    TYPE_STR = 1,     // NUL-terminated UTF-8
    TYPE_WSTR = 2,    // NUL-terminated UTF-16
    TYPE_INT = 3,     // signed 64-bit
    TYPE_DOUBLE = 4,  // double
    TYPE_E3DCOLOR = 5,
    TYPE_PTR = 6,
    TYPE_COLOR4 = 7,
    TYPE_COLOR3 = 8,
    TYPE_POINT2 = 9,
    TYPE_POINT3 = 10,
    TYPE_POINT4 = 11,
    TYPE_DPOINT3 = 12,
    TYPE_IPOINT2 = 13,
    TYPE_IPOINT3 = 14,
    TYPE_IPOINT4 = 15,
    TYPE_TMATRIX = 16,
    TYPE_BBOX2 = 17,
    TYPE_BBOX3 = 18,
    TYPE_IBBOX2 = 19,
    TYPE_IBBOX3 = 20,
  };

  int32_t varType = TYPE_NONE;
  union
  {
    const char *s;
    const char16_t *ws;
    int64_t i;
    double d;
    uint32_t c;
    const void *p;
  };

  KorvelSafeArg() : i(0) {}
  KorvelSafeArg(const char *v) : varType(TYPE_STR), s(v) {}
  KorvelSafeArg(char *v) : varType(TYPE_STR), s(v) {}
  KorvelSafeArg(const char16_t *v) : varType(TYPE_WSTR), ws(v) {}
  KorvelSafeArg(char16_t *v) : varType(TYPE_WSTR), ws(v) {}
  template <std::integral T>
  KorvelSafeArg(T v) : varType(TYPE_INT), i(static_cast<int64_t>(v))
  {}
  template <class T>
    requires std::is_enum_v<T>
  KorvelSafeArg(T v) : varType(TYPE_INT), i(static_cast<int64_t>(v))
  {}
  KorvelSafeArg(double v) : varType(TYPE_DOUBLE), d(v) {}
  KorvelSafeArg(float v) : varType(TYPE_DOUBLE), d(v) {}
  KorvelSafeArg(E3DCOLOR v) : varType(TYPE_E3DCOLOR), c(v.u) {}
  KorvelSafeArg(const void *v) : varType(TYPE_PTR), p(v) {}
  KorvelSafeArg(std::nullptr_t) : varType(TYPE_PTR), p(nullptr) {}
  KorvelSafeArg(const Color4 &v) : varType(TYPE_COLOR4), p(&v) {}
  KorvelSafeArg(const Color3 &v) : varType(TYPE_COLOR3), p(&v) {}
  KorvelSafeArg(const Point2 &v) : varType(TYPE_POINT2), p(&v) {}
  KorvelSafeArg(const Point3 &v) : varType(TYPE_POINT3), p(&v) {}
  KorvelSafeArg(const Point4 &v) : varType(TYPE_POINT4), p(&v) {}
  KorvelSafeArg(const DPoint3 &v) : varType(TYPE_DPOINT3), p(&v) {}
  KorvelSafeArg(const IPoint2 &v) : varType(TYPE_IPOINT2), p(&v) {}
  KorvelSafeArg(const IPoint3 &v) : varType(TYPE_IPOINT3), p(&v) {}
  KorvelSafeArg(const IPoint4 &v) : varType(TYPE_IPOINT4), p(&v) {}
  KorvelSafeArg(const TMatrix &v) : varType(TYPE_TMATRIX), p(&v) {}
  KorvelSafeArg(const BBox2 &v) : varType(TYPE_BBOX2), p(&v) {}
  KorvelSafeArg(const BBox3 &v) : varType(TYPE_BBOX3), p(&v) {}
  KorvelSafeArg(const IBBox2 &v) : varType(TYPE_IBBOX2), p(&v) {}
  KorvelSafeArg(const IBBox3 &v) : varType(TYPE_IBBOX3), p(&v) {}
  // Any text holder with c_str() (the engine String, std::string).
  template <class T>
    requires requires(const T &t) {
      { t.c_str() } -> std::convertible_to<const char *>;
    }
  KorvelSafeArg(const T &v) : varType(TYPE_STR), s(v.c_str())
  {}

  // Number of characters print_fmt would write with unlimited room.
  static size_t count_len(const char *fmt, const KorvelSafeArg *args, int count);
  // Formats into buf; writes at most size - 1 characters and a terminator
  // when size >= 1. Returns the number of characters written.
  static int print_fmt(char *buf, int size, const char *fmt, const KorvelSafeArg *args, int count);
};
static_assert(sizeof(KorvelSafeArg) == 16);

template <class... A>
inline int kvl_snprintf(char *buf, int size, const char *fmt, const A &...a)
{
  if constexpr (sizeof...(A) == 0)
    return KorvelSafeArg::print_fmt(buf, size, fmt, nullptr, 0);
  else
  {
    const KorvelSafeArg args[] = {KorvelSafeArg(a)...};
    return KorvelSafeArg::print_fmt(buf, size, fmt, args, int(sizeof...(A)));
  }
}
