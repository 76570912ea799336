// The hash maps of the localization tables.
//
// `LocHashMap` maps a 64-bit key hash (never 0: 0 marks an empty slot) to a
// 32-bit value by open addressing with linear probing; the capacity is a
// power of two, doubled before the load reaches three quarters. A map that
// never stored anything owns no arrays.
// `LocStringTable` maps a key hash to a stable copy of a string (in pages
// that never move), used for the key texts behind the collision checks and
// for the copies of missing keys. Neither is synchronised.
#pragma once

#include <ioSys/kvl_hashNameMap.h>
#include <stddef.h>
#include <stdint.h>

class LocHashMap
{
public:
  LocHashMap() = default;
  LocHashMap(const LocHashMap &) = delete;
  LocHashMap &operator=(const LocHashMap &) = delete;
  ~LocHashMap();

  // The value slot of the hash, or null.
  const uint32_t *find(uint64_t hash) const;
  // The value slot of the hash, inserted when absent (is_new tells which).
  uint32_t &findOrInsert(uint64_t hash, bool &is_new);
  // Sets the value only when the hash is new; true when it was.
  bool insertIfAbsent(uint64_t hash, uint32_t value);
  // Makes room for `entries` entries in all without a rebuild.
  void reserve(uint32_t entries);
  // Starts fetching the hash's home slot, for a lookup a little later.
  void prefetch(uint64_t hash) const
  {
    if (keys)
      __builtin_prefetch(&keys[uint32_t(hash) & mask]);
  }
  // Every slot empty, capacity kept.
  void clear();
  // Frees the arrays.
  void reset();
  uint32_t size() const { return count; }

private:
  uint32_t count = 0;
  uint32_t mask = 0;
  uint64_t *keys = nullptr;
  uint32_t *values = nullptr;

  void rebuild(uint32_t capacity);
};

class LocStringTable
{
public:
  LocStringTable() : heap(12, 12, 16) {}

  // The stored string of the hash; when absent, a copy of the text is stored
  // first. `differs`, when given, tells whether a stored string is not the text.
  const char *intern(uint64_t hash, const char *text, size_t len, bool *differs);
  const char *find(uint64_t hash) const;
  // Makes room for `more` strings beyond those stored.
  void reserve(uint32_t more) { map.reserve(map.size() + more); }
  void prefetch(uint64_t hash) const { map.prefetch(hash); }
  void clear();

private:
  LocHashMap map;
  PagedStringHeap heap;
};
