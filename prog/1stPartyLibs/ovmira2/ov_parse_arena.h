// One block store per document read: the reader places every node, the
// shared data of every string, list and dictionary it makes, and the bytes
// and elements those hold, here instead of making a heap block for each,
// which is what a large document spent most of its reading and freeing time
// on.
//
// The store outlives the read: it goes when the last node or shared data in
// it goes, on whatever thread that happens. While the read runs, only the
// reading thread knows the store, so the count of what it holds is kept in a
// plain field and handed to the atomic count once, when the read ends.
//
// Only nodes and shared data are counted. The bytes of a string and the
// elements of a container placed in the store belong to shared data that is
// in the store too and goes before the store does; nothing else can take
// them over, since the containers of a document are reached only through
// their shared data.
#pragma once

#include <atomic>
#include <new>
#include <stddef.h>
#include <stdint.h>

class OvParseArena;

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

  // Room for a container's bytes or elements: in the store while its read
  // runs, else (a placed container growing after the read) on the heap.
  // Each block is marked so that freeBlock can tell them apart.
  void *allocBlock(size_t size);
  static void freeBlock(void *block);

  // The read placing into the store, null once it has ended.
  OvParseArena *arena = nullptr;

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
    placed++;
    return allocUncounted(size);
  }
  // Room that goes with the store and is never released on its own.
  void *allocUncounted(size_t size)
  {
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    if (size_t(end - cursor) < size)
      grow(size);
    void *p = cursor;
    cursor += size;
    return p;
  }
  OvParsePool *pool() const { return store; }

private:
  // Nodes and data hold nothing wider than a pointer or a 64-bit number.
  static constexpr size_t ALIGN = 8;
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
  explicit OvArenaAllocator(OvParsePool *p) : pool(p) {}
  template <class U>
  OvArenaAllocator(const OvArenaAllocator<U> &other) : pool(other.pool) {}
  T *allocate(size_t n) { return static_cast<T *>(pool->arena->alloc(n * sizeof(T))); }
  void deallocate(T *, size_t) { pool->release(); }
  template <class U>
  bool operator==(const OvArenaAllocator<U> &other) const { return pool == other.pool; }

  OvParsePool *pool;
};

// The allocator of a string's bytes and a container's elements: blocks of
// the store of the read that made the value, or plain heap blocks for every
// value made otherwise. A copy is a value of its own and goes to the heap.
template <class T>
struct OvValueAllocator
{
  typedef T value_type;
  OvValueAllocator() = default;
  explicit OvValueAllocator(OvParsePool *p) : pool(p) {}
  template <class U>
  OvValueAllocator(const OvValueAllocator<U> &other) : pool(other.pool) {}
  T *allocate(size_t n)
  {
    size_t size = n * sizeof(T);
    return static_cast<T *>(pool ? pool->allocBlock(size) : ::operator new(size));
  }
  void deallocate(T *p, size_t)
  {
    if (pool)
      OvParsePool::freeBlock(p);
    else
      ::operator delete(p);
  }
  OvValueAllocator select_on_container_copy_construction() const { return OvValueAllocator(); }
  template <class U>
  bool operator==(const OvValueAllocator<U> &other) const { return pool == other.pool; }

  OvParsePool *pool = nullptr;
};
