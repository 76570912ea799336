/*
 * Builds each piece's digest step by step as its blocks are added in whatever order they come. A
 * block at the hashed end goes straight into the hasher and pulls in the held blocks that now
 * follow on; one further ahead waits in the map. Once a piece is marked for reading back, later
 * blocks are ignored until take or forget erases its entry.
 */
#include "ovd_pieceHashes.h"

#include <algorithm>
#include <iterator>

void OvdPieceHashes::add(int index, int offset, std::vector<char> &block, int file_bytes)
{
  Piece &piece = pieces[index];
  if (piece.readBack)
    return;
  if (offset < 0)
  {
    markReadBack(piece);
    return;
  }
  // Only the file's part counts: with 20000 file bytes, a 16384-byte block at offset 16384 adds
  // 3616.
  const int inFile = std::clamp(file_bytes - offset, 0, int(block.size()));
  if (inFile == 0)
    return; // pad bytes alone: they hash as zeros whatever was written
  const int end = offset + inFile;
  // Held blocks never overlap, so checking the neighbours on both sides is enough. A second block
  // at the same offset is found as `next`.
  const auto next = piece.ahead.lower_bound(offset);
  const bool overlapsNext = next != piece.ahead.end() && next->first < end;
  const bool overlapsPrevious =
    next != piece.ahead.begin() && std::prev(next)->first + int(std::prev(next)->second.size()) > offset;
  if (offset < piece.hashed || overlapsNext || overlapsPrevious)
  {
    markReadBack(piece);
    return;
  }
  if (offset > piece.hashed)
  {
    if (held + block.capacity() > budget)
    {
      markReadBack(piece);
      return;
    }
    // The budget counts capacity, which the resize below leaves alone and the move carries along,
    // so the same amount is subtracted on release.
    held += block.capacity();
    block.resize(size_t(inFile));
    piece.ahead.emplace(offset, std::move(block));
    block.clear();
    return;
  }
  piece.sha1.update(block.data(), inFile);
  piece.hashed = end;
  while (!piece.ahead.empty() && piece.ahead.begin()->first == piece.hashed)
  {
    std::vector<char> &following = piece.ahead.begin()->second;
    piece.sha1.update(following.data(), int(following.size()));
    piece.hashed += int(following.size());
    held -= following.capacity();
    piece.ahead.erase(piece.ahead.begin());
  }
}

// Creates the entry when the piece is not known yet, so that the mark holds for blocks added
// later.
void OvdPieceHashes::fail(int index) { markReadBack(pieces[index]); }

bool OvdPieceHashes::take(int index, int size, int file_bytes, lt::sha1_hash &digest)
{
  const auto found = pieces.find(index);
  if (found == pieces.end())
    return false;
  Piece &piece = found->second;
  const bool whole = !piece.readBack && file_bytes > 0 && piece.hashed == file_bytes && piece.ahead.empty();
  if (whole)
  {
    static const char zeros[16384] = {};
    // The pad is hashed as zeros in chunks: 40000 bytes go as 16384, 16384 and 7232.
    for (int left = size - file_bytes; left > 0; left -= int(sizeof(zeros)))
      piece.sha1.update(zeros, std::min(left, int(sizeof(zeros))));
    digest = piece.sha1.final();
  }
  release(piece);
  pieces.erase(found);
  return whole;
}

void OvdPieceHashes::forget(int index)
{
  const auto found = pieces.find(index);
  if (found == pieces.end())
    return;
  release(found->second);
  pieces.erase(found);
}

void OvdPieceHashes::release(Piece &piece)
{
  for (const auto &[offset, block] : piece.ahead)
    held -= block.capacity();
  piece.ahead.clear();
}

void OvdPieceHashes::markReadBack(Piece &piece)
{
  release(piece);
  piece.readBack = true;
}
