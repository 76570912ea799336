// The log's process-wide state: the sink, the two switches and the lock. The
// lock is a static whose construction the language makes happen once, however
// many threads log first together, and it is never destroyed, so threads
// still logging while the process exits find it whole.
//
// The dumps write into one fixed piece and hold the lock for all their
// pieces. The masked dump looks for a key only where one can begin (a quote,
// an escaped quote, or a name after a separator) and bounds every look-ahead
// by the body's length, so any bytes at all give a dump and nothing else.
#include "ov_log.h"

#include <osApiWrappers/kvl_critSec.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <osApiWrappers/kvl_threadId.h>

#include <algorithm>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <string>

namespace
{
void debug_output_sink(const char *text) { debug_output_text(text); }

OvLogSink sink = debug_output_sink;
bool newline_after_line = true;
bool thread_prefix = false;

KvlCritSec &log_lock()
{
  static KvlCritSec *lock = new KvlCritSec("ov_log");
  return *lock;
}

std::string format_text(const char *fmt, va_list args)
{
  va_list again;
  va_copy(again, args);
  char small[512];
  int n = vsnprintf(small, sizeof(small), fmt, args);
  std::string text;
  if (n >= int(sizeof(small)))
  {
    text.resize(size_t(n));
    vsnprintf(text.data(), size_t(n) + 1, fmt, again);
  }
  else if (n > 0)
    text.assign(small, size_t(n));
  va_end(again);
  return text;
}
} // namespace

void ov_log_lock() { log_lock().lock(); }
void ov_log_unlock() { log_lock().unlock(); }

void ov_log_prefix_thread(const char *text)
{
  if (!text || !text[0] || !sink)
    return;
  if (thread_prefix)
  {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "[Thread %d] ", int(get_current_thread_id()));
    sink((prefix + std::string(text)).c_str());
  }
  else
    sink(text);
  if (newline_after_line)
    sink("\n");
}

void ov_log_line(const char *fmt, va_list args)
{
  const std::string text = format_text(fmt, args);
  ov_log_lock();
  ov_log_prefix_thread(text.c_str());
  ov_log_unlock();
}

void ov_log(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  ov_log_line(fmt, args);
  va_end(args);
}

OvLogSink ov_log_set_sink(OvLogSink new_sink)
{
  ov_log_lock();
  OvLogSink old = sink;
  sink = new_sink;
  ov_log_unlock();
  return old;
}

// Lines are written under the log lock and read these switches there, so a
// switch changes between lines, never within one another thread writes.
void ov_log_set_newline(bool on)
{
  ov_log_lock();
  newline_after_line = on;
  ov_log_unlock();
}

void ov_log_set_thread_prefix(bool on)
{
  ov_log_lock();
  thread_prefix = on;
  ov_log_unlock();
}

namespace
{
// A dump works in one fixed piece; it never produces much more than this,
// however large the body, so a hostile answer cannot flood the log.
constexpr size_t DUMP_PIECE = 1024;
// Longer key names are not key names; this bounds the look-ahead at a key.
constexpr size_t MAX_KEY_NAME = 64;
// A multipart boundary is at most 70 characters (RFC 2046).
constexpr size_t MAX_BOUNDARY = 70;
// Longer header blocks of a multipart part are not looked into; this bounds
// the look-ahead at every line that begins with "--".
constexpr size_t MAX_PART_HEADERS = 1024;

class DumpWriter
{
public:
  bool full() const { return total >= DUMP_PIECE; }
  void put(char c)
  {
    if (full())
      return;
    piece[used++] = c;
    total++;
    if (used == DUMP_PIECE)
      flush();
  }
  // A replacement text is never split over two pieces.
  void putText(const char *text, size_t len)
  {
    if (used + len >= DUMP_PIECE)
      flush();
    for (size_t i = 0; i < len && used < DUMP_PIECE; i++)
      piece[used++] = text[i];
    total += len;
    if (used == DUMP_PIECE)
      flush();
  }
  void finish()
  {
    if (newline_after_line)
      piece[used++] = '\n';
    piece[used] = 0;
    if (sink)
      sink(piece);
    used = 0;
  }

private:
  void flush()
  {
    piece[used] = 0;
    if (used && sink)
      sink(piece);
    used = 0;
  }
  char piece[DUMP_PIECE + 2];
  size_t used = 0;
  size_t total = 0;
};

bool is_name_char(unsigned char c) { return isalnum(c) || c == '_' || c == '-'; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool key_matches(const OvLogMaskKey &key, const unsigned char *name, size_t len)
{
  if (!key.name)
    return false;
  const char *want = key.name;
  size_t want_len = strlen(want);
  if (want[0] == '*')
  {
    want++;
    want_len--;
    if (want_len > len)
      return false;
    name += len - want_len;
    len = want_len;
  }
  return want_len == len && strncasecmp(want, (const char *)name, len) == 0;
}

const OvLogMaskKey *find_key(const OvLogMaskKey *keys, int count, const unsigned char *name, size_t len)
{
  for (int k = 0; k < count; k++)
    if (key_matches(keys[k], name, len))
      return &keys[k];
  return nullptr;
}

// A masked value: the body's bytes [valueBegin, valueEnd) are hidden; the
// member's text starts at `begin` and the walk resumes at `resume`.
struct MaskedValue
{
  const OvLogMaskKey *key;
  size_t nameBegin, nameLen;
  size_t valueBegin, valueEnd, resume;
  char separator; // ':' for JSON and headers, '=' for form fields, 'm' for multipart parts
  bool quoted;
};

// The end of a string value that opened with a quote of `quote_len` bytes
// ("\"" or, inside an escaped string, "\\\""); sets `close_len` to the length
// of the closing quote (0 at the end of the body).
size_t string_end(const unsigned char *d, size_t n, size_t j, size_t quote_len, size_t &close_len)
{
  while (j < n)
  {
    if (d[j] == '"')
    {
      close_len = 1;
      return j;
    }
    if (d[j] != '\\')
    {
      j++;
      continue;
    }
    size_t k = 0;
    while (j + k < n && d[j + k] == '\\')
      k++;
    if (j + k < n && d[j + k] == '"')
    {
      if (quote_len == 1 && k % 2 == 0)
      {
        close_len = 1;
        return j + k;
      }
      if (quote_len == 2 && k < 3)
      {
        close_len = 2;
        return j + k - 1;
      }
      k++;
    }
    j += k;
  }
  close_len = 0;
  return n;
}

// JSON member: quote name quote blanks ':' blanks value.
bool match_json_member(const unsigned char *d, size_t n, size_t i, const OvLogMaskKey *keys, int count, MaskedValue &m)
{
  const size_t q = d[i] == '"' ? 1 : (d[i] == '\\' && i + 1 < n && d[i + 1] == '"') ? 2 : 0;
  if (!q)
    return false;
  size_t j = i + q, len = 0;
  while (j + len < n && len <= MAX_KEY_NAME && is_name_char(d[j + len]))
    len++;
  if (!len || len > MAX_KEY_NAME || j + len + q > n)
    return false;
  if (q == 1 ? d[j + len] != '"' : (d[j + len] != '\\' || d[j + len + 1] != '"'))
    return false;
  const OvLogMaskKey *key = find_key(keys, count, d + j, len);
  if (!key)
    return false;
  size_t v = j + len + q;
  while (v < n && is_blank(d[v]))
    v++;
  if (v >= n || d[v] != ':')
    return false;
  v++;
  while (v < n && is_blank(d[v]))
    v++;
  m = {key, j, len, v, v, v, ':', false};
  const bool opens_string = q == 1 ? v < n && d[v] == '"' : v + 1 < n && d[v] == '\\' && d[v + 1] == '"';
  if (opens_string)
  {
    size_t close_len;
    m.quoted = true;
    m.valueBegin = v + q;
    m.valueEnd = string_end(d, n, m.valueBegin, q, close_len);
    m.resume = m.valueEnd + close_len;
    return true;
  }
  size_t e = v;
  while (e < n && !is_blank(d[e]) && d[e] != ',' && d[e] != '}' && d[e] != ']' && d[e] != '"' && d[e] != '\\')
    e++;
  m.valueEnd = m.resume = e;
  return true;
}

// Form or query field (name=value up to '&') or header line (Name: value up
// to the end of the line), starting at a name boundary.
bool match_field(const unsigned char *d, size_t n, size_t i, const OvLogMaskKey *keys, int count, MaskedValue &m)
{
  if (!is_name_char(d[i]) || (i > 0 && (is_name_char(d[i - 1]) || d[i - 1] == '"' || d[i - 1] == '\\')))
    return false;
  size_t len = 0;
  while (i + len < n && len <= MAX_KEY_NAME && is_name_char(d[i + len]))
    len++;
  if (len > MAX_KEY_NAME)
    return false;
  const OvLogMaskKey *key = find_key(keys, count, d + i, len);
  if (!key)
    return false;
  size_t v = i + len;
  while (v < n && (d[v] == ' ' || d[v] == '\t'))
    v++;
  if (v >= n || (d[v] != '=' && d[v] != ':'))
    return false;
  const char sep = char(d[v++]);
  size_t e = v;
  if (sep == '=')
    while (e < n && d[e] > 32 && d[e] != '&' && d[e] != '"')
      e++;
  else
  {
    while (v < n && (d[v] == ' ' || d[v] == '\t'))
      v++;
    e = v;
    while (e < n && d[e] != '\r' && d[e] != '\n')
      e++;
  }
  m = {key, i, len, v, e, e, sep, false};
  return true;
}

// The offset of `text` in the body's bytes [from, to), or `to`.
size_t find_text(const unsigned char *d, size_t from, size_t to, const std::string &text)
{
  return size_t(std::search(d + from, d + to, text.begin(), text.end()) - d);
}

// Multipart part: "--" boundary CRLF, header lines, one of which names the
// part (name="key"), a blank line, then the value up to CRLF "--" boundary.
// Starts at a delimiter that begins a line.
bool match_multipart_part(const unsigned char *d, size_t n, size_t i, const OvLogMaskKey *keys, int count,
  MaskedValue &m)
{
  if (i + 2 >= n || d[i] != '-' || d[i + 1] != '-' || (i > 0 && d[i - 1] != '\n'))
    return false;
  const size_t boundary_end = find_text(d, i + 2, std::min(n, i + 2 + MAX_BOUNDARY + 2), "\r\n");
  const std::string boundary((const char *)d + i + 2, boundary_end - (i + 2));
  if (boundary.empty() || boundary_end >= n || boundary.size() > MAX_BOUNDARY)
    return false;
  const size_t headers_limit = std::min(n, boundary_end + MAX_PART_HEADERS);
  const size_t headers_end = find_text(d, boundary_end, headers_limit, "\r\n\r\n");
  if (headers_end == headers_limit)
    return false;
  static const std::string tag = "name=\"";
  for (size_t at = find_text(d, boundary_end, headers_end, tag); at < headers_end;
       at = find_text(d, at + 1, headers_end, tag))
  {
    if (d[at - 1] != ' ' && d[at - 1] != ';')
      continue; // "filename="
    const size_t name = at + tag.size();
    const size_t name_end = size_t(std::find(d + name, d + headers_end, '"') - d);
    const OvLogMaskKey *key =
      name_end - name <= MAX_KEY_NAME ? find_key(keys, count, d + name, name_end - name) : nullptr;
    if (!key)
      return false;
    const size_t value = headers_end + 4;
    const size_t value_end = find_text(d, value, n, "\r\n--" + boundary);
    m = {key, name, name_end - name, value, value_end, value_end, 'm', false};
    return true;
  }
  return false;
}

void put_byte(DumpWriter &out, unsigned char c) { out.put(c <= 32 ? ' ' : char(c)); }

void put_masked(DumpWriter &out, const unsigned char *d, size_t begin, const MaskedValue &m)
{
  const size_t len = m.valueEnd - m.valueBegin;
  if (m.key->mode < 2 && m.separator == 'm')
  {
    // The part's delimiter and headers stay; its value is replaced.
    for (size_t j = begin; j < m.valueBegin; j++)
      put_byte(out, d[j]);
    char text[32];
    const int n = snprintf(text, sizeof(text), "[%u bytes]", unsigned(len));
    out.putText(text, n < 0 ? 0 : std::min(size_t(n), sizeof(text) - 1));
    return;
  }
  if (m.key->mode < 2)
  {
    char text[MAX_KEY_NAME + 48];
    const std::string name((const char *)d + m.nameBegin, m.nameLen);
    int n = m.separator == '='   ? snprintf(text, sizeof(text), "%s=[%u bytes]", name.c_str(), unsigned(len))
            : m.separator == ':' && d[begin] != '"' && d[begin] != '\\'
              ? snprintf(text, sizeof(text), "%s: [%u bytes]", name.c_str(), unsigned(len))
              : snprintf(text, sizeof(text), "\"%s\":[%u bytes]", name.c_str(), unsigned(len));
    out.putText(text, n < 0 ? 0 : std::min(size_t(n), sizeof(text) - 1));
    return;
  }
  for (size_t j = begin; j < m.valueBegin; j++)
    put_byte(out, d[j]);
  const size_t keep = len / size_t(m.key->mode) + len % 2;
  for (size_t j = 0; j < len; j++)
    j < keep ? put_byte(out, d[m.valueBegin + j]) : out.put('*');
  for (size_t j = m.valueEnd; j < m.resume; j++)
    put_byte(out, d[j]);
}
} // namespace

void ov_log_dump(const void *data, size_t length)
{
  if (!data || !length)
    return;
  const unsigned char *d = (const unsigned char *)data;
  ov_log_lock();
  DumpWriter out;
  for (size_t i = 0; i < length && !out.full(); i++)
    out.put(d[i] < 32 && d[i] != '\n' ? ' ' : char(d[i]));
  out.finish();
  ov_log_unlock();
}

void ov_log_dump_masked(const void *data, size_t length, const OvLogMaskKey *keys, int key_count)
{
  if (!data || !length)
    return;
  if (!keys || key_count <= 0)
    return ov_log_dump(data, length);
  const unsigned char *d = (const unsigned char *)data;
  ov_log_lock();
  DumpWriter out;
  size_t i = 0;
  while (i < length && !out.full())
  {
    MaskedValue m;
    if (match_multipart_part(d, length, i, keys, key_count, m) || match_json_member(d, length, i, keys, key_count, m) ||
        match_field(d, length, i, keys, key_count, m))
    {
      put_masked(out, d, i, m);
      i = m.resume;
    }
    else
      put_byte(out, d[i++]);
  }
  out.finish();
  ov_log_unlock();
}

void ov_log_http_body(const void *data, size_t length, const char *)
{
  static const OvLogMaskKey credentials[] = {
    {"login", 0}, {"password", 0}, {"*pass", 0}, {"*token", 0}, {"jwt", 0}, {"gsid", 0}, {"*sign", 0},
    {"2step", 0}, {"code", 0}, {"*secret", 0}, {"*signature", 0}, {"*ticket", 0}, {"authorization", 0},
    {"cookie", 0}, {"set-cookie", 0}, {"tag", 10},
  };
  ov_log("=======");
  ov_log_dump_masked(data, length, credentials, int(sizeof(credentials) / sizeof(credentials[0])));
  ov_log("=======");
}
