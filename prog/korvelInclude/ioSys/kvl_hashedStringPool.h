// Byte strings stored once each in one buffer, found by their 32-bit hash.
//
// The binary writer of configuration trees collects its texts and wide
// values here so that equal values share one copy. The bytes are kept
// without terminators; an entry is {offset, length}. The index is open
// addressed with linear probing (hash 0 = empty slot) and stays below three
// quarters full. Not synchronised.
#pragma once

#include <stdint.h>

class HashedStringPool
{
public:
  HashedStringPool() = default;
  HashedStringPool(const HashedStringPool &) = delete;
  HashedStringPool &operator=(const HashedStringPool &) = delete;
  ~HashedStringPool();

  // Offset of the bytes in the buffer, appending them when new; hash must not be 0.
  uint32_t add(const void *bytes, uint32_t len, uint32_t hash);
  // Appends zero bytes, which no entry names, up to a multiple of `alignment`.
  void padTo(uint32_t alignment);

  const char *data() const { return buf; }
  uint32_t size() const { return used; }
  uint32_t entriesCount() const { return entriesUsed; }
  uint32_t entriesCapacity() const { return entriesCap; }
  uint32_t indexCapacity() const { return hashes ? mask + 1 : 0; }

private:
  struct Entry
  {
    uint32_t ofs, len;
  };
  char *buf = nullptr;
  uint32_t used = 0, cap = 0;
  Entry *entries = nullptr;
  uint32_t entriesUsed = 0, entriesCap = 0;
  uint32_t *hashes = nullptr, *ids = nullptr;
  uint32_t mask = 0, indexed = 0;

  void appendBytes(const void *bytes, uint32_t len);
  void growIndex();
};
