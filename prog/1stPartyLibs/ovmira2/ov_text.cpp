// Text utilities. The UTF-8 decoder follows the well-formed byte sequences
// of the Unicode standard (no overlong forms, no encoded surrogates, nothing
// past U+10FFFF) and replaces each maximal malformed subsequence by one
// U+FFFD, so texts from the wire come out the way every other tool shows them.
#include "ov_text.h"

#include <charconv>
#include <limits.h>
#include <openssl/evp.h>
#include <string.h>

namespace
{
// Used in both directions. It fits one UTF-16 unit and takes three UTF-8 bytes, so a replacement
// stays within the space that decode_utf8 and encode_utf8 reserve.
const char16_t replacement_char = 0xFFFD;
// ov_sha1 feeds the digest in pieces no larger than this.
const size_t sha1_piece = 16384;

// Shared core of the list and set splitters: each piece goes to `add` as a temporary string that
// the callback may move from. With ',' the text "a,,b," gives "a", "" and "b": after the last
// separator `pos` equals `length`, so the loop ends without another piece.
template <typename Add> void split_each(const char *text, size_t length, const char *sep, size_t sep_length, Add add)
{
  // An empty separator would match at `pos` itself and move it by nothing, so the loop below would
  // never end.
  if (sep_length == 0)
  {
    if (length)
      add(std::string(text, length));
    return;
  }
  size_t pos = 0;
  while (pos < length)
  {
    const char *found = nullptr;
    // The bound keeps memcmp inside the text, which need not end in a NUL. A separator cut off by
    // the end of the text counts as ordinary characters.
    for (size_t i = pos; i + sep_length <= length; ++i)
      if (memcmp(text + i, sep, sep_length) == 0)
      {
        found = text + i;
        break;
      }
    const size_t end = found ? size_t(found - text) : length;
    add(std::string(text + pos, end - pos));
    pos = found ? end + sep_length : length;
  }
}

OvStringList split_list(const char *text, size_t length, const char *sep, size_t sep_length)
{
  OvStringList out;
  split_each(text, length, sep, sep_length, [&](std::string &&piece) { out.push_back(std::move(piece)); });
  return out;
}

bool is_trimmed_lead(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// NUL is cut only at the tail, so a terminator copied along with a buffer disappears, while a
// leading NUL stays and stops the trimming at the front.
bool is_trimmed_tail(char c) { return is_trimmed_lead(c) || c == '\0'; }

std::string trim_chars(const char *text, size_t length)
{
  size_t begin = 0, end = length;
  while (begin < end && is_trimmed_lead(text[begin]))
    ++begin;
  while (end > begin && is_trimmed_tail(text[end - 1]))
    --end;
  return std::string(text + begin, end - begin);
}

// The range a continuation byte must fall into, per position, for a lead byte.
struct Utf8Lead
{
  int length;
  uint8_t second_lo, second_hi;
};

// Classifies a lead byte by sequence length and by the range allowed for the second byte; later
// bytes always use 0x80 to 0xBF. Length 0 marks a byte that can't start a character.
Utf8Lead utf8_lead(uint8_t b)
{
  if (b < 0x80)
    return {1, 0, 0};
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which must take
  // one byte.
  if (b >= 0xC2 && b <= 0xDF)
    return {2, 0x80, 0xBF};
  // A second byte below 0xA0 would give a value under 0x800, which belongs in two bytes.
  if (b == 0xE0)
    return {3, 0xA0, 0xBF};
  // Must come before the general three-byte case, whose range includes 0xED. The limit of 0x9F
  // stops at U+D7FF, just short of the surrogates.
  if (b == 0xED)
    return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF)
    return {3, 0x80, 0xBF};
  // A second byte below 0x90 would give a value under 0x10000, which belongs in three bytes.
  if (b == 0xF0)
    return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3)
    return {4, 0x80, 0xBF};
  // The limit of 0x8F ends the range at U+10FFFF.
  if (b == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void append_utf16(std::u16string &out, uint32_t cp)
{
  if (cp < 0x10000)
    out.push_back(char16_t(cp));
  else
  {
    // The remaining 20 bits are shared out between two halves. U+1F600 leaves 0xF600, whose upper
    // ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

void decode_utf8(const char *text, size_t length, std::u16string &out)
{
  out.clear();
  // One unit per byte is enough: a four-byte character yields two units, and a replacement uses up
  // at least one byte.
  out.reserve(length);
  const uint8_t *s = (const uint8_t *)text;
  size_t i = 0;
  while (i < length)
  {
    const Utf8Lead lead = utf8_lead(s[i]);
    if (lead.length == 1)
    {
      out.push_back(s[i++]);
      continue;
    }
    if (lead.length == 0)
    {
      out.push_back(replacement_char);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead: five, four or three for lengths 2, 3 and 4. E2 82 AC
    // starts with 2, becomes 0x82 and ends as 0x20AC.
    uint32_t cp = s[i] & (0x7F >> lead.length);
    size_t n = 1;
    for (; n < size_t(lead.length) && i + n < length; ++n)
    {
      const uint8_t c = s[i + n];
      const uint8_t lo = n == 1 ? lead.second_lo : 0x80, hi = n == 1 ? lead.second_hi : 0xBF;
      // The offending byte is not consumed, because it may start a character of its own: E2 82 41
      // gives one U+FFFD and then "A".
      if (c < lo || c > hi)
        break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (n == size_t(lead.length))
      append_utf16(out, cp);
    else
      out.push_back(replacement_char);
    // `n` counts the lead and the accepted continuation bytes, so it is at least 1 and the loop
    // always advances, even when the text ends in the middle of a character.
    i += n;
  }
}

// Expects a valid code point and doesn't check for surrogates; encode_utf8 replaces lone halves
// before calling. For example, 0xE9 becomes C3 A9.
void append_utf8(std::string &out, uint32_t cp)
{
  if (cp < 0x80)
    out.push_back(char(cp));
  else if (cp < 0x800)
  {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  else if (cp < 0x10000)
  {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  else
  {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

void encode_utf8(const std::u16string &wide, std::string &out)
{
  out.clear();
  // Three bytes per unit is the upper bound, since a surrogate pair turns two units into four
  // bytes.
  out.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i)
  {
    const uint32_t u = wide[i];
    // A high half counts only with a low half right after it. Without one it falls to the next
    // branch, and the unit that follows is then examined on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
    {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    }
    else if (u >= 0xD800 && u <= 0xDFFF)
      append_utf8(out, replacement_char);
    else
      append_utf8(out, u);
  }
}

std::string format_tenths(double value, const char *unit)
{
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is always a point. It writes no terminating
  // NUL, hence the string is built up to `res.ptr`.
  const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr) + unit;
}
} // namespace

OvStringList ov_split(const std::string &text, char separator) { return split_list(text.data(), text.size(), &separator, 1); }

OvStringList ov_split_at(const std::string &text, const std::string &separator)
{
  return split_list(text.data(), text.size(), separator.data(), separator.size());
}

OvStringList ov_split_view(const char *text, size_t length, char separator)
{
  return split_list(text, length, &separator, 1);
}

OvStringSet ov_split_to_set(const std::string &text, char separator)
{
  OvStringSet out;
  split_each(text.data(), text.size(), &separator, 1, [&](std::string &&piece) { out.insert(std::move(piece)); });
  return out;
}

std::string ov_join_range(const OvStringSet &set, const std::string &separator, size_t first, ptrdiff_t count)
{
  std::string out;
  // Also protects std::advance, which must not step past the end of the set.
  if (first >= set.size())
    return out;
  auto it = set.begin();
  std::advance(it, first);
  // A negative `count` means no limit. From {a, b, c, d}, `first` 1 and `count` 2 take b and c.
  for (ptrdiff_t taken = 0; it != set.end() && (count < 0 || taken < count); ++it, ++taken)
  {
    if (!out.empty())
      out += separator;
    out += *it;
  }
  return out;
}

std::string ov_join_chars_range(const OvStringSet &set, char separator, size_t first, ptrdiff_t count)
{
  return ov_join_range(set, std::string(1, separator), first, count);
}

std::string ov_join_chars(const OvStringSet &set, char separator) { return ov_join_chars_range(set, separator, 0, -1); }
std::string ov_join(const OvStringSet &set, const std::string &separator) { return ov_join_range(set, separator, 0, -1); }

std::string ov_trim(const std::string &text) { return trim_chars(text.data(), text.size()); }
std::string ov_trim_buffer(const OvBytes &bytes) { return trim_chars((const char *)bytes.data(), bytes.size()); }

bool ov_starts_with(const char *text, const char *prefix)
{
  // strncmp stops at the end of a shorter text, so `text` needs no length check here.
  return text && prefix && strncmp(text, prefix, strlen(prefix)) == 0;
}

bool ov_buffer_starts_with(const OvBytes &bytes, const char *prefix)
{
  if (bytes.empty() || !prefix)
    return false;
  const size_t n = strlen(prefix);
  return bytes.size() >= n && memcmp(bytes.data(), prefix, n) == 0;
}

std::string ov_replace_all(const std::string &text, const char *find, size_t find_length, const char *replacement,
  size_t replacement_length)
{
  if (find_length == 0)
    return text;
  std::string out;
  out.reserve(text.size());
  const std::string_view needle(find, find_length);
  size_t pos = 0;
  // The search resumes behind the match in the original text, so inserted text is never searched
  // again: replacing "aa" by "a" in "aaa" gives "aa".
  for (size_t hit; (hit = text.find(needle, pos)) != std::string::npos; pos = hit + find_length)
  {
    out.append(text, pos, hit - pos);
    out.append(replacement, replacement_length);
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string ov_replace_char(const std::string &text, char from, char to) { return ov_replace_all(text, &from, 1, &to, 1); }

size_t ov_wide_to_codepage(const std::u16string &wide, std::string &out, unsigned)
{
  if (wide.empty())
    return 0;
  encode_utf8(wide, out);
  return out.size();
}

void ov_codepage_to_wide(const std::string &text, std::u16string &out, unsigned)
{
  // An empty text leaves the previous content of `out` in place, whereas ov_utf8_to_wide_into
  // clears it.
  if (!text.empty())
    decode_utf8(text.data(), text.size(), out);
}

std::string ov_wide_to_utf8(const std::u16string &wide)
{
  std::string out;
  encode_utf8(wide, out);
  return out;
}

size_t ov_wide_to_utf8_into(const std::u16string &wide, std::string &out)
{
  encode_utf8(wide, out);
  return out.size();
}

std::string ov_wide_to_acp(const std::u16string &wide) { return ov_wide_to_utf8(wide); }

std::u16string ov_utf8_to_wide(const std::string &text)
{
  std::u16string out;
  decode_utf8(text.data(), text.size(), out);
  return out;
}

void ov_utf8_to_wide_into(const std::string &text, std::u16string &out) { decode_utf8(text.data(), text.size(), out); }

// Through UTF-16 as on the other platform, so malformed input is mended the same way.
std::string ov_utf8_to_acp(const std::string &text) { return ov_wide_to_acp(ov_utf8_to_wide(text)); }

std::string ov_wide_buffer_to_utf8(const std::vector<char16_t> &buffer)
{
  if (buffer.empty())
    return std::string();
  size_t n = buffer.size();
  // The scan has no bound of its own; it's the 0 known to be at the back that ends it. An array
  // that doesn't end in 0 is converted whole, inner zeros included.
  if (buffer.back() == 0)
    for (n = 0; buffer[n] != 0; ++n) {}
  return ov_wide_to_utf8(std::u16string(buffer.data(), n));
}

size_t ov_utf8_length(const std::string &text)
{
  size_t count = 0;
  for (size_t consumed = 0; consumed < text.size(); ++count)
  {
    const uint8_t b = uint8_t(text[consumed]);
    // Trusts the lead byte without looking at what follows. A stray continuation byte counts as
    // one character, and a cut-off last character moves `consumed` past the size, which ends the
    // loop.
    consumed += b < 192 ? 1 : b < 224 ? 2 : b < 240 ? 3 : b < 248 ? 4 : b < 252 ? 5 : b < 254 ? 6 : 1;
  }
  return count;
}

std::string ov_format_size(int64_t bytes, const char *unit_g, const char *unit_m, const char *unit_k, const char *unit_b)
{
  const double x = double(bytes);
  // Exactly half a unit falls through to the next smaller one: 512 bytes stay bytes, while 513
  // print as 0.5 of `unit_k`. Negative sizes pass none of these tests and print as plain bytes.
  if (x / double(1 << 30) > 0.5)
    return format_tenths(x / double(1 << 30), unit_g);
  if (x / double(1 << 20) > 0.5)
    return format_tenths(x / double(1 << 20), unit_m);
  if (x / double(1 << 10) > 0.5)
    return format_tenths(x / double(1 << 10), unit_k);
  return std::to_string((long long)bytes) + unit_b;
}

std::string ov_format_duration(uint32_t s)
{
  // A month is a flat 30 days. 90061 seconds split into 1 day, 1 hour, 1 minute and 1 second,
  // printed as "1D1H1m".
  const unsigned months = s / 2592000, days = s % 2592000 / 86400, hours = s % 86400 / 3600, minutes = s % 3600 / 60,
                 seconds = s % 60;
  char buf[64];
  if (months)
    snprintf(buf, sizeof(buf), "%uM%uD%uH", months, days, hours);
  else if (days)
    snprintf(buf, sizeof(buf), "%uD%uH%um", days, hours, minutes);
  else if (hours)
    snprintf(buf, sizeof(buf), "%uH%um%us", hours, minutes, seconds);
  else if (minutes)
    snprintf(buf, sizeof(buf), "%um%us", minutes, seconds);
  else
    snprintf(buf, sizeof(buf), "%us", seconds);
  return buf;
}

std::string ov_format_duration_ms(uint32_t ms)
{
  char buf[64];
  const unsigned seconds = ms / 1000, part = ms % 1000;
  // Digits are cut off, not rounded: 60999 prints as "1m0.9s", while 59999 still prints in full as
  // "59.999s".
  if (ms < 1000)
    snprintf(buf, sizeof(buf), "%ums", ms);
  else if (ms >= 60000)
    snprintf(buf, sizeof(buf), "%um%u.%us", seconds / 60, seconds % 60, part / 100);
  else if (part == 0)
    snprintf(buf, sizeof(buf), "%us", seconds);
  else if (part % 100 == 0)
    snprintf(buf, sizeof(buf), "%u.%us", seconds, part / 100);
  else
    snprintf(buf, sizeof(buf), "%u.%03us", seconds, part);
  return buf;
}

int32_t ov_parse_duration(const char *text)
{
  // The first character must be a digit, so a leading blank or sign gives 0; both are accepted
  // only before later numbers.
  if (!text || text[0] < '0' || text[0] > '9')
    return 0;
  // Summed wide and clamped at each step: a long interval must not wrap
  // into a negative one.
  int64_t sum = 0;
  const char *p = text;
  while (*p)
  {
    // Blanks before a number are passed over, as the C library's number
    // reader does ("1h 30m").
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
      ++p;
    if (*p == '+')
      ++p;
    if (*p < '0' || *p > '9')
      return 0;
    uint64_t number = 0;
    // Once past INT32_MAX the number stops growing but its digits are still consumed, so neither
    // this step nor the multiplication by `scale` can overflow 64 bits.
    for (; *p >= '0' && *p <= '9'; ++p)
      number = number > uint64_t(INT32_MAX) ? number : number * 10 + uint64_t(*p - '0');
    uint64_t scale;
    switch (*p)
    {
      case 'd': scale = 86400000; break;
      case 'h': scale = 3600000; break;
      case 'm':
        // "ms" has to be told from minutes by the next character; reading it is within bounds
        // because at worst it is the terminating NUL.
        if (p[1] == 's')
        {
          ++p;
          scale = 1;
        }
        else
          scale = 60000;
        break;
      case 's': scale = 1000; break;
      default: return 0;
    }
    ++p;
    const uint64_t ms = number > uint64_t(INT32_MAX) ? uint64_t(INT32_MAX) : number * scale;
    // "1h30m" adds 3600000 and 1800000 to give 5400000. "25d" would be 2160000000 and is held at
    // INT32_MAX.
    sum = sum + int64_t(ms > uint64_t(INT32_MAX) ? uint64_t(INT32_MAX) : ms);
    if (sum > INT32_MAX)
      sum = INT32_MAX;
  }
  return int32_t(sum);
}

std::string ov_hex_lower(const uint8_t *bytes, size_t length)
{
  static const char digits[] = "0123456789abcdef";
  std::string out(length * 2, '\0');
  for (size_t i = 0; i < length; ++i)
  {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

void ov_sha1(const uint8_t *bytes, size_t length, OvBytes &out)
{
  // Sized first because the digest is written straight into it; if no context can be had, 20 zero
  // bytes remain. `bytes` must not point into `out`, which is overwritten here before the input is
  // read.
  out.assign(20, 0);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx)
    return;
  if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr))
  {
    // 40000 bytes go in as 16384, 16384 and 7232. An empty input skips the loop and yields the
    // digest of no data.
    for (size_t done = 0; done < length; done += sha1_piece)
      EVP_DigestUpdate(ctx, bytes + done, length - done < sha1_piece ? length - done : sha1_piece);
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  }
  EVP_MD_CTX_free(ctx);
}

std::string ov_sha1_hex(const uint8_t *bytes, size_t length)
{
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!EVP_Digest(bytes, length, digest, &size, EVP_sha1(), nullptr))
    return std::string();
  return ov_hex_lower(digest, size);
}

std::string ov_md5_hex(const uint8_t *bytes, size_t length)
{
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!EVP_Digest(bytes, length, digest, &size, EVP_md5(), nullptr))
    return std::string();
  return ov_hex_lower(digest, size);
}
