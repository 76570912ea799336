// Value readers of the .blk text form; see blkTextValues.h for the syntax.
#include "blkTextValues.h"

#include <fast_float/fast_float.h>
#include <charconv>
#include <math.h>
#include <string.h>

namespace
{
// Reads one integer of `bits` width (32 or 64) at s; returns the position
// after it, or null when no number starts there or it does not fit.
const char *read_integer(const char *s, const char *e, int bits, int64_t &out)
{
  out = 0;
  char sign = 0;
  if (s < e && (*s == '-' || *s == '+'))
    sign = *s++;
  if (s >= e)
    return nullptr;
  const uint64_t patternMax = bits == 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
  if (sign != '-' && s + 1 < e && s[0] == '0' && s[1] == 'x')
  {
    s += 2;
    uint64_t v = 0;
    for (;; s++)
    {
      int d;
      if (s >= e)
        break;
      else if (*s >= '0' && *s <= '9')
        d = *s - '0';
      else if (*s >= 'a' && *s <= 'f')
        d = *s - 'a' + 10;
      else if (*s >= 'A' && *s <= 'F')
        d = *s - 'A' + 10;
      else
        break;
      if (v > (patternMax >> 4))
        return nullptr;
      v = v << 4 | uint64_t(d);
    }
    // The pattern is the value's bits: sign-extend from the width.
    out = bits == 64 ? int64_t(v) : int64_t(int32_t(uint32_t(v)));
    return s;
  }
  if (*s < '0' || *s > '9')
    return nullptr;
  const uint64_t magnitudeMax = (patternMax >> 1) + (sign == '-' ? 1 : 0);
  // Nineteen digits cannot wrap 64 bits: they go unchecked, the rest one by one.
  uint64_t v = 0;
  for (const char *unchecked = s + (e - s < 19 ? e - s : 19); s < unchecked && *s >= '0' && *s <= '9'; s++)
    v = v * 10 + uint64_t(*s - '0');
  if (v > magnitudeMax)
    return nullptr;
  for (; s < e && *s >= '0' && *s <= '9'; s++)
  {
    const uint64_t d = uint64_t(*s - '0');
    if (v > (magnitudeMax - d) / 10)
      return nullptr;
    v = v * 10 + d;
  }
  out = sign == '-' ? int64_t(0 - v) : int64_t(v);
  return s;
}

// A decimal of at most seven digits with no exponent, as most values are
// written, is a float below 2^24 times an exact power of ten: one correctly
// rounded division gives the nearest float, the same value as the full
// conversion. Returns null for any other text.
const char *read_short_decimal(const char *s, const char *e, float &out)
{
  static constexpr float POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  constexpr int MAX_DIGITS = 7;
  const bool negative = s < e && *s == '-';
  const char *p = s + (negative ? 1 : 0);
  uint32_t mantissa = 0;
  int digits = 0, fraction = 0;
  for (; p < e && *p >= '0' && *p <= '9' && digits <= MAX_DIGITS; p++, digits++)
    mantissa = mantissa * 10 + uint32_t(*p - '0');
  if (digits == 0)
    return nullptr;
  if (p < e && *p == '.')
    for (p++; p < e && *p >= '0' && *p <= '9' && digits <= MAX_DIGITS; p++, digits++, fraction++)
      mantissa = mantissa * 10 + uint32_t(*p - '0');
  if (digits > MAX_DIGITS || (p < e && (*p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9'))))
    return nullptr;
  const float v = float(mantissa) / POWERS_OF_TEN[fraction];
  out = negative ? -v : v;
  return p;
}

const char *read_real(const char *s, const char *e, float &out)
{
  out = 0;
  if (s < e && *s == '+')
    s++;
  if (const char *p = read_short_decimal(s, e, out))
    return p;
  float v = 0;
  const fast_float::from_chars_result r = fast_float::from_chars(s, e, v, fast_float::chars_format::general);
  // A finite text beyond the float range rounds to infinity, as IEEE
  // conversion does.
  if (r.ec != std::errc() || r.ptr == s)
    return nullptr;
  out = v;
  return r.ptr;
}

const char *skip_spaces(const char *s, const char *e)
{
  while (s < e && *s == ' ')
    s++;
  return s;
}

// Between two tuple components: spaces, ',', spaces.
const char *read_separator(const char *s, const char *e)
{
  s = skip_spaces(s, e);
  if (s >= e || *s != ',')
    return nullptr;
  return skip_spaces(s + 1, e);
}

template <class T, class Reader>
bool read_tuple(const char *s, const char *e, T *out, int count, Reader read)
{
  for (int i = 0; i < count; i++)
  {
    if (i > 0 && !(s = read_separator(s, e)))
      break;
    if (!(s = read(s, e, out[i])))
      break;
    if (i == count - 1)
      return true;
  }
  memset(out, 0, sizeof(T) * count);
  return false;
}

const char *read_int32(const char *s, const char *e, int32_t &out)
{
  int64_t v;
  s = read_integer(s, e, 32, v);
  out = s ? int32_t(v) : 0;
  return s;
}
} // namespace

namespace dblk
{
bool read_int_text(const char *s, const char *e, int32_t &out)
{
  const char *p = read_int32(s, e, out);
  if (p == e)
    return true;
  out = 0;
  return false;
}

bool read_int64_text(const char *s, const char *e, int64_t &out)
{
  if (read_integer(s, e, 64, out) == e)
    return true;
  out = 0;
  return false;
}

bool read_real_text(const char *s, const char *e, float &out)
{
  if (read_real(s, e, out) == e)
    return true;
  out = 0;
  return false;
}

bool read_bool_text(const char *s, const char *e, bool &out)
{
  static const struct
  {
    const char *text;
    bool value;
  } words[] = {{"yes", true}, {"on", true}, {"true", true}, {"1", true}, {"no", false}, {"off", false}, {"false", false},
    {"0", false}};
  out = false;
  for (const auto &w : words)
    if (size_t(e - s) == strlen(w.text) && strncasecmp(s, w.text, e - s) == 0)
    {
      out = w.value;
      return true;
    }
  return false;
}

bool read_point_text(const char *s, const char *e, float *out, int count) { return read_tuple(s, e, out, count, read_real); }

bool read_ipoint_text(const char *s, const char *e, int32_t *out, int count)
{
  return read_tuple(s, e, out, count, read_int32);
}

bool read_color_text(const char *s, const char *e, E3DCOLOR &out)
{
  int32_t c[4] = {0, 0, 0, 255};
  out = E3DCOLOR();
  const char *p = s;
  for (int i = 0; i < 3; i++)
    if ((i > 0 && !(p = read_separator(p, e))) || !(p = read_int32(p, e, c[i])))
      return false;
  // The alpha is optional: read it only when a comma follows blue.
  const char *sep = read_separator(p, e);
  if (sep && !read_int32(sep, e, c[3]))
    return false;
  for (int v : c)
    if (v < 0 || v > 255)
      return false;
  out = E3DCOLOR(uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]), uint32_t(c[3]));
  return true;
}

bool read_tm_text(const char *s, const char *e, TMatrix &out)
{
  out = TMatrix();
  s = skip_spaces(s, e);
  if (s >= e || *s != '[')
    return false;
  s++;
  for (int row = 0; row < 4; row++)
  {
    s = skip_spaces(s, e);
    if (s >= e || *s != '[')
      return (out = TMatrix(), false);
    const char *close = static_cast<const char *>(memchr(s, ']', e - s));
    if (!close || !read_point_text(s + 1, close, out.m[row], 3))
      return (out = TMatrix(), false);
    s = close + 1;
  }
  s = skip_spaces(s, e);
  if (s >= e || *s != ']')
    return (out = TMatrix(), false);
  return true;
}

int write_real_text(float v, char *buf)
{
  const int maxLen = 31;
  for (int digits = 6;; digits++)
  {
    const std::to_chars_result r = std::to_chars(buf, buf + maxLen, v, std::chars_format::general, digits);
    *r.ptr = 0;
    float back;
    const bool same = read_real_text(buf, r.ptr, back) && (back == v || (isnan(back) && isnan(v)));
    // Nine significant digits identify every float.
    if (same || digits >= 9)
      return int(r.ptr - buf);
  }
}
} // namespace dblk
