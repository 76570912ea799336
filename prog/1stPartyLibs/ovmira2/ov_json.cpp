// The lenient JSON reader and the compact writer. Readers build each
// container aside and store it only once it is complete, so a failure
// leaves the caller's value as it was.
#include "ov_json.h"

#include "ov_file.h"
#include "ov_log.h"

#include <charconv>
#include <inttypes.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Counts one nesting level for as long as it lives, so every return path of a container reader,
// failures included, gives its level back.
struct DepthGuard
{
  int &depth;
  explicit DepthGuard(int &d) : depth(++d) {}
  ~DepthGuard() { --depth; }
};

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
// Covers the space and bytes 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
inline bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Drops any run of white space and separators, however mixed. This makes the separators optional
// and repeatable: "[1,,2 3]" reads as three elements. It may stop with `left` at 0, so callers
// test that before they look at `*p` again.
void skip(const uint8_t *&p, size_t &left, uint8_t separator)
{
  while (left && (is_space(*p) || *p == separator))
    p++, left--;
}

// Numbers read the same whatever locale the program has set.
double c_strtod(const std::string &text)
{
  // Made once, on the first call, and kept for the life of the process; later calls reuse it.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// number: '-'? digits ('.' digits)? ([eE] [+-]? digits)?
void read_number(const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  const uint8_t *p = pos;
  size_t n = remaining, i = p[0] == '-';
  bool is_double = false;
  while (i < n && is_digit(p[i]))
    i++;
  if (i < n && p[i] == '.')
  {
    is_double = true;
    for (i++; i < n && is_digit(p[i]);)
      i++;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E'))
  {
    size_t j = i + 1;
    if (j < n && (p[j] == '+' || p[j] == '-'))
      j++;
    // The exponent is taken only when a digit follows it. For "1e+" the index `i` stays on the
    // "e", so the number is the integer 1 and "e+" is left unread.
    if (j < n && is_digit(p[j]))
    {
      while (j < n && is_digit(p[j]))
        j++;
      i = j;
      is_double = true;
    }
  }
  pos += i;
  remaining -= i;
  const char *token = reinterpret_cast<const char *>(p);
  if (!is_double)
  {
    int64_t v = 0;
    auto result = std::from_chars(token, token + i, v);
    // Only overflow falls through to the double: 9223372036854775808, one above the int64 maximum,
    // becomes a floating-point value. A lone "-" is a different error, which leaves `v` at 0 and
    // stores that.
    if (result.ec != std::errc::result_out_of_range)
      return out.setInt(v);
  }
  // The token is copied because the input need not end in a zero byte, which strtod_l needs in
  // order to stop.
  out.setFloat(c_strtod(std::string(token, i)));
}

int hex_value(uint8_t c)
{
  if (is_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Four hex digits at p; -1 when any is not one.
int read_hex4(const uint8_t *p)
{
  int v = 0;
  for (int k = 0; k < 4; k++)
  {
    int h = hex_value(p[k]);
    if (h < 0)
      return -1;
    v = v * 16 + h;
  }
  return v;
}

// Appends the code point in the shortest UTF-8 form. U+20AC takes the three-byte branch and gives
// E2 82 AC.
void put_utf8(OvParserVal::Bytes &b, uint32_t cp)
{
  if (cp < 0x80)
    b.push_back(uint8_t(cp));
  else if (cp < 0x800)
    b.insert(b.end(), {uint8_t(0xC0 | cp >> 6), uint8_t(0x80 | (cp & 0x3F))});
  else if (cp < 0x10000)
    b.insert(b.end(), {uint8_t(0xE0 | cp >> 12), uint8_t(0x80 | (cp >> 6 & 0x3F)), uint8_t(0x80 | (cp & 0x3F))});
  else
    b.insert(b.end(), {uint8_t(0xF0 | cp >> 18), uint8_t(0x80 | (cp >> 12 & 0x3F)), uint8_t(0x80 | (cp >> 6 & 0x3F)),
                        uint8_t(0x80 | (cp & 0x3F))});
}

const uint32_t REPLACEMENT = 0xFFFD;

// The \u escape after the u at p: a surrogate pair becomes one code point,
// a lone half U+FFFD. False on a short or non-hex escape.
bool read_unicode_escape(const uint8_t *&p, size_t &left, OvParserVal::Bytes &b)
{
  int unit = left >= 4 ? read_hex4(p) : -1;
  if (unit < 0)
    return false;
  p += 4, left -= 4;
  uint32_t cp = uint32_t(unit);
  // A high half looks ahead for a second escape; the six bytes are the backslash, the u and four
  // digits, so read_hex4 stays inside the input.
  if (cp >= 0xD800 && cp <= 0xDBFF && left >= 6 && p[0] == '\\' && p[1] == 'u')
  {
    int low = read_hex4(p + 2);
    // Any other second escape, including a non-hex one (-1), is not consumed here; the caller's
    // loop reads it as an escape of its own.
    if (low >= 0xDC00 && low <= 0xDFFF)
    {
      // Each half carries ten bits. For D83D DE00 that is 10000 + (3D << 10) + 200 in hex, which
      // is U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + uint32_t(low - 0xDC00);
      p += 6, left -= 6;
    }
  }
  // Reached with a surrogate value by a high half without its partner and by a low half that came
  // first.
  if (cp >= 0xD800 && cp <= 0xDFFF)
    cp = REPLACEMENT;
  put_utf8(b, cp);
  return true;
}

// string: '"' (byte | '\' escape)* '"'
bool read_string(const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  // Works on copies of the position and the count; the caller's pair moves only after the closing
  // quote is found.
  const uint8_t *p = pos + 1;
  size_t left = remaining - 1;
  OvParserVal::Bytes b;
  while (left && *p != '"')
  {
    if (*p != '\\')
    {
      b.push_back(*p++);
      left--;
      continue;
    }
    // A backslash as the last byte has nothing to escape, and p[1] would lie past the end.
    if (left < 2)
      return false;
    uint8_t e = p[1];
    p += 2, left -= 2;
    switch (e)
    {
      case '"':
      case '\'':
      case '/':
      case '\\': b.push_back(e); break;
      case 'b': b.push_back(8); break;
      case 'f': b.push_back(12); break;
      case 'n': b.push_back(10); break;
      case 'r': b.push_back(13); break;
      case 't': b.push_back(9); break;
      case 'v': b.push_back(11); break;
      case 'u':
        if (!read_unicode_escape(p, left, b))
          return false;
        break;
      default: break; // an unknown escape vanishes
    }
  }
  // The loop also ends when the input does, which means the closing quote is missing.
  if (!left)
    return false;
  out.setStringData(std::make_shared<OvParserVal::Bytes>(std::move(b)));
  pos = p + 1;
  remaining = left - 1;
  return true;
}

// Tests the length before comparing, so a cut-off word at the end of the input is never read past.
// What follows the word is not looked at.
bool read_literal(const uint8_t *&pos, size_t &remaining, const char *word, size_t size)
{
  if (remaining < size || memcmp(pos, word, size) != 0)
    return false;
  pos += size;
  remaining -= size;
  return true;
}

// The length of the valid UTF-8 sequence at p, or 0 with bad set to the
// length of its longest valid start (the bytes one U+FFFD replaces).
size_t utf8_sequence(const uint8_t *p, size_t left, size_t &bad)
{
  uint8_t c = p[0];
  size_t need;
  // The range allowed for the second byte. Narrowing it after certain lead bytes rejects overlong
  // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    need = 2;
  else if (c >= 0xE0 && c <= 0xEF)
  {
    need = 3;
    lo = c == 0xE0 ? 0xA0 : 0x80;
    hi = c == 0xED ? 0x9F : 0xBF;
  }
  else if (c >= 0xF0 && c <= 0xF4)
  {
    need = 4;
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;
  }
  else
  {
    // A stray continuation byte, or a lead byte that no valid sequence has (C0, C1, F5 and up), is
    // replaced alone.
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < need; k++)
  {
    uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // For E2 82 41 this fails at `k` = 2, so `bad` is 2: one replacement stands for E2 82, and 41
    // is read again as the letter A.
    if (k >= left || p[k] < min || p[k] > max)
    {
      bad = k;
      return 0;
    }
  }
  return need;
}
} // namespace

// Picks the reader by the first byte that can begin a value. Containers come back here for each
// element, key and value, so bytes skipped by the default case are skipped inside them too.
bool OvJson::parse(const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  if (!pos || !remaining)
    return false;
  while (remaining)
  {
    switch (*pos)
    {
      case '"': return read_string(pos, remaining, out);
      case '[': return parseArray(pos, remaining, out);
      case '{': return parseObject(pos, remaining, out);
      case 'f':
        if (!read_literal(pos, remaining, "false", 5))
          return false;
        out.setBool(false);
        return true;
      case 't':
        if (!read_literal(pos, remaining, "true", 4))
          return false;
        out.setBool(true);
        return true;
      case 'n':
        if (!read_literal(pos, remaining, "null", 4))
          return false;
        out.reset();
        return true;
      case '-':
      case '0' ... '9': read_number(pos, remaining, out); return true;
      default: pos++, remaining--; // cannot begin a value: skipped
    }
  }
  // Only skipped bytes were found: `out` is untouched and `remaining` is 0. The container readers
  // detect this by testing `left` after the call.
  return true;
}

// array: '[' (value (',' | ws)*)* ']'
bool OvJson::parseArray(const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  DepthGuard guard(depth);
  // The guard has already counted this container, so exactly MAX_DEPTH nested levels are accepted.
  // The limit bounds the recursion between parse and the container readers.
  if (depth > MAX_DEPTH)
    return false;
  const uint8_t *p = pos + 1;
  size_t left = remaining - 1;
  // With a space as the separator this skips white space only.
  skip(p, left, ' ');
  if (!left)
    return false;
  auto elements = std::make_shared<OvParserVal::Array>();
  while (*p != ']')
  {
    // The element is parsed in place, in its new slot; on failure the whole array built so far is
    // dropped with `elements`.
    if (!parse(p, left, elements->emplace_back()))
      return false;
    skip(p, left, ',');
    if (!left)
      return false;
  }
  out.setArrayData(elements);
  pos = p + 1;
  remaining = left - 1;
  return true;
}

// object: '{' (string (':' | ws)* value (',' | ws)*)* '}'
bool OvJson::parseObject(const uint8_t *&pos, size_t &remaining, OvParserVal &out)
{
  DepthGuard guard(depth);
  if (depth > MAX_DEPTH)
    return false;
  const uint8_t *p = pos + 1;
  size_t left = remaining - 1;
  skip(p, left, ' ');
  if (!left)
    return false;
  auto entries = std::make_shared<OvParserVal::Dict>();
  while (*p != '}')
  {
    OvParserVal key, value;
    // The key goes through the general reader, so a number or a container in its place is parsed
    // first and then refused.
    if (!parse(p, left, key) || !key.isString() || !left)
      return false;
    skip(p, left, ':');
    if (!parse(p, left, value))
      return false;
    const OvParserVal::Bytes &k = key.getBytes();
    OvParserVal::entryOrAdd(*entries, std::string(k.begin(), k.end())) = std::move(value);
    skip(p, left, ',');
    if (!left)
      return false;
  }
  out.setDictData(entries);
  pos = p + 1;
  remaining = left - 1;
  return true;
}

void OvJsoner::writeString(std::string &out, const OvParserVal::Bytes &bytes) { writeString(out, bytes.data(), bytes.size()); }

// Writes valid UTF-8 whatever bytes it is given: correct sequences are copied as they are and each
// broken one becomes U+FFFD.
void OvJsoner::writeString(std::string &out, const uint8_t *bytes, size_t size)
{
  out += '"';
  for (size_t i = 0; i < size;)
  {
    uint8_t c = bytes[i];
    if (c >= 0x80)
    {
      size_t bad = 0, n = utf8_sequence(bytes + i, size - i, bad);
      if (n)
        out.append(reinterpret_cast<const char *>(bytes + i), n);
      else
        out += "\xEF\xBF\xBD";
      // `bad` is at least 1 when `n` is 0, so the loop always advances.
      i += n ? n : bad;
      continue;
    }
    i++;
    switch (c)
    {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case 8: out += "\\b"; break;
      case 12: out += "\\f"; break;
      case 10: out += "\\n"; break;
      case 13: out += "\\r"; break;
      case 9: out += "\\t"; break;
      default:
        if (c < 0x20)
        {
          char escape[8];
          snprintf(escape, sizeof(escape), "\\u%04x", c);
          out += escape;
        }
        else
          out += char(c);
    }
  }
  out += '"';
}

// Appends to `out` and calls itself for elements and entries. When a nested value cannot be
// written, false passes up through every level and `out` keeps the partial text, so callers must
// discard it.
bool OvJsoner::encode(std::string &out, const OvParserVal &value)
{
  if (value.isBool())
  {
    out += value.getBool() ? "true" : "false";
    return true;
  }
  if (value.isInt())
  {
    // The longest int64, -9223372036854775808, needs 20 characters and the closing zero.
    char number[24];
    snprintf(number, sizeof(number), "%" PRId64, value.getInt64());
    out += number;
    return true;
  }
  if (value.isString())
  {
    writeString(out, value.getBytes());
    return true;
  }
  if (value.isArray())
  {
    out += '[';
    const OvParserVal::Array &elements = value.getArray();
    for (size_t i = 0; i < elements.size(); i++)
    {
      if (i)
        out += ',';
      if (!encode(out, elements[i]))
        return false;
    }
    out += ']';
    return true;
  }
  if (value.isDict())
  {
    out += '{';
    bool first = true;
    for (const auto &entry : value.getDict())
    {
      if (!first)
        out += ',';
      first = false;
      writeString(out, reinterpret_cast<const uint8_t *>(entry.first.data()), entry.first.size());
      out += ':';
      if (!encode(out, entry.second))
        return false;
    }
    out += '}';
    return true;
  }
  ov_log("Value type incompatible with JSON");
  return false;
}

// Encodes into a local string first; if that fails, ov_write_file is not called and the partial
// text is thrown away.
bool OvJsoner::saveToFile(const char *path)
{
  std::string text;
  return encode(text, root) && ov_write_file(path, text);
}
