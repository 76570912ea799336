// The typed formatter behind every log line and engine text.
//
// One routine walks the format for both print_fmt (writing into a buffer of
// limited room) and count_len (measuring with unlimited room). Conversion
// specifications are checked against a strict grammar (flags, width,
// precision, length) before the C library formats them, so nothing but a
// plain conversion ever reaches snprintf; the argument is converted to the C
// type that the conversion reads.
#include <util/kvl_safeArg.h>
#include <util/kvl_fatal.h>
#include <util/kvl_unicode.h>
#include <util/kvl_string.h>

#include <charconv>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr int MAX_SPEC_CHARS = 31; // characters searched after '%' for the conversion
// Space and '%' are listed so that they end the search too; format() then turns them into a
// marker, so "% d" gives "~(% )~d". The letter n is absent: in "%nd" it lands in the body, where
// parse_spec rejects it.
constexpr const char *CONVERSIONS = "diuoxXfFeEgGaAcsp% ";

// Works in two modes chosen by buf. Measuring adds up total and never stops; writing advances pos
// up to room and then sets full. total is a complete length only when measuring, since putC
// returns early once full.
struct Sink
{
  char *buf;      // null: measure only
  size_t room;    // characters that may be written (terminator excluded)
  size_t pos = 0; // characters written
  size_t total = 0;
  bool full = false;

  void put(const char *s, size_t n)
  {
    total += n;
    if (!buf || full)
      return;
    // pos never exceeds room, so the subtraction cannot wrap. With room 0 the first put copies
    // nothing and sets full.
    size_t k = n < room - pos ? n : room - pos;
    memcpy(buf + pos, s, k);
    pos += k;
    full = pos == room;
  }
  void put(char c) { put(&c, 1); }
  void put(const char *s) { put(s, strlen(s)); }

  // The types in v must be exactly what spec reads, since they go straight to a C variadic call.
  // Callers therefore cast the value and choose the length modifier together.
  template <class... T>
  void putC(const char *spec, T... v)
  {
    if (!buf)
    {
      int n = snprintf(nullptr, 0, spec, v...);
      if (n > 0)
        total += size_t(n);
      return;
    }
    if (full)
      return;
    size_t left = room - pos;
    // The size is left + 1 because room leaves out the terminator's byte, which print_fmt keeps in
    // the buffer. The zero written here is overwritten by the next put.
    int n = snprintf(buf + pos, left + 1, spec, v...);
    if (n < 0)
      return;
    total += size_t(n);
    // snprintf returns the length it wanted, not what it stored. With room 3, 123456 gives n = 6
    // while three digits are stored, so pos is set to room instead of being advanced by 6.
    if (size_t(n) >= left)
    {
      pos = room;
      full = true;
    }
    else
      pos += size_t(n);
  }
  // In measuring mode the walk never stops; in writing mode it stops once
  // the room is used up.
  bool done() const { return buf && pos >= room; }
};

void put_int64(Sink &out, int64_t v)
{
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // space. It writes no terminator, which is why the length is passed on.
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof(tmp), v);
  out.put(tmp, size_t(r.ptr - tmp));
}

void put_utf8_of_wide(Sink &out, const char16_t *ws)
{
  if (!ws)
  {
    out.put("(null)");
    return;
  }
  String tmp(temp_allocator);
  // A failed conversion, reported as null, writes nothing; only a null argument gives "(null)".
  if (const char *s = wide_to_utf8_string(tmp, ws))
    out.put(s);
}

// Reads the argument's pointer as an array of floats. The caller must have matched varType first,
// as nothing here checks it.
const float *floats(const KorvelSafeArg &a) { return static_cast<const float *>(a.p); }
const int32_t *ints(const KorvelSafeArg &a) { return static_cast<const int32_t *>(a.p); }

// The argument in its own form ("%@").
void put_default(Sink &out, const KorvelSafeArg &a)
{
  // Both views are formed before the kind is known; they are read only in the cases whose kind
  // holds floats or 32-bit integers.
  const float *f = floats(a);
  const int32_t *n = ints(a);
  switch (a.varType)
  {
    case KorvelSafeArg::TYPE_STR: out.put(a.s ? a.s : "(null)"); break;
    case KorvelSafeArg::TYPE_WSTR: put_utf8_of_wide(out, a.ws); break;
    case KorvelSafeArg::TYPE_INT: put_int64(out, a.i); break;
    case KorvelSafeArg::TYPE_DOUBLE: out.putC("%g", a.d); break;
    case KorvelSafeArg::TYPE_E3DCOLOR:
      // The packed value has alpha in its top byte, then red, green and blue, but is printed with
      // alpha last: 0x80FF0000 gives (255,0,0,128).
      out.putC("(%hhu,%hhu,%hhu,%hhu)", (a.c >> 16) & 0xFF, (a.c >> 8) & 0xFF, a.c & 0xFF, a.c >> 24);
      break;
    case KorvelSafeArg::TYPE_PTR: out.putC("%p", a.p); break;
    case KorvelSafeArg::TYPE_COLOR4: out.putC("(%.2f,%.2f,%.2f,%.2f)", f[0], f[1], f[2], f[3]); break;
    case KorvelSafeArg::TYPE_COLOR3: out.putC("(%.2f,%.2f,%.2f)", f[0], f[1], f[2]); break;
    case KorvelSafeArg::TYPE_POINT2: out.putC("(%.3f,%.3f)", f[0], f[1]); break;
    case KorvelSafeArg::TYPE_POINT3: out.putC("(%.3f,%.3f,%.3f)", f[0], f[1], f[2]); break;
    case KorvelSafeArg::TYPE_POINT4: out.putC("(%.3f,%.3f,%.3f,%.3f)", f[0], f[1], f[2], f[3]); break;
    case KorvelSafeArg::TYPE_DPOINT3:
    {
      const double *d = static_cast<const double *>(a.p);
      out.putC("(%.6f,%.6f,%.6f)", d[0], d[1], d[2]);
      break;
    }
    case KorvelSafeArg::TYPE_IPOINT2: out.putC("(%d,%d)", n[0], n[1]); break;
    case KorvelSafeArg::TYPE_IPOINT3: out.putC("(%d,%d,%d)", n[0], n[1], n[2]); break;
    case KorvelSafeArg::TYPE_IPOINT4: out.putC("(%d,%d,%d,%d)", n[0], n[1], n[2], n[3]); break;
    case KorvelSafeArg::TYPE_TMATRIX:
      out.putC("{(%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f)}", f[0], f[1], f[2], f[3], f[4], f[5], f[6],
        f[7], f[8], f[9], f[10], f[11]);
      break;
    case KorvelSafeArg::TYPE_BBOX2: out.putC("(%.3f,%.3f)-(%.3f,%.3f)", f[0], f[1], f[2], f[3]); break;
    case KorvelSafeArg::TYPE_BBOX3: out.putC("(%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)", f[0], f[1], f[2], f[3], f[4], f[5]); break;
    case KorvelSafeArg::TYPE_IBBOX2: out.putC("(%d,%d)-(%d,%d)", n[0], n[1], n[2], n[3]); break;
    case KorvelSafeArg::TYPE_IBBOX3: out.putC("(%d,%d,%d)-(%d,%d,%d)", n[0], n[1], n[2], n[3], n[4], n[5]); break;
    default: break;
  }
}

// "%~name": the kinds each name accepts, tested in this order.
struct KindName
{
  const char *name;
  int type1, type2;
};
// Names are matched as prefixes of the text after "%~", so whatever follows a name is plain text.
// A new name that begins with an existing one must stand before it, or the shorter one wins.
constexpr KindName KIND_NAMES[] = {
  {"p2", KorvelSafeArg::TYPE_POINT2, KorvelSafeArg::TYPE_IPOINT2},
  {"p3", KorvelSafeArg::TYPE_POINT3, KorvelSafeArg::TYPE_IPOINT3},
  {"p4", KorvelSafeArg::TYPE_POINT4, KorvelSafeArg::TYPE_IPOINT4},
  {"bb2", KorvelSafeArg::TYPE_BBOX2, KorvelSafeArg::TYPE_IBBOX2},
  {"bb3", KorvelSafeArg::TYPE_BBOX3, KorvelSafeArg::TYPE_IBBOX3},
  {"tm", KorvelSafeArg::TYPE_TMATRIX, KorvelSafeArg::TYPE_TMATRIX},
  {"c4", KorvelSafeArg::TYPE_COLOR4, KorvelSafeArg::TYPE_E3DCOLOR},
  {"c3", KorvelSafeArg::TYPE_COLOR3, KorvelSafeArg::TYPE_COLOR3},
};

// A conversion specification parsed from the format and rebuilt for the C
// library with '*' replaced by the argument values.
struct Spec
{
  char conv = 0;
  bool is64 = false;      // l, ll, q, j, z, t (and L on integers)
  bool longDouble = false; // L on floating conversions
  bool hasStar = false;
  // At most '%', an added '-', 8 flags, 10 digits of width, '.', 10 digits of precision and the
  // zero: 32 characters.
  char cspec[64];          // rebuilt specification without length modifier
  // Zeroed at the start, so copying one or two letters into it leaves it terminated.
  char clen[3] = {};       // length modifier to pass: "", "h", "hh"
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Takes the next argument for a '*'. An argument of another kind is still used up and counts as 0;
// with none left the result is 0 and cur stays put.
int32_t star_value(const KorvelSafeArg *args, int count, int &cur)
{
  if (cur >= count)
    return 0;
  const KorvelSafeArg &a = args[cur++];
  return a.varType == KorvelSafeArg::TYPE_INT ? int32_t(uint32_t(uint64_t(a.i))) : 0;
}

// Parses "%...X" (body between '%' and the conversion character); false when
// the body is not flags, width, precision and a length modifier.
bool parse_spec(const char *body, size_t len, char conv, Spec &spec, const KorvelSafeArg *args, int count, int &cur)
{
  spec.conv = conv;
  size_t i = 0;
  char flags[8];
  size_t nflags = 0;
  while (i < len && is_flag(body[i]))
  {
    // Flags past the eighth are skipped but still walked over, which keeps flags within its
    // bounds.
    if (nflags < sizeof(flags))
      flags[nflags++] = body[i];
    i++;
  }
  int stars = 0;
  bool haveWidth = false, havePrec = false, leftAlign = false;
  long width = 0, prec = 0;
  if (i < len && body[i] == '*')
  {
    spec.hasStar = true;
    stars++;
    int32_t w = star_value(args, count, cur);
    // By the C rule a negative width means left alignment: -5 becomes "%-5". INT32_MIN has no
    // positive counterpart, so it becomes INT32_MAX instead of overflowing.
    if (w < 0)
    {
      leftAlign = true;
      w = w == INT32_MIN ? INT32_MAX : -w;
    }
    width = w;
    haveWidth = true;
    i++;
  }
  else
  {
    while (i < len && body[i] >= '0' && body[i] <= '9')
    {
      width = width * 10 + (body[i++] - '0');
      haveWidth = true;
      // Tested after every digit, so the sum stays far below overflow even where long has 32 bits.
      if (width > 100000)
        return false;
    }
  }
  if (i < len && body[i] == '.')
  {
    i++;
    // A '.' without digits means precision 0, so "%.f" is rebuilt as "%.0f".
    havePrec = true;
    if (i < len && body[i] == '*')
    {
      spec.hasStar = true;
      if (++stars > 2)
        return false;
      prec = star_value(args, count, cur);
      // By the C rule a negative precision from '*' counts as no precision at all.
      if (prec < 0)
        havePrec = false;
      i++;
    }
    else
      while (i < len && body[i] >= '0' && body[i] <= '9')
      {
        prec = prec * 10 + (body[i++] - '0');
        if (prec > 100000)
          return false;
      }
  }
  // Length modifier.
  const char *lenStart = body + i;
  // Everything left before the conversion must be exactly one known modifier; any stray character
  // makes the whole specification invalid. A lone "w" is accepted and has no effect.
  size_t lenChars = len - i;
  auto lenIs = [&](const char *m) { return lenChars == strlen(m) && memcmp(lenStart, m, lenChars) == 0; };
  bool floating = strchr("aAeEfFgG", conv) != nullptr;
  if (lenChars == 0 || lenIs("w"))
    ;
  else if (lenIs("h") || lenIs("hh"))
    memcpy(spec.clen, lenStart, lenChars);
  else if (lenIs("l") || lenIs("ll") || lenIs("q") || lenIs("j") || lenIs("z") || lenIs("t") || lenIs("I64"))
    spec.is64 = true;
  else if (lenIs("L"))
  {
    if (floating)
      spec.longDouble = true;
    else
      spec.is64 = true;
  }
  else
    return false;

  // The length modifier is left out here, because put_conversion adds the one that fits the C type
  // it really passes, whatever the format said.
  char *o = spec.cspec;
  *o++ = '%';
  if (leftAlign)
    *o++ = '-';
  for (size_t f = 0; f < nflags; f++)
    *o++ = flags[f];
  if (haveWidth)
    o = std::to_chars(o, o + 12, width).ptr;
  if (havePrec)
  {
    *o++ = '.';
    o = std::to_chars(o, o + 12, prec).ptr;
  }
  *o = 0;
  return true;
}

// A real under an integer conversion: its fraction dropped and then, as
// with an integer argument, its low 32 bits (values too large for any
// integer, infinities and NaN give 0).
int32_t truncated_to_int32(double d)
{
  if (!isfinite(d))
    return 0;
  // Reducing modulo 2^32 before the cast keeps the value within int64_t, as casting a larger
  // double is undefined. 3e9 stays 3000000000 and becomes -1294967296 as int32_t; -2.9 becomes -2,
  // then 4294967294, and ends as -2 again.
  double low = fmod(trunc(d), 4294967296.0);
  return int32_t(uint32_t(int64_t(low < 0 ? low + 4294967296.0 : low)));
}

// Formats a conversion whose argument kind matches; false on a mismatch.
bool put_conversion(Sink &out, const Spec &spec, const KorvelSafeArg &a)
{
  // Holds cspec, at most two modifier letters, the conversion and the zero.
  char fmt[80];
  const char conv = spec.conv;
  auto build = [&](const char *lenmod) {
    size_t a = strlen(spec.cspec), b = strlen(lenmod);
    memcpy(fmt, spec.cspec, a);
    memcpy(fmt + a, lenmod, b);
    fmt[a + b] = conv;
    fmt[a + b + 1] = 0;
  };
  if (strchr("diouxXc", conv))
  {
    int64_t v;
    if (a.varType == KorvelSafeArg::TYPE_INT)
      v = a.i;
    else if (a.varType == KorvelSafeArg::TYPE_DOUBLE)
      v = truncated_to_int32(a.d);
    else
      return false;
    if (conv == 'c')
    {
      // Modifiers are dropped for 'c', so "%lc" is formatted as "%c" and reads the int passed
      // here.
      build("");
      out.putC(fmt, int(uint32_t(uint64_t(v))));
    }
    else if (spec.is64)
    {
      // Every 64-bit spelling is passed on as "ll" with a long long, so the type read matches the
      // type passed on platforms where long has 32 bits too.
      build("ll");
      out.putC(fmt, (long long)v);
    }
    else
    {
      build(spec.clen);
      out.putC(fmt, int(uint32_t(uint64_t(v))));
    }
    return true;
  }
  if (strchr("aAeEfFgG", conv))
  {
    double d;
    if (a.varType == KorvelSafeArg::TYPE_INT)
      d = double(a.i);
    else if (a.varType == KorvelSafeArg::TYPE_DOUBLE)
      d = a.d;
    else
      return false;
    if (spec.longDouble)
    {
      build("L");
      out.putC(fmt, (long double)d);
    }
    else
    {
      build("");
      out.putC(fmt, d);
    }
    return true;
  }
  if (conv == 's')
  {
    build("");
    if (a.varType == KorvelSafeArg::TYPE_STR || a.varType == KorvelSafeArg::TYPE_PTR)
    {
      const char *s = a.varType == KorvelSafeArg::TYPE_STR ? a.s : static_cast<const char *>(a.p);
      // cspec holding nothing but '%' means no flags, width or precision, so the text is copied
      // directly. A pointer argument is read as narrow text too and must end in a zero.
      if (!spec.cspec[1] && s)
        out.put(s);
      else
        out.putC(fmt, s ? s : "(null)");
      return true;
    }
    if (a.varType == KorvelSafeArg::TYPE_WSTR)
    {
      // Wide text with a '*' is refused; format() then prints it whole through put_default, with
      // width and precision ignored.
      if (spec.hasStar)
        return false;
      String tmp(temp_allocator);
      const char *s = a.ws ? wide_to_utf8_string(tmp, a.ws) : "(null)";
      out.putC(fmt, s ? s : "");
      return true;
    }
    return false;
  }
  if (conv == 'p')
  {
    if (a.varType == KorvelSafeArg::TYPE_DOUBLE)
      return false;
    build("");
    // An integer or a colour is widened to pointer size and printed as an address; the other kinds
    // print the pointer they hold.
    const void *v = a.varType == KorvelSafeArg::TYPE_INT ? (const void *)(uintptr_t)a.i
                    : a.varType == KorvelSafeArg::TYPE_E3DCOLOR ? (const void *)(uintptr_t)a.c
                                                                  : a.p;
    out.putC(fmt, v);
    return true;
  }
  return false;
}

// "%W.Pf" without flags: std::to_chars gives the same correctly rounded digits.
bool put_fast_fixed(Sink &out, const char *body, size_t len, const KorvelSafeArg &a)
{
  // Every check comes before the first put, so false means that nothing was written and the slower
  // path can start afresh.
  if (a.varType != KorvelSafeArg::TYPE_DOUBLE && a.varType != KorvelSafeArg::TYPE_INT)
    return false;
  size_t i = 0;
  int width = 0, prec = 0;
  if (i < len && body[i] == '0')
    return false; // the zero flag
  // Stops once width reaches 100, so at most three digits are read. A fourth digit is then found
  // where '.' must be, and the specification is left to the C library.
  while (i < len && body[i] >= '0' && body[i] <= '9' && width < 100)
    width = width * 10 + (body[i++] - '0');
  // Needs '.' and one or two digits, which keeps the precision at 99 or below.
  if (i >= len || body[i] != '.' || i + 1 >= len || len - i > 3)
    return false;
  for (i++; i < len; i++)
  {
    if (body[i] < '0' || body[i] > '9')
      return false;
    prec = prec * 10 + (body[i] - '0');
  }
  double d = a.varType == KorvelSafeArg::TYPE_DOUBLE ? a.d : double(a.i);
  if (!isfinite(d))
    return false;
  char tmp[128];
  auto r = std::to_chars(tmp, tmp + sizeof(tmp), d, std::chars_format::fixed, prec);
  // A result longer than tmp, such as 1e300 with two decimals, fails here and goes to snprintf,
  // which has no such limit.
  if (r.ec != std::errc())
    return false;
  size_t n = size_t(r.ptr - tmp);
  // Pads on the left: 3 under "%5.1f" gives "3.0", so two spaces come first.
  for (size_t pad = n; pad < size_t(width); pad++)
    out.put(' ');
  out.put(tmp, n);
  return true;
}

// Plain "%d", "%s" and "%@"-like cases that need no C library call.
bool put_fast(Sink &out, const char *body_begin, size_t body_len, char conv, const KorvelSafeArg &a)
{
  // The caller advances to the next argument when this returns true. The value is cut to 32 bits
  // as in the slower path, so 4294967297 prints 1.
  if (body_len == 0 && (conv == 'd' || conv == 'i') && a.varType == KorvelSafeArg::TYPE_INT)
  {
    put_int64(out, int32_t(uint32_t(uint64_t(a.i))));
    return true;
  }
  // A null string is left to put_conversion, which prints "(null)".
  if (body_len == 0 && conv == 's' && a.varType == KorvelSafeArg::TYPE_STR && a.s)
  {
    out.put(a.s);
    return true;
  }
  if (body_len == 2 && (conv == 'd' || conv == 'i') && body_begin[0] == 'l' && body_begin[1] == 'l' &&
      a.varType == KorvelSafeArg::TYPE_INT)
  {
    put_int64(out, a.i);
    return true;
  }
  if (conv == 'f' && put_fast_fixed(out, body_begin, body_len, a))
    return true;
  return false;
}

void put_marker(Sink &out, const char *spec, size_t len)
{
  out.put("~(", 2);
  out.put(spec, len);
  out.put(")~", 2);
}

void format(Sink &out, const char *fmt, const KorvelSafeArg *args, int count)
{
  if (!fmt)
    return;
  // Without arguments the format is copied as it is, so "100%%" keeps both signs; with an argument
  // it gives "100%".
  if (count <= 0)
  {
    out.put(fmt);
    return;
  }
  int cur = 0;
  const char *p = fmt;
  while (*p && !out.done())
  {
    const char *pct = strchr(p, '%');
    if (!pct)
    {
      out.put(p);
      break;
    }
    out.put(p, size_t(pct - p));
    p = pct + 1;
    if (*p == '%')
    {
      out.put('%');
      p++;
      continue;
    }
    if (*p == '@' || *p == '~')
    {
      // Only the '%' is written and p stays on the next character, so the rest of the
      // specification follows as plain text. The unknown names and kind mismatches below work the
      // same way.
      if (cur >= count)
      {
        out.put('%');
        continue;
      }
      if (*p == '@')
      {
        put_default(out, args[cur++]);
        p++;
        continue;
      }
      const KindName *kind = nullptr;
      for (const KindName &k : KIND_NAMES)
        if (strncmp(p + 1, k.name, strlen(k.name)) == 0)
        {
          kind = &k;
          break;
        }
      if (!kind)
      {
        out.put('%');
        continue;
      }
      // The argument is used up even when its kind does not match, which keeps later
      // specifications in step.
      const KorvelSafeArg &a = args[cur++];
      if (a.varType == kind->type1 || a.varType == kind->type2)
      {
        put_default(out, a);
        p += 1 + strlen(kind->name);
      }
      else
        out.put('%');
      continue;
    }
    // A conversion specification: up to the first conversion character.
    const char *end = nullptr;
    for (int i = 0; i < MAX_SPEC_CHARS && p[i]; i++)
      if (strchr(CONVERSIONS, p[i]))
      {
        end = p + i;
        break;
      }
    // p already stands after the '%', so the text behind it is still copied: "end%" gives "end".
    if (!end)
      continue; // the '%' is dropped
    const char *spec_begin = pct;
    size_t spec_len = size_t(end - pct) + 1;
    char conv = *end;
    size_t body_len = size_t(end - p);
    const char *body = p;
    p = end + 1;
    if (cur < count && put_fast(out, body, body_len, conv, args[cur]))
    {
      cur++;
      continue;
    }
    Spec spec;
    int scur = cur;
    bool valid = parse_spec(body, body_len, conv, spec, args, count, scur);
    // Arguments taken by '*' stay used up even if the specification is invalid. They may also
    // leave none for the value itself, hence the test of cur against count after parsing.
    cur = scur;
    if (cur >= count || conv == '%' || conv == ' ' || !valid)
    {
      // A marker uses up an argument as well. cur may thus pass count, so it is compared with >=
      // and never with ==.
      cur++;
      put_marker(out, spec_begin, spec_len);
      continue;
    }
    if (conv == 'p' && spec.hasStar)
    {
      KVL_ASSERTF(false, "cwp[0] == 0");
      cur++;
      put_marker(out, spec_begin, spec_len);
      continue;
    }
    const KorvelSafeArg &a = args[cur++];
    // put_conversion returns false before writing anything, so the argument can still be printed
    // in its own form: "%d" with "text" gives "text". A colour under an unsuitable conversion
    // prints nothing.
    if (!put_conversion(out, spec, a) && a.varType != KorvelSafeArg::TYPE_E3DCOLOR)
      put_default(out, a);
  }
}
} // namespace

size_t KorvelSafeArg::count_len(const char *fmt, const KorvelSafeArg *args, int count)
{
  // The null buffer selects measuring, so total is the untruncated length without the terminator.
  Sink out{nullptr, SIZE_MAX};
  format(out, fmt, args, count);
  return out.total;
}

// Returns the characters stored, not the length wanted as snprintf does. A size of 1 stores only
// the terminator.
int KorvelSafeArg::print_fmt(char *buf, int size, const char *fmt, const KorvelSafeArg *args, int count)
{
  if (!buf || size < 1)
    return 0;
  Sink out{buf, size_t(size - 1)};
  format(out, fmt, args, count);
  // pos is at most size - 1, so the terminator is always inside the buffer.
  buf[out.pos] = 0;
  return int(out.pos);
}
