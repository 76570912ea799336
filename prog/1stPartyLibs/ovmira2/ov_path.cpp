// OvPath. Normal form: no trailing '/' except on the root, no leading "./".
// Both caches are empty or equal to the conversion of the current text;
// every change of the text empties them.
#include "ov_path.h"

#include "ov_lowerTable.h"

#include <algorithm>

namespace
{
const char sep = '/';

// Subtracting alone is not enough, since '[' and '{' also differ by 32; the range check on the
// larger byte leaves only letter pairs such as 'K' (75) and 'k' (107).
bool ascii_equal_fold(unsigned char a, unsigned char b)
{
  if (a == b)
    return true;
  const unsigned char hi = a > b ? a : b, lo = a > b ? b : a;
  return hi - lo == 32 && hi >= 'a' && hi <= 'z';
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The two-pointer matcher with one remembered star gives the same answers
// as trying every split after each star, without the exponential cost of
// patterns with many stars.
template <typename Str, typename Eq> bool wildcard(const Str &pattern, const Str &text, Eq eq)
{
  if (text.empty() || pattern.empty())
    return false;
  size_t p = 0, t = 0, star = Str::npos, mark = 0;
  while (t < text.size())
  {
    // The star is tested before the literal comparison, because a '*' in the text would otherwise
    // consume the pattern's star as an ordinary character. The star first stands for nothing: p
    // moves on while t stays.
    if (p < pattern.size() && pattern[p] == '*')
    {
      star = p++;
      mark = t;
    }
    else if (p < pattern.size() && (pattern[p] == '?' || eq(pattern[p], text[t])))
    {
      ++p;
      ++t;
    }
    else if (star != Str::npos)
    {
      // On a mismatch the last star takes one more character and the rest of the pattern is tried
      // again. For "a*b" on "acb", 'c' fails against 'b', mark goes from 1 to 2, and 'b' then
      // matches.
      p = star + 1;
      t = ++mark;
    }
    else
      return false;
  }
  // Stars left over once the text is used up can stand for nothing; anything else left in the
  // pattern is a mismatch.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

size_t last_sep(const std::string &text) { return text.rfind(sep); }

bool match_path(const OvPath &path, const OvPath &pattern, bool file_name_only)
{
  if (path.hasNonAscii() || pattern.hasNonAscii())
  {
    const std::u16string &lower = path.wideLower();
    if (!file_name_only)
      return ov_wildcard_match_wide(pattern.wideLower(), lower);
    const size_t cut = lower.rfind(u'/');
    return ov_wildcard_match_wide(pattern.wideLower(), cut == std::u16string::npos ? lower : lower.substr(cut + 1));
  }
  if (!file_name_only)
    return ov_wildcard_match(pattern.text(), path.text());
  const size_t cut = last_sep(path.text());
  return ov_wildcard_match(pattern.text(), cut == std::string::npos ? path.text() : path.text().substr(cut + 1));
}
} // namespace

char16_t ov_lower_char16(char16_t c)
{
  if (c < 0x80)
    return ascii_lower((unsigned char)c);
  const OvLowerPair *end = ov_lower_pairs + sizeof(ov_lower_pairs) / sizeof(ov_lower_pairs[0]);
  // The binary search needs ov_lower_pairs sorted by ascending upper. It stops at the first entry
  // not below c, so the equality test that follows is what tells a found character from one
  // without a mapping.
  const OvLowerPair *it = std::lower_bound(ov_lower_pairs, end, c, [](const OvLowerPair &e, char16_t v) { return e.upper < v; });
  return it != end && it->upper == c ? char16_t(it->lower) : c;
}

OvPath::OvPath(const char *text) : text_(text ? text : "") { normalize(); }
OvPath::OvPath(const std::string &text) : text_(text) { normalize(); }
OvPath::OvPath(const OvPath &base, const std::string &relative) : OvPath(base) { append(relative); }
OvPath::OvPath(const OvPath &other) : text_(other.text_), nonAscii(other.nonAscii) {}

OvPath &OvPath::operator=(const OvPath &other)
{
  if (this != &other)
  {
    text_ = other.text_;
    nonAscii = other.nonAscii;
    clearCaches();
  }
  return *this;
}

void OvPath::assignString(const std::string &text)
{
  text_ = text;
  normalize();
}

// Must follow every change of text_: wide() and wideLower() rebuild only when their cache is
// empty, and would otherwise go on answering for the old text.
void OvPath::clearCaches()
{
  wideCache.clear();
  lowerCache.clear();
}

void OvPath::recomputeNonAscii()
{
  nonAscii = std::any_of(text_.begin(), text_.end(), [](char c) { return (unsigned char)c >= 128; });
}

void OvPath::normalize()
{
  // Computing the flag before trimming is fine, since only the ASCII bytes '/' and '.' are removed
  // below.
  recomputeNonAscii();
  clearCaches();
  if (text_.size() > 1 && text_.back() == sep)
    text_.pop_back(); // one separator only: "a//" keeps "a/"
  // The size check leaves at least one byte after the erase: "./a" becomes "a".
  if (text_.size() > 2 && text_[0] == '.' && text_[1] == sep)
    text_.erase(0, 2);
}

const std::u16string &OvPath::wide() const
{
  // An empty cache beside a non-empty text means "not built yet". The returned reference follows
  // the cache, so it is not to be kept across a change of the path.
  if (wideCache.empty() && !text_.empty())
    ov_utf8_to_wide_into(text_, wideCache);
  return wideCache;
}

const std::u16string &OvPath::wideLower() const
{
  if (lowerCache.empty() && !text_.empty())
  {
    // Takes over the wide form if it is already there, but does not fill wideCache otherwise.
    // Lowering goes unit by unit, so both forms have the same length.
    lowerCache = wideCache.empty() ? ov_utf8_to_wide(text_) : wideCache;
    for (char16_t &c : lowerCache)
      c = ov_lower_char16(c);
  }
  return lowerCache;
}

bool OvPath::isFull() const { return !text_.empty() && text_[0] == sep; }

bool OvPath::matchesPattern(const OvPath &pattern) const { return match_path(*this, pattern, false); }
bool OvPath::matchesPatternString(const std::string &pattern) const { return matchesPattern(OvPath(pattern)); }
bool OvPath::fileNameMatches(const OvPath &pattern) const { return match_path(*this, pattern, true); }
bool OvPath::fileNameMatchesString(const std::string &pattern) const { return fileNameMatches(OvPath(pattern)); }

OvStringList OvPath::components() const { return ov_split_view(text_.data(), text_.size(), sep); }

std::vector<OvPath> OvPath::folderChain() const
{
  const OvStringList parts = components();
  if (parts.empty())
    return {*this};
  std::vector<OvPath> chain;
  chain.reserve(parts.size());
  OvPath level;
  for (size_t i = 0; i < parts.size(); ++i)
  {
    // A full path yields an empty first piece, and append("") would change nothing, so the root
    // level is set directly.
    if (i == 0 && parts[0].empty())
      level.assignString("/");
    else
      level.append(parts[i]);
    chain.push_back(level);
  }
  return chain;
}

OvPath OvPath::withoutFirstComponent() const
{
  // For a full path the first component is the empty piece before the '/', so "/a/b" gives "a/b".
  const size_t cut = text_.find(sep);
  return cut == std::string::npos ? OvPath() : OvPath(text_.substr(cut + 1));
}

OvPath &OvPath::append(const std::string &relative)
{
  if (relative.empty())
    return *this;
  // An empty path gets no separator, which would turn a relative text into a full one.
  if (!text_.empty() && text_.back() != sep)
    text_ += sep;
  text_ += relative;
  normalize();
  return *this;
}

OvPath &OvPath::prepend(const std::string &base)
{
  // Joining in a separate path lets append() place the separator and normalise; an empty base adds
  // nothing.
  OvPath joined(base);
  joined.append(text_);
  text_ = std::move(joined.text_);
  nonAscii = joined.nonAscii;
  clearCaches();
  return *this;
}

void OvPath::makeRelative(const OvPath &base)
{
  // For "/a/b/c" against "/a/d" the pieces "" and "a" are common; "d" gives one ".." and the
  // result is "../b/c". Equal paths give an empty path.
  const OvStringList from = base.components(), to = components();
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common])
    ++common;
  OvPath result;
  for (size_t i = common; i < from.size(); ++i)
    result.append("..");
  for (size_t i = common; i < to.size(); ++i)
    result.append(to[i]);
  text_ = std::move(result.text_);
  nonAscii = result.nonAscii;
  clearCaches();
}

// Only the last extension is replaced: "a.tar.gz" with "zip" becomes "a.tar.zip". An empty
// extension still gets its dot, so "a.txt" becomes "a.".
void OvPath::setExtension(const std::string &extension)
{
  const OvPath stem = ov_path_strip_extension(text_);
  if (stem != *this)
    text_ = stem.text_;
  if (extension.empty() || extension[0] != '.')
    text_ += '.';
  text_ += extension;
  recomputeNonAscii();
  clearCaches();
}

void OvPath::ensureExtension(const std::string &extension)
{
  const std::string dotted = !extension.empty() && extension[0] == '.' ? extension : "." + extension;
  const size_t name_start = last_sep(text_) == std::string::npos ? 0 : last_sep(text_) + 1;
  // The name must be longer than the extension, so a file called just ".txt" still gets ".txt"
  // added. The comparison is exact: "A.TXT" becomes "A.TXT.txt".
  if (text_.size() - name_start > dotted.size() && text_.compare(text_.size() - dotted.size(), dotted.size(), dotted) == 0)
    return;
  text_ += dotted;
  recomputeNonAscii();
  clearCaches();
}

void OvPath::canonicalize()
{
  if (text_.empty())
    return;
  // Remembered up front because the empty piece that marks a full path is dropped with the other
  // empty pieces.
  const bool full = isFull();
  std::vector<std::string> kept;
  for (std::string &part : components())
  {
    if (part.empty() || part == ".")
      continue;
    if (part == "..")
    {
      // Only a real name can be cancelled; a kept ".." has to stay. "a/../../b" becomes "../b",
      // while "/../b" becomes "/b".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!full)
        kept.push_back(std::move(part));
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string result = full ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i)
    result += (i ? "/" : "") + kept[i];
  // A relative path that cancels out, such as "a/..", becomes "." and not the empty path.
  text_ = result.empty() ? "." : result;
  recomputeNonAscii();
  clearCaches();
}

OvPath ov_path_parent(const std::string &text)
{
  const size_t cut = last_sep(text);
  if (cut == std::string::npos)
    return OvPath();
  // Cutting at 0 would leave an empty text, so "/a" answers "/". The root is its own parent, and a
  // loop walking upwards has to stop there.
  return OvPath(cut == 0 ? std::string("/") : text.substr(0, cut));
}

OvPath ov_path_file_name(const std::string &text)
{
  const size_t cut = last_sep(text);
  return OvPath(cut == std::string::npos ? text : text.substr(cut + 1));
}

OvPath ov_path_strip_extension(const std::string &text)
{
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return OvPath(text);
  const size_t cut = last_sep(text);
  // The dot counts only after the last separator: "a.b/c" is returned whole.
  if (cut == std::string::npos || cut < dot)
    return OvPath(text.substr(0, dot));
  return OvPath(text);
}

OvPath ov_path_join(const OvPath &base, const std::string &relative) { return OvPath(base, relative); }

OvPath ov_path_make_full(const OvPath &base, const OvPath &path)
{
  return path.isFull() ? path : OvPath(base, path.text());
}

OvPath ov_path_relative(const OvPath &path, const OvPath &base)
{
  OvPath out(path);
  out.makeRelative(base);
  return out;
}

OvPath ov_path_root(const OvPath &path) { return path.isFull() ? OvPath("/") : OvPath(); }

std::string ov_path_to_slashes(const std::string &text) { return text; }

bool ov_plain_file_name(const std::string &name)
{
  // Two adjacent dots are refused anywhere in the name, so "a..b" fails as well.
  if (name.empty() || name == "." || name.find("..") != std::string::npos)
    return false;
  // The unsigned type matters: with a signed char, UTF-8 bytes from 128 up would be negative and
  // fail the c < 32 test.
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\')
      return false;
  return true;
}

bool ov_path_iequal(const OvPath &a, const OvPath &b)
{
  if (!a.hasNonAscii() && !b.hasNonAscii())
    return a.text().size() == b.text().size() &&
           std::equal(a.text().begin(), a.text().end(), b.text().begin(),
             [](char x, char y) { return ascii_equal_fold((unsigned char)x, (unsigned char)y); });
  return a.wideLower() == b.wideLower();
}

// Both branches order ASCII text alike, as ov_lower_char16 lowers it with ascii_lower too, so a
// sorted set may mix ASCII and non-ASCII paths. Paths that differ only in case are equivalent
// here.
bool ov_path_iless(const OvPath &a, const OvPath &b)
{
  if (!a.hasNonAscii() && !b.hasNonAscii())
    return std::lexicographical_compare(a.text().begin(), a.text().end(), b.text().begin(), b.text().end(),
      [](char x, char y) { return ascii_lower((unsigned char)x) < ascii_lower((unsigned char)y); });
  return a.wideLower() < b.wideLower();
}

bool ov_wildcard_match(const std::string &pattern, const std::string &text)
{
  return wildcard(pattern, text, [](char a, char b) { return ascii_equal_fold((unsigned char)a, (unsigned char)b); });
}

bool ov_wildcard_match_wide(const std::u16string &pattern, const std::u16string &text)
{
  return wildcard(pattern, text, [](char16_t a, char16_t b) { return a == b; });
}

OvPath ov_ovp_path(const OvPath &folder, const std::string &project) { return ov_path_join(folder, project + ".ovp"); }
