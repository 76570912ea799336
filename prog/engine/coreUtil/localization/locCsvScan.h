// The CSV text's lexical pieces, shared by the parsers and the parallel
// full parse: fields (read unescaped or skipped), row ends found by the
// parity of the quotes, the row count and the messages about the text's
// form. A text ends at its length or at a NUL, whichever comes first.
#pragma once

#include "locTable.h"

#include <util/kvl_byteMask.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

namespace loc_csv
{
// Bytes of text shown after the offending character of a parse error.
constexpr int PARSE_ERROR_CONTEXT = 16;

using CsvText = LocCsvText;

inline bool is_line_end(char c) { return c == '\r' || c == '\n'; }

inline const char *skip_bom(const char *p, const char *end)
{
  if (end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
    return p + 3;
  return p;
}

// The character an escape stands for, or 0 when `p` starts none.
inline char escaped_char(const char *p, const char *end)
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

inline void skip_blanks(const CsvText &t, const char *&p)
{
  while (p < t.end && (*p == ' ' || *p == '\t' || *p == '\v'))
    p++;
}

// field: quoted_field | plain_field, then blanks, then ';' | line end | end.
// Reads the field at `p` in one pass, leaving `p` at the character after it.
inline FieldText read_field(const CsvText &t, const char *&p, std::vector<char> &scratch)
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

// A message about the text's form. The sequential parsers log it at once;
// the workers of the parallel full parse keep it, to be logged in file order.
struct FormNote
{
  enum Kind : uint8_t
  {
    UNTERMINATED_QUOTE,
    BAD_SEPARATOR,
    KEY_OVER_LIMIT,
    KEY_TOO_LONG,
  };
  Kind kind;
  const char *start = nullptr; // the field's first character
  const char *at = nullptr;    // BAD_SEPARATOR: the offending character
  std::string key;             // KEY_TOO_LONG: the key
};

inline void log_form_note(const CsvText &t, const FormNote &n)
{
  switch (n.kind)
  {
    case FormNote::UNTERMINATED_QUOTE:
      logwarn("missing terminating quote in CSV item (%s):\n%.*s", loc_csv_file_name.c_str(), int(t.end - n.start),
        n.start);
      break;
    case FormNote::BAD_SEPARATOR:
    {
      const char *shown_end = std::min(t.end, n.at + 1 + PARSE_ERROR_CONTEXT);
      logerr("parse error at <%.*s>, missing ';' or <CR> after field", int(shown_end - n.start), n.start);
      break;
    }
    case FormNote::KEY_OVER_LIMIT: logerr("key longer than 4096 bytes in CSV"); break;
    case FormNote::KEY_TOO_LONG:
      logerr("Too long key in CSV, len = %d, key = %s", int(n.key.size()), n.key.c_str());
      break;
  }
}

// Where form notes go: into `kept` when it is set, else to the log at once.
struct FormNotes
{
  std::vector<FormNote> *kept = nullptr;

  void add(const CsvText &t, FormNote &&n) const
  {
    if (kept)
      kept->push_back(std::move(n));
    else
      log_form_note(t, n);
  }
};

// The messages of a field read for use.
inline void report_form(const CsvText &t, const FieldText &f, const FormNotes &notes)
{
  if (f.unterminated)
    notes.add(t, {FormNote::UNTERMINATED_QUOTE, f.start, nullptr, {}});
  if (f.badSeparator)
    notes.add(t, {FormNote::BAD_SEPARATOR, f.start, f.badSeparator, {}});
}

// Moves `p` past a field that is not used: escapes cannot move its end, so
// only quotes and separators are looked at; nothing is logged.
inline void skip_field(const CsvText &t, const char *&p)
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

inline void skip_separator(const CsvText &t, const char *&p)
{
  if (p < t.end && *p == ';')
    p++;
}

// Bit i set where byte i of the 64 at `p` is one of `C`.
template <char... C>
uint64_t byte_mask64(const char *p)
{
  uint64_t bits = 0;
  for (int part = 0; part < 4; part++)
    bits |= uint64_t(byte_mask16<C...>(p + 16 * part)) << (16 * part);
  return bits;
}

// Bit i: the parity of the bits 0 to i.
inline uint64_t prefix_xor(uint64_t x)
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
inline bool find_row_end(const CsvText &t, const char *&p)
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

inline void step_over_line_end(const CsvText &t, const char *&p)
{
  if (p < t.end && *p == '\r')
    p++;
  if (p < t.end && *p == '\n')
    p++;
}

// Moves `p` past the header row; false when nothing follows it.
inline bool skip_header_row(const CsvText &t, const char *&p)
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
inline int count_rows(const CsvText &t, const char *p)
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
inline int read_key(const CsvText &t, const char *&p, char *key, std::vector<char> &scratch, const FormNotes &notes)
{
  const FieldText f = read_field(t, p, scratch);
  if (f.size > LOC_MAX_REPORTED_KEY_LEN)
  {
    notes.add(t, {FormNote::KEY_OVER_LIMIT, nullptr, nullptr, {}});
    return -1;
  }
  report_form(t, f, notes);
  if (f.size > LOC_MAX_KEY_LEN)
  {
    notes.add(t, {FormNote::KEY_TOO_LONG, f.start, nullptr, std::string(f.data, size_t(f.size))});
    return -1;
  }
  memcpy(key, f.data, size_t(f.size));
  key[f.size] = 0;
  return f.size;
}

// The row of the key, registering it when new; -1 for an empty, too long
// or colliding key (its values are dropped).
inline int key_row(ICsvParserCB &cb, const char *key, int key_len, bool full)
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
// parseCsvOneLang past the header: the rows from `p` on, `row_no` being the
// number of the first.
bool parse_one_lang_rows(const CsvText &t, const char *p, int row_no, int column, ICsvParserCB &cb);
// parseCsvV2Full past its row count: the rows from `p` on, `row_no` being
// the number of the first and `rows` the text's count.
bool parse_full_rows(const CsvText &t, const char *p, int row_no, int rows, int last_column,
  const std::vector<int> &column_lang, ICsvParserCB &cb);
} // namespace loc_csv
