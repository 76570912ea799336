/*
 * Handles text by code point: validation, case mapping, replacement, slicing and search over UTF-8
 * bytes. valid_prefix_length is the gate: what passes it can be walked by decode, which does no
 * checking of its own. The transforming methods read `text` with decode and write `buf`, then
 * return a reference to `buf`, so a result holds until the next such call on the object. The case
 * maps are shared by all objects and built from the run table at the first lookup of a code point
 * beyond ASCII.
 */
#include "utf8.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace bindvelorn
{
namespace
{
// Runs of case pairs: upper-case first..last (stepping by `step`) pair with
// lower-case code points from `lower`, stepping alike. 641 pairs in all.
struct CaseRun
{
  // upperLast is included. With step 2 the two cases alternate: 0x0100..0x012E with lower 0x0101
  // pairs 0x0100 with 0x0101, 0x0102 with 0x0103 and so on, 24 pairs.
  uint32_t upperFirst, upperLast, lower, step;
};
// The order of the rows matters where a key repeats, as case_maps lets the later one win. The row
// for 0x0049 takes effect in one direction: U+0131 uppers to 'I', but 'I' lowers to 'i', because
// to_case answers ASCII before it looks at the maps.
const CaseRun CASE_RUNS[] = {
  {0x00C0, 0x00D6, 0x00E0, 1},
  {0x00D8, 0x00DE, 0x00F8, 1},
  {0x0178, 0x0178, 0x00FF, 1},
  {0x0100, 0x012E, 0x0101, 2},
  {0x0049, 0x0049, 0x0131, 1},
  {0x0132, 0x0136, 0x0133, 2},
  {0x0139, 0x0147, 0x013A, 2},
  {0x014A, 0x0176, 0x014B, 2},
  {0x0179, 0x017D, 0x017A, 2},
  {0x0182, 0x0184, 0x0183, 2},
  {0x0187, 0x0187, 0x0188, 1},
  {0x018B, 0x018B, 0x018C, 1},
  {0x0191, 0x0191, 0x0192, 1},
  {0x0198, 0x0198, 0x0199, 1},
  {0x01A0, 0x01A4, 0x01A1, 2},
  {0x01A7, 0x01A7, 0x01A8, 1},
  {0x01AC, 0x01AC, 0x01AD, 1},
  {0x01AF, 0x01AF, 0x01B0, 1},
  {0x01B3, 0x01B5, 0x01B4, 2},
  {0x01B8, 0x01B8, 0x01B9, 1},
  {0x01BC, 0x01BC, 0x01BD, 1},
  {0x01C4, 0x01C4, 0x01C6, 1},
  {0x01C7, 0x01C7, 0x01C9, 1},
  {0x01CA, 0x01CA, 0x01CC, 1},
  {0x01CD, 0x01DB, 0x01CE, 2},
  {0x01DE, 0x01EE, 0x01DF, 2},
  {0x01F1, 0x01F1, 0x01F3, 1},
  {0x01F4, 0x01F4, 0x01F5, 1},
  {0x01FA, 0x0216, 0x01FB, 2},
  {0x0181, 0x0181, 0x0253, 1},
  {0x0186, 0x0186, 0x0254, 1},
  {0x018A, 0x018A, 0x0257, 1},
  {0x018E, 0x018F, 0x0258, 1},
  {0x0190, 0x0190, 0x025B, 1},
  {0x0193, 0x0193, 0x0260, 1},
  {0x0194, 0x0194, 0x0263, 1},
  {0x0197, 0x0197, 0x0268, 1},
  {0x0196, 0x0196, 0x0269, 1},
  {0x019C, 0x019C, 0x026F, 1},
  {0x019D, 0x019D, 0x0272, 1},
  {0x019F, 0x019F, 0x0275, 1},
  {0x01A9, 0x01A9, 0x0283, 1},
  {0x01AE, 0x01AE, 0x0288, 1},
  {0x01B1, 0x01B2, 0x028A, 1},
  {0x01B7, 0x01B7, 0x0292, 1},
  {0x0386, 0x0386, 0x03AC, 1},
  {0x0388, 0x038A, 0x03AD, 1},
  {0x0391, 0x03A1, 0x03B1, 1},
  {0x03A3, 0x03A3, 0x03C3, 1},
  {0x03A3, 0x03A3, 0x03C2, 1},
  {0x03A4, 0x03AB, 0x03C4, 1},
  {0x038C, 0x038C, 0x03CC, 1},
  {0x038E, 0x038F, 0x03CD, 1},
  {0x03E2, 0x03EE, 0x03E3, 2},
  {0x0410, 0x042F, 0x0430, 1},
  {0x0401, 0x040C, 0x0451, 1},
  {0x040E, 0x040F, 0x045E, 1},
  {0x0460, 0x0480, 0x0461, 2},
  {0x0490, 0x04BE, 0x0491, 2},
  {0x04C1, 0x04C3, 0x04C2, 2},
  {0x04C7, 0x04C7, 0x04C8, 1},
  {0x04CB, 0x04CB, 0x04CC, 1},
  {0x04D0, 0x04EA, 0x04D1, 2},
  {0x04EE, 0x04F4, 0x04EF, 2},
  {0x04F8, 0x04F8, 0x04F9, 1},
  {0x0531, 0x0556, 0x0561, 1},
  {0x10A0, 0x10C5, 0x10D0, 1},
  {0x1E00, 0x1E94, 0x1E01, 2},
  {0x1EA0, 0x1EF8, 0x1EA1, 2},
  {0x1F08, 0x1F0F, 0x1F00, 1},
  {0x1F18, 0x1F1D, 0x1F10, 1},
  {0x1F28, 0x1F2F, 0x1F20, 1},
  {0x1F38, 0x1F3F, 0x1F30, 1},
  {0x1F48, 0x1F4D, 0x1F40, 1},
  {0x1F59, 0x1F5F, 0x1F51, 2},
  {0x1F68, 0x1F6F, 0x1F60, 1},
  {0x1F88, 0x1F8F, 0x1F80, 1},
  {0x1F98, 0x1F9F, 0x1F90, 1},
  {0x1FA8, 0x1FAF, 0x1FA0, 1},
  {0x1FB8, 0x1FB9, 0x1FB0, 1},
  {0x1FD8, 0x1FD9, 0x1FD0, 1},
  {0x1FE8, 0x1FE9, 0x1FE0, 1},
  {0x24B6, 0x24CF, 0x24D0, 1},
  {0xFF21, 0xFF3A, 0xFF41, 1},
};

struct CaseMaps
{
  std::unordered_map<uint32_t, uint32_t> lower, upper;
};

// A later pair overwrites an earlier one of the same key: capital sigma,
// listed with sigma and then with final sigma, lowers to final sigma
// (U+03C2), and both small forms upper to it.
const CaseMaps &case_maps()
{
  static CaseMaps maps;
  static std::once_flag built;
  // call_once lets one thread fill the maps while others wait; afterwards they are only read, so
  // lookups need no lock.
  std::call_once(built, [] {
    for (const CaseRun &r : CASE_RUNS)
      for (uint32_t u = r.upperFirst, l = r.lower; u <= r.upperLast; u += r.step, l += r.step)
      {
        maps.lower[u] = l;
        maps.upper[l] = u;
      }
  });
  return maps;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the sequence at s[i] of valid UTF-8 and advances i past it.
uint32_t decode(const std::string &s, size_t &i)
{
  unsigned char c = (unsigned char)s[i++];
  if (c < 0x80)
    return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // The mask leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further
  // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
  uint32_t cp = c & (0x3F >> extra);
  for (; extra > 0 && i < s.size(); extra--)
    cp = cp << 6 | ((unsigned char)s[i++] & 0x3F);
  return cp;
}

void encode(std::string &out, uint32_t cp)
{
  if (cp < 0x80)
    out.push_back(char(cp));
  else if (cp < 0x800)
  {
    out.push_back(char(0xC0 | cp >> 6));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  else if (cp < 0x10000)
  {
    out.push_back(char(0xE0 | cp >> 12));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  else
  {
    out.push_back(char(0xF0 | cp >> 18));
    out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

uint32_t to_case(uint32_t cp, bool upper)
{
  if (cp < 0x80)
  {
    if (upper && cp >= 'a' && cp <= 'z')
      return cp - 32;
    if (!upper && cp >= 'A' && cp <= 'Z')
      return cp + 32;
    return cp;
  }
  const auto &map = upper ? case_maps().upper : case_maps().lower;
  auto it = map.find(cp);
  return it == map.end() ? cp : it->second;
}

bool every_point(const std::string &, size_t) { return true; }
bool first_point(const std::string &, size_t at) { return at == 0; }
// `at` is a byte offset. Looking one byte back is enough, since a space byte cannot be part of a
// longer sequence. Tabs and punctuation do not start a word.
bool word_start(const std::string &s, size_t at) { return at == 0 || s[at - 1] == ' '; }
} // namespace

size_t Utf8::valid_prefix_length(const char *s, size_t length)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  size_t i = 0;
  while (i < length)
  {
    unsigned char c = p[i];
    if (c < 0x80)
    {
      i++;
      continue;
    }
    // n is the whole sequence's length, and 0 for a byte that cannot lead one: a stray
    // continuation byte or 0xF8 and above.
    size_t n = c >= 0xC0 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF8 ? 4 : 0;
    if (!n || i + n > length)
      break;
    uint32_t cp = c & (0x7F >> n);
    size_t k = 1;
    for (; k < n && is_continuation(p[i + k]); k++)
      cp = cp << 6 | (p[i + k] & 0x3F);
    // Indexed by n, the smallest value that needs n bytes. C0 80 decodes to 0, which is below
    // 0x80, so it is refused as overlong.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (k < n || cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      break;
    i += n;
  }
  return i;
}

int64_t Utf8::charCount() const
{
  int64_t n = 0;
  // Each code point has exactly one byte that is not a continuation byte.
  for (char c : text)
    n += !is_continuation((unsigned char)c);
  return n;
}

const std::string &Utf8::mapCase(Case to, bool (*applies)(const std::string &src, size_t at))
{
  buf.clear();
  buf.reserve(text.size());
  for (size_t i = 0; i < text.size();)
  {
    // decode moves i past the code point, so its start is kept for the predicate, which looks at
    // the source and not at the mapped output.
    size_t at = i;
    uint32_t cp = decode(text, i);
    encode(buf, applies(text, at) ? to_case(cp, to == Case::Upper) : cp);
  }
  return buf;
}

const std::string &Utf8::toLower() { return mapCase(Case::Lower, every_point); }
const std::string &Utf8::toUpper() { return mapCase(Case::Upper, every_point); }
const std::string &Utf8::capitalize() { return mapCase(Case::Upper, first_point); }
const std::string &Utf8::capitalizeWords() { return mapCase(Case::Upper, word_start); }

const std::string &Utf8::strtr(const char *from, size_t from_length, const char *to, size_t to_length)
{
  // Both arguments are trimmed and copied before buf is cleared, so decode can walk them and they
  // may even point into buf.
  const std::string f(from, valid_prefix_length(from, from_length));
  const std::string t(to, valid_prefix_length(to, to_length));
  buf.clear();
  buf.reserve(text.size());
  for (size_t i = 0; i < text.size();)
  {
    uint32_t cp = decode(text, i);
    // fi and ti advance together through both lists. The first match ends the search, so an
    // earlier duplicate in `from` wins and a replacement is not replaced again: "ab" to "bc" turns
    // 'a' into 'b', not 'c'.
    for (size_t fi = 0, ti = 0; fi < f.size();)
    {
      uint32_t fc = decode(f, fi);
      bool hasTo = ti < t.size();
      uint32_t tc = hasTo ? decode(t, ti) : 0;
      if (fc == cp)
      {
        if (hasTo)
          cp = tc;
        break;
      }
    }
    encode(buf, cp);
  }
  return buf;
}

const std::string &Utf8::slice(int32_t from, int32_t to, bool has_to)
{
  // Counting walks the whole text, so it is done only when an end is missing or negative.
  int64_t n = (!has_to || to < 0 || from < 0) ? charCount() : 0;
  // With 5 code points, from -2 becomes 3. A value still negative after this, such as -9 giving
  // -4, starts at the beginning; as `last` it gives an empty result.
  int64_t first = from < 0 ? n + from : from;
  int64_t last = !has_to ? n : to < 0 ? n + to : to;
  buf.clear();
  // A guess of two bytes per code point, capped by the text's size and held at 0 for a reversed
  // range, which would otherwise become a huge size_t.
  buf.reserve(size_t(std::max<int64_t>(0, std::min<int64_t>(2 * (last - first), int64_t(text.size())))));
  int64_t index = 0;
  for (size_t i = 0; i < text.size() && index < last; index++)
  {
    size_t at = i;
    decode(text, i);
    if (index >= first)
      buf.append(text, at, i - at);
  }
  return buf;
}

int64_t Utf8::indexOf(const char *needle, size_t needle_length, int64_t start) const
{
  if (start < 0 || needle_length == 0)
    return -1;
  size_t i = 0;
  int64_t index = 0;
  // Steps over `start` code points; running out of text on the way means there is nothing to find.
  for (; index < start; index++)
  {
    if (i >= text.size())
      return -1;
    for (i++; i < text.size() && is_continuation((unsigned char)text[i]); i++)
    {
    }
  }
  for (; i < text.size(); index++)
  {
    // i stands on a code-point start, so only the end of the match needs a test: a needle of the
    // lone byte C3 does not match inside C3 A9.
    if (text.compare(i, needle_length, needle, needle_length) == 0 &&
        (i + needle_length >= text.size() || !is_continuation((unsigned char)text[i + needle_length])))
      return index;
    for (i++; i < text.size() && is_continuation((unsigned char)text[i]); i++)
    {
    }
  }
  return -1;
}

std::string Utf8::int_to_char(int64_t code)
{
  std::string out;
  if (code < 0)
    out.push_back(char(code & 0xFF));
  else if (code <= 0x10FFFF)
    encode(out, uint32_t(code));
  return out;
}

int64_t Utf8::char_to_int(const char *s, size_t length)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  static const unsigned char leadMask[] = {0, 0x80, 0xE0, 0xF0, 0xF8};
  static const unsigned char leadBits[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  if (length < 1 || length > 4 || (p[0] & leadMask[length]) != leadBits[length])
    return 0;
  // The inverted mask leaves the payload bits. For C3 A9 the mask is 0xE0, the payload 3, and 3 <<
  // 6 | 0x29 gives 0xE9.
  int64_t cp = p[0] & ~leadMask[length] & 0xFF;
  for (size_t k = 1; k < length; k++)
  {
    if (!is_continuation(p[k]))
      return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  return cp;
}
} // namespace bindvelorn
