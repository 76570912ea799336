#include "ov_parse_arena.h"

#include <new>

namespace
{
// Held by the read itself until it ends, so that what the read discards on
// the way never frees the store under it.
constexpr size_t READ_HOLD = size_t(1) << 62;
constexpr size_t MAX_CHUNK = 1 << 16;
constexpr size_t MIN_CHUNK = 256;
// A value takes at least two bytes of input and at most this much room for
// its node and shared data.
constexpr size_t ROOM_PER_INPUT_BYTE = 48;

// The word in front of each container block: where the block came from.
enum BlockHome : uint64_t
{
  IN_STORE,
  ON_HEAP,
};
constexpr size_t BLOCK_HEADER = sizeof(uint64_t);
} // namespace

void *OvParsePool::allocBlock(size_t size)
{
  uint64_t *header;
  if (arena)
  {
    header = static_cast<uint64_t *>(arena->allocUncounted(BLOCK_HEADER + size));
    *header = IN_STORE;
  }
  else
  {
    header = static_cast<uint64_t *>(::operator new(BLOCK_HEADER + size));
    *header = ON_HEAP;
  }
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
  for (Chunk *c = chunks; c;)
  {
    Chunk *next = c->next;
    ::operator delete(c);
    c = next;
  }
  delete this;
}

OvParseArena::OvParseArena(size_t input) : store(new OvParsePool)
{
  size_t room = input < (16 << 10) / ROOM_PER_INPUT_BYTE ? input * ROOM_PER_INPUT_BYTE : 16 << 10;
  next_chunk = room < MIN_CHUNK ? MIN_CHUNK : room;
  store->live.store(READ_HOLD, std::memory_order_relaxed);
  store->arena = this;
}

void OvParseArena::grow(size_t size)
{
  size_t header = (sizeof(OvParsePool::Chunk) + ALIGN - 1) & ~(ALIGN - 1);
  size_t bytes = next_chunk > header + size ? next_chunk : header + size;
  next_chunk = next_chunk < MAX_CHUNK / 2 ? next_chunk * 2 : MAX_CHUNK;
  auto *chunk = static_cast<OvParsePool::Chunk *>(::operator new(bytes));
  chunk->next = store->chunks;
  store->chunks = chunk;
  cursor = reinterpret_cast<char *>(chunk) + header;
  end = reinterpret_cast<char *>(chunk) + bytes;
}

OvParseArena::~OvParseArena()
{
  store->arena = nullptr;
  size_t handed = placed - READ_HOLD;
  if (store->live.fetch_add(handed, std::memory_order_acq_rel) + handed == 0)
    store->destroy();
}
