// Texts to dense ids and back, and the paged heap that stores the texts.
//
// `PagedStringHeap` keeps zero-terminated texts in pages that are never moved
// or reallocated, so a text's address stays valid for the heap's lifetime; a
// 32-bit heap position names a text: (page index << maxShift) + offset, the
// current page's index being the number of retired pages.
//
// `HashNameMap` gives ids in insertion order from 0; each text is stored once
// and found through an open-addressed index of 32-bit hashes (0 = empty slot,
// linear probing, load kept below three quarters). While no two stored names
// share a hash, a lookup trusts the first slot whose hash matches.
// Neither class is synchronised; lookups do not change a map.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

class PagedStringHeap
{
public:
  struct Page
  {
    char *data = nullptr;
    uint32_t left = 0;
    uint32_t used = 0;
  };

  PagedStringHeap(uint8_t min_shift, uint8_t cur_shift, uint8_t max_shift) :
    minShift(min_shift), curShift(cur_shift), maxShift(max_shift)
  {}
  PagedStringHeap(PagedStringHeap &&other) noexcept;
  PagedStringHeap &operator=(PagedStringHeap &&other) noexcept;
  PagedStringHeap(const PagedStringHeap &) = delete;
  PagedStringHeap &operator=(const PagedStringHeap &) = delete;
  ~PagedStringHeap();

  // Copies len bytes and a terminating zero; returns the text's position.
  uint32_t addText(const char *s, size_t len);
  // Room for a text of len bytes and its terminating zero, written by the
  // caller; the text's position goes to `pos`.
  char *allocText(size_t len, uint32_t &pos);
  // Address of the text at a position returned by addText.
  char *getText(uint32_t pos) const;
  // Bytes from the position to the end of its page.
  uint32_t bytesToPageEnd(uint32_t pos) const;

  // Makes room for `size` bytes in a new current page, by the doubling rule.
  void reservePage(uint32_t size);
  // Retires the current page (if any) and adopts `mem` of `size` bytes.
  void setPage(uint32_t size, char *mem);
  void allocAndSetPage(uint32_t size);
  // Appends a page record to the retired pages, leaving `pg` empty.
  Page &retirePage(Page &pg);
  // Frees every page; the shifts stay.
  void freeAll();
  // Cuts the retired-page array's capacity to its count.
  void shrinkRetired();

  uint32_t retiredCount() const { return pagesCount; }
  uint32_t retiredCapacity() const { return pagesCap; }
  const Page *retiredPage(uint32_t i) const { return i < pagesCount ? &pages[i] : nullptr; }
  uint32_t currentLeft() const { return left; }
  uint32_t currentUsed() const { return used; }
  const char *currentPage() const { return page; }
  uint8_t getMinShift() const { return minShift; }
  uint8_t getCurShift() const { return curShift; }
  uint8_t getMaxShift() const { return maxShift; }

private:
  char *page = nullptr;
  uint32_t left = 0;
  uint32_t used = 0;
  Page *pages = nullptr;
  uint32_t pagesCount = 0;
  uint32_t pagesCap = 0;
  uint8_t minShift, curShift, maxShift;
};

class HashNameMap
{
public:
  struct NameRec
  {
    uint32_t pos;
    uint32_t hash;
  };

  explicit HashNameMap(uint8_t min_shift = 8, uint8_t cur_shift = 8, uint8_t max_shift = 13) :
    heap(min_shift, cur_shift, max_shift)
  {}
  HashNameMap(HashNameMap &&other) noexcept;
  HashNameMap &operator=(HashNameMap &&other) noexcept;
  HashNameMap(const HashNameMap &) = delete;
  HashNameMap &operator=(const HashNameMap &) = delete;
  ~HashNameMap();

  // The names' hash: low 32 bits of wyhash with seed 1, 0 mapped to 0x80000000.
  static uint32_t string_hash(const char *s, size_t len);

  // Id of the text, or -1.
  int getNameId(const char *s, size_t len, uint32_t hash) const;
  int getNameId(const char *s, size_t len) const { return getNameId(s, len, string_hash(s, len)); }
  int getNameId(const char *s) const;
  // Id of the text, storing it first when absent.
  int addNameId(const char *s, size_t len, uint32_t hash);
  int addNameId(const char *s, size_t len) { return addNameId(s, len, string_hash(s, len)); }
  int addNameId(const char *s);
  // Stores the text as a new name without looking it up or indexing it;
  // returns the new id. Callers index it themselves (addNameId does both).
  int addString(const char *s, size_t len, uint32_t hash);

  // Text of an id, or null for an id out of range.
  const char *getName(int id) const;
  const char *getName(int id, uint32_t &out_hash) const;
  uint32_t nameCount() const { return namesCount; }

  // Drops every name and frees the pages; without keep_memory also shrinks.
  void clear(bool keep_memory = false);
  // Fits the index, the name records and the retired pages to their counts.
  void shrink();

  // Clears `target` (keeping its memory) and adds every name of `source`
  // that `reference` lacks; the names of `source_shared` (the shared map in
  // front of `source`, or null) come first.
  static void mergeMissing(HashNameMap &target, const HashNameMap &reference, const HashNameMap &source,
    const HashNameMap *source_shared = nullptr);

  bool collisionsSeen() const { return hasCollisions != 0; }
  uint32_t indexCapacity() const { return index.mask ? index.mask + 1 : 0; }
  uint32_t indexCount() const { return index.count; }
  uint32_t namesCapacity() const { return namesCap; }
  const PagedStringHeap &getHeap() const { return heap; }
  PagedStringHeap &getHeap() { return heap; }

private:
  struct HashIndex
  {
    uint32_t count = 0;
    uint32_t mask = 0;
    uint32_t *hashes = nullptr;
    uint32_t *ids = nullptr; // both arrays null while the index is empty
    // A bit for each of 64 ranges of hashes that a stored hash falls in: a
    // text whose bit is clear is absent without a probe.
    uint64_t hashRanges = 0;
    static uint64_t rangeOf(uint32_t hash) { return uint64_t(1) << (hash >> 26); }
  };

  HashIndex index;
  NameRec *names = nullptr;
  uint32_t namesCount = 0;
  uint32_t namesCap = 0;
  PagedStringHeap heap;
  uint8_t hasCollisions = 0;

  bool nameEquals(uint32_t id, const char *s, size_t len) const;
  void indexInsert(uint32_t hash, uint32_t id);
  void rebuildIndex(uint32_t capacity);
  void freeIndex();
  void adoptIndex(HashIndex &from);
};

// A read-only name map that several trees of one packed image share; lives
// while its reference count is above 0.
struct SharedHashNameMap
{
  HashNameMap map;
  std::atomic<int32_t> refCount{0};

  void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops a reference; deletes the map when it was the last one.
  static void release(SharedHashNameMap *m);
};

SharedHashNameMap *create_shared_name_map();
