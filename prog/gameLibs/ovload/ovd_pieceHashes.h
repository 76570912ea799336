// OvdPieceHashes: the SHA-1 of a torrent's pieces (each a run of one package
// file's bytes, zero-filled to the piece size), taken from the blocks as
// they are written, so the hash check that follows reads nothing back from
// the disk. Blocks are hashed in file order; a block
// that comes ahead of the bytes before it is held until they arrive, within
// a byte budget for all held blocks together.
//
// A piece has no digest here, and is read back instead, when its file bytes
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

class OvdPieceHashes
{
public:
  explicit OvdPieceHashes(size_t held_budget) : budget(held_budget) {}

  // `block` was written to the piece at `offset`; the piece's first
  // `file_bytes` bytes lie in the file, any block bytes past them are pad.
  // The block is taken (left empty) only when it is held for later; else
  // the caller may reuse it.
  void add(int piece, int offset, std::vector<char> &block, int file_bytes);
  // A write to the piece failed: its bytes on the disk are unknown.
  void fail(int piece);
  // The digest of the piece of `size` bytes whose first `file_bytes` come
  // from the file; false when they were not all hashed here. The piece is
  // forgotten either way.
  bool take(int piece, int size, int file_bytes, lt::sha1_hash &digest);
  // Drops what is known of the piece (its blocks are written anew).
  void forget(int piece);
  size_t heldBytes() const { return held; }

private:
  struct Piece
  {
    lt::hasher sha1;
    int hashed = 0; // file bytes hashed, from the piece's start
    std::map<int, std::vector<char>> ahead; // by offset, clipped to the file bytes
    bool readBack = false;
  };
  void release(Piece &piece);
  void markReadBack(Piece &piece);

  const size_t budget;
  size_t held = 0;
  std::map<int, Piece> pieces;
};
