// The walk shared by both break rules and the rules' character sets.
#include <util/kvl_lineBreaks.h>

#include <algorithm>
#include <string.h>

namespace
{
constexpr uint32_t TAB = 0x09, ZWSP = 0x200B;

// Characters that forbid a break right after them under the CN rule; cn_no_break_before holds
// those that forbid one in front.
const uint16_t cn_no_break_after[] = {0x000D, 0x000A, 0x0009, 0x0020, 0x0024, 0x0028, 0x002A, 0x002C, 0x00A3, 0x00A5,
  0x00B7, 0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x301D, 0xFE57, 0xFE59, 0xFE5B,
  0xFF04, 0xFF08, 0xFF0E, 0xFF3B, 0xFF5B, 0xFFE1, 0xFFE5};
const uint16_t cn_no_break_before[] = {0x000D, 0x000A, 0x0009, 0x0020, 0x0021, 0x0025, 0x0029, 0x002C, 0x002E, 0x003A,
  0x003B, 0x003E, 0x003F, 0x005D, 0x007D, 0x00A2, 0x00A8, 0x00B0, 0x00B7, 0x02C7, 0x02C9, 0x2015, 0x2016, 0x2019,
  0x201D, 0x201E, 0x201F, 0x2020, 0x2021, 0x203A, 0x2103, 0x2236, 0x3001, 0x3002, 0x3003, 0x3006, 0x3008, 0x300A,
  0x300C, 0x300E, 0x3015, 0x3017, 0x301E, 0xFE35, 0xFE39, 0xFE3D, 0xFE3F, 0xFE43, 0xFE58, 0xFE5A, 0xFE5C, 0xFF01,
  0xFF02, 0xFF05, 0xFF07, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF40, 0xFF5C, 0xFF5D, 0xFF5E};

const uint16_t jp_opening[] = {0x0028, 0x005B, 0xFF5B, 0x3014, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3018,
  0x3016, 0x301D, 0x2018, 0x201C, 0xFF5F, 0x00AB};
const uint16_t jp_never_begins_line[] = {0x0029, 0x005D, 0xFF5D, 0x3015, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011,
  0x3019, 0x3017, 0x301F, 0x2019, 0x201D, 0xFF60, 0x00BB, 0x30FD, 0x30FE, 0x30FC, 0x30A1, 0x30A3, 0x30A5, 0x30A7,
  0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063,
  0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096, 0x31F0, 0x31F1, 0x31F2, 0x31F3, 0x31F4, 0x31F5, 0x31F6, 0x31F7,
  0x31F8, 0x31F9, 0x31FA, 0x31FB, 0x31FC, 0x31FD, 0x31FE, 0x31FF, 0x3005, 0x303B, 0x2010, 0x30A0, 0x2013, 0x301C,
  0x003F, 0x0021, 0x203C, 0x2047, 0x2048, 0x2049, 0x30FB, 0x3001, 0x003A, 0x003B, 0x002C, 0x3002, 0x002E};
// Allows a break whatever class the next character has, but jp_break tests the prohibitions first.
const uint16_t jp_break_after[] = {0x3000, 0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017,
  0x3019, 0x301B, 0xFF01, 0xFF09, 0xFF1A};

template <size_t N>
bool in(const uint16_t (&set)[N], uint32_t c)
{
  // A linear search, so the sets need not be sorted.
  return std::find(set, set + N, c) != set + N;
}

bool is_separator(uint32_t c) { return c == TAB || c == ZWSP; }

bool cn_break(uint32_t p, uint32_t n)
{
  // At least one side must be 0x100 or above, so plain Latin text gets no marks: "ab" stays whole,
  // while "a" followed by U+4E2D may be split.
  return !is_separator(p) && !is_separator(n) && (p >= 0x100 || n >= 0x100) && !in(cn_no_break_after, p) &&
         !in(cn_no_break_before, n);
}

bool is_digit(uint32_t c) { return (c >= 0x30 && c <= 0x39) || (c >= 0xFF10 && c <= 0xFF19); }
bool is_latin(uint32_t c)
{
  return (c >= 0x41 && c <= 0x5A) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0x61 && c <= 0x7A) ||
         (c >= 0xFF41 && c <= 0xFF5A);
}
bool is_hiragana(uint32_t c) { return c >= 0x3040 && c <= 0x309F; }
bool is_katakana(uint32_t c) { return c >= 0x30A0 && c <= 0x30FF; }
bool is_kanji(uint32_t c) { return c >= 0x4E00 && c <= 0x9FAF; }

bool jp_break(uint32_t p, uint32_t n)
{
  // Prohibitions win over jp_break_after: U+3002 followed by U+300D gets no break, although U+3002
  // is in that set.
  if (is_separator(p) || is_separator(n) || in(jp_opening, p) || in(jp_never_begins_line, n))
    return false;
  if (in(jp_break_after, p))
    return true;
  const bool p_alnum = is_digit(p) || is_latin(p), n_alnum = is_digit(n) || is_latin(n);
  // Keeps words and numbers whole, including mixed ones such as "A1". The class tests below
  // therefore see at most one alphanumeric side.
  if (p_alnum && n_alnum)
    return false;
  // From here the class of p decides, and pairs not named get no break. A digit stays with a
  // following kanji, and a kanji with the hiragana after it.
  if (is_digit(p))
    return is_hiragana(n) || is_katakana(n);
  if (is_hiragana(p))
    return is_kanji(n) || is_katakana(n) || n_alnum;
  if (is_katakana(p))
    return is_kanji(n) || n_alnum;
  if (is_kanji(p))
    return is_katakana(n) || n_alnum;
  if (is_latin(p))
    return is_katakana(n) || is_kanji(n);
  return false;
}

// Decodes the code point at `p` (by its lead byte), stopping at the end.
uint32_t decode(const char *&p, const char *end)
{
  const uint8_t lead = uint8_t(*p++);
  // A lead byte matching none of the tested patterns is taken to announce three more bytes;
  // nothing is validated here, unlike in a strict decoder.
  int more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : 3;
  uint32_t c = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
  // The end test keeps a sequence cut short from reading past the text; the bits gathered so far
  // are returned.
  for (; more > 0 && p < end; more--)
    c = (c << 6) | (uint8_t(*p++) & 0x3F);
  return c;
}

void encode(std::string &out, uint32_t c)
{
  if (c < 0x80)
    out += char(c);
  else if (c < 0x800)
  {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  }
  else if (c < 0x10000)
  {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  else
  {
    // The mask matters for the caller's separator, which may be any 32-bit value; decode itself
    // yields at most 21 bits.
    out += char(0xF0 | ((c >> 18) & 0x07));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Walks the text in pairs. A character is written only once its successor is known, because
// may_break needs both sides to decide whether the separator goes between them. With cn_break,
// U+4E2D U+6587 comes out with the separator in the middle.
std::string mark_breaks(const char *text, uint32_t separator, bool (*may_break)(uint32_t, uint32_t))
{
  std::string out;
  if (!text || !*text)
    return out;
  const char *p = text, *end = text + strlen(text);
  // Only an estimate; the string grows if many three-byte separators are inserted.
  out.reserve(size_t(end - p) * 2);
  // next starts equal to prev so that a one-character text, for which the loop never runs, is
  // still written by the final encode.
  uint32_t prev = decode(p, end), next = prev;
  while (p < end)
  {
    next = decode(p, end);
    if (is_separator(prev) && is_separator(next))
      continue; // a run of separators keeps its first one
    encode(out, prev);
    // Both rules refuse a pair containing TAB or ZWSP, so a break already marked by one of them
    // gets no second mark beside it.
    if (may_break(prev, next))
      encode(out, separator);
    prev = next;
  }
  // The loop writes only prev, so the last character read is still due.
  encode(out, next);
  return out;
}
} // namespace

// The CN and JP entry points differ only in the rule they hand to mark_breaks; null or empty text
// gives an empty string.
std::string processHypenationsCN(const char *text, uint32_t separator) { return mark_breaks(text, separator, cn_break); }
std::string processHypenationsJP(const char *text, uint32_t separator) { return mark_breaks(text, separator, jp_break); }
