// OvdChunkHashes: the SHA-1 of a torrent's hashed units ("chunks" here: a run
// of one package file's bytes, zero-filled to the torrent's size for it),
// taken from the blocks as they are written, so the hash check that follows
// reads nothing back from the disk. Blocks are hashed in file order; a block
// that comes ahead of the bytes before it is held until they arrive, within
// a byte budget for all held blocks together.
//
// A chunk has no digest here, and is read back instead, when its file bytes
// were not all written since the last digest or forget (some came from an
// earlier run of the process), when a byte of it was written twice (what was
// hashed may not be what the file holds), when a write to it failed, or when
// its held blocks would go over the budget.
//
// One per torrent storage, used by one thread at a time.
#pragma once

#include <libtorrent/hasher.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <map>
#include <stddef.h>
#include <vector>

class OvdChunkHashes
{
public:
  explicit OvdChunkHashes(size_t held_budget) : budget(held_budget) {}

  // `block` was written to the chunk at `offset`; the chunk's first
  // `file_bytes` bytes lie in the file, any block bytes past them are pad.
  // The block is taken (left empty) only when it is held for later; else
  // the caller may reuse it.
  void add(int chunk, int offset, std::vector<char> &block, int file_bytes);
  // A write to the chunk failed: its bytes on the disk are unknown.
  void fail(int chunk);
  // The digest of the chunk of `size` bytes whose first `file_bytes` come
  // from the file; false when they were not all hashed here. The chunk is
  // forgotten either way.
  bool take(int chunk, int size, int file_bytes, lt::sha1_hash &digest);
  // Drops what is known of the chunk (its blocks are written anew).
  void forget(int chunk);
  size_t heldBytes() const { return held; }

private:
  struct Chunk
  {
    lt::hasher sha1;
    int hashed = 0; // file bytes hashed, from the chunk's start
    std::map<int, std::vector<char>> ahead; // by offset, clipped to the file bytes
    bool readBack = false;
  };
  void release(Chunk &chunk);
  void markReadBack(Chunk &chunk);

  const size_t budget;
  size_t held = 0;
  std::map<int, Chunk> chunks;
};
