// Piece checks against the files of a game folder.
#include "ovd_pieceChecker.h"

#include "ovd_fileUtils.h"

#include <ov_log.h>

#include <string.h>

namespace
{
// The package-relative path: the torrent path without the torrent's name.
std::string package_path(const lt::file_storage &files, lt::file_index_t file)
{
  // The first path component is the torrent's name: "game/data/a.bin" becomes "data/a.bin". A path
  // without a slash has no such component and is kept whole.
  const std::string path = files.file_path(file);
  const size_t slash = path.find('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

OvdPieceChecker::OvdPieceChecker(const lt::torrent_info &info_, const OvPath &game_root, const OvPath &cache_root)
  : info(info_), gameRoot(game_root), cacheRoot(cache_root), pieceBuffer(size_t(info_.piece_length()), 0)
{
  // One block holds a whole piece, the longest read checkPiece asks of the reader.
  reader.setBlockSize(size_t(info.piece_length()));
}

// Makes `file` the open one, ready for a read at `position`. The open reader is kept only for the
// same file and a position at or past readEnd; anything else closes it and opens the file anew at
// `position`.
bool OvdPieceChecker::openFile(lt::file_index_t file, int64_t position)
{
  const int index = int(static_cast<int>(file));
  if (index == openIndex && position >= readEnd)
    return true;
  reader.close();
  // Cleared before the open, so that after a failure no later call takes the closed reader for an
  // open file.
  openIndex = -1;
  const OvPath path = ovd_resolve_file(gameRoot, cacheRoot, OvPath(package_path(info.files(), file)), nullptr);
  if (!reader.open(path, info.files().file_size(file), position))
    return false;
  openIndex = index;
  readEnd = position;
  return true;
}

void OvdPieceChecker::closeFile(int torrent_file)
{
  if (torrent_file == -1 || torrent_file == openIndex)
  {
    reader.close();
    openIndex = -1;
  }
}

bool OvdPieceChecker::checkPiece(int piece)
{
  if (piece < 0 || piece >= info.num_pieces())
  {
    ov_log("Wrong piece id %u", unsigned(piece));
    return false;
  }
  const int size = info.piece_size(lt::piece_index_t(piece));
  const std::vector<lt::file_slice> slices = info.map_block(lt::piece_index_t(piece), 0, size);
  if (slices.empty())
  {
    ov_log("Wrong piece id %u", unsigned(piece));
    return false;
  }
  // A file slice followed by a pad slice still counts as one file: with 1000 file bytes and 24 of
  // pad in a 1024-byte piece, only the 1000 are read and compareHash fills in the rest. Other
  // splits go through the piece buffer.
  if (slices.size() > 2 || (slices.size() == 2 && !info.files().pad_file_at(slices[1].file_index)))
    return checkSlices(piece, slices);
  const lt::file_slice &slice = slices[0];
  if (!openFile(slice.file_index, slice.offset))
    return false;
  const uint8_t *data = reader.read(slice.offset, slice.size);
  if (!data)
    return false;
  // Moves the mark past the bytes just read: the next piece of this file goes on from here, while
  // a check of the same piece again reopens the file.
  readEnd = slice.offset + slice.size;
  return compareHash(piece, data, size_t(slice.size), size_t(size));
}

bool OvdPieceChecker::checkSlices(int piece, const std::vector<lt::file_slice> &slices)
{
  // Bytes gathered so far, and so the place in the buffer where the next slice goes.
  size_t placed = 0;
  for (const lt::file_slice &slice : slices)
  {
    if (!info.files().pad_file_at(slice.file_index))
    {
      if (!openFile(slice.file_index, slice.offset) ||
          !reader.read(pieceBuffer.data() + placed, slice.offset, slice.size))
        return false;
      readEnd = slice.offset + slice.size;
    }
    else
      memset(pieceBuffer.data() + placed, 0, size_t(slice.size));
    placed += size_t(slice.size);
  }
  return compareHash(piece, pieceBuffer.data(), placed, size_t(info.piece_size(lt::piece_index_t(piece))));
}

bool OvdPieceChecker::compareHash(int piece, const uint8_t *data, size_t length, size_t full_length)
{
  // The data may be shorter than the piece, as zeros make up the difference, but never longer.
  if (length > full_length)
  {
    ov_log("Attempt to check %zd bytes of piece #%u only %u bytes length", length, unsigned(piece),
      unsigned(full_length));
    return false;
  }
  OvBytes digest;
  ovd_sha1_zero_padded(data, length, full_length, digest);
  const lt::sha1_hash expected = info.hash_for_piece(lt::piece_index_t(piece));
  return memcmp(digest.data(), expected.data(), 20) == 0;
}
