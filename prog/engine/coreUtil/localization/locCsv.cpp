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

LocCsvText::LocCsvText(const char *text, int len) :
  begin(text), end(text + (text && len > 0 ? strnlen(text, size_t(len)) : 0))
{}

namespace
{
constexpr int PARSE_ERROR_CONTEXT = 16;

using CsvText = LocCsvText;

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

// The first byte in [p, end) that is one of `C`, else end; sixteen bytes a
// step (the compiler's vector compares), then byte by byte.
template <char... C>
const char *find_first_of(const char *p, const char *end)
{
  typedef uint8_t Bytes16 __attribute__((vector_size(16)));
  typedef int8_t Mask16 __attribute__((vector_size(16)));
  for (; end - p >= 16; p += 16)
  {
    Bytes16 w;
    memcpy(&w, p, 16);
    Mask16 hit{};
    ((hit |= w == uint8_t(C)), ...);
    uint64_t lo, hi;
    memcpy(&lo, &hit, 8);
    memcpy(&hi, reinterpret_cast<const char *>(&hit) + 8, 8);
    if (lo)
      return p + (__builtin_ctzll(lo) >> 3);
    if (hi)
      return p + 8 + (__builtin_ctzll(hi) >> 3);
  }
  while (p < end && ((*p != C) && ...))
    p++;
  return p;
}

// A field's bytes once unescaped (a view of the text itself when nothing in
// it needed unescaping, else of the reader's scratch buffer) and what was
// wrong with its form.
struct FieldText
{
  const char *data;
  int size;
  const char *start;        // the field's first character
  const char *badSeparator; // the character that should have been ';' or a line end, or null
  bool unterminated;        // the text ended inside its quotes
};

void skip_blanks(const CsvText &t, const char *&p)
{
  while (p < t.end && (*p == ' ' || *p == '\t' || *p == '\v'))
    p++;
}

// field: quoted_field | plain_field, then blanks, then ';' | line end | end.
// Reads the field at `p` in one pass, leaving `p` at the character after it.
FieldText read_field(const CsvText &t, const char *&p, std::vector<char> &scratch)
{
  FieldText f{nullptr, 0, p, nullptr, false};
  const bool quoted = p < t.end && *p == '"';
  if (quoted)
    p++;
  // Bytes from `run` on are still to be taken from the text; `copied` tells
  // whether scratch holds what comes before them.
  const char *run = p, *value_end;
  bool copied = false;
  auto take = [&](const char *to, const char *replacement, const char *resume) {
    if (!copied)
      scratch.clear();
    scratch.insert(scratch.end(), run, to);
    scratch.push_back(*replacement);
    copied = true;
    run = p = resume;
  };
  for (;;)
  {
    const char *q = quoted ? find_first_of<'"', '\\'>(p, t.end) : find_first_of<';', '\r', '\n', '\\'>(p, t.end);
    if (q < t.end && *q == '\\')
    {
      if (const char e = escaped_char(q, t.end))
        take(q, &e, q + 2);
      else
        p = q + 1; // the backslash stays, part of the run
      continue;
    }
    if (!quoted)
    {
      value_end = p = q;
      break;
    }
    if (q >= t.end)
    {
      f.unterminated = true;
      value_end = p = t.end;
      break;
    }
    if (q + 1 < t.end && q[1] == '"')
    {
      take(q, "\"", q + 2);
      continue;
    }
    value_end = q;
    p = q + 1;
    break;
  }
  skip_blanks(t, p);
  if (p < t.end && *p != ';' && !is_line_end(*p))
    f.badSeparator = p;
  if (!copied)
  {
    f.data = run;
    f.size = int(value_end - run);
    return f;
  }
  scratch.insert(scratch.end(), run, value_end);
  f.data = scratch.data();
  f.size = int(scratch.size());
  return f;
}

// The messages of a field read for use.
void report_form(const CsvText &t, const FieldText &f)
{
  if (f.unterminated)
    logwarn("missing terminating quote in CSV item (%s):\n%.*s", loc_csv_file_name.c_str(), int(t.end - f.start),
      f.start);
  if (f.badSeparator)
  {
    const char *shown_end = std::min(t.end, f.badSeparator + 1 + PARSE_ERROR_CONTEXT);
    logerr("parse error at <%.*s>, missing ';' or <CR> after field", int(shown_end - f.start), f.start);
  }
}

// Moves `p` past a field that is not used: escapes cannot move its end, so
// only quotes and separators are looked at; nothing is logged.
void skip_field(const CsvText &t, const char *&p)
{
  if (p < t.end && *p == '"')
    for (p++;;)
    {
      p = find_first_of<'"'>(p, t.end);
      if (p >= t.end)
        break;
      const bool doubled = p + 1 < t.end && p[1] == '"';
      p += doubled ? 2 : 1;
      if (!doubled)
        break;
    }
  else
    p = find_first_of<';', '\r', '\n'>(p, t.end);
  skip_blanks(t, p);
}

void skip_separator(const CsvText &t, const char *&p)
{
  if (p < t.end && *p == ';')
    p++;
}

// Bit i set where byte i of the 64 at `p` is one of `C`.
template <char... C>
uint64_t byte_mask64(const char *p)
{
  typedef uint8_t Bytes16 __attribute__((vector_size(16)));
  typedef int8_t Mask16 __attribute__((vector_size(16)));
  uint64_t bits = 0;
  for (int part = 0; part < 4; part++)
  {
    Bytes16 w;
    memcpy(&w, p + 16 * part, 16);
    Mask16 hit{};
    ((hit |= w == uint8_t(C)), ...);
    uint64_t half[2];
    memcpy(half, &hit, 16);
    // The high bit of each byte, gathered into the top byte by the multiply.
    for (int h = 0; h < 2; h++)
      bits |= (((half[h] & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56) << (16 * part + 8 * h);
  }
  return bits;
}

// Bit i: the parity of the bits 0 to i.
uint64_t prefix_xor(uint64_t x)
{
  for (int shift = 1; shift < 64; shift *= 2)
    x ^= x << shift;
  return x;
}

// Moves `p` to the line end of the current row outside quotes; false when
// the text ends inside quotes. Every double quote toggles the inside state
// (a doubled one toggles twice, so it changes nothing), so a line end is
// outside quotes exactly when an even number of quotes precedes it in the
// row: found 64 bytes a step by the parity of the quotes' bit mask.
bool find_row_end(const CsvText &t, const char *&p)
{
  uint64_t inside = 0; // all ones when a block starts inside quotes
  for (; t.end - p >= 64; p += 64)
  {
    const uint64_t in_quotes = prefix_xor(byte_mask64<'"'>(p)) ^ inside;
    if (const uint64_t ends = byte_mask64<'\r', '\n'>(p) & ~in_quotes)
    {
      p += __builtin_ctzll(ends);
      return true;
    }
    inside = uint64_t(int64_t(in_quotes) >> 63);
  }
  for (bool quoted = inside != 0;; p++)
  {
    if (p >= t.end)
      return !quoted;
    if (*p == '"')
      quoted = !quoted;
    else if (!quoted && is_line_end(*p))
      return true;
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
int read_key(const CsvText &t, const char *&p, char *key, std::vector<char> &scratch)
{
  const FieldText f = read_field(t, p, scratch);
  if (f.size > LOC_MAX_REPORTED_KEY_LEN)
  {
    logerr("key longer than 4096 bytes in CSV");
    return -1;
  }
  report_form(t, f);
  if (f.size > LOC_MAX_KEY_LEN)
  {
    logerr("Too long key in CSV, len = %d, key = %s", f.size, std::string(f.data, size_t(f.size)).c_str());
    return -1;
  }
  memcpy(key, f.data, size_t(f.size));
  key[f.size] = 0;
  return f.size;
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

void read_value(const CsvText &t, const char *&p, ICsvParserCB &cb, int row, int lang, std::vector<char> &scratch)
{
  const FieldText f = read_field(t, p, scratch);
  report_form(t, f);
  char *buf = cb.addValue(row, f.size + 1, lang);
  memcpy(buf, f.data, size_t(f.size));
  buf[f.size] = 0;
  cb.onValueAdded(row, buf);
}
} // namespace

int loc_find_lang_column(const char *text, int len, const char *name)
{
  return text && len > 0 ? loc_find_lang_column(LocCsvText(text, len), name) : -1;
}

int loc_find_lang_column(const LocCsvText &t, const char *name)
{
  const char *p = skip_bom(t.begin, t.end);
  if (!name || p >= t.end || is_line_end(*p))
    return -1;
  const size_t name_len = strlen(name);
  std::vector<char> scratch;
  char cell[LOC_MAX_KEY_LEN + 1];
  for (int column = -1; p < t.end && !is_line_end(*p); column++)
  {
    if (column >= 0)
      skip_separator(t, p);
    const FieldText f = read_field(t, p, scratch);
    if (f.size > LOC_MAX_KEY_LEN)
    {
      logerr("CSV header is too long, make sure the CSV separator is semicolon");
      continue;
    }
    report_form(t, f);
    memcpy(cell, f.data, size_t(f.size));
    cell[f.size] = 0;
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
  return parseCsvOneLang(LocCsvText(text, len), column, cb, skip_header);
}

bool LocalizationTable::parseCsvOneLang(const LocCsvText &t, int column, ICsvParserCB &cb, bool skip_header)
{
  const char *p = skip_bom(t.begin, t.end);
  if (skip_header ? !skip_header_row(t, p) : p >= t.end)
    return false;
  std::vector<char> scratch;
  char key[LOC_MAX_KEY_LEN + 1];
  // Each turn reads one row, so the rows end with the text.
  for (int row_no = 1; p < t.end; row_no++)
  {
    const int key_len = read_key(t, p, key, scratch);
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
      read_value(t, p, cb, row, -1, scratch);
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
  return parseCsvV2Full(LocCsvText(text, len), columns, count, cb, skip_header);
}

bool LocalizationTable::parseCsvV2Full(const LocCsvText &t, const int *columns, int count, ICsvParserCB &cb,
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

  const char *p = skip_bom(t.begin, t.end);
  if (skip_header ? !skip_header_row(t, p) : p >= t.end)
    return false;
  const int rows = count_rows(t, p);
  cb.reserveRows(rows);
  std::vector<char> scratch;
  char key[LOC_MAX_KEY_LEN + 1];
  for (int row_no = 1; row_no <= rows && p < t.end; row_no++)
  {
    const int key_len = read_key(t, p, key, scratch);
    const int row = key_row(cb, key, key_len, true);
    for (int c = 0; c <= last_column; c++)
    {
      skip_separator(t, p);
      if (key_len > 0 && column_lang[c] >= 0)
        read_value(t, p, cb, row, column_lang[c], scratch);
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
