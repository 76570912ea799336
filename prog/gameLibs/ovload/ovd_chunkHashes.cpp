/*
 * Each written block goes either into a chunk's running SHA-1 or into `ahead`, from which it is
 * drained once the bytes before it are in; take closes the sum. A chunk marked readBack ignores
 * further blocks until take or forget erases its entry. `held` is shared by all chunks and changes
 * together with `ahead`.
 */
#include "ovd_chunkHashes.h"

#include <algorithm>
#include <iterator>

void OvdChunkHashes::add(int index, int offset, std::vector<char> &block, int file_bytes)
{
  Chunk &chunk = chunks[index];
  if (chunk.readBack)
    return;
  if (offset < 0)
  {
    markReadBack(chunk);
    return;
  }
  const int inFile = std::clamp(file_bytes - offset, 0, int(block.size()));
  if (inFile == 0)
    return; // pad bytes alone: they hash as zeros whatever was written
  const int end = offset + inFile;
  const auto next = chunk.ahead.lower_bound(offset);
  const bool overlapsNext = next != chunk.ahead.end() && next->first < end;
  const bool overlapsPrevious =
    next != chunk.ahead.begin() && std::prev(next)->first + int(std::prev(next)->second.size()) > offset;
  // A running SHA-1 can't be rolled back, so with 16384 bytes hashed, a second block at 0 ends
  // hashing here. Both held neighbours are tested because the loop below relies on blocks that
  // don't overlap.
  if (offset < chunk.hashed || overlapsNext || overlapsPrevious)
  {
    markReadBack(chunk);
    return;
  }
  if (offset > chunk.hashed)
  {
    // Capacity is counted, not size: the resize below keeps the allocation, and release subtracts
    // the same figure.
    if (held + block.capacity() > budget)
    {
      markReadBack(chunk);
      return;
    }
    held += block.capacity();
    block.resize(size_t(inFile));
    chunk.ahead.emplace(offset, std::move(block));
    block.clear();
    return;
  }
  chunk.sha1.update(block.data(), inFile);
  chunk.hashed = end;
  // With 16384 hashed and a block held at 32768, the block at 16384 brings `hashed` to 32768,
  // which frees the held one.
  while (!chunk.ahead.empty() && chunk.ahead.begin()->first == chunk.hashed)
  {
    std::vector<char> &following = chunk.ahead.begin()->second;
    chunk.sha1.update(following.data(), int(following.size()));
    chunk.hashed += int(following.size());
    held -= following.capacity();
    chunk.ahead.erase(chunk.ahead.begin());
  }
}

void OvdChunkHashes::fail(int index) { markReadBack(chunks[index]); }

bool OvdChunkHashes::take(int index, int size, int file_bytes, lt::sha1_hash &digest)
{
  const auto found = chunks.find(index);
  if (found == chunks.end())
    return false;
  Chunk &chunk = found->second;
  const bool whole = !chunk.readBack && file_bytes > 0 && chunk.hashed == file_bytes && chunk.ahead.empty();
  if (whole)
  {
    static const char zeros[16384] = {};
    for (int left = size - file_bytes; left > 0; left -= int(sizeof(zeros)))
      chunk.sha1.update(zeros, std::min(left, int(sizeof(zeros))));
    digest = chunk.sha1.final();
  }
  release(chunk);
  chunks.erase(found);
  return whole;
}

void OvdChunkHashes::forget(int index)
{
  const auto found = chunks.find(index);
  if (found == chunks.end())
    return;
  release(found->second);
  chunks.erase(found);
}

void OvdChunkHashes::release(Chunk &chunk)
{
  for (const auto &[offset, block] : chunk.ahead)
    held -= block.capacity();
  chunk.ahead.clear();
}

void OvdChunkHashes::markReadBack(Chunk &chunk)
{
  release(chunk);
  chunk.readBack = true;
}
