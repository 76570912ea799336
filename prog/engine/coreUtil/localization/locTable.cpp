// The table's lookups, the missing-key reports and the parser callback that
// fills the single-language and full tables.
#include "locTable.h"

#include <ioSys/kvl_dataBlock.h>
#include <startup/kvl_settingsBlk.h>
#include <util/kvl_log.h>
#include <util/kvl_wyhash.h>

#include <algorithm>
#include <string.h>

// A key is hashed with wyhash, and the hash leads through a map to a text id in a paged heap; the
// key's characters are kept apart, only to expose two keys that share a hash. Lookups hold
// loc_table_lock as readers, while unloading and the interning of unknown keys hold it as writers.
// On a load the parser asks getKey for a row, registers a new key through addKey and
// onKeyProcessed, then writes texts into the buffers addValue returns. That callback takes no lock
// itself.
LocalizationTable *loc_table = nullptr;
spin_rw_word_t loc_table_lock{0};
std::string loc_csv_file_name;

namespace
{
// Copies of keys looked up and not found; under loc_table_lock.
LocStringTable missing_keys;
// FNV-1 hashes of keys reported missing, sorted; never cleared.
std::vector<uint32_t> reported_keys;
// Separate from loc_table_lock, which lookup has already released by the time it consults
// reported_keys.
spin_rw_word_t reported_keys_lock{0};

uint32_t fnv1_hash(const char *s)
{
  // Multiplies before it xors: "a" gives 0x050C5D1F after the multiplication and 0x050C5D7E after
  // the xor with 0x61.
  uint32_t h = 0x811C9DC5u;
  for (; *s; s++)
    h = (h * 16777619u) ^ uint8_t(*s);
  return h;
}

// True the first time a key (by its FNV-1 hash) is seen.
bool first_report(const char *key)
{
  const uint32_t h = fnv1_hash(key);
  {
    // A key that misses again and again is answered here, with readers only.
    ScopedSpinRwReadLock lock(&reported_keys_lock);
    if (std::binary_search(reported_keys.begin(), reported_keys.end(), h))
      return false;
  }
  // The search is repeated because another thread may have inserted the same hash between the two
  // locks. Inserting at the lower bound keeps the vector sorted for the binary search.
  ScopedSpinRwWriteLock lock(&reported_keys_lock);
  auto at = std::lower_bound(reported_keys.begin(), reported_keys.end(), h);
  if (at != reported_keys.end() && *at == h)
    return false;
  reported_keys.insert(at, h);
  return true;
}

bool missing_key_messages_on()
{
  // Messages count as on unless the settings exist, have a debug block and turn L10nMsg off there.
  const DataBlock *settings = get_settings_blk ? get_settings_blk() : nullptr;
  if (!settings)
    return true;
  const DataBlock *debug = settings->getBlockByNameIdConst(settings->getNameId("debug"));
  return !debug || debug->getBool("L10nMsg", true);
}

const char *lookup(const char *key, bool quiet)
{
  if (!key || !*key)
    return nullptr;
  {
    // The scope ends before any report, so logging never happens under the table lock. The
    // returned text outlives the lock but not the table.
    ScopedSpinRwReadLock lock(&loc_table_lock);
    // Without a table nothing is recorded as reported, so a key asked for too early can still be
    // reported after a load.
    if (!loc_table)
      return nullptr;
    if (const char *text = loc_table->getText(key))
      return text;
  }
  // Both branches share reported_keys: a key first missed quietly gives no error later. The
  // setting is tested before first_report, so a key missed while messages are off is not used up.
  if (quiet)
  {
    if (first_report(key))
      logdbg("[LANG] no key '%s' in localization table", key);
  }
  else if (missing_key_messages_on() && first_report(key))
    logerr("[LANG] error: no key '%s' in localization table", key);
  return nullptr;
}

int plural_slavic(int n)
{
  // 1, 21 and 101 take form 0, but 11 does not.
  if (n % 10 == 1 && n % 100 != 11)
    return 0;
  // 22 takes form 1; 12 ends in 2 as well but lies in 10 to 19, so it takes form 2.
  return n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 10 && n % 100 <= 19) ? 1 : 2;
}
int plural_polish(int n)
{
  if (n == 1)
    return 0;
  // Only 1 itself is singular here: 21 takes form 2, unlike in plural_slavic.
  return n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 10 && n % 100 <= 19) ? 1 : 2;
}
int plural_one_other(int n) { return n == 1 ? 0 : 1; }
// Compares the whole number, not its last digit, so 22 takes form 2.
int plural_czech(int n) { return n == 1 ? 0 : n >= 2 && n <= 4 ? 1 : 2; }
// 0, 2 to 19 and 101 to 119 take form 1; 20 and 120 take form 2.
int plural_romanian(int n) { return n == 1 ? 0 : n == 0 || (n % 100 >= 1 && n % 100 <= 19) ? 1 : 2; }
int plural_arabic(int n)
{
  if (n >= 0 && n <= 2)
    return n;
  if (n % 100 >= 3 && n % 100 <= 10)
    return 3;
  // 11 to 99 take form 4; what remains, such as 100 to 102, takes form 5.
  return n % 100 >= 11 ? 4 : 5;
}

struct PluralRule
{
  const char *lang;
  LocPluralFn fn;
};
const PluralRule plural_rules[] = {
  {"English", plural_one_other}, {"French", plural_one_other}, {"Italian", plural_one_other},
  {"German", plural_one_other}, {"Spanish", plural_one_other}, {"Turkish", plural_one_other},
  {"Portuguese", plural_one_other}, {"Hungarian", plural_one_other}, {"Georgian", plural_one_other},
  {"Greek", plural_one_other}, {"Russian", plural_slavic}, {"Serbian", plural_slavic},
  {"Ukrainian", plural_slavic}, {"Belarusian", plural_slavic}, {"Croatian", plural_slavic},
  {"Polish", plural_polish}, {"Czech", plural_czech}, {"Romanian", plural_romanian}, {"Arabic", plural_arabic},
};
} // namespace

uint64_t loc_key_hash(const char *key, size_t len)
{
  const uint64_t h = wyhash(key, len, LOC_HASH_SEED);
  // 0 is never returned as a key's hash.
  return h ? h : 0x8000000000000000ull;
}

LocPluralFn loc_plural_fn_for_lang(const char *name)
{
  if (name)
    for (const PluralRule &r : plural_rules)
      if (strcmp(r.lang, name) == 0)
        return r.fn;
  return nullptr;
}

const char *LocalizationTable::getText(const char *key) const
{
  // Only the hash is compared here; colliding keys are caught while loading, by collides.
  const uint32_t *id = map.find(loc_key_hash(key, strlen(key)));
  return id ? texts.getText(*id) : nullptr;
}

const char *loc_lookup_key(const char *key) { return lookup(key, false); }
const char *loc_lookup_key_quiet(const char *key) { return lookup(key, true); }

const char *loc_resolve_text(const char *text)
{
  // With no table loaded even a non-null text gives "", so a pointer kept across loc_unload is not
  // handed back then.
  ScopedSpinRwReadLock lock(&loc_table_lock);
  return text && loc_table ? text : "";
}

const char *loc_intern_missing_key(const char *key)
{
  if (!key)
    return nullptr;
  const size_t len = strlen(key);
  const uint64_t hash = loc_key_hash(key, len);
  {
    ScopedSpinRwReadLock lock(&loc_table_lock);
    if (const char *copy = missing_keys.find(hash))
      return copy;
  }
  // Interning changes missing_keys, so it needs the writer side; the reader lock above is already
  // released.
  ScopedSpinRwWriteLock lock(&loc_table_lock);
  bool differs = false;
  const char *copy = missing_keys.intern(hash, key, len, &differs);
  if (differs)
    logerr("[LANG] wyhash collision on fake key '%s' (hash 0x%llx) -- bump LOC_HASH_SEED and rebuild", key,
      (unsigned long long)hash);
  return copy;
}

bool loc_key_exists(const char *key)
{
  if (!key || !*key)
    return false;
  ScopedSpinRwReadLock lock(&loc_table_lock);
  return loc_table && loc_table->getText(key);
}

int loc_plural_form(int n)
{
  ScopedSpinRwReadLock lock(&loc_table_lock);
  // -1 also covers a loaded table whose language has no plural function.
  return loc_table && loc_table->pluralFn ? loc_table->pluralFn(n) : -1;
}

PagedStringHeap &LocalizationTable::startFullTexts()
{
  // New tableFull entries are 0, so a cell that never receives a value reads as "". That holds
  // only if "" is the first text stored.
  if (!fullTexts.currentPage() && !fullTexts.retiredCount())
    fullTexts.addText("", 0); // text id 0 is ""
  return fullTexts;
}

LocalizationTable &loc_table_for_load()
{
  if (!loc_table)
    loc_table = new LocalizationTable;
  return *loc_table;
}

void loc_unload()
{
  // Waits for running lookups; texts they returned must not be used afterwards. reported_keys
  // stays, so a key reported before is not reported again after a reload.
  ScopedSpinRwWriteLock lock(&loc_table_lock);
  delete loc_table;
  loc_table = nullptr;
  missing_keys.clear();
}

LocTableParserCB::LocTableParserCB(LocalizationTable *t, LocStringTable *key_texts) :
  table(t), keyTexts(key_texts ? key_texts : &t->keyTexts)
{
  idxToHash.reserve(2);
}

bool LocTableParserCB::collides(const char *key, size_t len, uint64_t hash)
{
  bool differs = false;
  // Interning both stores a key seen for the first time and compares a known hash with its stored
  // key, so calling this is what records the key.
  keyTexts->intern(hash, key, len, &differs);
  if (differs)
    logerr("[LANG] wyhash collision on key '%s' (hash 0x%llx) -- bump LOC_HASH_SEED and rebuild", key,
      (unsigned long long)hash);
  return differs;
}

// Full rows are counted over the whole table, single-language rows only within this callback
// object.
int LocTableParserCB::getCount(bool full) { return full ? int(table->mapFull.size()) : int(idxToHash.size()); }

char *LocTableParserCB::addKey(int, int size)
{
  // The buffer is about to be overwritten, so the remembered row no longer belongs to its
  // contents.
  registeredRow = -1;
  keyBuf.resize(size_t(size));
  return keyBuf.data();
}

int LocTableParserCB::getKey(const char *key, bool full)
{
  if (!key)
    return -1;
  const size_t len = strlen(key);
  const int registered = registeredRow;
  registeredRow = -1;
  // The shortcut serves one call and only the very same key. keyBuf includes the terminator, so a
  // key of 5 characters matches a buffer of 6.
  if (registered >= 0 && len + 1 == keyBuf.size() && memcmp(key, keyBuf.data(), len) == 0)
    return registered;
  return findKey(key, len, loc_key_hash(key, len), full);
}

int LocTableParserCB::findKey(const char *key, size_t len, uint64_t hash, bool full)
{
  if (full)
  {
    // collides runs only once the hash is found, so asking for an unknown key does not store it.
    const uint32_t *row = table->mapFull.find(hash);
    return row && !collides(key, len, hash) ? int(*row) : -1;
  }
  if (const uint32_t *row = keyToIdx.find(hash))
    return collides(key, len, hash) ? -1 : int(*row);
  // A key loaded into the table earlier but new to this callback gets a row here, and its next
  // value replaces the old text id.
  if (!table->map.find(hash) || collides(key, len, hash))
    return -1;
  const uint32_t row = uint32_t(idxToHash.size());
  idxToHash.push_back(hash);
  keyToIdx.insertIfAbsent(hash, row);
  return int(row);
}

void LocTableParserCB::onKeyProcessed(int, char *buf, bool full)
{
  if (!buf)
    return;
  const size_t len = strlen(buf);
  const int row = registerKey(buf, len, loc_key_hash(buf, len), full);
  if (row >= 0)
    remember(buf, uint32_t(row));
}

int LocTableParserCB::registerKey(const char *key, size_t len, uint64_t hash, bool full)
{
  if (collides(key, len, hash))
    return -1;
  if (full)
  {
    table->startFullTexts();
    // The size before insertion becomes the row number, so rows stay dense. A key already present
    // returns -1 and leaves tableFull as it was.
    const uint32_t row = table->mapFull.size();
    if (!table->mapFull.insertIfAbsent(hash, row))
      return -1;
    // With 3 languages, row 2 grows the vector to 9 entries and owns 6 to 8. The language count is
    // the stride, so it must not change once rows exist.
    table->tableFull.resize(size_t(row + 1) * table->nLangs(), 0);
    return int(row);
  }
  const uint32_t row = uint32_t(idxToHash.size());
  idxToHash.push_back(hash);
  keyToIdx.insertIfAbsent(hash, row);
  return int(row);
}

int LocTableParserCB::keyRow(const char *key, size_t len, uint64_t hash, bool full)
{
  const int row = findKey(key, len, hash, full);
  if (row >= 0)
    return row;
  const int added = registerKey(key, len, hash, full);
  // A refused key is searched for once more, as the parser's closing getKey would do, so a
  // collision is logged equally often on both paths.
  return added >= 0 ? added : findKey(key, len, hash, full);
}

// The parser asks for the row of a key it has just registered: answered
// from here without hashing and looking it up again.
void LocTableParserCB::remember(const char *buf, uint32_t row)
{
  // A key in some other buffer is not remembered, because getKey compares against keyBuf.
  if (buf == keyBuf.data())
    registeredRow = int(row);
}

// Values go straight into their heap (the size is known here), so that
// loading copies each text once.
char *LocTableParserCB::addValue(int row, int size, int lang)
{
  // Values of dropped rows (and of rows this callback does not know) go to
  // the scratch buffer.
  uint32_t *full_slot = lang >= 0 ? fullTextSlot(row, lang) : nullptr;
  // The parser writes its text regardless, so a dropped row still needs a buffer of full size; the
  // next dropped value overwrites it.
  if (row < 0 || (lang < 0 && row >= int(idxToHash.size())) || (lang >= 0 && !full_slot))
  {
    scratch.resize(size_t(size));
    return scratch.data();
  }
  // size counts the terminator and allocText takes the length without it, so size must be at least
  // 1.
  if (full_slot)
    return table->fullTexts.allocText(size_t(size) - 1, *full_slot);
  bool is_new;
  // The entry is found by hash, so a repeated key ends up with the id of its last value.
  uint32_t &id = table->map.findOrInsert(idxToHash[row], is_new);
  return table->texts.allocText(size_t(size) - 1, id);
}

void LocTableParserCB::setText(int row, uint32_t text_id)
{
  if (row < 0 || row >= int(idxToHash.size()))
    return;
  bool is_new;
  table->map.findOrInsert(idxToHash[size_t(row)], is_new) = text_id;
}

// Nothing left to do: addValue handed out the text's place in its heap.
void LocTableParserCB::onValueAdded(int, char *) {}

// The rows' keys are mostly new: their maps are sized once for all of them.
void LocTableParserCB::reserveRows(int rows)
{
  if (rows <= 0)
    return;
  // Counts from the current sizes, since earlier files may have left rows; 1000 rows in 3
  // languages add room for 3000 entries.
  table->tableFull.reserve(table->tableFull.size() + size_t(rows) * table->nLangs());
  table->mapFull.reserve(table->mapFull.size() + uint32_t(rows));
  keyTexts->reserve(uint32_t(rows));
}

void LocTableParserCB::reserveOneLangRows(int rows)
{
  if (rows <= 0)
    return;
  idxToHash.reserve(idxToHash.size() + size_t(rows));
  keyToIdx.reserve(keyToIdx.size() + uint32_t(rows));
  table->map.reserve(table->map.size() + uint32_t(rows));
  keyTexts->reserve(uint32_t(rows));
}
