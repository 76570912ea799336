// Hashed string pool: the buffer grows as a block's owned storage does (16
// bytes, doubling below 4 KiB, then by half); entries 2 at first, doubling
// below 512, then by half.
#include <ioSys/kvl_hashedStringPool.h>
#include <memory/kvl_memBase.h>
#include <string.h>

// Stores byte strings back to back in one buffer and returns their offsets, giving equal strings
// the same offset. add() probes a hash index whose slots lead to offset and length entries, and
// appends bytes only when none match. The buffer may move as it grows, so callers should keep
// offsets, not addresses.
HashedStringPool::~HashedStringPool()
{
  default_allocator->free(buf);
  default_allocator->free(entries);
  default_allocator->free(hashes);
  default_allocator->free(ids);
}

void HashedStringPool::appendBytes(const void *bytes, uint32_t len)
{
  // The bytes must not lie in the pool's own buffer, since realloc may move it before the copy.
  if (used + len > cap)
  {
    const uint32_t step = used == 0 ? 16 : used < 4096 ? used * 2 : used + (used + 1) / 2;
    cap = used + len > step ? used + len : step;
    buf = static_cast<char *>(default_allocator->realloc(buf, cap));
  }
  if (len)
    memcpy(buf + used, bytes, len);
  used += len;
}

void HashedStringPool::padTo(uint32_t alignment)
{
  static const char zeros[16] = {};
  // Adds zeros in pieces of up to 16 bytes, outside any entry. With 21 bytes used and alignment 16
  // it adds 11, reaching 32. The alignment must not be 0.
  while (used % alignment)
    appendBytes(zeros, alignment - used % alignment < sizeof(zeros) ? alignment - used % alignment : sizeof(zeros));
}

void HashedStringPool::growIndex()
{
  const uint32_t want = mask * 2 + 2;
  const uint32_t newCap = want > 4 ? want : 4;
  uint32_t *nh = static_cast<uint32_t *>(default_allocator->alloc(sizeof(uint32_t) * newCap));
  uint32_t *ni = static_cast<uint32_t *>(default_allocator->alloc(sizeof(uint32_t) * newCap));
  memset(nh, 0, sizeof(uint32_t) * newCap);
  if (hashes)
    for (uint32_t i = 0; i <= mask; i++)
    {
      if (!hashes[i])
        continue;
      // The stored hash gives the new slot, so the strings need not be read again.
      uint32_t slot = hashes[i] & (newCap - 1);
      while (nh[slot])
        slot = (slot + 1) & (newCap - 1);
      nh[slot] = hashes[i];
      ni[slot] = ids[i];
    }
  default_allocator->free(hashes);
  default_allocator->free(ids);
  hashes = nh;
  ids = ni;
  mask = newCap - 1;
}

uint32_t HashedStringPool::add(const void *bytes, uint32_t len, uint32_t hash)
{
  if (hash == 0)
    __builtin_trap(); // 0 marks an empty slot; callers map it away
  // Growth comes before the probe, so the slot found below stays valid for the insert. It can
  // therefore happen even when the string turns out to be present.
  if (!hashes || indexed >= (mask * 3) / 4)
    growIndex();
  uint32_t slot = hash & mask;
  for (; hashes[slot]; slot = (slot + 1) & mask)
  {
    if (hashes[slot] != hash)
      continue;
    const Entry &e = entries[ids[slot]];
    // Length is compared as well as bytes, so strings may contain zeros and a prefix does not
    // match.
    if (e.len == len && memcmp(buf + e.ofs, bytes, len) == 0)
      return e.ofs;
  }
  if (entriesUsed == entriesCap)
  {
    entriesCap = entriesCap == 0 ? 2 : entriesCap < 512 ? entriesCap * 2 : entriesCap + (entriesCap + 1) / 2;
    entries = static_cast<Entry *>(default_allocator->realloc(entries, sizeof(Entry) * entriesCap));
  }
  // The offset is taken before appendBytes advances used.
  const uint32_t ofs = used;
  appendBytes(bytes, len);
  entries[entriesUsed] = Entry{ofs, len};
  hashes[slot] = hash;
  ids[slot] = entriesUsed++;
  indexed++;
  return ofs;
}
