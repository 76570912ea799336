// Room for the blocks' storage of one tree when its size is known in
// advance (a loader that expects a block's size): blocks are placed one
// after another in chunks that belong to the tree, so loading a large text
// makes one heap block per few hundred blocks instead of a heap block and a
// reallocation per block, and the tree ends them all at once.
//
// A placed storage that outgrows its room moves to the heap and leaves its
// old room behind, as does the storage of a block that goes before its tree:
// that room is reused only when the root is reset or ends.
#pragma once

#include <stdint.h>

class BlkStorageArena
{
public:
  // Larger storage goes to the heap: few blocks are that big, and a chunk
  // would waste more at its end.
  static constexpr uint32_t MAX_PLACED = 4096;

  BlkStorageArena() = default;
  BlkStorageArena(const BlkStorageArena &) = delete;
  BlkStorageArena &operator=(const BlkStorageArena &) = delete;
  ~BlkStorageArena() { clear(); }

  // Room for `n` bytes (1 to MAX_PLACED), 8-aligned; null when out of memory.
  char *place(uint32_t n);
  // The room at `p`, `size` bytes long, keeps its first `kept` bytes; the
  // rest is reused when it is the room placed last.
  void shrink(char *p, uint32_t size, uint32_t kept);
  // Frees every chunk; nothing placed may be used afterwards.
  void clear();

private:
  static constexpr uint32_t ALIGN = 8;
  // A small tree's chunk is small; a large one's stays below the C
  // library's threshold for a mapping of its own, so chunks come from the
  // heap's huge pages.
  static constexpr uint32_t MIN_CHUNK = 512, MAX_CHUNK = 64 << 10;

  struct Chunk
  {
    Chunk *next;
  };
  Chunk *chunks = nullptr;
  char *top = nullptr, *end = nullptr;
  uint32_t nextChunk = MIN_CHUNK;
};
