#include "direct_json_parse.h"

#include <charconv>
#include <utility>

#include <math.h>

#include <string.h>

namespace velorn_json
{
namespace
{
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberByte(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }
bool isWordByte(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.';
}
int hexValue(char c)
{
  if (isDigit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
// Writes the code point's UTF-8 bytes at out (a zero code writes nothing);
// returns the end of what was written.
char *appendUtf8(char *out, uint32_t code)
{
  if (code < 0x80)
  {
    if (code != 0)
      *out++ = char(code);
  }
  else if (code < 0x800)
    *out++ = char(0xC0 | code >> 6), *out++ = char(0x80 | (code & 0x3F));
  else if (code < 0x10000)
    *out++ = char(0xE0 | code >> 12), *out++ = char(0x80 | ((code >> 6) & 0x3F)), *out++ = char(0x80 | (code & 0x3F));
  else
    *out++ = char(0xF0 | code >> 18), *out++ = char(0x80 | ((code >> 12) & 0x3F)),
    *out++ = char(0x80 | ((code >> 6) & 0x3F)), *out++ = char(0x80 | (code & 0x3F));
  return out;
}
constexpr uint32_t REPLACEMENT_CHAR = 0xFFFD;

// The decimal exponent of the leading digit of a number text that did not
// fit a double: above 0 it overflowed, else it underflowed.
long decimalMagnitude(const char *s, const char *e)
{
  long lead = 0;
  bool seen = false, afterPoint = false;
  const char *p = s;
  for (; p < e && *p != 'e' && *p != 'E'; ++p)
  {
    if (*p == '.')
      afterPoint = true;
    else if (!seen && *p == '0')
      lead -= afterPoint ? 1 : 0;
    else if (!seen)
      seen = true, lead += afterPoint ? -1 : 0;
    else if (!afterPoint)
      ++lead;
  }
  long exp = 0;
  if (p < e)
  {
    bool neg = p + 1 < e && p[1] == '-';
    for (++p; p < e; ++p)
      if (isDigit(*p) && exp < 100000000)
        exp = exp * 10 + (*p - '0');
    exp = neg ? -exp : exp;
  }
  return lead + exp;
}
} // namespace

DirectJsonParser::DirectJsonParser(HSQUIRRELVM v, const char *b, const char *e) : begin(b), end(e), pos(b), vm(v)
{
  if (end - begin >= 3 && memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
    pos = begin += 3;
  origin = begin;
}

void DirectJsonParser::setRefill(RefillFn fn, void *data, bool more)
{
  refill = fn;
  refillData = data;
  moreToCome = more;
}

bool DirectJsonParser::needMore(const char *&keep)
{
  if (!refill || !moreToCome)
    return false;
  size_t posOff = size_t(pos - keep);
  dropped += size_t(keep - begin);
  int r = refill(refillData, &keep, &end);
  begin = keep;
  pos = keep + posOff;
  if (r < 0)
  {
    moreToCome = false;
    setError("Failed to read JSON stream");
    return false;
  }
  moreToCome = r > 0;
  return r > 0;
}

bool DirectJsonParser::skipBlanks()
{
  for (;;)
  {
    while (pos < end && isBlank(*pos))
      ++pos;
    if (pos < end)
      return true;
    const char *keep = pos;
    if (!needMore(keep))
      return false;
  }
}

// Skips comments and the blanks after them; false at the end of the input.
bool DirectJsonParser::skipComments()
{
  for (;;)
  {
    if (!skipBlanks())
      return false;
    if (*pos != '/')
      return true;
    if (pos + 1 >= end)
    {
      const char *keep = pos;
      if (!needMore(keep) || pos + 1 >= end)
        return true; // a lone slash: an empty token
    }
    if (pos[1] == '/')
    {
      pos += 2;
      for (;;)
      {
        while (pos < end && *pos != '\n' && *pos != '\r')
          ++pos;
        const char *keep = pos;
        if (pos < end || !needMore(keep))
          break;
      }
    }
    else if (pos[1] == '*')
    {
      pos += 2;
      for (;;)
      {
        while (pos + 1 < end && !(pos[0] == '*' && pos[1] == '/'))
          ++pos;
        if (pos + 1 < end)
        {
          pos += 2;
          break;
        }
        const char *keep = pos;
        if (!needMore(keep))
        {
          pos = end;
          setError("Unterminated comment");
          return false;
        }
      }
    }
    else
      return true;
  }
}

void DirectJsonParser::nextToken()
{
  tokenStart = nullptr;
  tokenLen = 0;
  if (!skipComments())
  {
    eof = true;
    return;
  }
  tokenStart = pos;
  char c = *pos;
  const char *p = pos + 1;
  auto scanWhile = [&](bool (*cls)(char)) {
    for (;;)
    {
      while (p < end && cls(*p))
        ++p;
      size_t off = size_t(p - tokenStart);
      if (p < end || !needMore(tokenStart))
        return;
      p = tokenStart + off;
    }
  };
  if (c == '"')
  {
    for (;;)
    {
      while (p < end && *p != '"')
        p += *p == '\\' ? 2 : 1;
      if (p < end)
      {
        ++p;
        break;
      }
      size_t off = size_t(p - tokenStart);
      if (!needMore(tokenStart))
      {
        p = pos = end;
        setError("Unterminated string");
        break;
      }
      p = tokenStart + off;
    }
  }
  else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',')
    ;
  else if (isDigit(c) || c == '-' || c == '+' || c == '.')
    scanWhile(isNumberByte);
  else
  {
    p = pos;
    scanWhile(isWordByte);
  }
  pos = p;
  tokenLen = size_t(p - tokenStart);
}

void DirectJsonParser::setError(const char *msg)
{
  if (!error.empty())
    return;
  if (refill)
  {
    error.printf(0, "JSON parse error at position %d: %s", int64_t(dropped + size_t(pos - begin)), msg);
    return;
  }
  const char *at = pos > origin ? pos - 1 : origin;
  int line = 1;
  const char *lineStart = origin;
  for (const char *p = origin; p < at; ++p)
    if (*p == '\n')
      ++line, lineStart = p + 1;
  error.printf(0, "JSON parse error at line %d, col %d: %s", line, int(at - lineStart) + 1, msg);
}

bool DirectJsonParser::parse()
{
  SQInteger top = sq_gettop(vm);
  nextToken();
  if (parseValue(top + 1))
  {
    nextToken();
    if (!eof)
      setError("Garbage after end of JSON");
  }
  if (sq_gettop(vm) > top + 1)
  {
    forgetWaitingFrom(top + 2);
    sq_settop(vm, top + 1);
  }
  else if (sq_gettop(vm) == top)
    sq_pushnull(vm);
  internWaiting(top + 1);
  return error.empty();
}

// value: string | object | array | 'true' | 'false' | 'null' | number
bool DirectJsonParser::parseValue(SQInteger slot)
{
  sq_reservestack(vm, 4);
  if (eof)
  {
    sq_pushnull(vm);
    return fail("Unexpected end of JSON");
  }
  char c = *tokenStart;
  if (c == '"' && tokenLen >= 2)
    return pushString(tokenStart + 1, tokenLen - 2, slot);
  if (tokenIs('{') || tokenIs('['))
  {
    if (++depth > MAX_DEPTH)
    {
      sq_pushnull(vm);
      return fail("Too many nested objects");
    }
    bool ok = c == '{' ? parseObject(slot) : parseArray(slot);
    if (ok)
      --depth;
    return ok;
  }
  if (tokenLen == 4 && memcmp(tokenStart, "true", 4) == 0)
    return sq_pushbool(vm, SQTrue), true;
  if (tokenLen == 5 && memcmp(tokenStart, "false", 5) == 0)
    return sq_pushbool(vm, SQFalse), true;
  if (tokenLen == 4 && memcmp(tokenStart, "null", 4) == 0)
    return sq_pushnull(vm), true;
  if (tokenLen == 1 && isDigit(c))
    return sq_pushinteger(vm, c - '0'), true;
  if (tokenLen == 0)
  {
    sq_pushnull(vm);
    return fail("Empty token");
  }
  return parseNumber();
}

DirectJsonParser::OpenContainer DirectJsonParser::openContainer(SQInteger slot)
{
  OpenContainer c;
  c.first = slot;
  // Short of stack room the values go in one by one or pair by pair.
  c.batch = sq_reservestack(vm, PENDING_SLOTS + 8) >= 0 ? PENDING_SLOTS : 2;
  return c;
}

// Moves the values waiting on the stack into the container, which the
// first batch makes, sized for it, in the slot its first value held.
void DirectJsonParser::flushPending(OpenContainer &c, bool object)
{
  internWaiting(c.nextSlot() - c.pending);
  if (object)
    c.made ? sq_rawsetfromstack(vm, c.first, c.pending / 2) : sq_newtablefromstack(vm, c.pending / 2);
  else
    c.made ? sq_arrayappendfromstack(vm, c.first, c.pending) : sq_newarrayfromstack(vm, c.pending);
  c.made = true;
  c.pending = 0;
}

// Pops the n values of a member or element cut short by an error.
void DirectJsonParser::dropValues(const OpenContainer &c, SQInteger n)
{
  sq_pop(vm, n);
  forgetWaitingFrom(c.nextSlot());
}

void DirectJsonParser::forgetWaitingFrom(SQInteger slot)
{
  while (!waiting.empty() && waiting.back().idx >= slot)
    waiting.pop_back();
}

// Turns the waiting strings in the stack slots from `from` to the top into
// interned strings. They are the last ones waiting: those of inner
// containers went in with them.
void DirectJsonParser::internWaiting(SQInteger from)
{
  size_t first = waiting.size();
  while (first > 0 && waiting[first - 1].idx >= from)
    --first;
  if (first < waiting.size())
    sq_setstackstrings(vm, waiting.data() + first, SQInteger(waiting.size() - first));
  waiting.resize(first);
}

// object: '{' [ string ':' value { ',' string ':' value } [','] ] '}'
bool DirectJsonParser::parseObject(SQInteger slot)
{
  OpenContainer c = openContainer(slot);
  bool ok = parseMembers(c);
  flushPending(c, true);
  return ok;
}

// The members of an object, each pushed as its name and its value; a
// member cut short by an error leaves nothing.
bool DirectJsonParser::parseMembers(OpenContainer &c)
{
  nextToken();
  if (eof)
    return fail("Unexpected end of JSON");
  if (tokenIs('}'))
    return true;
  for (;;)
  {
    if (tokenLen < 2 || *tokenStart != '"')
      return fail("Expected '\"'");
    sq_reservestack(vm, 4);
    SQInteger keySlot = c.nextSlot();
    if (!pushString(tokenStart + 1, tokenLen - 2, keySlot))
    {
      dropValues(c, 1);
      return false;
    }
    nextToken();
    if (eof || !tokenIs(':'))
    {
      dropValues(c, 1);
      return fail(eof ? "Unexpected end of JSON" : "Expected ':'");
    }
    nextToken();
    if (!parseValue(keySlot + 1))
    {
      dropValues(c, 2);
      return false;
    }
    c.pending += 2;
    if (c.pending >= c.batch)
      flushPending(c, true);
    nextToken();
    if (eof)
      return fail("Unexpected end of JSON");
    if (tokenIs('}'))
      return true;
    if (!tokenIs(','))
      return fail("Expected ','");
    nextToken();
    if (tokenIs('}'))
      return true;
  }
}

// array: '[' [ value { ',' value } [','] ] ']'
bool DirectJsonParser::parseArray(SQInteger slot)
{
  OpenContainer c = openContainer(slot);
  bool ok = parseElements(c);
  flushPending(c, false);
  return ok;
}

// The elements of an array, each pushed; one cut short by an error leaves
// nothing.
bool DirectJsonParser::parseElements(OpenContainer &c)
{
  nextToken();
  if (eof)
    return fail("Unexpected end of JSON");
  for (bool done = tokenIs(']'); !done;)
  {
    if (!parseValue(c.nextSlot()))
    {
      dropValues(c, 1);
      return false;
    }
    if (++c.pending >= c.batch)
      flushPending(c, false);
    nextToken();
    if (eof)
      return fail("Unexpected end of JSON");
    if (tokenIs(']'))
      break;
    if (!tokenIs(','))
      return fail("Expected ','");
    nextToken();
    done = tokenIs(']');
  }
  return true;
}

bool DirectJsonParser::parseNumber()
{
  const char *s = tokenStart, *e = tokenStart + tokenLen;
  bool neg = *s == '-';
  if (neg)
    ++s;
  if (s == e || !(isDigit(*s) || *s == '.'))
  {
    sq_pushnull(vm);
    return fail("Invalid number");
  }
  uint64_t v = 0;
  const char *p = s;
  for (; p < e && isDigit(*p); ++p)
  {
    uint64_t d = uint64_t(*p - '0');
    if (v > (UINT64_MAX - d) / 10)
      break;
    v = v * 10 + d;
  }
  if (p == e && v <= uint64_t(INT64_MAX))
    return sq_pushinteger(vm, neg ? -SQInteger(v) : SQInteger(v)), true;
  if (p == e && neg && v == uint64_t(INT64_MAX) + 1)
    return sq_pushinteger(vm, INT64_MIN), true;
  double d = 0;
  auto [end_, ec] = std::from_chars(s, e, d);
  if (end_ != e || (ec != std::errc() && ec != std::errc::result_out_of_range))
  {
    sq_pushnull(vm);
    return fail("Invalid number");
  }
  if (ec == std::errc::result_out_of_range)
    d = decimalMagnitude(s, e) > 0 ? HUGE_VAL : 0.0;
  sq_pushfloat(vm, SQFloat(neg ? -d : d));
  return true;
}

// Pushes the string between a token's quotes, unescaped. A text without
// escapes is interned straight from the input; otherwise it is unescaped
// into a scratch buffer first (an escape never gives more bytes than it
// takes: six for at most three, twelve for four).
bool DirectJsonParser::pushString(const char *s, size_t len, SQInteger slot)
{
  const char *e = s + len;
  const char *p = s;
  while (p < e && *p != '\\' && uint8_t(*p) >= 0x20)
    ++p;
  if (p == e && !refill)
  {
    // Interned with its batch; the bucket is fetched from memory meanwhile.
    sq_prefetchstring(vm, s, SQInteger(len));
    sq_pushnull(vm);
    waiting.push_back({s, SQInteger(len), slot});
    return true;
  }
  if (p == e)
  {
    sq_pushstring(vm, s, SQInteger(len));
    return true;
  }
  if (unescapeBuf.size() < len)
    unescapeBuf.resize(len);
  char *out = unescapeBuf.data();
  memcpy(out, s, size_t(p - s));
  out += p - s;
  // The code of the four hex digits at q, or -1 (with the error recorded)
  // when one is not a hex digit.
  auto readHex4 = [&](const char *q) -> int32_t {
    int32_t code = 0;
    for (int i = 0; i < 4; ++i)
    {
      int h = hexValue(q[i]);
      if (h < 0)
      {
        setError("Invalid hex char");
        return -1;
      }
      code = code * 16 + h;
    }
    return code;
  };
  while (p < e)
  {
    char c = *p++;
    if (c != '\\')
    {
      if (uint8_t(c) >= 0x20 || c == '\t')
        *out++ = c;
      continue;
    }
    if (p == e)
      break;
    char x = *p++;
    switch (x)
    {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'v': *out++ = '\v'; break;
      case '\0': break;
      case 'u':
      {
        if (e - p < 4)
        {
          setError("Incomplete surrogate, expected 4 hex digits after '\\u'");
          break;
        }
        int32_t code = readHex4(p);
        p += 4;
        if (code < 0)
          break;
        if (code >= 0xD800 && code <= 0xDBFF && e - p >= 6 && p[0] == '\\' && p[1] == 'u')
        {
          int32_t low = readHex4(p + 2);
          if (low >= 0xDC00 && low <= 0xDFFF)
          {
            p += 6;
            out = appendUtf8(out, 0x10000 + ((uint32_t(code) - 0xD800) << 10) + (uint32_t(low) - 0xDC00));
            break;
          }
        }
        out = appendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? REPLACEMENT_CHAR : uint32_t(code));
        break;
      }
      default: *out++ = x; break;
    }
  }
  const char *text = unescapeBuf.data();
  sq_pushstring(vm, text, SQInteger(out - text));
  return true;
}

bool parse_json_direct(HSQUIRRELVM vm, const char *begin, const char *end, String &err)
{
  DirectJsonParser parser(vm, begin, end);
  if (parser.parse())
    return true;
  err = parser.errorText();
  return false;
}
} // namespace velorn_json
