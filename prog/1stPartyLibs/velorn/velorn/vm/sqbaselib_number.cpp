// Conversions between numbers and text, and the Integer, Float, Bool and
// Null type classes. The text rules are written out here rather than taken
// from the C library so that a process locale cannot change them.
#include "sqbaselib_shared.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqvalueops.h"

namespace
{
int digit_value(SQChar c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  // 99 is above the largest base, 36, so a test against the base stops at other characters and at
  // the terminating zero too.
  return 99;
}

bool ieq(const SQChar *s, const SQChar *end, const char *word)
{
  SQInteger n = SQInteger(strlen(word));
  // Checking the length first keeps the loop inside the text. The match is on a prefix: what
  // follows the word is up to the caller.
  if (end - s < n)
    return false;
  // Setting bit 0x20 lowers ASCII letters, so `word` has to be given in lower case.
  for (SQInteger i = 0; i < n; i++)
    if ((s[i] | 0x20) != word[i])
      return false;
  return true;
}
} // namespace

// The float text rule over the whole text: an optional '-', then inf,
// infinity, nan[(chars)] or a plain decimal number; only '0' may follow.
static bool sqbl_text_to_float(const SQChar *s, SQInteger len, SQFloat &out)
{
  const SQChar *p = s, *end = s + len;
  // No '+' and no leading blank is accepted here, unlike in the integer rule: " 15" converts to an
  // integer, but " 1.5" is refused.
  bool neg = p < end && *p == '-';
  if (neg)
    p++;
  double val = 0;
  // The longer word goes first; matched as "inf", the text "infinity" would leave "inity" over and
  // be refused.
  if (ieq(p, end, "infinity"))
  {
    val = INFINITY;
    p += 8;
  }
  else if (ieq(p, end, "inf"))
  {
    val = INFINITY;
    p += 3;
  }
  else if (ieq(p, end, "nan"))
  {
    val = NAN;
    p += 3;
    if (p < end && *p == '(')
    {
      const SQChar *q = p + 1;
      while (q < end && (digit_value(*q) < 36 || *q == '_'))
        q++;
      // The bracket is taken only when it is closed. For "nan(ab" p stays at '(' and the end test
      // below refuses the text.
      if (q < end && *q == ')')
        p = q + 1;
    }
  }
  else
  {
    const SQChar *start = p;
    bool digits = false;
    while (p < end && *p >= '0' && *p <= '9')
      p++, digits = true;
    if (p < end && *p == '.')
    {
      p++;
      while (p < end && *p >= '0' && *p <= '9')
        p++, digits = true;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (!digits)
      return false;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
      const SQChar *q = p + 1;
      if (q < end && (*q == '+' || *q == '-'))
        q++;
      // An exponent needs at least one digit. In "1e+" p stays at the 'e', and the text is refused
      // as having a rest.
      if (q < end && *q >= '0' && *q <= '9')
      {
        while (q < end && *q >= '0' && *q <= '9')
          q++;
        p = q;
      }
    }
    // strtod reads the C locale's decimal point; the digits are copied so
    // that the text need not end here.
    char buf[128];
    SQInteger n = p - start;
    // Up to 127 characters fit in the buffer with their terminating zero; longer numbers go
    // through a heap string.
    if (n >= SQInteger(sizeof(buf)))
    {
      std::string big(start, size_t(n));
      val = strtod(big.c_str(), nullptr);
    }
    else
    {
      memcpy(buf, start, size_t(n));
      buf[n] = 0;
      val = strtod(buf, nullptr);
    }
  }
  // The decimal branch has already consumed its zeros, so this matters after the words: "inf00"
  // passes, "inf1" does not.
  while (p < end && *p == '0')
    p++;
  if (p != end)
    return false;
  // The sign is applied last, so "-0" gives negative zero.
  out = SQFloat(neg ? -val : val);
  return true;
}

// The integer text rule: a '.' (or, in bases up to 13, an exponent letter)
// makes the text a float that is truncated; otherwise a signed integer in
// the base, saturated to 64 bits, with trailing text ignored.
static bool sqbl_text_to_integer(const SQChar *s, SQInteger base, SQInteger &out)
{
  SQInteger len = SQInteger(strlen(s));
  // In base 16 'e' is a digit, so "1e2" is 482 there but 100 in base 10. The scan covers the whole
  // text, trailing part included: in base 10 "12 cups" gives 12, while "12 eggs" goes to the float
  // rule and fails.
  for (SQInteger i = 0; i < len; i++)
    if (s[i] == '.' || (base <= 13 && (s[i] == 'e' || s[i] == 'E')))
    {
      SQFloat f;
      if (!sqbl_text_to_float(s, len, f))
        return false;
      out = sq_aux_floattointeger(f);
      return true;
    }
  const SQChar *p = s;
  while (sqbl_is_blank(*p))
    p++;
  bool neg = false;
  if (*p == '+' || *p == '-')
    neg = *p++ == '-';
  bool hexprefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  // Base 0 picks the base from the prefix: "0x1F" is read in base 16, "017" in base 8 (15) and
  // "17" in base 10.
  if (base == 0)
    base = hexprefix ? 16 : (p[0] == '0' ? 8 : 10);
  // The prefix is skipped only before a hex digit. Otherwise its '0' is the number and the 'x'
  // trailing text, so "0x" gives 0.
  if (base == 16 && hexprefix && digit_value(p[2]) < 16)
    p += 2;
  // This has to precede the loop, which divides by the base.
  if (base < 2 || base > 36)
    return false;
  const SQChar *digits = p;
  SQUnsignedInteger acc = 0;
  bool overflow = false;
  // The negative range reaches one further, so the magnitude may be 2^63 after a '-'.
  SQUnsignedInteger limit = neg ? SQUnsignedInteger(INT64_MAX) + 1 : SQUnsignedInteger(INT64_MAX);
  for (int d; (d = digit_value(*p)) < base; p++)
  {
    // Tested before multiplying, so acc cannot wrap. In base 10 with acc 922337203685477580, a
    // further 7 still fits the positive limit and an 8 sets overflow. The flag then decides the
    // result, whatever later digits do to acc.
    if (acc > (limit - SQUnsignedInteger(d)) / SQUnsignedInteger(base))
      overflow = true;
    else
      acc = acc * SQUnsignedInteger(base) + SQUnsignedInteger(d);
  }
  if (p == digits)
    return false;
  // Negating in unsigned arithmetic lets a magnitude of 2^63 become INT64_MIN without signed
  // overflow.
  if (overflow)
    out = neg ? INT64_MIN : INT64_MAX;
  else
    out = neg ? SQInteger(0 - acc) : SQInteger(acc);
  return true;
}

SQInteger sqbl_tointeger_method(HSQUIRRELVM v)
{
  const SQObjectPtr &o = sqbl_arg(v, 1);
  if (sq_type(o) == OT_STRING)
  {
    SQInteger base = sqbl_nargs(v) > 1 ? sqbl_tointeger(sqbl_arg(v, 2)) : 10, res;
    if (!sqbl_text_to_integer(_stringval(o), base, res))
      return sq_throwerror(v, "cannot convert the string to integer");
    return sqbl_push(v, SQObjectPtr(res));
  }
  return sqbl_push(v, SQObjectPtr(sqbl_tointeger(o)));
}

SQInteger sqbl_tofloat_method(HSQUIRRELVM v)
{
  const SQObjectPtr &o = sqbl_arg(v, 1);
  switch (sq_type(o))
  {
    case OT_STRING:
    {
      SQFloat f;
      // The stored length is passed, so a zero byte inside the string makes the conversion fail
      // instead of ending the text.
      if (!sqbl_text_to_float(_stringval(o), _string(o)->_len, f))
        return sq_throwerror(v, "cannot convert the string to float");
      return sqbl_push(v, SQObjectPtr(f));
    }
    case OT_INTEGER: return sqbl_push(v, SQObjectPtr(SQFloat(_integer(o))));
    case OT_FLOAT: return sqbl_push(v, o);
    // What remains is a bool, provided that the registered type mask lets nothing else in.
    default: return sqbl_push(v, SQObjectPtr(SQFloat(_integer(o) ? 1 : 0)));
  }
}

namespace
{
SQInteger number_tochar(HSQUIRRELVM v)
{
  // The low byte is kept: 321 gives character 65 and -1 gives 255. The explicit length of 1 is
  // needed as c has no terminator and may be zero.
  SQChar c = SQChar(sqbl_tointeger(sqbl_arg(v, 1)) & 0xFF);
  return sqbl_push(v, SQObjectPtr(SQString::Create(_ss(v), &c, 1)));
}

SQInteger integer_constructor(HSQUIRRELVM v)
{
  if (sqbl_nargs(v) < 2)
    return sqbl_push(v, SQObjectPtr(SQInteger(0)));
  const SQObjectPtr &o = sqbl_arg(v, 2);
  switch (sq_type(o))
  {
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT: return sqbl_push(v, SQObjectPtr(sqbl_tointeger(o)));
    case OT_STRING:
    {
      SQInteger base = 10, res;
      // A base that is neither a number nor a bool is ignored, and 10 stays in force.
      if (sqbl_nargs(v) > 2 && (ISNUMERIC(sq_type(sqbl_arg(v, 3))) || sq_type(sqbl_arg(v, 3)) == OT_BOOL))
        base = sqbl_tointeger(sqbl_arg(v, 3));
      if (!sqbl_text_to_integer(_stringval(o), base, res))
        return sq_throwerror(v, "cannot convert string to Integer");
      return sqbl_push(v, SQObjectPtr(res));
    }
    default: return sq_throwerror(v, "cannot convert to Integer");
  }
}

SQInteger float_constructor(HSQUIRRELVM v)
{
  if (sqbl_nargs(v) < 2)
    return sqbl_push(v, SQObjectPtr(SQFloat(0)));
  const SQObjectPtr &o = sqbl_arg(v, 2);
  switch (sq_type(o))
  {
    case OT_BOOL: return sqbl_push(v, SQObjectPtr(SQFloat(_integer(o) ? 1 : 0)));
    case OT_INTEGER: return sqbl_push(v, SQObjectPtr(SQFloat(_integer(o))));
    case OT_FLOAT: return sqbl_push(v, o);
    case OT_STRING:
    {
      SQFloat f;
      if (!sqbl_text_to_float(_stringval(o), _string(o)->_len, f))
        return sq_throwerror(v, "cannot convert string to Float");
      return sqbl_push(v, SQObjectPtr(f));
    }
    default: return sq_throwerror(v, "cannot convert to Float");
  }
}

SQInteger bool_constructor(HSQUIRRELVM v)
{
  // Without an argument the result is false; the count is tested first so that no missing slot is
  // read.
  return sqbl_push(v, SQObjectPtr(sqbl_nargs(v) >= 2 && !IsFalse(sqbl_arg(v, 2))));
}

SQInteger null_constructor(HSQUIRRELVM) { return 0; }
} // namespace

// The three tables differ only in their constructor. The macro supplies the closing null entry
// itself, so further methods belong inside it, before that entry.
#define SQBL_NUMBER_METHODS(ctor)                                      \
  {"constructor", ctor, -1, nullptr, nullptr, 0, 0},                   \
    {"tointeger", sqbl_tointeger_method, 1, "n|b", nullptr, 1, 0},     \
    {"tofloat", sqbl_tofloat_method, 1, "n|b", nullptr, 1, 0},         \
    {"tostring", sqbl_tostring, 1, ".", nullptr, 1, 0},                \
    {"tochar", number_tochar, 1, "n|b", nullptr, 1, 0},                \
    {"weakref", sqbl_weakref, 1, nullptr, nullptr, 0, 1},              \
    {"clone", sqbl_clone, 1, ".", nullptr, 0, 1},                      \
  {                                                                    \
    nullptr, nullptr, 0, nullptr, nullptr, 0, 0                        \
  }

const SQRegBuiltinMethod sqbaselib_integer_methods[] = {SQBL_NUMBER_METHODS(integer_constructor)};
const SQRegBuiltinMethod sqbaselib_float_methods[] = {SQBL_NUMBER_METHODS(float_constructor)};
const SQRegBuiltinMethod sqbaselib_bool_methods[] = {SQBL_NUMBER_METHODS(bool_constructor)};
const SQRegBuiltinMethod sqbaselib_null_methods[] = {
  {"constructor", null_constructor, -1, nullptr, nullptr, 0, 0},
  {nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
