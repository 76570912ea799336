// Open-addressing maps of key hashes and the string table built on them.
#include <util/kvl_locHashMap.h>

#include <memory/kvl_memBase.h>
#include <string.h>

// Maps 64-bit hashes to 32-bit values by linear probing, and keeps one stored text per hash on top
// of that. A zero key marks an empty slot, so zero cannot serve as a hash. Insertion grows the
// arrays before they fill, which leaves the empty slot that ends each probe. The string table
// stores heap ids as the map's values, so both are cleared together.
LocHashMap::~LocHashMap() { reset(); }

const uint32_t *LocHashMap::find(uint64_t hash) const
{
  if (!keys)
    return nullptr;
  for (uint32_t i = uint32_t(hash) & mask;; i = (i + 1) & mask)
  {
    if (keys[i] == hash)
      return &values[i];
    if (keys[i] == 0)
      return nullptr;
  }
}

// The returned reference points into the value array, so a later insertion that rebuilds leaves it
// dangling. A new entry's value starts at zero.
uint32_t &LocHashMap::findOrInsert(uint64_t hash, bool &is_new)
{
  if (keys)
    for (uint32_t i = uint32_t(hash) & mask;; i = (i + 1) & mask)
    {
      if (keys[i] == hash)
      {
        is_new = false;
        return values[i];
      }
      if (keys[i] == 0)
        break;
    }
  // With 4 slots, mask is 3 and the limit 2, so the third new hash doubles the capacity to 8.
  if (!keys || count >= (mask * 3) >> 2)
    rebuild(keys ? 2 * mask + 2 : 4);
  // Probes afresh, since a rebuild changes the mask and moves entries.
  uint32_t i = uint32_t(hash) & mask;
  while (keys[i] != 0)
    i = (i + 1) & mask;
  keys[i] = hash;
  values[i] = 0;
  count++;
  is_new = true;
  return values[i];
}

bool LocHashMap::insertIfAbsent(uint64_t hash, uint32_t value)
{
  bool is_new;
  uint32_t &slot = findOrInsert(hash, is_new);
  if (is_new)
    slot = value;
  return is_new;
}

void LocHashMap::reserve(uint32_t entries)
{
  if (!entries)
    return;
  // An insertion rebuilds once `count` reaches three quarters of `mask`.
  uint64_t capacity = keys ? uint64_t(mask) + 1 : 4;
  // For 100 entries, 128 slots allow only 95, so 256 are taken.
  while (((capacity - 1) * 3 >> 2) < entries)
    capacity *= 2;
  if (capacity > (keys ? uint64_t(mask) + 1 : 0) && capacity <= (1ull << 31))
    rebuild(uint32_t(capacity));
}

void LocHashMap::clear()
{
  if (keys)
    memset(keys, 0, sizeof(uint64_t) * (mask + 1));
  count = 0;
}

void LocHashMap::reset()
{
  default_allocator->free(keys);
  default_allocator->free(values);
  keys = nullptr;
  values = nullptr;
  count = mask = 0;
}

// The capacity must be a power of two for the mask to wrap probes.
void LocHashMap::rebuild(uint32_t capacity)
{
  uint64_t *old_keys = keys;
  uint32_t *old_values = values;
  const uint32_t old_cap = keys ? mask + 1 : 0;
  keys = static_cast<uint64_t *>(default_allocator->alloc(sizeof(uint64_t) * capacity));
  values = static_cast<uint32_t *>(default_allocator->alloc(sizeof(uint32_t) * capacity));
  memset(keys, 0, sizeof(uint64_t) * capacity);
  mask = capacity - 1;
  for (uint32_t j = 0; j < old_cap; j++)
    if (old_keys[j])
    {
      uint32_t i = uint32_t(old_keys[j]) & mask;
      while (keys[i] != 0)
        i = (i + 1) & mask;
      keys[i] = old_keys[j];
      values[i] = old_values[j];
    }
  default_allocator->free(old_keys);
  default_allocator->free(old_values);
}

// For a known hash the first text stays, even when the new one differs.
const char *LocStringTable::intern(uint64_t hash, const char *text, size_t len, bool *differs)
{
  bool is_new;
  uint32_t &id = map.findOrInsert(hash, is_new);
  if (!is_new)
  {
    const char *stored = heap.getText(id);
    if (differs)
      *differs = strlen(stored) != len || memcmp(stored, text, len) != 0;
    return stored;
  }
  id = heap.addText(text, len);
  if (differs)
    *differs = false;
  return heap.getText(id);
}

const char *LocStringTable::find(uint64_t hash) const
{
  const uint32_t *id = map.find(hash);
  return id ? heap.getText(*id) : nullptr;
}

void LocStringTable::clear()
{
  map.clear();
  heap.freeAll();
}
