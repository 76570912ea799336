#include "ov_parse_arena.h"

#include <new>

namespace
{
// Held by the read itself until it ends, so that what the read discards on
// the way never frees the store under it.
constexpr size_t READ_HOLD = size_t(1) << 62;
constexpr size_t MIN_BLOCKS = 256;
// A small document's objects fit in less than a page; a chunk is aligned
// to a page all the same, so that its head is found from any object in it.
constexpr size_t MIN_OBJECTS = 512;
// A value takes at least two bytes of input and at most this much room for
// its node and shared data, and about as much for its bytes or elements.
constexpr size_t ROOM_PER_INPUT_BYTE = 32;
constexpr std::align_val_t PAGE_ALIGN{OvParseArena::PAGE};

thread_local OvParsePool::Release *releasing = nullptr;

size_t first_chunk(size_t input, size_t least)
{
  size_t room = input < OvParseArena::MAX_CHUNK / ROOM_PER_INPUT_BYTE ? input * ROOM_PER_INPUT_BYTE : OvParseArena::MAX_CHUNK;
  return room < least ? least : room;
}

size_t next_size(size_t size) { return size < OvParseArena::MAX_CHUNK / 2 ? size * 2 : OvParseArena::MAX_CHUNK; }
} // namespace

OvParsePool *OvParsePool::of(const void *placed)
{
  return reinterpret_cast<const Page *>(uintptr_t(placed) & ~uintptr_t(OvParseArena::PAGE - 1))->pool;
}

void OvParsePool::release(const void *placed)
{
  OvParsePool *pool = of(placed);
  Release *batch = releasing;
  if (batch && batch->pool == pool)
    batch->count++;
  else
    pool->release(1);
}

OvParsePool::Release::Release(const void *placed) : pool(of(placed)), outer(releasing)
{
  nested = outer && outer->pool == pool;
  if (!nested)
    releasing = this;
}

OvParsePool::Release::~Release()
{
  if (nested)
  {
    outer->count++;
    return;
  }
  releasing = outer;
  pool->release(count);
}

bool OvParsePool::dropWholeTree(const void *node)
{
  OvParsePool *pool = of(node);
  if (pool->tree != node || pool->count_each.load(std::memory_order_relaxed))
    return false;
  pool->destroy();
  return true;
}

void *OvParsePool::allocHeapBlock(size_t size)
{
  auto *header = static_cast<uint64_t *>(::operator new(BLOCK_HEADER + size));
  *header = ON_HEAP;
  return header + 1;
}

void OvParsePool::freeBlock(void *block)
{
  uint64_t *header = static_cast<uint64_t *>(block) - 1;
  if (*header == ON_HEAP)
    ::operator delete(header);
}

void OvParsePool::destroy()
{
  for (Page *c = object_chunks; c;)
  {
    Page *next = c->next;
    ::operator delete(c, PAGE_ALIGN);
    c = next;
  }
  for (Page *c = block_chunks; c;)
  {
    Page *next = c->next;
    ::operator delete(c);
    c = next;
  }
  delete this;
}

OvParseArena::OvParseArena(size_t input) : store(new OvParsePool), outer(placing_now)
{
  next_objects = first_chunk(input, MIN_OBJECTS);
  // Powers of two from here on: a chunk is a page, a part of one, or whole
  // pages.
  while (next_objects & (next_objects - 1))
    next_objects &= next_objects - 1;
  next_blocks = first_chunk(input, MIN_BLOCKS);
  store->live.store(READ_HOLD, std::memory_order_relaxed);
  placing_now = this;
}

// Objects never straddle a page, so that each finds its page's head.
void OvParseArena::nextPage()
{
  char *page = objects_end;
  if (page == chunk_end)
  {
    page = static_cast<char *>(::operator new(next_objects, PAGE_ALIGN));
    chunk_end = page + next_objects;
    next_objects = next_size(next_objects);
    auto *head = reinterpret_cast<OvParsePool::Page *>(page);
    head->next = store->object_chunks;
    store->object_chunks = head;
  }
  reinterpret_cast<OvParsePool::Page *>(page)->pool = store;
  objects = page + sizeof(OvParsePool::Page);
  objects_end = size_t(chunk_end - page) < PAGE ? chunk_end : page + PAGE;
}

void OvParseArena::growBlocks(size_t size)
{
  size_t header = sizeof(OvParsePool::Page);
  size_t bytes = next_blocks > header + size ? next_blocks : header + size;
  next_blocks = next_size(next_blocks);
  auto *chunk = static_cast<OvParsePool::Page *>(::operator new(bytes));
  chunk->next = store->block_chunks;
  store->block_chunks = chunk;
  blocks = reinterpret_cast<char *>(chunk) + header;
  blocks_end = reinterpret_cast<char *>(chunk) + bytes;
}

// Besides the chunk in use, which keeps its room for the blocks to come.
void *OvParseArena::allocLarge(size_t size)
{
  size_t header = sizeof(OvParsePool::Page);
  auto *chunk = static_cast<OvParsePool::Page *>(::operator new(header + size));
  chunk->next = store->block_chunks;
  store->block_chunks = chunk;
  return reinterpret_cast<char *>(chunk) + header;
}

OvParseArena::~OvParseArena()
{
  placing_now = outer;
  store->tree = first_node;
  size_t handed = placed - READ_HOLD;
  if (store->live.fetch_add(handed, std::memory_order_acq_rel) + handed == 0)
    store->destroy();
}
