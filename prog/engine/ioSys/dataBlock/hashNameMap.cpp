// Name map: ids in insertion order, texts in a paged heap, an open-addressed
// index of 32-bit hashes with linear probing.
#include <ioSys/kvl_hashNameMap.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
#include <util/kvl_wyhash.h>
#include <string.h>
#include <utility>

// Maps texts to dense integer ids and back. Adding a name probes the index for its hash, compares
// texts on a match, and otherwise stores the text in the heap, appends a position and hash record
// to names, and enters the id in the index. Lookups by id go through names to the heap and do not
// touch the index. The three parts must change together: an id is a subscript of names, and the
// index holds such ids.
uint32_t HashNameMap::string_hash(const char *s, size_t len)
{
  const uint32_t h = uint32_t(wyhash(s, len, 1));
  // The replacement may equal another text's real hash; that is harmless, because matches are
  // confirmed by comparing texts.
  return h ? h : 0x80000000u; // 0 marks an empty index slot
}

// The source is left as an empty map: its index and names pointers are cleared so that its
// destructor does not free what moved here.
HashNameMap::HashNameMap(HashNameMap &&o) noexcept :
  names(o.names), namesCount(o.namesCount), namesCap(o.namesCap), heap(std::move(o.heap)), hasCollisions(o.hasCollisions)
{
  adoptIndex(o.index);
  o.names = nullptr;
  o.namesCount = o.namesCap = 0;
}

HashNameMap &HashNameMap::operator=(HashNameMap &&o) noexcept
{
  // Without this test, assigning a map to itself would free its own index and names before taking
  // them over.
  if (this != &o)
  {
    freeIndex();
    default_allocator->free(names);
    adoptIndex(o.index);
    names = std::exchange(o.names, nullptr);
    namesCount = std::exchange(o.namesCount, 0);
    namesCap = std::exchange(o.namesCap, 0);
    heap = std::move(o.heap);
    hasCollisions = o.hasCollisions;
  }
  return *this;
}

HashNameMap::~HashNameMap()
{
  freeIndex();
  default_allocator->free(names);
}

// Overwrites the current index without freeing it, so assignment calls freeIndex first.
void HashNameMap::adoptIndex(HashIndex &from)
{
  index = from;
  from = HashIndex();
}

void HashNameMap::freeIndex()
{
  default_allocator->free(index.hashes);
  default_allocator->free(index.ids);
  index = HashIndex();
}

int HashNameMap::getNameId(const char *s) const { return s ? getNameId(s, strlen(s)) : -1; }
int HashNameMap::addNameId(const char *s) { return s ? addNameId(s, strlen(s)) : -1; }

bool HashNameMap::nameEquals(uint32_t id, const char *s, size_t len) const
{
  const uint32_t pos = names[id].pos;
  // A stored text ends inside its page, so one that would not fit cannot match.
  if (heap.bytesToPageEnd(pos) < len + 1)
    return false;
  const char *stored = heap.getText(pos);
  // The terminator check rejects a stored text that merely begins with s: "abc" agrees with "ab"
  // for two bytes, but its third byte is not 0.
  return memcmp(stored, s, len) == 0 && stored[len] == 0;
}

// The hash must be the one the name was added under, since texts are compared only after the
// hashes agree.
int HashNameMap::getNameId(const char *s, size_t len, uint32_t hash) const
{
  // hashRanges gathers the range bits of the inserted hashes, so a clear bit proves absence
  // without probing.
  if (!index.hashes || !(index.hashRanges & HashIndex::rangeOf(hash)))
    return -1;
  // The walk ends because the index keeps at least one empty slot.
  for (uint32_t slot = hash & index.mask;; slot = (slot + 1) & index.mask)
  {
    const uint32_t h = index.hashes[slot];
    if (h == 0)
      return -1;
    if (h != hash)
      continue;
    const uint32_t id = index.ids[slot];
    if (nameEquals(id, s, len))
      return int(id);
    // While no two stored names share a hash, a matching hash with a different text means the name
    // is absent, so the probe can stop here.
    if (!hasCollisions)
      return -1;
  }
}

int HashNameMap::addNameId(const char *s, size_t len, uint32_t hash)
{
  if (index.hashes && (index.hashRanges & HashIndex::rangeOf(hash)))
  {
    for (uint32_t slot = hash & index.mask;; slot = (slot + 1) & index.mask)
    {
      const uint32_t h = index.hashes[slot];
      if (h == 0)
        break;
      if (h != hash)
        continue;
      const uint32_t id = index.ids[slot];
      if (nameEquals(id, s, len))
        return int(id);
      // Must be set before the second name with this hash goes in; otherwise getNameId would stop
      // at the first one and miss it.
      hasCollisions = 1;
    }
  }
  const int id = addString(s, len, hash);
  // indexInsert probes afresh rather than using the slot found above, because it may rebuild the
  // table and move everything.
  indexInsert(hash, uint32_t(id));
  return id;
}

// Appends without looking for duplicates or touching the index; addNameId does both around it.
int HashNameMap::addString(const char *s, size_t len, uint32_t hash)
{
  const uint32_t pos = heap.addText(s, len);
  if (namesCount == namesCap)
  {
    // Capacity runs 2, 4, 8 up to 512, then 768 and on by half.
    const uint32_t cap = namesCap == 0 ? 2 : namesCap < 512 ? namesCap * 2 : namesCap + (namesCap + 1) / 2;
    names = static_cast<NameRec *>(default_allocator->realloc(names, sizeof(NameRec) * cap));
    namesCap = cap;
  }
  names[namesCount] = NameRec{pos, hash};
  return int(namesCount++);
}

const char *HashNameMap::getName(int id) const
{
  return id >= 0 && uint32_t(id) < namesCount ? heap.getText(names[id].pos) : nullptr;
}

// out_hash is left untouched when the id is out of range.
const char *HashNameMap::getName(int id, uint32_t &out_hash) const
{
  if (id < 0 || uint32_t(id) >= namesCount)
    return nullptr;
  out_hash = names[id].hash;
  return heap.getText(names[id].pos);
}

void HashNameMap::indexInsert(uint32_t hash, uint32_t id)
{
  if (hash == 0)
    __builtin_trap(); // callers map the hash function's 0 away first
  // Growing at about three quarters full keeps probes short and an empty slot present. With 4
  // slots the mask is 3 and the limit 9 / 4 = 2, so the third insert first grows the table to 8.
  if (!index.hashes || index.count >= (index.mask * 3) / 4)
  {
    const uint32_t cap = index.mask * 2 + 2;
    rebuildIndex(cap > 4 ? cap : 4);
  }
  uint32_t slot = hash & index.mask;
  while (index.hashes[slot])
    slot = (slot + 1) & index.mask;
  index.hashes[slot] = hash;
  index.ids[slot] = id;
  index.count++;
  index.hashRanges |= HashIndex::rangeOf(hash);
}

// The capacity must be a power of two, because slots are found by masking, and larger than the
// entry count, or probing would not end. Entries move by their stored hashes, so no text is read.
void HashNameMap::rebuildIndex(uint32_t capacity)
{
  uint32_t *hashes = static_cast<uint32_t *>(default_allocator->alloc(sizeof(uint32_t) * capacity));
  uint32_t *ids = static_cast<uint32_t *>(default_allocator->alloc(sizeof(uint32_t) * capacity));
  memset(hashes, 0, sizeof(uint32_t) * capacity);
  const uint32_t mask = capacity - 1;
  if (index.hashes && index.count)
    for (uint32_t i = 0; i <= index.mask; i++)
    {
      if (!index.hashes[i])
        continue;
      uint32_t slot = index.hashes[i] & mask;
      while (hashes[slot])
        slot = (slot + 1) & mask;
      hashes[slot] = index.hashes[i];
      ids[slot] = index.ids[i];
    }
  // The count and range bits are saved first because freeIndex resets the whole record.
  const uint32_t count = index.count;
  const uint64_t ranges = index.hashRanges;
  freeIndex();
  index.hashes = hashes;
  index.ids = ids;
  index.mask = mask;
  index.count = count;
  index.hashRanges = ranges;
}

void HashNameMap::clear(bool keep_memory)
{
  // Zeroing the hashes is enough to empty the index; ids in empty slots are not read.
  if (index.hashes && index.count)
    memset(index.hashes, 0, sizeof(uint32_t) * (index.mask + 1));
  index.count = 0;
  index.hashRanges = 0;
  // The text pages are freed even with keep_memory set, which preserves only the index, the names
  // array and the heap's page array. Pointers from getName become invalid.
  heap.freeAll();
  namesCount = 0;
  if (!keep_memory)
    shrink();
}

void HashNameMap::shrink()
{
  // Picks the smallest power of two, at least 4, that leaves the index at most about three
  // quarters full: 10 names want 13 slots and get 16.
  uint32_t want = index.count * 4 / 3;
  if (want < 1)
    want = 1;
  uint32_t cap = 4;
  while (cap < want)
    cap *= 2;
  if (cap < indexCapacity())
    rebuildIndex(cap);
  if (namesCap != namesCount)
  {
    // An empty array is freed outright, so realloc is not asked for zero bytes.
    if (!namesCount)
    {
      default_allocator->free(names);
      names = nullptr;
    }
    else if (!(sizeof(NameRec) * namesCount > 4095 && default_allocator->resizeInplace(names, sizeof(NameRec) * namesCount)))
      names = static_cast<NameRec *>(default_allocator->realloc(names, sizeof(NameRec) * namesCount));
    namesCap = namesCount;
  }
  heap.shrinkRetired();
}

SharedHashNameMap *create_shared_name_map() { return new SharedHashNameMap(); }

void SharedHashNameMap::release(SharedHashNameMap *m)
{
  // Whoever takes the count from 1 to 0 deletes the map. The acq_rel order makes the other
  // holders' earlier writes visible before that.
  if (m && m->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete m;
}

void HashNameMap::mergeMissing(HashNameMap &target, const HashNameMap &reference, const HashNameMap &source,
  const HashNameMap *source_shared)
{
  // The target is emptied first, so it must not be one of the source maps or the reference.
  target.clear(true);
  // Shared names go first and get the lower ids. With shared a, b, source b, c and reference a,
  // the target becomes b = 0, c = 1; addNameId absorbs the second b.
  for (const HashNameMap *from : {source_shared, &source})
    for (uint32_t id = 0; from && id < from->nameCount(); id++)
    {
      uint32_t hash = 0;
      const char *name = from->getName(int(id), hash);
      const size_t len = strlen(name);
      if (reference.getNameId(name, len, hash) < 0)
        target.addNameId(name, len, hash);
    }
}
