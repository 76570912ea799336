// The full table: packing the loaded rows into per-language blocks of 512
// rows (zstd level 1 but for the selected language and English) and the
// lookups, which unpack a block on its first read under the writer side.
#include "locTable.h"

#include <ioSys/kvl_zstdIo.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <algorithm>
#include <string.h>

namespace
{
constexpr int LOC_PACK_LEVEL = 1;

uint32_t rows_in_block(uint32_t rows, uint32_t row) { return std::min(rows - (row & ~LOC_BLOCK_ROW_MASK), LOC_BLOCK_ROWS); }

// An offsets buffer for `n` rows whose texts (rawSize bytes) follow the
// offset array; the offsets are filled from the texts.
std::unique_ptr<char[]> make_unpacked(uint32_t n, uint32_t raw_size, const char *texts)
{
  std::unique_ptr<char[]> buf(new char[size_t(n) * 4 + raw_size]);
  if (texts)
    memcpy(buf.get() + size_t(n) * 4, texts, raw_size);
  return buf;
}

// Fills the offsets of an unpacked buffer; false when the texts do not hold
// n terminated strings.
bool fill_offsets(char *buf, uint32_t n, uint32_t raw_size)
{
  uint32_t at = n * 4;
  const uint32_t end = at + raw_size;
  for (uint32_t i = 0; i < n; i++)
  {
    if (at >= end)
      return false;
    memcpy(buf + size_t(i) * 4, &at, 4);
    const void *z = memchr(buf + at, 0, end - at);
    if (!z)
      return false;
    at = uint32_t(static_cast<const char *>(z) - buf) + 1;
  }
  return true;
}

const char *text_at(const LocPackedBlock &b, uint32_t row)
{
  uint32_t ofs;
  memcpy(&ofs, b.offsets.get() + size_t(row & LOC_BLOCK_ROW_MASK) * 4, 4);
  return b.offsets.get() + ofs;
}

// The block of (key, lang), or null; `row` receives the key's row.
LocPackedBlock *locate(LocalizationTable *t, uint64_t hash, const char *lang, int lang_id, uint32_t &row)
{
  if (!t)
    return nullptr;
  if (lang)
    lang_id = t->langNames.getNameId(lang);
  const uint32_t *r = t->mapFull.find(hash);
  if (!r || lang_id < 0 || uint32_t(lang_id) >= t->nLangs() || !t->blocksPerLang)
    return nullptr;
  row = *r;
  const size_t index = size_t(lang_id) * t->blocksPerLang + (row >> LOC_BLOCK_ROWS_SHIFT);
  return index < t->blocks.size() ? &t->blocks[index] : nullptr;
}

const char *lookup_full(const char *key, const char *lang, int lang_id)
{
  if (!key || !*key)
    return nullptr;
  const uint64_t hash = loc_key_hash(key, strlen(key));
  uint32_t row = 0;
  {
    ScopedSpinRwReadLock lock(&loc_table_lock);
    const LocPackedBlock *b = locate(loc_table, hash, lang, lang_id, row);
    if (!b)
      return nullptr;
    if (b->offsets)
      return text_at(*b, row);
  }
  ScopedSpinRwWriteLock lock(&loc_table_lock);
  LocPackedBlock *b = locate(loc_table, hash, lang, lang_id, row);
  if (!b)
    return nullptr;
  if (b->offsets)
    return text_at(*b, row);
  if (!b->packed)
    return nullptr;
  const uint32_t n = rows_in_block(loc_table->mapFull.size(), row);
  std::unique_ptr<char[]> buf = make_unpacked(n, b->rawSize, nullptr);
  const size_t got = zstd_decompress_buf(buf.get() + size_t(n) * 4, b->rawSize, b->packed.get(), b->packedSize);
  if (got != b->rawSize || !fill_offsets(buf.get(), n, b->rawSize))
    return nullptr;
  b->offsets = std::move(buf);
  b->packed.reset();
  b->packedSize = 0;
  return text_at(*b, row);
}
} // namespace

void LocalizationTable::packFull(const char *selected_lang)
{
  const int started = get_time_msec();
  const uint32_t rows = mapFull.size(), langs = nLangs();
  blocksPerLang = (rows + LOC_BLOCK_ROWS - 1) >> LOC_BLOCK_ROWS_SHIFT;
  blocks.clear();
  blocks.resize(size_t(langs) * blocksPerLang);
  uint64_t text_total = 0, packed_total = 0;
  std::vector<char> raw;
  for (uint32_t k = 0; k < blocksPerLang; k++)
  {
    const uint32_t first = k << LOC_BLOCK_ROWS_SHIFT, n = rows_in_block(rows, first);
    for (uint32_t lang = 0; lang < langs; lang++)
    {
      raw.clear();
      for (uint32_t row = first; row < first + n; row++)
      {
        const size_t entry = size_t(lang) + size_t(row) * langs;
        const char *s = entry < tableFull.size() && fullTexts.currentPage() ? fullTexts.getText(tableFull[entry]) : "";
        raw.insert(raw.end(), s, s + strlen(s) + 1);
      }
      LocPackedBlock &b = blocks[size_t(lang) * blocksPerLang + k];
      b.rawSize = uint32_t(raw.size());
      text_total += raw.size();
      const char *name = langNames.getName(int(lang));
      const bool keep_unpacked = (selected_lang && strcmp(name, selected_lang) == 0) || strcmp(name, "English") == 0;
      if (!keep_unpacked)
      {
        const size_t bound = zstd_compress_bound(raw.size());
        std::unique_ptr<char[]> packed(new char[bound]);
        const size_t size = zstd_compress_buf(packed.get(), bound, raw.data(), raw.size(), LOC_PACK_LEVEL);
        if (size <= bound)
        {
          b.packed.reset(new char[size]);
          memcpy(b.packed.get(), packed.get(), size);
          b.packedSize = uint32_t(size);
          packed_total += size;
          continue;
        }
      }
      b.offsets = make_unpacked(n, b.rawSize, raw.data());
      fill_offsets(b.offsets.get(), n, b.rawSize);
    }
  }
  std::vector<uint32_t>().swap(tableFull);
  fullTexts.freeAll();
  logdbg("[LANG] full table: %u rows x %u langs, %u KB of texts, %u KB in packed blocks, %d ms", rows, langs,
    uint32_t(text_total >> 10), uint32_t(packed_total >> 10), get_time_msec() - started);
}

void LocalizationTable::resetFull()
{
  for (LocPackedBlock &b : blocks)
    if (b.offsets)
      retiredTexts.push_back(std::move(b.offsets));
  blocks.clear();
  blocksPerLang = 0;
  mapFull.clear();
  langNames.clear();
  langPluralFns.clear();
  std::vector<uint32_t>().swap(tableFull);
  fullTexts.freeAll();
}

const char *loc_lookup_full(const char *key, const char *lang) { return lang ? lookup_full(key, lang, -1) : nullptr; }
const char *loc_lookup_full(const char *key, int lang_id) { return lookup_full(key, nullptr, lang_id); }

const char *loc_get_text_for_lang(const char *key, const char *lang)
{
  if (!key || !*key || !lang || !*lang)
    return nullptr;
  return loc_lookup_full(key, lang);
}

int loc_get_lang_id(const char *lang)
{
  if (!lang || !*lang)
    return -1;
  ScopedSpinRwReadLock lock(&loc_table_lock);
  return loc_table ? loc_table->langNames.getNameId(lang) : -1;
}

int loc_plural_form_for_lang(const char *lang, int n)
{
  if (!lang || !*lang)
    return -1;
  ScopedSpinRwReadLock lock(&loc_table_lock);
  if (!loc_table)
    return -1;
  const int id = loc_table->langNames.getNameId(lang);
  if (id < 0 || size_t(id) >= loc_table->langPluralFns.size() || !loc_table->langPluralFns[id])
    return -1;
  return loc_table->langPluralFns[id](n);
}
