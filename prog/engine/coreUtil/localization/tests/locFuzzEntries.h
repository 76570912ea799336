// The localization parsers as entries taking arbitrary bytes: the libFuzzer
// targets in ../fuzz call them and the corpus replay test runs the saved
// corpora through them in every ordinary build.
#pragma once

#include "../locTable.h"

#include <util/kvl_lineBreaks.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string>

// The column of a single-language fuzz input: the first byte picks the
// language name searched for in the header (the text after that byte), or
// the column itself when none is found.
inline int fuzz_one_lang_column(const uint8_t *data, size_t size)
{
  static const char *const names[] = {"English", "", "<", "Russian"};
  const int column = loc_find_lang_column(reinterpret_cast<const char *>(data + 1), int(size - 1), names[data[0] & 3]);
  return column < 0 ? data[0] >> 4 : column;
}

// The first byte picks the column; the rest is the CSV text (no terminator
// after it). The parallel parse, in work units of one row, must leave the
// texts of the keys looked up that the sequential parse leaves.
inline void fuzz_csv_one_lang(const uint8_t *data, size_t size)
{
  if (!size)
    return;
  const int column = fuzz_one_lang_column(data, size);
  const LocCsvText text(reinterpret_cast<const char *>(data + 1), int(size - 1));
  LocalizationTable table, parallel;
  LocTableParserCB cb(&table, nullptr), parallel_cb(&parallel, nullptr);
  LocalizationTable::parseCsvOneLang(text, column, cb, true);
  LocalizationTable::parseCsvOneLangParallel(text, column, parallel_cb, 1);
  if (table.map.size() != parallel.map.size())
    __builtin_trap();
  for (const char *key : {"a", "k", "key"})
  {
    const char *want = table.getText(key), *got = parallel.getText(key);
    if (!want != !got || (want && strcmp(want, got) != 0))
      __builtin_trap();
  }
}

// Whether two full tables being loaded hold the same rows and texts.
inline bool same_full_rows(const LocalizationTable &a, const LocalizationTable &b)
{
  if (a.mapFull.size() != b.mapFull.size() || a.tableFull.size() != b.tableFull.size())
    return false;
  for (size_t i = 0; i < a.tableFull.size(); i++)
    if (strcmp(a.fullTexts.getText(a.tableFull[i]), b.fullTexts.getText(b.tableFull[i])) != 0)
      return false;
  return true;
}

// The first two bytes give the columns of two languages (0xFF: none); the
// table is then packed and read back. The parallel parse, in work units of
// one row, must leave the table the sequential parse leaves.
inline void fuzz_csv_full(const uint8_t *data, size_t size)
{
  if (size < 2)
    return;
  auto start_table = [](LocalizationTable &table) {
    table.langNames.addNameId("English");
    table.langNames.addNameId("German");
    table.langPluralFns = {loc_plural_fn_for_lang("English"), loc_plural_fn_for_lang("German")};
  };
  LocalizationTable table, parallel;
  start_table(table);
  start_table(parallel);
  const int columns[] = {data[0] == 0xFF ? -1 : data[0] & 7, data[1] == 0xFF ? -1 : data[1] & 7};
  const LocCsvText text(reinterpret_cast<const char *>(data + 2), int(size - 2));
  LocTableParserCB cb(&table, nullptr), parallel_cb(&parallel, nullptr);
  LocalizationTable::parseCsvV2Full(text, columns, 2, cb, true);
  LocalizationTable::parseCsvV2FullParallel(text, columns, 2, parallel_cb, 1);
  if (!same_full_rows(table, parallel))
    __builtin_trap();
  table.packFull("English");
}

// The bytes as a text through both break rules.
inline void fuzz_line_breaks(const uint8_t *data, size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  processHypenationsCN(text.c_str(), '\t');
  processHypenationsJP(text.c_str(), 0x200B);
}
