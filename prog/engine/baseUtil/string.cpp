// The engine String (see kvl_string.h).
#include <util/kvl_string.h>
#include <util/kvl_fatal.h>

#include <stdio.h>

namespace
{
constexpr size_t MIN_BLOCK = 16;
constexpr size_t DOUBLING_LIMIT = 4095; // arrays up to this size double, larger ones grow by half
} // namespace

// Takes the larger of the grown size and what is needed, and at least MIN_BLOCK: 100 used bytes
// give 200, 5000 give 5000 + 2500 = 7500, and 5 give 10, raised to 16.
size_t kvl_grown_capacity(size_t count, size_t needed)
{
  size_t grown = count == 0 ? MIN_BLOCK : count <= DOUBLING_LIMIT ? count * 2 : count + (count + 1) / 2;
  size_t cap = needed > grown ? needed : grown;
  return cap < MIN_BLOCK ? MIN_BLOCK : cap;
}

// Null counts as empty text, and empty text in a new string allocates nothing.
String::String(const char *s) { setText(s ? s : "", s ? strlen(s) : 0); }
String::String(const char *s, size_t len) { setText(s, len); }
String::String(int size_hint, const char *fmt, const char *arg)
{
  KorvelSafeArg a(arg);
  printf(size_hint, fmt, &a, 1);
}
String::String(const String &other) : allocator(other.allocator) { setText(other.c_str(), other.length()); }
// Takes over the block together with the allocator that must free it. The source is left empty but
// keeps its allocator, so it can be filled again.
String::String(String &&other) noexcept : data(other.data), allocator(other.allocator), count(other.count), cap(other.cap)
{
  other.data = nullptr;
  other.count = other.cap = 0;
}
String &String::operator=(const String &other)
{
  if (this != &other)
    setText(other.c_str(), other.length());
  return *this;
}
String &String::operator=(String &&other) noexcept
{
  if (this != &other)
  {
    // The old block must go before allocator is overwritten, or it would be returned to the wrong
    // allocator.
    release();
    data = other.data;
    allocator = other.allocator;
    count = other.count;
    cap = other.cap;
    other.data = nullptr;
    other.count = other.cap = 0;
  }
  return *this;
}
String &String::operator=(const char *s)
{
  setText(s ? s : "", s ? strlen(s) : 0);
  return *this;
}
String::~String() { release(); }

void String::release()
{
  if (data)
    allocator->free(data);
  data = nullptr;
  count = cap = 0;
}

// Makes room for needed bytes, terminator included, and keeps the text. count is left alone, so
// callers set it themselves.
void String::grow(size_t needed)
{
  if (needed <= cap)
    return;
  // Growth is reckoned from the bytes in use, not from cap: with 11 used and 20 needed the block
  // becomes 22.
  size_t newCap = kvl_grown_capacity(count, needed);
  if (data && count)
    data = static_cast<char *>(allocator->realloc(data, newCap));
  else if (data && cap > DOUBLING_LIMIT && allocator->resizeInplace(data, newCap))
    ;
  else
  {
    char *fresh = static_cast<char *>(allocator->alloc(newCap));
    if (data)
    {
      memcpy(fresh, data, count);
      allocator->free(data);
    }
    data = fresh;
  }
  cap = newCap;
}

void String::reserve(size_t bytes) { grow(bytes); }

void String::setText(const char *s, size_t len)
{
  if (len == 0 && !data)
    return;
  grow(len + 1);
  // s may be a piece of this string's own text. Such a piece fits the present block, so grow does
  // not move it, and memmove copes with the overlap.
  memmove(data, s, len);
  data[len] = 0;
  count = len + 1;
}

// Bytes between the old end and the new one are not set; the caller fills them. Shortening keeps
// the block.
void String::resize(size_t len)
{
  grow(len + 1);
  data[len] = 0;
  count = len + 1;
}

void String::clear()
{
  if (data)
  {
    data[0] = 0;
    count = 1;
  }
}

// For use after the text was changed directly through its buffer; it needs a zero within the
// block.
void String::updateSz() { count = data ? strlen(data) + 1 : 0; }

void String::shrink_to_fit()
{
  if (length() == 0)
  {
    release();
    return;
  }
  // A large block is first cut where it stands. If that fails, or the block is small, the text
  // moves to a new one: 11 bytes in a block of 32 move to one of 16.
  if (cap == count || (cap > DOUBLING_LIMIT && allocator->resizeInplace(data, count)))
  {
    cap = cap > DOUBLING_LIMIT ? count : cap;
    return;
  }
  size_t newCap = count < MIN_BLOCK ? MIN_BLOCK : count;
  if (newCap == cap)
    return;
  char *fresh = static_cast<char *>(allocator->alloc(newCap));
  memcpy(fresh, data, count);
  allocator->free(data);
  data = fresh;
  cap = newCap;
}

// Tests the whole block up to cap, not just the text in use, since growing may free all of it.
bool String::holds(const void *p) const { return data && p >= data && p < data + cap; }

bool String::holdsTextOf(const KorvelSafeArg *args, int n) const
{
  for (int i = 0; i < n; i++)
    if (args[i].varType == KorvelSafeArg::TYPE_STR && holds(args[i].s))
      return true;
  return false;
}

int String::printf(int, const char *fmt, const KorvelSafeArg *args, int n)
{
  if (holdsTextOf(args, n))
  {
    // The text is replaced while an argument still reads it.
    String text(allocator);
    // The new string has no block yet, so no argument can point into it and the call goes no
    // deeper.
    text.printf(0, fmt, args, n);
    *this = static_cast<String &&>(text);
    return int(length());
  }
  // Two passes over the same format and arguments: the first measures, the second fills exactly
  // that much, so nothing is cut.
  size_t len = KorvelSafeArg::count_len(fmt, args, n);
  grow(len + 1);
  count = len + 1;
  KorvelSafeArg::print_fmt(data, int(len + 1), fmt, args, n);
  return int(len);
}

int String::avprintf(int, const char *fmt, const KorvelSafeArg *args, int n)
{
  size_t prev = length();
  // Writing starts at data + prev, so a stale length would leave the new text behind an earlier
  // zero or join it at the wrong place.
  KVL_VERIFYF(prev == 0 || prev == strlen(data), "String::avprintf requires valid size. Use updateSz() to fix the issue!");
  if (holdsTextOf(args, n))
  {
    // Growing would free the text an argument points into: format it
    // elsewhere first.
    String text(allocator);
    text.printf(0, fmt, args, n);
    append(text.c_str(), text.length());
    return int(length());
  }
  size_t len = KorvelSafeArg::count_len(fmt, args, n);
  grow(prev + len + 1);
  KorvelSafeArg::print_fmt(data + prev, int(len + 1), fmt, args, n);
  count = prev + len + 1;
  return int(prev + len);
}

int String::vsprintf(int size_hint, const char *fmt, va_list ap)
{
  grow(size_t(size_hint > 0 ? size_hint : 1));
  va_list copy;
  // vsnprintf uses up the list it is given, so each attempt gets its own copy.
  va_copy(copy, ap);
  int n = vsnprintf(data, cap, fmt, copy);
  va_end(copy);
  // n leaves out the terminator, so n equal to cap was already cut: 16 characters need 17 bytes.
  if (n >= 0 && size_t(n) >= cap)
  {
    grow(size_t(n) + 1);
    va_copy(copy, ap);
    n = vsnprintf(data, cap, fmt, copy);
    va_end(copy);
  }
  if (n < 0)
  {
    count = 0;
    if (data)
      data[0] = 0;
    return -1;
  }
  count = size_t(n) + 1;
  if (cap > count)
    shrink_to_fit();
  return n;
}

const char *String::find(const char *s, const char *start, bool forward) const
{
  KVL_VERIFY(forward == true);
  const char *text = c_str();
  // A given start must point into this text. An empty or null s matches at start itself.
  if (!start)
    start = text;
  return strstr(start, s ? s : "");
}

void String::openGap(size_t pos, size_t n)
{
  size_t len = length();
  if (pos > len)
    pos = len;
  size_t used = count ? count : 1;
  grow(used + n);
  if (!count)
    data[0] = 0;
  // Moves the tail with its terminator: for "abcd", pos 1 and n 2, four bytes go from 1 to 3 and
  // count becomes 7. The gap keeps old bytes until insert fills it.
  memmove(data + pos + n, data + pos, used - pos);
  count = used + n;
}

// Returns the position really used, cut to the length. A null src inserts n spaces.
size_t String::insert(size_t pos, const char *src, int n)
{
  if (n < 1)
    return pos;
  size_t len = length();
  if (pos > len)
    pos = len;
  if (holds(src))
  {
    // Opening the gap moves or frees the bytes the source points into.
    String copy(src, size_t(n));
    return insert(pos, copy.c_str(), n);
  }
  openGap(pos, size_t(n));
  if (src)
    memcpy(data + pos, src, size_t(n));
  else
    memset(data + pos, ' ', size_t(n));
  return pos;
}

size_t String::append(const char *src, size_t n)
{
  size_t end = length();
  if (n == 0)
    return end;
  insert(end, src, int(n));
  return end;
}

void String::replace(const char *from, const char *to)
{
  size_t fromLen = from ? strlen(from) : 0;
  if (!fromLen || !count)
    return;
  size_t toLen = to ? strlen(to) : 0;
  // A replacement that is no longer than the original can be written in place, because w never
  // gets ahead of r.
  if (toLen <= fromLen)
  {
    char *w = data, *r = data;
    while (char *hit = strstr(r, from))
    {
      memmove(w, r, size_t(hit - r));
      w += hit - r;
      memcpy(w, to, toLen);
      w += toLen;
      r = hit + fromLen;
    }
    size_t rest = strlen(r);
    // The extra byte carries the terminator along.
    memmove(w, r, rest + 1);
    count = size_t(w - data) + rest + 1;
    return;
  }
  size_t hits = 0;
  for (const char *r = data; (r = strstr(r, from)); r += fromLen)
    hits++;
  if (!hits)
    return;
  // Counting the hits first gives the exact size, so one allocation is enough: "aba" with "a" to
  // "aa" goes from 4 bytes to 4 + 2 * 1 = 6.
  size_t finalCount = count + hits * (toLen - fromLen);
  String out(allocator);
  out.grow(cap > finalCount ? cap : finalCount);
  char *w = out.data;
  const char *r = data;
  while (const char *hit = strstr(r, from))
  {
    memcpy(w, r, size_t(hit - r));
    w += hit - r;
    memcpy(w, to, toLen);
    w += toLen;
    // The search goes on in the old text behind the hit, so inserted text is never searched and
    // "a" to "aa" comes to an end.
    r = hit + fromLen;
  }
  memcpy(w, r, strlen(r) + 1);
  out.count = finalCount;
  *this = static_cast<String &&>(out);
}
