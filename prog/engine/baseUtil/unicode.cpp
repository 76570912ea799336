// UTF-8 <-> UTF-16 conversions (see kvl_unicode.h).
#include <util/kvl_unicode.h>
#include <util/kvl_string.h>
#include <util/kvl_fatal.h>

#include <string.h>

namespace
{
// Decodes one strict UTF-8 sequence; returns its length or 0 when invalid.
size_t decode_utf8(const unsigned char *s, size_t left, char32_t &cp)
{
  // Reads s[0] unconditionally, so callers must pass left >= 1.
  unsigned char c = s[0];
  if (c < 0x80)
  {
    cp = c;
    return 1;
  }
  size_t n;
  // Smallest code point that needs n bytes; anything below it is an overlong form. C0 80 decodes
  // to 0, which is under 0x80, and is rejected.
  char32_t min;
  if ((c & 0xE0) == 0xC0)
    n = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, cp = c & 0x07, min = 0x10000;
  else
    return 0;
  // Must come before the loop, which reads s[1] to s[n - 1].
  if (n > left)
    return 0;
  for (size_t i = 1; i < n; i++)
  {
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// A negative length means NUL-terminated; otherwise the length is an upper limit and an earlier
// NUL still ends the text.
size_t text_len(const char *s, ptrdiff_t len) { return len < 0 ? strlen(s) : strnlen(s, size_t(len)); }

// Appends the UTF-16 form of the text through `emit`; Latin-1 when the text
// is not valid UTF-8.
template <class Emit>
void to_utf16(const char *utf8, size_t len, Emit &&emit)
{
  const unsigned char *s = reinterpret_cast<const unsigned char *>(utf8);
  bool valid = true;
  // The whole text is checked before anything is emitted, so the output is never part UTF-8 and
  // part Latin-1. A failed decode returns 0, which clears valid and ends the loop.
  for (size_t i = 0; i < len && valid;)
  {
    char32_t cp;
    size_t n = decode_utf8(s + i, len - i, cp);
    valid = n != 0;
    i += n;
  }
  if (!valid)
  {
    for (size_t i = 0; i < len; i++)
      if (!emit(char16_t(s[i])))
        return;
    return;
  }
  for (size_t i = 0; i < len;)
  {
    char32_t cp;
    i += decode_utf8(s + i, len - i, cp);
    if (cp >= 0x10000)
    {
      // U+1F600 leaves 0xF600 here: the upper bits 0x3D give 0xD83D, the lower ten bits 0x200 give
      // 0xDE00.
      cp -= 0x10000;
      // Both halves go out in one call, so a bounded receiver can refuse the pair as a whole.
      if (!emit(char16_t(0xD800 + (cp >> 10)), char16_t(0xDC00 + (cp & 0x3FF))))
        return;
    }
    else if (!emit(char16_t(cp)))
      return;
  }
}

// Encodes one code point; returns the byte count.
size_t encode_utf8(char32_t cp, char *o)
{
  // The caller provides room for up to four bytes; no terminator is written.
  if (cp < 0x80)
  {
    o[0] = char(cp);
    return 1;
  }
  if (cp < 0x800)
  {
    o[0] = char(0xC0 | (cp >> 6));
    o[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000)
  {
    o[0] = char(0xE0 | (cp >> 12));
    o[1] = char(0x80 | ((cp >> 6) & 0x3F));
    o[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = char(0xF0 | (cp >> 18));
  o[1] = char(0x80 | ((cp >> 12) & 0x3F));
  o[2] = char(0x80 | ((cp >> 6) & 0x3F));
  o[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// Next code point of UTF-16 text; false on an unpaired surrogate.
bool next_utf16(const char16_t *w, size_t len, size_t &i, char32_t &cp)
{
  // Requires i < len. The index moves past each unit consumed, two for a surrogate pair.
  char16_t u = w[i++];
  if (u >= 0xD800 && u <= 0xDBFF)
  {
    if (i >= len || w[i] < 0xDC00 || w[i] > 0xDFFF)
      return false;
    cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (w[i++] - 0xDC00);
    return true;
  }
  if (u >= 0xDC00 && u <= 0xDFFF)
    return false;
  cp = u;
  return true;
}
} // namespace

size_t wide_strlen(const char16_t *s)
{
  size_t n = 0;
  while (s[n])
    n++;
  return n;
}

const char16_t *utf8_to_wide_string(std::u16string &out, const char *utf8, ptrdiff_t len)
{
  out.clear();
  if (!utf8)
    return out.c_str();
  // b defaults to 0 for a single unit. A low surrogate is at least 0xDC00, so 0 can safely mean
  // that there is none.
  to_utf16(utf8, text_len(utf8, len), [&](char16_t a, char16_t b = 0) {
    out.push_back(a);
    if (b)
      out.push_back(b);
    return true;
  });
  return out.c_str();
}

size_t utf8_to_wide_buf(char16_t *buf, size_t cap, const char *utf8, ptrdiff_t len)
{
  if (!buf || cap == 0)
    return 0;
  size_t n = 0;
  if (utf8)
    to_utf16(utf8, text_len(utf8, len), [&](char16_t a, char16_t b = 0) {
      size_t need = b ? 2 : 1;
      // One unit of cap is kept for the terminator. Returning false ends the conversion, so the
      // output is a prefix that never holds half a pair.
      if (n + need > cap - 1)
        return false;
      buf[n++] = a;
      if (b)
        buf[n++] = b;
      return true;
    });
  buf[n] = 0;
  return n;
}

const char16_t *convert_utf8_to_u16_buf(std::u16string &out, const char *utf8, ptrdiff_t utf8_len)
{
  size_t len = utf8 ? text_len(utf8, utf8_len) : 0;
  // Null, zero length and a leading NUL all arrive here as len 0.
  if (!len)
  {
    out.clear();
    return nullptr;
  }
  out.resize(len); // a UTF-16 unit per byte at most, and the terminator
  // The capacity counts the string's own terminator slot, so even pure ASCII, one unit per byte,
  // fits completely.
  size_t used = utf8_to_wide_buf(out.data(), len + 1, utf8, ptrdiff_t(len));
  KVL_ASSERT(used <= len);
  out.resize(used);
  return out.c_str();
}

const char *wide_to_utf8_string(String &out, const char16_t *wide, ptrdiff_t len)
{
  // Unlike text_len, an explicit length is used as it is: a zero unit inside it is converted, not
  // taken as the end.
  size_t n = len < 0 ? wide_strlen(wide) : size_t(len);
  // An upper bound, cut to size below. A unit needs at most three bytes and a pair four, so
  // encode_utf8 cannot run past it.
  out.resize(n * 6);
  char *o = out.begin();
  size_t used = 0;
  for (size_t i = 0; i < n;)
  {
    char32_t cp;
    if (!next_utf16(wide, n, i, cp))
    {
      // Drops what was already encoded, so failure leaves no partial text.
      out.clear();
      return nullptr;
    }
    used += encode_utf8(cp, o + used);
  }
  out.resize(used);
  return out.c_str();
}

size_t wide_to_utf8_buf(char *buf, size_t cap, const char16_t *wide, ptrdiff_t len)
{
  if (!buf || cap == 0)
    return 0;
  size_t n = wide ? (len < 0 ? wide_strlen(wide) : size_t(len)) : 0;
  size_t used = 0;
  for (size_t i = 0; i < n;)
  {
    char32_t cp;
    // Unlike wide_to_utf8_string, an unpaired surrogate just ends the output here, and the text
    // before it is kept.
    if (!next_utf16(wide, n, i, cp))
      break;
    // Encoded aside first, because the byte count must be known before deciding whether the
    // sequence fits.
    char tmp[4];
    size_t k = encode_utf8(cp, tmp);
    if (used + k > cap - 1)
      break;
    memcpy(buf + used, tmp, k);
    used += k;
  }
  buf[used] = 0;
  return used;
}

size_t utf8_truncation_length(const char *text, size_t bytes)
{
  // Find the start of the last sequence and see whether it is complete.
  size_t start = bytes;
  // Steps back over at most three continuation bytes, the most a sequence can have, leaving
  // text[start - 1] as the candidate lead byte.
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && bytes - start < 3)
    start--;
  if (start == 0)
    return bytes;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  // ASCII, or a continuation byte without a lead in reach: there is no sequence to complete, so
  // the length stands.
  if (lead < 0xC0)
    return bytes;
  size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // For "a", a two-byte and a four-byte character cut at 6, the lead is at offset 3, have is 3 and
  // need is 4, so the result is 3.
  size_t have = bytes - (start - 1);
  return have < need ? start - 1 : bytes;
}
