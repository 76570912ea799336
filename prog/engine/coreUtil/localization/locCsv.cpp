// Localization CSV text: a header row, then one row per key; fields
// separated by ';', rows ended by CR, LF or CR LF. A field starting with a
// double quote runs to the next single quote ("" inside stands for one);
// in every field \n, \r and \t stand for LF, CR and TAB. Column 0 is the
// key; language columns count from 0 after it.
//
// The text ends at its length or at a NUL, whichever comes first, so that
// in-memory texts need no terminator and nothing past them is read.
#include "locTable.h"

#include "locCsvScan.h"

#include <util/kvl_log.h>

#include <algorithm>
#include <string.h>

LocCsvText::LocCsvText(const char *text, int len) :
  begin(text), end(text + (text && len > 0 ? strnlen(text, size_t(len)) : 0))
{}

namespace
{
using namespace loc_csv;

void read_value(const CsvText &t, const char *&p, ICsvParserCB &cb, int row, int lang, std::vector<char> &scratch)
{
  const FieldText f = read_field(t, p, scratch);
  report_form(t, f, {});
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
    report_form(t, f, {});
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
  return parse_one_lang_rows(t, p, 1, column, cb);
}

bool loc_csv::parse_one_lang_rows(const CsvText &t, const char *p, int row_no, int column, ICsvParserCB &cb)
{
  std::vector<char> scratch;
  char key[LOC_MAX_KEY_LEN + 1];
  // Each turn reads one row, so the rows end with the text.
  for (; p < t.end; row_no++)
  {
    const int key_len = read_key(t, p, key, scratch, {});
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
  return parse_full_rows(t, p, 1, rows, last_column, column_lang, cb);
}

bool loc_csv::parse_full_rows(const CsvText &t, const char *p, int row_no, int rows, int last_column,
  const std::vector<int> &column_lang, ICsvParserCB &cb)
{
  std::vector<char> scratch;
  char key[LOC_MAX_KEY_LEN + 1];
  for (; row_no <= rows && p < t.end; row_no++)
  {
    const int key_len = read_key(t, p, key, scratch, {});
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
