// One block store per document read: the reader places every node and the
// shared data of every string, list and dictionary it makes here instead of
// making a heap block for each, which is what a large document spent most of
// its reading and freeing time on.
//
// The store outlives the read: it goes when the last node or shared data in
// it goes, on whatever thread that happens. While the read runs, only the
// reading thread knows the store, so the count of what it holds is kept in a
// plain field and handed to the atomic count once, when the read ends.
#pragma once

#include <atomic>
#include <stddef.h>

class OvParsePool
{
public:
  // Called once for each node or shared data placed in the store, when it
  // is destroyed; the last one frees the store.
  void release()
  {
    if (live.fetch_sub(1, std::memory_order_acq_rel) == 1)
      destroy();
  }

private:
  friend class OvParseArena;
  struct Chunk
  {
    Chunk *next;
  };
  void destroy();

  std::atomic<size_t> live;
  Chunk *chunks = nullptr;
};

class OvParseArena
{
public:
  // input: the size of the document; a small one gets a small first chunk.
  explicit OvParseArena(size_t input);
  OvParseArena(const OvParseArena &) = delete;
  OvParseArena &operator=(const OvParseArena &) = delete;
  // Hands the count of what was placed over to the store, which is freed at
  // once when nothing of it is left.
  ~OvParseArena();

  // Room for one object that will call pool()->release() when it goes.
  void *alloc(size_t size)
  {
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    if (size_t(end - cursor) < size)
      grow(size);
    void *p = cursor;
    cursor += size;
    placed++;
    return p;
  }
  OvParsePool *pool() const { return store; }

private:
  static constexpr size_t ALIGN = 16;
  void grow(size_t size);

  OvParsePool *store = nullptr;
  char *cursor = nullptr;
  char *end = nullptr;
  size_t placed = 0;
  size_t next_chunk;
};

// The allocator of shared data placed in an arena: std::allocate_shared keeps
// a copy in the control block, which gives the block back to the store.
template <class T>
struct OvArenaAllocator
{
  typedef T value_type;
  explicit OvArenaAllocator(OvParseArena &a) : arena(&a), pool(a.pool()) {}
  template <class U>
  OvArenaAllocator(const OvArenaAllocator<U> &other) : arena(other.arena), pool(other.pool) {}
  T *allocate(size_t n) { return static_cast<T *>(arena->alloc(n * sizeof(T))); }
  void deallocate(T *, size_t) { pool->release(); }
  template <class U>
  bool operator==(const OvArenaAllocator<U> &other) const { return pool == other.pool; }

  // Used only while the read runs; the copy in a control block frees through
  // the pool alone.
  OvParseArena *arena;
  OvParsePool *pool;
};
