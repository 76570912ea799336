// One block store per document read: the reader places every node, the
// shared data of every string, list and dictionary it makes, and the bytes
// and elements those hold, here instead of making a heap block for each,
// which is what a large document spent most of its reading and freeing time
// on.
//
// Nodes and shared data go to page-aligned chunks, each page beginning with
// the store's address: whatever was placed finds its store from its own
// address, so neither a node nor shared data nor a container carries a
// pointer to it. A container's small block of bytes or elements goes beside
// them (mostly beside its owners, which a walk of the tree reads next),
// larger ones to chunks without such marks, shared by blocks of up to
// MAX_SHARED_BLOCK bytes, one for each larger block.
//
// The store outlives the read: it goes when the last node or shared data in
// it goes, on whatever thread that happens. While the read runs, only the
// reading thread knows the store, so the count of what it holds is kept in a
// plain field and handed to the atomic count once, when the read ends; a
// tree being destroyed gathers its counts the same way (Release).
//
// Only nodes and shared data are counted. The bytes of a string and the
// elements of a container placed in the store belong to shared data that is
// in the store too and goes before the store does; nothing else can take
// them over, since the containers of a document are reached only through
// their shared data.
//
// Most trees are read, walked and dropped whole. As long as nothing of a
// tree was shared with a value outside it, changed, or made to own a heap
// block (a key too long for the string's own room), the store holds that
// tree and nothing else: dropping its top node frees the store at once,
// without a destructor or a count per object (those took a fifth of the
// time a large document spent being read, walked and freed). Sharing or
// changing a placed object first calls countEach, and from then on objects
// go on their counts as described above.
#pragma once

#include <atomic>
#include <new>
#include <stddef.h>
#include <stdint.h>

class OvParseArena;

class OvParsePool
{
public:
  // Gives back the count of one node or shared data placed in the store, at
  // the end of its destruction; the last one frees the store.
  static void release(const void *placed);

  // Held while a placed node is destroyed: what goes with it from the same
  // store is counted here and given back with one atomic step when the
  // outermost such destruction ends, instead of one step per object.
  class Release
  {
  public:
    explicit Release(const void *placed);
    ~Release();
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;

  private:
    friend class OvParsePool;
    OvParsePool *pool;
    Release *outer;
    size_t count = 1;
    bool nested = false;
  };

  // The store holding a node or shared data placed by OvParseArena::alloc.
  static OvParsePool *of(const void *placed);

  // True when node is the top node of its read's tree and that tree goes
  // whole (see above): the store is freed, no destructor is to run.
  static bool dropWholeTree(const void *node);
  // Called before an object placed in this store is shared outside its
  // tree or changed. Any thread may call it on a tree it may read.
  void countEach() { count_each.store(true, std::memory_order_relaxed); }

  // Room for a container's bytes or elements: in the store of the read
  // placing on this thread, else (a value made otherwise, or a placed
  // container growing after its read) on the heap. Each block is marked so
  // that freeBlock can tell them apart.
  static void *allocBlock(size_t size);
  static void freeBlock(void *block);

private:
  friend class OvParseArena;
  // The word in front of each container block: where the block came from.
  enum BlockHome : uint64_t
  {
    IN_STORE,
    ON_HEAP,
  };
  static constexpr size_t BLOCK_HEADER = sizeof(uint64_t);
  static void *allocHeapBlock(size_t size);

  // The head of every page of an object chunk; next links the chunks of
  // both kinds and is used only at the head of a chunk.
  struct Page
  {
    OvParsePool *pool;
    Page *next;
  };
  void destroy();
  void release(size_t count)
  {
    if (live.fetch_sub(count, std::memory_order_acq_rel) == count)
      destroy();
  }

  std::atomic<size_t> live;
  std::atomic<bool> count_each{false};
  // The value the read answered, its tree's top node; set when the read ends.
  const void *tree = nullptr;
  Page *object_chunks = nullptr;
  Page *block_chunks = nullptr;
};

class OvParseArena
{
public:
  // input: the size of the document; a small one gets a small first chunk.
  // The arena places container blocks for this thread until it goes.
  explicit OvParseArena(size_t input);
  OvParseArena(const OvParseArena &) = delete;
  OvParseArena &operator=(const OvParseArena &) = delete;
  // Hands the count of what was placed over to the store, which is freed at
  // once when nothing of it is left.
  ~OvParseArena();

  // Room for one object of at most MAX_OBJECT bytes that will call
  // OvParsePool::release(it) when it goes.
  void *alloc(size_t size)
  {
    placed++;
    return allocInPage(size);
  }
  // The same for a node; the read answers the node placed first, which is
  // the top of its tree: a container is placed before its elements.
  void *allocNode(size_t size)
  {
    void *p = alloc(size);
    if (!first_node)
      first_node = p;
    return p;
  }
  // Room that goes with the store and is never released on its own. A small
  // block goes beside the objects just placed, which are mostly its owners;
  // one larger than MAX_SHARED_BLOCK gets a chunk of its own.
  void *allocUncounted(size_t size)
  {
    if (size <= MAX_OBJECT)
      return allocInPage(size);
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    if (size > MAX_SHARED_BLOCK)
      return allocLarge(size);
    if (size_t(blocks_end - blocks) < size)
      growBlocks(size);
    void *p = blocks;
    blocks += size;
    return p;
  }
  // The tree being read owns something the store does not hold.
  void countEach() { store->countEach(); }

  // The arena of the read running on this thread, or null.
  static OvParseArena *placing() { return placing_now; }

  // The unit in which a placed object finds its store.
  static constexpr size_t PAGE = 4096;
  // Nodes and control blocks are far smaller; a page wastes at most this.
  static constexpr size_t MAX_OBJECT = 256;
  static constexpr size_t MAX_CHUNK = 1 << 16;
  // A container block larger than this gets a chunk of its own, so that a
  // chunk wastes little at its end.
  static constexpr size_t MAX_SHARED_BLOCK = MAX_CHUNK / 8;

private:
  friend class OvParsePool;
  // In the header, so that placing() and allocBlock read it without a call.
  static inline thread_local OvParseArena *placing_now = nullptr;
  // Nodes and data hold nothing wider than a pointer or a 64-bit number.
  static constexpr size_t ALIGN = 8;
  void *allocInPage(size_t size)
  {
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    if (size_t(objects_end - objects) < size)
      nextPage();
    void *p = objects;
    objects += size;
    return p;
  }
  void nextPage();
  void growBlocks(size_t size);
  void *allocLarge(size_t size);

  OvParsePool *store = nullptr;
  OvParseArena *outer;
  char *objects = nullptr;
  char *objects_end = nullptr;
  // The end of the object chunk in use.
  char *chunk_end = nullptr;
  char *blocks = nullptr;
  char *blocks_end = nullptr;
  size_t placed = 0;
  const void *first_node = nullptr;
  size_t next_objects;
  size_t next_blocks;
};

inline void *OvParsePool::allocBlock(size_t size)
{
  OvParseArena *arena = OvParseArena::placing_now;
  if (!arena)
    return allocHeapBlock(size);
  auto *header = static_cast<uint64_t *>(arena->allocUncounted(BLOCK_HEADER + size));
  *header = IN_STORE;
  return header + 1;
}

// The allocator of shared data placed by the read running on this thread:
// std::allocate_shared keeps it in the control block, which gives the block
// back to the store. Empty, so the control block holds no copy of it.
template <class T>
struct OvArenaAllocator
{
  typedef T value_type;
  OvArenaAllocator() = default;
  template <class U>
  OvArenaAllocator(const OvArenaAllocator<U> &) {}
  T *allocate(size_t n) { return static_cast<T *>(OvParseArena::placing()->alloc(n * sizeof(T))); }
  void deallocate(T *p, size_t) { OvParsePool::release(p); }
  template <class U>
  bool operator==(const OvArenaAllocator<U> &) const { return true; }
};

// The allocator of a string's bytes and a container's elements: blocks of
// the store of the read running on this thread, or plain heap blocks for
// every value made otherwise. It keeps no state: a container is as small as
// a plain vector.
template <class T>
struct OvValueAllocator
{
  typedef T value_type;
  OvValueAllocator() = default;
  template <class U>
  OvValueAllocator(const OvValueAllocator<U> &) {}
  T *allocate(size_t n) { return static_cast<T *>(OvParsePool::allocBlock(n * sizeof(T))); }
  void deallocate(T *p, size_t) { OvParsePool::freeBlock(p); }
  template <class U>
  bool operator==(const OvValueAllocator<U> &) const { return true; }
};
