// Which language the table holds and which CSV files fill it: the user's
// UI language (from the locale variables), a forced default, English
// variants per UI sublanguage, and the loaders driven by a settings block.
#include "locTable.h"

#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_memIo.h>
#include <osApiWrappers/kvl_files.h>
#include <startup/kvl_settingsBlk.h>
#include <startup/kvl_startup.h>
#include <util/kvl_log.h>

#include <algorithm>
#include <atomic>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace
{
constexpr int UI_LANG_CHINESE = 0x04, UI_LANG_ENGLISH = 0x09;
constexpr int UI_SUB_US = 1, UI_SUB_GB = 2, UI_SUB_OTHER = 3;

struct UiLanguageName
{
  int primary;
  const char *code; // ISO 639-1 code of the locale
  const char *name;
};
const UiLanguageName ui_language_names[] = {
  {0x01, "ar", "Arabic"}, {0x05, "cs", "Czech"}, {0x07, "de", "German"}, {0x08, "el", "Greek"},
  {0x09, "en", "English"}, {0x0A, "es", "Spanish"}, {0x0C, "fr", "French"}, {0x0E, "hu", "Hungarian"},
  {0x10, "it", "Italian"}, {0x11, "ja", "Japanese"}, {0x12, "ko", "Korean"}, {0x15, "pl", "Polish"},
  {0x16, "pt", "Portuguese"}, {0x18, "ro", "Romanian"}, {0x19, "ru", "Russian"}, {0x1A, "sr", "Serbian"},
  {0x1E, "th", "Thai"}, {0x1F, "tr", "Turkish"}, {0x21, "id", "Indonesian"}, {0x22, "uk", "Ukrainian"},
  {0x23, "be", "Belarusian"}, {0x2A, "vi", "Vietnamese"},
};
// Locale codes with no language of the table above.
constexpr int UI_LANG_UNLISTED = 0x7F;

char *forced_default_lang = nullptr;
std::string english_variants[3] = {"English", "English", "English"};

const DataBlock &child(const DataBlock &blk, const char *name)
{
  const DataBlock *b = blk.getBlockByNameIdConst(blk.getNameId(name));
  return b ? *b : DataBlock::emptyBlock;
}

// The block, or its child named by the platform id when it has one.
const DataBlock &platform_block(const DataBlock &blk, const char *name)
{
  const DataBlock &b = child(blk, name);
  const DataBlock *p = b.getBlockByNameIdConst(b.getNameId(get_platform_string_id()));
  return p ? *p : b;
}

// The string values of every parameter `name` of the block, in order (all
// string parameters when name is null).
std::vector<const char *> string_params(const DataBlock &blk, const char *name)
{
  std::vector<const char *> values;
  const int id = name ? blk.getNameId(name) : -1;
  if (name && id < 0)
    return values;
  for (uint32_t i = 0; i < blk.paramCount(); i++)
    if (!name || blk.getParamNameId(i) == id)
      if (const char *s = blk.getStrAt(i))
        values.push_back(s);
  return values;
}

// Texts from this size on are parsed on worker threads: below
// it starting them costs about what they save (the two break even near
// 3 MiB here).
constexpr ptrdiff_t LOC_PARALLEL_MIN_BYTES = 4 << 20;
// Rows a worker reads at a time: enough to make handing out work cheap, few
// enough to keep the threads busy to the end.
constexpr int LOC_PARALLEL_CHUNK_ROWS = 512;

// Bytes read at a time: each piece is searched for a NUL while it is still
// in the cache, so that finding the text's end costs no pass of its own.
constexpr int64_t CSV_READ_PIECE = 1 << 20;
// Files from this size on are read in ranges by the worker threads, each
// with a handle of its own: copying out of the page cache and faulting the
// buffer's pages in is most of what reading a large file costs.
constexpr int64_t CSV_PARALLEL_READ_MIN = 4 << 20;

// Reads [at, end) of the file into buf + at; `nul` receives the first NUL
// read, if any. False on a short read.
bool read_range(df_handle h, char *buf, int64_t at, int64_t end, const char *&nul)
{
  nul = nullptr;
  if (at && df_seek_to(h, at) != 0)
    return false;
  for (int64_t piece; at < end; at += piece)
  {
    piece = std::min(CSV_READ_PIECE, end - at);
    if (df_read(h, buf + at, piece) != piece)
      return false;
    if (!nul)
      nul = static_cast<const char *>(memchr(buf + at, 0, size_t(piece)));
  }
  return true;
}

// The first `size` bytes of the file, the first range through `h`, the
// others through handles of the workers' own; false when any is short.
bool read_ranges(const char *file, df_handle h, char *buf, int64_t size, const char *&nul)
{
  int64_t mem_size = 0;
  const bool stream = !df_get_mem_data(h, mem_size); // memory files are read by copying
  const size_t ranges = stream && size >= CSV_PARALLEL_READ_MIN ? loc_worker_threads() : 1;
  std::vector<const char *> nuls(ranges);
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  loc_run_on_threads(ranges - 1, [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < ranges;)
    {
      const int64_t at = size * int64_t(i) / int64_t(ranges), end = size * int64_t(i + 1) / int64_t(ranges);
      df_handle own = i ? df_open(file, DF_READ | DF_IGNORE_MISSING) : h;
      if (!own || df_length(own) != size || !read_range(own, buf, at, end, nuls[i]))
        ok = false;
      if (own && own != h)
        df_close(own);
    }
  });
  nul = nullptr;
  for (const char *n : nuls)
    if (!nul)
      nul = n;
  return ok;
}

// The file's bytes followed by a line feed and a NUL; `text_end` is where
// its CSV text ends (the first NUL, the line feed counted). False when it
// cannot be opened or read whole.
bool read_csv_file(const char *file, std::unique_ptr<char[]> &buf, const char *&text_end)
{
  df_handle h = df_open(file, DF_READ | DF_IGNORE_MISSING);
  if (!h)
    return false;
  const int64_t size = df_length(h);
  bool ok = size >= 0 && size < INT32_MAX - 2;
  if (ok)
  {
    buf.reset(new char[size_t(size) + 2]); // left uninitialised: the read fills it
    const char *nul = nullptr;
    ok = read_ranges(file, h, buf.get(), size, nul);
    buf[size_t(size)] = '\n';
    buf[size_t(size) + 1] = 0;
    text_end = nul ? nul : buf.get() + size + 1;
  }
  df_close(h);
  return ok;
}

int column_for(const LocCsvText &text, const char *lang)
{
  int column = loc_find_lang_column(text, lang);
  if (column < 0)
    column = loc_find_lang_column(text, get_current_language_nolock());
  return column < 0 ? 0 : column;
}

const char *default_lang_mapped(const char *lang)
{
  return loc_english_variant(lang ? lang : get_current_language_nolock(), nullptr);
}
} // namespace

LocUiLanguage loc_ui_language_of_locale(const char *locale)
{
  if (!locale || !*locale || strcmp(locale, "C") == 0 || strncmp(locale, "C.", 2) == 0 || strcmp(locale, "POSIX") == 0)
    return {UI_LANG_ENGLISH, UI_SUB_US};
  char code[4] = {}, region[4] = {};
  size_t i = 0;
  for (; i < 3 && isalpha(uint8_t(locale[i])); i++)
    code[i] = char(tolower(uint8_t(locale[i])));
  if (locale[i] == '_')
    for (size_t j = 0; j < 3 && isalpha(uint8_t(locale[i + 1 + j])); j++)
      region[j] = char(toupper(uint8_t(locale[i + 1 + j])));
  if (strcmp(code, "en") == 0)
    return {UI_LANG_ENGLISH, strcmp(region, "US") == 0 ? UI_SUB_US : strcmp(region, "GB") == 0 ? UI_SUB_GB : UI_SUB_OTHER};
  if (strcmp(code, "zh") == 0)
    return {UI_LANG_CHINESE, strcmp(region, "TW") == 0 ? 1 : strcmp(region, "CN") == 0 ? 2 : 3};
  for (const UiLanguageName &l : ui_language_names)
    if (strcmp(code, l.code) == 0)
      return {l.primary, 1};
  return {UI_LANG_UNLISTED, 1};
}

LocUiLanguage loc_ui_language()
{
  for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char *v = getenv(var); v && *v)
      return loc_ui_language_of_locale(v);
  return loc_ui_language_of_locale(nullptr);
}

const char *loc_ui_language_name(LocUiLanguage ui)
{
  if (ui.primary == UI_LANG_CHINESE)
    return ui.sub == 1 ? "TChinese" : ui.sub == 2 ? "Chinese" : "English";
  for (const UiLanguageName &l : ui_language_names)
    if (l.primary == ui.primary)
      return l.name;
  return "English";
}

const char *get_current_language_nolock()
{
  return forced_default_lang ? forced_default_lang : loc_ui_language_name(loc_ui_language());
}

const char *get_current_language()
{
  ScopedSpinRwReadLock lock(&loc_table_lock);
  return get_current_language_nolock();
}

const char *loc_english_variant(const char *lang, const DataBlock *blk)
{
  if (blk)
  {
    english_variants[0] = blk->getStr("english_us", "English");
    english_variants[1] = blk->getStr("english_gb", "English");
    english_variants[2] = blk->getStr("english_other", "English");
  }
  if (!lang || strcmp(lang, "English") != 0)
    return lang;
  const int sub = loc_ui_language().sub;
  return english_variants[sub == UI_SUB_US ? 0 : sub == UI_SUB_GB ? 1 : 2].c_str();
}

const char *loc_lang_for_blk(const DataBlock *blk)
{
  const char *current = get_current_language_nolock();
  for (const char *lang : string_params(platform_block(*blk, "full_translation"), "lang"))
    if (strcasecmp(lang, current) == 0)
      return current;
  return blk->getStr("default_lang", "English");
}

namespace
{
// The file that the parser's messages name, for as long as it is parsed: a
// text parsed later from memory is not reported under it.
class CsvFileNameScope
{
public:
  explicit CsvFileNameScope(const char *file) { loc_csv_file_name = file; }
  ~CsvFileNameScope() { loc_csv_file_name.clear(); }
  CsvFileNameScope(const CsvFileNameScope &) = delete;
  CsvFileNameScope &operator=(const CsvFileNameScope &) = delete;
};
} // namespace

bool LocalizationTable::loadCsv(const char *file, const char *lang, LocStringTable *key_texts)
{
  std::unique_ptr<char[]> buf;
  const char *end = nullptr;
  if (!read_csv_file(file, buf, end))
    return false;
  const CsvFileNameScope named(file);
  const LocCsvText text(buf.get(), end);
  LocTableParserCB cb(this, key_texts);
  if (text.end - text.begin < LOC_PARALLEL_MIN_BYTES)
    return parseCsvOneLang(text, column_for(text, lang), cb, true);
  return parseCsvOneLangParallel(text, column_for(text, lang), cb, LOC_PARALLEL_CHUNK_ROWS);
}

bool LocalizationTable::loadCsvFull(const char *file, LocStringTable *key_texts)
{
  std::unique_ptr<char[]> buf;
  const char *end = nullptr;
  if (!read_csv_file(file, buf, end))
    return false;
  const CsvFileNameScope named(file);
  const LocCsvText text(buf.get(), end);
  std::vector<int> columns(nLangs());
  for (uint32_t i = 0; i < nLangs(); i++)
    if ((columns[i] = loc_find_lang_column(text, langNames.getName(int(i)))) < 0)
      logerr("Language '%s' not found.", langNames.getName(int(i)));
  LocTableParserCB cb(this, key_texts);
  if (text.end - text.begin < LOC_PARALLEL_MIN_BYTES)
    return parseCsvV2Full(text, columns.data(), int(columns.size()), cb, true);
  return parseCsvV2FullParallel(text, columns.data(), int(columns.size()), cb, LOC_PARALLEL_CHUNK_ROWS);
}

bool loc_init(const DataBlock *blk, const char *lang, LocStringTable *key_texts)
{
  ScopedSpinRwWriteLock lock(&loc_table_lock);
  LocalizationTable &t = loc_table_for_load();
  free(forced_default_lang);
  forced_default_lang = nullptr;
  if (const char *forced = blk->getStr("forceDefLang", nullptr))
    forced_default_lang = strdup(forced);
  if (!lang)
    lang = loc_lang_for_blk(blk);
  const std::string selected = loc_english_variant(lang, blk);

  const bool reverse = blk->getBool("reverseLoad", false);
  auto files_of = [&](const char *name) {
    std::vector<const char *> files = string_params(child(*blk, name), "file");
    if (reverse)
      std::reverse(files.begin(), files.end());
    return files;
  };
  bool ok = true;
  for (const char *file : files_of("locTable"))
    if (!t.loadCsv(file, selected.c_str(), key_texts))
    {
      logerr("can't load localization table from %s", file);
      ok = false;
    }
  t.pluralFn = loc_plural_fn_for_lang(selected.c_str());

  const DataBlock &full = child(*blk, "locTableFull");
  if (full.paramCount())
  {
    t.resetFull();
    for (const char *name : string_params(platform_block(*blk, "text_translation"), nullptr))
    {
      t.langNames.addNameId(name);
      t.langPluralFns.push_back(loc_plural_fn_for_lang(name));
    }
    for (const char *file : files_of("locTableFull"))
      if (!t.loadCsvFull(file, key_texts))
      {
        logerr("can't load full localization table from %s", file);
        ok = false;
      }
    t.packFull(selected.c_str());
  }
  return ok;
}

bool loc_load_csv_file(const char *file, const char *lang)
{
  ScopedSpinRwWriteLock lock(&loc_table_lock);
  const char *mapped = default_lang_mapped(lang);
  return loc_table_for_load().loadCsv(file, mapped, nullptr);
}

bool loc_load_table_from_stream(InPlaceMemLoadCB &stream, const char *lang, LocStringTable *key_texts)
{
  ScopedSpinRwWriteLock lock(&loc_table_lock);
  LocalizationTable &t = loc_table_for_load();
  const char *mapped = default_lang_mapped(lang);
  const LocCsvText text(static_cast<const char *>(stream.getData()), stream.getSize());
  LocTableParserCB cb(&t, key_texts);
  return LocalizationTable::parseCsvOneLang(text, column_for(text, mapped), cb, true);
}

const char *loc_get_settings_language()
{
  const char *current = get_current_language();
  const DataBlock *settings = get_settings_blk ? get_settings_blk() : nullptr;
  return settings ? settings->getStr("language", current) : current;
}

void loc_set_settings_language(const char *lang)
{
  logdbg("settings language by override: %s", lang);
  if (DataBlock *settings = get_settings_blk ? get_settings_blk() : nullptr)
    settings->setStr("language", lang);
}
