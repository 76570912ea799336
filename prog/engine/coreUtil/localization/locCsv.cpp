// Localization CSV text: a header row, then one row per key; fields
// separated by ';', rows ended by CR, LF or CR LF. A field starting with a
// double quote runs to the next single quote ("" inside stands for one);
// in every field \n, \r and \t stand for LF, CR and TAB. Column 0 is the
// key; language columns count from 0 after it.
//
// The text ends at its length or at a NUL, whichever comes first, so that
// in-memory texts need no terminator and nothing past them is read.
#include "locTable.h"

#include <util/kvl_log.h>

#include <algorithm>
#include <string.h>

namespace
{
constexpr int PARSE_ERROR_CONTEXT = 16;

struct CsvText
{
  const char *begin;
  const char *end;

  CsvText(const char *text, int len) : begin(text), end(text + (len > 0 ? strnlen(text, size_t(len)) : 0)) {}
};

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

const char *skip_bom(const char *p, const char *end)
{
  if (end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
    return p + 3;
  return p;
}

// The character an escape stands for, or 0 when `p` starts none.
char escaped_char(const char *p, const char *end)
{
  if (p[0] != '\\' || p + 1 >= end)
    return 0;
  switch (p[1])
  {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// The first byte in [p, end) that is one of `C`, else end. Eight bytes a
// step: a byte equal to c leaves a zero in w ^ c, found by the borrow trick
// (only bytes above a true match can be false hits, so the lowest is right).
template <char... C>
const char *find_first_of(const char *p, const char *end)
{
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  for (; end - p >= 8; p += 8)
  {
    uint64_t w;
    memcpy(&w, p, 8);
    uint64_t hit = 0;
    ((hit |= ((w ^ (ones * uint8_t(C))) - ones) & ~(w ^ (ones * uint8_t(C))) & highs), ...);
    if (hit)
      return p + (__builtin_ctzll(hit) >> 3);
  }
  while (p < end && ((*p != C) && ...))
    p++;
  return p;
}

// field: quoted_field | plain_field, then blanks, then ';' | line end | end.
// Reads the field at `p`: its unescaped bytes go to `out` (when given) and
// their count is returned; `p` is left at the character after the field.
int read_field(const CsvText &t, const char *&p, char *out)
{
  const char *start = p;
  int n = 0;
  auto put_run = [&](const char *from, const char *to) {
    if (out)
      memcpy(out + n, from, size_t(to - from));
    n += int(to - from);
  };
  // After a backslash: its escape, or the backslash itself.
  auto put_backslash = [&]() {
    const char e = escaped_char(p, t.end);
    if (out)
      out[n] = e ? e : '\\';
    n++;
    p += e ? 2 : 1;
  };
  if (p < t.end && *p == '"')
  {
    p++;
    for (;;)
    {
      const char *q = find_first_of<'"', '\\'>(p, t.end);
      put_run(p, q);
      p = q;
      if (p >= t.end)
      {
        if (out)
          logwarn("missing terminating quote in CSV item (%s):\n%.*s", loc_csv_file_name.c_str(), int(t.end - start),
            start);
        break;
      }
      if (*p == '\\')
        put_backslash();
      else if (p + 1 < t.end && p[1] == '"')
      {
        put_run(p, p + 1);
        p += 2;
      }
      else
      {
        p++;
        break;
      }
    }
  }
  else
    for (;;)
    {
      const char *q = find_first_of<';', '\r', '\n', '\\'>(p, t.end);
      put_run(p, q);
      p = q;
      if (p >= t.end || *p != '\\')
        break;
      put_backslash();
    }
  while (p < t.end && (*p == ' ' || *p == '\t' || *p == '\v'))
    p++;
  if (p < t.end && *p != ';' && !is_line_end(*p) && out)
  {
    const char *shown_end = std::min(t.end, p + 1 + PARSE_ERROR_CONTEXT);
    logerr("parse error at <%.*s>, missing ';' or <CR> after field", int(shown_end - start), start);
  }
  return n;
}

// Reads a field into `buf` (count+1 bytes asked from `alloc`), terminated.
template <class Alloc>
void copy_field(const CsvText &t, const char *&p, Alloc alloc)
{
  const char *q = p;
  const int n = read_field(t, q, nullptr);
  char *buf = alloc(n + 1);
  read_field(t, p, buf);
  buf[n] = 0;
}

void skip_field(const CsvText &t, const char *&p) { read_field(t, p, nullptr); }

void skip_separator(const CsvText &t, const char *&p)
{
  if (p < t.end && *p == ';')
    p++;
}

// Moves `p` to the line end of the current row outside quotes; false when
// the text ends inside quotes.
bool find_row_end(const CsvText &t, const char *&p)
{
  bool quoted = false;
  for (;;)
  {
    p = quoted ? find_first_of<'"'>(p, t.end) : find_first_of<'"', '\r', '\n'>(p, t.end);
    if (p >= t.end)
      return !quoted;
    if (*p != '"')
      return true;
    if (quoted && p + 1 < t.end && p[1] == '"')
      p += 2;
    else
    {
      quoted = !quoted;
      p++;
    }
  }
}

void step_over_line_end(const CsvText &t, const char *&p)
{
  if (p < t.end && *p == '\r')
    p++;
  if (p < t.end && *p == '\n')
    p++;
}

// Moves `p` past the header row; false when nothing follows it.
bool skip_header_row(const CsvText &t, const char *&p)
{
  const char *q = p;
  if (!find_row_end(t, q) || q >= t.end)
    return false;
  step_over_line_end(t, q);
  if (q >= t.end)
    return false;
  p = q;
  return true;
}

// The rows (every row started, whether a line end closes it or the text's
// end does) from `p` on.
int count_rows(const CsvText &t, const char *p)
{
  int rows = 0;
  while (p < t.end)
  {
    rows++;
    if (!find_row_end(t, p) || p >= t.end)
      break;
    step_over_line_end(t, p);
  }
  return rows;
}

// Reads the key of a row into `key` (room for LOC_MAX_KEY_LEN + 1 bytes);
// its length, or -1 for a key too long to use (reported).
int read_key(const CsvText &t, const char *&p, char *key)
{
  const char *q = p;
  const int n = read_field(t, q, nullptr);
  if (n > LOC_MAX_KEY_LEN)
  {
    if (n > LOC_MAX_REPORTED_KEY_LEN)
      logerr("key longer than 4096 bytes in CSV");
    else
    {
      std::vector<char> whole(size_t(n) + 1);
      read_field(t, p, whole.data());
      whole[n] = 0;
      logerr("Too long key in CSV, len = %d, key = %s", n, whole.data());
    }
    p = q;
    return -1;
  }
  read_field(t, p, key);
  key[n] = 0;
  return n;
}

// The row of the key, registering it when new; -1 for an empty, too long
// or colliding key (its values are dropped).
int key_row(ICsvParserCB &cb, const char *key, int key_len, bool full)
{
  if (key_len <= 0)
    return -1;
  int row = cb.getKey(key, full);
  if (row >= 0)
    return row;
  char *buf = cb.addKey(-1, key_len + 1);
  memcpy(buf, key, size_t(key_len) + 1);
  cb.onKeyProcessed(-1, buf, full);
  return cb.getKey(key, full);
}

void read_value(const CsvText &t, const char *&p, ICsvParserCB &cb, int row, int lang)
{
  char *buf = nullptr;
  copy_field(t, p, [&](int size) { return buf = cb.addValue(row, size, lang); });
  cb.onValueAdded(row, buf);
}
} // namespace

int loc_find_lang_column(const char *text, int len, const char *name)
{
  if (!text || len <= 0 || !name)
    return -1;
  const CsvText t(text, len);
  const char *p = skip_bom(t.begin, t.end);
  if (p >= t.end || is_line_end(*p))
    return -1;
  const size_t name_len = strlen(name);
  char cell[LOC_MAX_KEY_LEN + 1];
  for (int column = -1; p < t.end && !is_line_end(*p); column++)
  {
    if (column >= 0)
      skip_separator(t, p);
    const char *q = p;
    const int n = read_field(t, q, nullptr);
    if (n > LOC_MAX_KEY_LEN)
    {
      logerr("CSV header is too long, make sure the CSV separator is semicolon");
      p = q;
      continue;
    }
    read_field(t, p, cell);
    cell[n] = 0;
    if (column < 0)
      continue;
    const char *lt = strchr(cell, '<');
    if (strncmp(cell, name, name_len) == 0 || (lt && strncmp(lt + 1, name, name_len) == 0))
      return column;
  }
  return -1;
}

// csv: header_row (row (CR LF | CR | LF))*; row: key (';' value)*
bool LocalizationTable::parseCsvOneLang(const char *text, int len, int column, ICsvParserCB &cb, bool skip_header)
{
  const CsvText t(text, len);
  const char *p = skip_bom(t.begin, t.end);
  if (skip_header ? !skip_header_row(t, p) : p >= t.end)
    return false;
  char key[LOC_MAX_KEY_LEN + 1];
  // Each turn reads one row, so the rows end with the text.
  for (int row_no = 1; p < t.end; row_no++)
  {
    const int key_len = read_key(t, p, key);
    if (key_len < 0)
      key[0] = 0;
    const int row = key_row(cb, key, key_len, false);
    if (p >= t.end)
    {
      logerr("unexpected end in row %d (%s), %s", row_no, key, loc_csv_file_name.c_str());
      return false;
    }
    for (int c = 0; c < column; c++)
    {
      if (p >= t.end)
      {
        logerr("unexpected end in row %d (%s), lang column %d, %s", row_no, key, c, loc_csv_file_name.c_str());
        return false;
      }
      skip_separator(t, p);
      skip_field(t, p);
    }
    skip_separator(t, p);
    if (key_len > 0)
      read_value(t, p, cb, row, -1);
    else
      skip_field(t, p);
    if (!find_row_end(t, p))
    {
      logerr("Non-paired quotation marks in row %d (%s), %s", row_no, key, loc_csv_file_name.c_str());
      return false;
    }
    if (p >= t.end)
      return true;
    step_over_line_end(t, p);
  }
  return true;
}

bool LocalizationTable::parseCsvV2Full(const char *text, int len, const int *columns, int count, ICsvParserCB &cb,
  bool skip_header)
{
  int last_column = -1;
  for (int i = 0; i < count; i++)
    last_column = std::max(last_column, columns[i]);
  if (last_column < 0)
  {
    logerr("parseCsvV2Full found no required translations");
    return false;
  }
  std::vector<int> column_lang(size_t(std::max(last_column + 1, 4)), -1);
  for (int i = 0; i < count; i++)
    if (columns[i] >= 0)
      column_lang[columns[i]] = i;

  const CsvText t(text, len);
  const char *p = skip_bom(t.begin, t.end);
  if (skip_header ? !skip_header_row(t, p) : p >= t.end)
    return false;
  const int rows = count_rows(t, p);
  cb.reserveRows(rows);
  char key[LOC_MAX_KEY_LEN + 1];
  for (int row_no = 1; row_no <= rows && p < t.end; row_no++)
  {
    const int key_len = read_key(t, p, key);
    const int row = key_row(cb, key, key_len, true);
    for (int c = 0; c <= last_column; c++)
    {
      skip_separator(t, p);
      if (key_len > 0 && column_lang[c] >= 0)
        read_value(t, p, cb, row, column_lang[c]);
      else
        skip_field(t, p);
    }
    // Rows read so far stay loaded either way.
    if (!find_row_end(t, p))
    {
      logerr("Non-paired quotation marks in csv file %s", loc_csv_file_name.c_str());
      return true;
    }
    if (p >= t.end)
      return true;
    step_over_line_end(t, p);
  }
  return true;
}
