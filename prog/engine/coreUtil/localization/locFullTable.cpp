// The full table: packing the loaded rows into per-language blocks of 512
// rows (zstd level 1 but for the selected language and English) and the
// lookups, which unpack a block on its first read under the writer side.
#include "locTable.h"

#include <ioSys/kvl_zstdIo.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <algorithm>
#include <atomic>
#include <string.h>

namespace
{
constexpr int LOC_PACK_LEVEL = 1;
// A helper thread is started for each this many block numbers, so that small
// tables are packed on the calling thread alone.
constexpr size_t LOC_PACK_BLOCKS_PER_THREAD = 4;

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

// One block number (its rows in every language) at a time per thread: the
// rows' texts are read in the order they were loaded, then each language's
// buffer is packed. Each thread keeps its own buffers and zstd context. The
// blocks only read the loaded texts and write their own entries, so they
// need no lock of their own: the caller holds the writer side until every
// thread is done.
struct BlockPacker
{
  const LocalizationTable &table;
  std::vector<LocPackedBlock> &blocks;
  const std::vector<bool> &keepUnpacked;
  uint32_t rows, langs;
  std::atomic<uint32_t> nextBlock{0};
  std::atomic<uint64_t> textTotal{0}, packedTotal{0};

  void run()
  {
    ZSTD_CCtx *ctx = zstd_create_cctx();
    std::vector<std::vector<char>> raw(langs);
    std::vector<char> packed;
    uint64_t texts = 0, packs = 0;
    for (uint32_t k; (k = nextBlock.fetch_add(1, std::memory_order_relaxed)) < table.blocksPerLang;)
    {
      gather(k, raw);
      for (uint32_t lang = 0; lang < langs; lang++)
        store(k, lang, raw[lang], ctx, packed, texts, packs);
    }
    textTotal += texts;
    packedTotal += packs;
    zstd_destroy_cctx(ctx);
  }

  // The texts of block k's rows, with their terminators, per language.
  void gather(uint32_t k, std::vector<std::vector<char>> &raw) const
  {
    const uint32_t first = k << LOC_BLOCK_ROWS_SHIFT, n = rows_in_block(rows, first);
    for (std::vector<char> &r : raw)
      r.clear();
    const bool loaded = table.fullTexts.currentPage() || table.fullTexts.retiredCount();
    for (uint32_t row = first; row < first + n; row++)
      for (uint32_t lang = 0; lang < langs; lang++)
      {
        const size_t entry = size_t(lang) + size_t(row) * langs;
        const char *s = loaded && entry < table.tableFull.size() ? table.fullTexts.getText(table.tableFull[entry]) : "";
        raw[lang].insert(raw[lang].end(), s, s + strlen(s) + 1);
      }
  }

  void store(uint32_t k, uint32_t lang, const std::vector<char> &raw, ZSTD_CCtx *ctx, std::vector<char> &packed,
    uint64_t &texts, uint64_t &packs)
  {
    LocPackedBlock &b = blocks[size_t(lang) * table.blocksPerLang + k];
    b.rawSize = uint32_t(raw.size());
    texts += raw.size();
    if (!keepUnpacked[lang])
    {
      packed.resize(zstd_compress_bound(raw.size()));
      const size_t size = zstd_compress_cctx(ctx, packed.data(), packed.size(), raw.data(), raw.size(), LOC_PACK_LEVEL);
      if (size <= packed.size())
      {
        b.packed.reset(new char[size]);
        memcpy(b.packed.get(), packed.data(), size);
        b.packedSize = uint32_t(size);
        packs += size;
        return;
      }
    }
    const uint32_t n = rows_in_block(rows, k << LOC_BLOCK_ROWS_SHIFT);
    b.offsets = make_unpacked(n, b.rawSize, raw.data());
    fill_offsets(b.offsets.get(), n, b.rawSize);
  }
};
} // namespace

void LocalizationTable::packFull(const char *selected_lang)
{
  const int started = get_time_msec();
  const uint32_t rows = mapFull.size(), langs = nLangs();
  blocksPerLang = (rows + LOC_BLOCK_ROWS - 1) >> LOC_BLOCK_ROWS_SHIFT;
  blocks.clear();
  blocks.resize(size_t(langs) * blocksPerLang);
  std::vector<bool> keep_unpacked(langs);
  for (uint32_t lang = 0; lang < langs; lang++)
  {
    const char *name = langNames.getName(int(lang));
    keep_unpacked[lang] = (selected_lang && strcmp(name, selected_lang) == 0) || strcmp(name, "English") == 0;
  }
  BlockPacker packer{*this, blocks, keep_unpacked, rows, langs};
  loc_run_on_threads(std::min<size_t>(blocksPerLang / LOC_PACK_BLOCKS_PER_THREAD, loc_worker_threads() - 1),
    [&packer] { packer.run(); });
  std::vector<uint32_t>().swap(tableFull);
  fullTexts.freeAll();
  logdbg("[LANG] full table: %u rows x %u langs, %u KB of texts, %u KB in packed blocks, %d ms", rows, langs,
    uint32_t(packer.textTotal >> 10), uint32_t(packer.packedTotal >> 10), get_time_msec() - started);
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
