// The localization table's internals, shared by its lookups, its CSV
// parsers, its full-table packing and its loaders.
//
// `LocalizationTable::map` holds key hash -> text id in `texts`. While full
// tables load, each row's texts sit in `fullTexts` with their ids in
// `tableFull` (entry lang + row * nLangs); packFull then moves them into
// `blocks`, language-major, 512 rows a block, and frees both. Buffers of
// unpacked blocks are never replaced while the table lives (a later full
// load moves them to `retiredTexts`), so texts never move once handed out.
#pragma once

#include <ioSys/kvl_hashNameMap.h>
#include <osApiWrappers/kvl_rwLock.h>
#include <util/kvl_locHashMap.h>
#include <util/kvl_localization.h>

#include <functional>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

// Rows of a packed block (its row index is row & LOC_BLOCK_ROW_MASK).
constexpr uint32_t LOC_BLOCK_ROWS_SHIFT = 9;
constexpr uint32_t LOC_BLOCK_ROWS = 1u << LOC_BLOCK_ROWS_SHIFT;
constexpr uint32_t LOC_BLOCK_ROW_MASK = LOC_BLOCK_ROWS - 1;
// Keys and header cells are limited so that a file with a wrong separator
// (one huge cell per row) is noticed instead of loaded as garbage.
constexpr int LOC_MAX_KEY_LEN = 255;
constexpr int LOC_MAX_REPORTED_KEY_LEN = 4096;

// A CSV text's bytes: up to its length or its first NUL, found once so that
// the column searches and the parse of one file scan for it only once.
struct LocCsvText
{
  const char *begin;
  const char *end;
  LocCsvText(const char *text, int len);
  // A range known to hold no NUL.
  LocCsvText(const char *b, const char *e) : begin(b), end(e) {}
};

int loc_find_lang_column(const LocCsvText &t, const char *name);

// What the CSV parsers feed; `row` -1 means "no row yet", `lang` -1 the
// single-language table.
class ICsvParserCB
{
public:
  virtual ~ICsvParserCB() = default;
  virtual int getCount(bool full) = 0;
  // A buffer of `size` bytes for a key and its terminator.
  virtual char *addKey(int row, int size) = 0;
  // The row of the key, or -1.
  virtual int getKey(const char *key, bool full) = 0;
  // Registers the key in `buf` (from addKey) as a new row.
  virtual void onKeyProcessed(int row, char *buf, bool full) = 0;
  // A buffer for a value of `size` bytes, terminator included.
  virtual char *addValue(int row, int size, int lang) = 0;
  // The value is in the buffer from addValue.
  virtual void onValueAdded(int row, char *buf) = 0;
  virtual void reserveRows(int rows) = 0;
};

struct LocPackedBlock
{
  std::unique_ptr<char[]> offsets; // u32 offsets of the rows, then their texts
  std::unique_ptr<char[]> packed;  // zstd frame of the rows' texts
  uint32_t packedSize = 0;
  uint32_t rawSize = 0;
};

class LocTableParserCB;

struct LocalizationTable
{
  LocHashMap map;
  PagedStringHeap texts{12, 12, 16};
  LocPluralFn pluralFn = nullptr;
  std::vector<uint32_t> tableFull;
  PagedStringHeap fullTexts{12, 12, 16};
  LocHashMap mapFull;
  HashNameMap langNames;
  std::vector<LocPackedBlock> blocks;
  uint32_t blocksPerLang = 0;
  std::vector<std::unique_ptr<char[]>> retiredTexts;
  std::vector<LocPluralFn> langPluralFns;
  LocStringTable keyTexts;

  uint32_t nLangs() const { return langNames.nameCount(); }
  // The single-language text of a key (no lock of its own).
  const char *getText(const char *key) const;

  // Fills `blocks` from tableFull/fullTexts and frees those.
  void packFull(const char *selected_lang);
  // Moves unpacked buffers to retiredTexts and empties every full-table part.
  void resetFull();

  bool loadCsv(const char *file, const char *lang, LocStringTable *key_texts);
  bool loadCsvFull(const char *file, LocStringTable *key_texts);

  // The parsers take `len` bytes of `text` (stopping early at a NUL).
  static bool parseCsvOneLang(const char *text, int len, int column, ICsvParserCB &cb, bool skip_header);
  static bool parseCsvV2Full(const char *text, int len, const int *columns, int count, ICsvParserCB &cb,
    bool skip_header);
  static bool parseCsvOneLang(const LocCsvText &text, int column, ICsvParserCB &cb, bool skip_header);
  static bool parseCsvV2Full(const LocCsvText &text, const int *columns, int count, ICsvParserCB &cb,
    bool skip_header);
  // parseCsvV2Full (header skipped) with the same table, messages and
  // callbacks, its rows read on worker threads `chunk_rows` rows at a time.
  // `on_workers`, when given, tells whether all of them were: from a quote
  // inside an unquoted field on, the rows are left to the sequential parse.
  static bool parseCsvV2FullParallel(const LocCsvText &text, const int *columns, int count, LocTableParserCB &cb,
    int chunk_rows, bool *on_workers = nullptr);
  // parseCsvOneLang (header skipped) likewise: from the first row the
  // workers misread, ended before its value's field or left in quotes, the
  // rows are left to the sequential parse.
  static bool parseCsvOneLangParallel(const LocCsvText &text, int column, LocTableParserCB &cb, int chunk_rows,
    bool *on_workers = nullptr);

  // `fullTexts`, its text id 0 ("") stored first when it is still empty.
  PagedStringHeap &startFullTexts();
};

class LocTableParserCB final : public ICsvParserCB
{
public:
  LocTableParserCB(LocalizationTable *table, LocStringTable *key_texts);

  int getCount(bool full) override;
  char *addKey(int row, int size) override;
  int getKey(const char *key, bool full) override;
  void onKeyProcessed(int row, char *buf, bool full) override;
  char *addValue(int row, int size, int lang) override;
  void onValueAdded(int row, char *buf) override;
  void reserveRows(int rows) override;

  LocalizationTable &target() const { return *table; }
  // What the parsers' getKey, addKey, onKeyProcessed, getKey sequence gives
  // for a key whose hash is known: its row, registered when new; -1 for a
  // colliding key (reported as that sequence reports it).
  int keyRow(const char *key, size_t len, uint64_t hash, bool full);
  // Starts fetching what keyRow of the hash will look at.
  void prefetchRow(uint64_t hash, bool full) const
  {
    if (full)
      table->mapFull.prefetch(hash);
    else
    {
      keyToIdx.prefetch(hash);
      table->map.prefetch(hash);
    }
    keyTexts->prefetch(hash);
  }
  // reserveRows for a single-language load.
  void reserveOneLangRows(int rows);
  // Points a row of the single-language table at a text already in
  // `texts`, as addValue and onValueAdded of the row would; a row addValue
  // would drop is left alone.
  void setText(int row, uint32_t text_id);
  // Points (row, lang) of the full table at a text already in `fullTexts`;
  // a row addValue would drop is left alone.
  void setFullText(int row, int lang, uint32_t text_id)
  {
    if (uint32_t *slot = fullTextSlot(row, lang))
      *slot = text_id;
  }

private:
  LocalizationTable *table;
  LocStringTable *keyTexts;
  std::vector<uint64_t> idxToHash;
  LocHashMap keyToIdx;
  std::vector<char> scratch;
  std::vector<char> keyBuf;

  // The row registered by the last onKeyProcessed for the key in keyBuf,
  // until the next getKey or addKey; -1 for none.
  int registeredRow = -1;

  bool collides(const char *key, size_t len, uint64_t hash);
  // getKey and onKeyProcessed past hashing: the key's row or -1, and the
  // row of a key registered, -1 when it collides or was there.
  int findKey(const char *key, size_t len, uint64_t hash, bool full);
  int registerKey(const char *key, size_t len, uint64_t hash, bool full);
  // The tableFull entry of (row, lang), or null for a row not loading.
  uint32_t *fullTextSlot(int row, int lang)
  {
    const size_t entry = size_t(lang) + size_t(row) * table->nLangs();
    return row >= 0 && entry < table->tableFull.size() ? &table->tableFull[entry] : nullptr;
  }
  void remember(const char *buf, uint32_t row);
};

// Process-wide state.
extern LocalizationTable *loc_table;
extern spin_rw_word_t loc_table_lock;
// The CSV file being parsed, for messages ("" when none).
extern std::string loc_csv_file_name;

// Threads a parallel step of a load may use, the caller's included.
unsigned loc_worker_threads();
// Runs `work` on the calling thread and on up to `helpers` more threads and
// returns when every one has returned; a helper that cannot be started
// leaves its share to the threads already running.
void loc_run_on_threads(size_t helpers, const std::function<void()> &work);

// The table, created when none exists (writer side held by the caller).
LocalizationTable &loc_table_for_load();
// The full-table text of (row, lang) in an unpacked block; `missing` is set
// when the block is still packed.
const char *loc_full_text_unpacked(const LocalizationTable &t, uint32_t row, uint32_t lang, bool &packed);
