// format writes into the VM's scratch pad and allocates only the result
// string. Each conversion is handed to the C runtime's formatter with a
// conversion text rebuilt from the parts accepted here, so no length modifier
// or '*' of the script's text ever reaches it; the width and precision are
// at most two digits each, which bounds what one conversion can print.
// The trimming, splitting, escaping and prefix functions are the ones the
// string type answers to, with the string as the first argument.
#include "sqstdstring.h"
#include "sqstdregexp.h"
#include "sqstdaux.h"

#include <velorn.h>

#include <stdio.h>
#include <string.h>

namespace
{
// Two digits keep every conversion within a size known before printing.
const int kMaxSpecDigits = 2;
// Flags, width, '.' and precision together.
const int kMaxSpecLength = 20;
// Room for one numeric conversion beyond its width and precision: a 32-bit
// float printed in full has 39 integer digits.
const SQInteger kNumericRoom = 100;

// The growing text in the scratch pad; `size` is what was asked of the pad,
// which holds at least that much. It starts with the format's length plus
// the terminating zero, which covers every byte copied from the format, and
// grows by each conversion's room before the conversion.
struct FormatOut
{
  HSQUIRRELVM v;
  SQChar *buf;
  SQInteger size;
  SQInteger len;

  void grow(SQInteger extra)
  {
    size += extra;
    buf = sq_getscratchpad(v, size);
  }
};

bool is_flag(SQChar c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0'; }
bool is_digit(SQChar c) { return c >= '0' && c <= '9'; }

// What lies between '%' and the conversion byte.
struct Spec
{
  SQInteger width = 0;
  SQInteger precision = 0;
  SQInteger flags_and_width = 0; // bytes before the '.', if any
  SQInteger length = 0;          // bytes up to the conversion byte
};

// spec: flag* digit{0,2} ('.' digit{0,2})?  -- read from fmt[pos].
SQRESULT parse_spec(HSQUIRRELVM v, const SQChar *fmt, SQInteger fmt_len, SQInteger pos, Spec &spec)
{
  SQInteger i = pos;
  while (i < fmt_len && is_flag(fmt[i]))
    i++;
  for (int digits = 0; i < fmt_len && is_digit(fmt[i]); i++)
  {
    if (++digits > kMaxSpecDigits)
      return sq_throwerror(v, "width format too long");
    spec.width = spec.width * 10 + (fmt[i] - '0');
  }
  spec.flags_and_width = i - pos;
  if (i < fmt_len && fmt[i] == '.')
    for (int digits = 0; ++i < fmt_len && is_digit(fmt[i]);)
    {
      if (++digits > kMaxSpecDigits)
        return sq_throwerror(v, "precision format too long");
      spec.precision = spec.precision * 10 + (fmt[i] - '0');
    }
  spec.length = i - pos;
  if (spec.length > kMaxSpecLength)
    return sq_throwerror(v, "format too long");
  return SQ_OK;
}

enum class ArgKind
{
  Integer,
  Unsigned,
  Char,
  Float,
  String,
};

bool conversion_kind(SQChar c, ArgKind *kind)
{
  switch (c)
  {
    case 'd':
    case 'i': *kind = ArgKind::Integer; return true;
    case 'o':
    case 'u':
    case 'x':
    case 'X': *kind = ArgKind::Unsigned; return true;
    case 'c': *kind = ArgKind::Char; return true;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': *kind = ArgKind::Float; return true;
    case 's': *kind = ArgKind::String; return true;
    default: return false;
  }
}

// A conversion's argument, read as its kind requires.
struct ArgValue
{
  SQInteger i = 0;
  SQFloat f = 0;
  const SQChar *s = nullptr;
  SQInteger len = 0;
};

SQRESULT read_argument(HSQUIRRELVM v, SQInteger idx, ArgKind kind, ArgValue &arg)
{
  switch (kind)
  {
    case ArgKind::Integer:
    case ArgKind::Unsigned:
    case ArgKind::Char:
      if (sq_getinteger(v, idx, &arg.i) < 0)
        return sq_throwerror(v, "integer expected for the specified format");
      return SQ_OK;
    case ArgKind::Float:
      if (sq_getfloat(v, idx, &arg.f) < 0)
        return sq_throwerror(v, "float expected for the specified format");
      return SQ_OK;
    case ArgKind::String:
      if (sq_gettype(v, idx) != OT_STRING)
        return sq_throwerror(v, "string expected for the specified format");
      return sq_getstringandsize(v, idx, &arg.s, &arg.len);
  }
  return SQ_ERROR;
}

// The C runtime's formatter with the rebuilt conversion text; as snprintf.
int print_conversion(SQChar *dst, SQInteger room, const char *spec, ArgKind kind, const ArgValue &arg)
{
  switch (kind)
  {
    case ArgKind::Integer: return snprintf(dst, size_t(room), spec, (long long)arg.i);
    case ArgKind::Unsigned: return snprintf(dst, size_t(room), spec, (unsigned long long)arg.i);
    case ArgKind::Char: return snprintf(dst, size_t(room), spec, int(arg.i));
    case ArgKind::Float: return snprintf(dst, size_t(room), spec, double(arg.f));
    case ArgKind::String: return snprintf(dst, size_t(room), spec, arg.s);
  }
  return -1;
}

// One conversion at fmt[*pos] (the byte after '%'), appended to out.
SQRESULT format_conversion(HSQUIRRELVM v, const SQChar *fmt, SQInteger fmt_len, SQInteger *pos, SQInteger arg_idx,
  FormatOut &out)
{
  Spec spec;
  if (parse_spec(v, fmt, fmt_len, *pos, spec) < 0)
    return SQ_ERROR;
  SQInteger conv = *pos + spec.length;
  ArgKind kind;
  if (conv >= fmt_len || !conversion_kind(fmt[conv], &kind))
    return sq_throwerror(v, "invalid format");
  ArgValue arg;
  if (read_argument(v, arg_idx, kind, arg) < 0)
    return SQ_ERROR;

  // '%', the script's flags, width and precision (%c takes no precision),
  // the 64-bit length modifier for integers, the conversion byte.
  char cspec[kMaxSpecLength + 5];
  SQInteger n = kind == ArgKind::Char ? spec.flags_and_width : spec.length;
  cspec[0] = '%';
  memcpy(cspec + 1, fmt + *pos, size_t(n));
  char *p = cspec + 1 + n;
  if (kind == ArgKind::Integer || kind == ArgKind::Unsigned)
  {
    *p++ = 'l';
    *p++ = 'l';
  }
  *p++ = fmt[conv];
  *p = 0;
  *pos = conv + 1;

  SQInteger begin = out.len;
  out.grow(spec.width + spec.precision + 2 + (kind == ArgKind::String ? arg.len : kNumericRoom));
  for (;;)
  {
    int printed = print_conversion(out.buf + out.len, out.size - out.len, cspec, kind, arg);
    if (printed < 0)
      return sq_throwerror(v, "invalid format");
    if (printed < out.size - out.len)
    {
      out.len += printed;
      break;
    }
    out.grow(SQInteger(printed) + 1 - (out.size - out.len));
  }
  // The decimal mark is a point whatever the process locale.
  if (kind == ArgKind::Float)
    for (SQInteger i = begin; i < out.len; i++)
      if (out.buf[i] == ',')
        out.buf[i] = '.';
  return SQ_OK;
}

SQInteger string_format(HSQUIRRELVM v)
{
  SQChar *text = nullptr;
  SQInteger len = 0;
  if (sqstd_format(v, 2, &len, &text) < 0)
    return SQ_ERROR;
  sq_pushstring(v, text, len);
  return 1;
}

SQInteger string_printf(HSQUIRRELVM v)
{
  SQChar *text = nullptr;
  SQInteger len = 0;
  if (sqstd_format(v, 2, &len, &text) < 0)
    return SQ_ERROR;
  if (SQPRINTFUNCTION print = sq_getprintfunc(v))
    print(v, "%s", text);
  return 0;
}

SQInteger string_strip(HSQUIRRELVM v) { return sq_string_strip(v, 2, SQTrue, SQTrue); }
SQInteger string_lstrip(HSQUIRRELVM v) { return sq_string_strip(v, 2, SQTrue, SQFalse); }
SQInteger string_rstrip(HSQUIRRELVM v) { return sq_string_strip(v, 2, SQFalse, SQTrue); }

SQInteger string_split_by_chars(HSQUIRRELVM v)
{
  SQBool skip_empty = SQFalse;
  if (sq_gettop(v) > 3)
    sq_getbool(v, 4, &skip_empty);
  return sq_string_split_by_chars(v, 2, 3, skip_empty);
}

SQInteger string_escape(HSQUIRRELVM v) { return sq_string_escape(v, 2); }

SQInteger string_startswith(HSQUIRRELVM v) { return sq_string_affix(v, 2, 3, SQTrue); }
SQInteger string_endswith(HSQUIRRELVM v) { return sq_string_affix(v, 2, 3, SQFalse); }

const SQStdNativeDecl string_functions[] = {
  {string_format, "pure format(fmt: string, ...): string"},
  {string_printf, "printf(fmt: string, ...)"},
  {string_strip, "pure fastcall strip(str: string): string"},
  {string_lstrip, "pure fastcall lstrip(str: string): string"},
  {string_rstrip, "pure fastcall rstrip(str: string): string"},
  {string_split_by_chars, "nodiscard split_by_chars(str: string, separators: string, [skip_empty: bool]): array"},
  {string_escape, "pure escape(str: string): string"},
  {string_startswith, "pure fastcall startswith(str: string, prefix: string): bool"},
  {string_endswith, "pure fastcall endswith(str: string, suffix: string): bool"},
};
} // namespace

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger fmt_idx, SQInteger *out_len, SQChar **out)
{
  const SQChar *fmt = nullptr;
  SQInteger fmt_len = 0;
  if (sq_getstringandsize(v, fmt_idx, &fmt, &fmt_len) < 0)
    return SQ_ERROR;
  SQInteger nargs = sq_gettop(v), next_arg = fmt_idx + 1;
  FormatOut text{v, sq_getscratchpad(v, fmt_len + 2), fmt_len + 2, 0};
  for (SQInteger i = 0; i < fmt_len;)
  {
    if (fmt[i] != '%')
      text.buf[text.len++] = fmt[i++];
    else if (i + 1 < fmt_len && fmt[i + 1] == '%')
    {
      text.buf[text.len++] = '%';
      i += 2;
    }
    else
    {
      if (next_arg > nargs)
        return sq_throwerror(v, "not enough parameters for the given format string");
      i++;
      if (format_conversion(v, fmt, fmt_len, &i, next_arg++, text) < 0)
        return SQ_ERROR;
    }
  }
  text.buf[text.len] = 0;
  *out = text.buf;
  *out_len = text.len;
  return SQ_OK;
}

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v)
{
  SQInteger top = sq_gettop(v);
  sqstd_register_regexplib(v);
  sq_settop(v, top);
  sqstd_add_functions(v, string_functions);
  return SQ_OK;
}
