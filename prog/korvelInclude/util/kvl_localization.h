// The process-wide localization table: text keys to display texts of one
// selected language, plus an optional "full" table with every key's text in
// several languages (all but the selected language and English kept
// zstd-packed in blocks of 512 rows until first read).
//
// Every lookup may be called from any thread; it holds the reader side of
// the table's spin lock. Loads and loc_unload take the writer side. A text
// handed out stays valid and never moves until loc_unload.
#pragma once

#include <stddef.h>
#include <stdint.h>

class DataBlock;
class InPlaceMemLoadCB;
class LocStringTable;

// The key hash's seed; a hash of 0 is stored as 0x8000000000000000.
constexpr uint64_t LOC_HASH_SEED = 0xA31D4F2B5E7C9018ull;
uint64_t loc_key_hash(const char *key, size_t len);

// Plural form index of a count, or -1 when the language has none.
typedef int (*LocPluralFn)(int n);
// The plural function of a language name (exact match), or null.
LocPluralFn loc_plural_fn_for_lang(const char *name);

// The text of a key, or null (null or empty key, no table, key absent). An
// absent key is reported once per process, at error level unless the
// settings block's debug/L10nMsg is false (then silently).
const char *loc_lookup_key(const char *key);
// As loc_lookup_key, reporting an absent key once at debug level.
const char *loc_lookup_key_quiet(const char *key);
// The text, or "" for null or when no table exists.
const char *loc_resolve_text(const char *text);
// A stable copy of the key, shown in place of the text of a missing key.
const char *loc_intern_missing_key(const char *key);
// Whether the single-language table holds the key; logs nothing.
bool loc_key_exists(const char *key);
// The selected language's plural form of n; -1 without a table or function.
int loc_plural_form(int n);

// The full table's text of a key in a language, or null.
const char *loc_get_text_for_lang(const char *key, const char *lang);
const char *loc_lookup_full(const char *key, const char *lang);
const char *loc_lookup_full(const char *key, int lang_id);
// The language's index in the full table, or -1.
int loc_get_lang_id(const char *lang);
// The language's plural form of n, or -1.
int loc_plural_form_for_lang(const char *lang, int n);

// The forced default language when one is set, else the user's UI language.
const char *get_current_language();
const char *get_current_language_nolock();
// English mapped to the UI sublanguage's variant (the block, when given,
// sets the variant names first); any other language unchanged.
const char *loc_english_variant(const char *lang, const DataBlock *blk);
// The current language when the block's full_translation lists it, else
// the block's default_lang.
const char *loc_lang_for_blk(const DataBlock *blk);

// Loads every table the settings block lists (creating the table when
// needed); false when any file failed, the others staying loaded.
bool loc_init(const DataBlock *blk, const char *lang, LocStringTable *key_texts);
// One CSV file into the single-language table; false on failure.
bool loc_load_csv_file(const char *file, const char *lang);
// The stream's bytes as one CSV text into the single-language table.
bool loc_load_table_from_stream(InPlaceMemLoadCB &stream, const char *lang, LocStringTable *key_texts);
// Destroys the table and the missing-key copies.
void loc_unload();

// The settings block's "language", by default the current language.
const char *loc_get_settings_language();
void loc_set_settings_language(const char *lang);

// The UI language from the locale variables (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG) as a primary language code and a sublanguage.
struct LocUiLanguage
{
  int primary;
  int sub;
};
LocUiLanguage loc_ui_language_of_locale(const char *locale);
LocUiLanguage loc_ui_language();
const char *loc_ui_language_name(LocUiLanguage ui);

// The index of the language column whose header cell names the language
// (from 0, the column after the key's), or -1.
int loc_find_lang_column(const char *text, int len, const char *name);
