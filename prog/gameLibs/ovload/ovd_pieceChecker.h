// OvdPieceChecker: checks pieces of a torrent against the installed files,
// for a verification of a game folder without libtorrent. A piece of one
// file (the usual case, pad files aligning files to pieces) is hashed
// straight from the file reader's ring, zero-filled to the piece size; a
// piece spread over several files is gathered into a piece buffer first.
// Files are looked up in the game folder, then in the cache folder. One
// checker belongs to one thread; it reads forward best, reopening a file
// when asked for a piece behind its last one.
#pragma once

#include "ovd_fileReader.h"

#include <libtorrent/torrent_info.hpp>

#include <vector>

class OvdPieceChecker
{
public:
  // The torrent and both folders must outlive the checker.
  OvdPieceChecker(const lt::torrent_info &info, const OvPath &game_root, const OvPath &cache_root);

  // True when the piece's SHA-1 matches the torrent's; false for a missing
  // or short file, a piece outside the torrent or a mismatch.
  bool checkPiece(int piece);
  // Closes the open file when it is `torrent_file`, or whatever is open for
  // -1 (before the file is moved or deleted).
  void closeFile(int torrent_file);

private:
  bool openFile(lt::file_index_t file, int64_t position);
  bool checkSlices(int piece, const std::vector<lt::file_slice> &slices);
  bool compareHash(int piece, const uint8_t *data, size_t length, size_t full_length);

  const lt::torrent_info &info;
  const OvPath &gameRoot;
  const OvPath &cacheRoot;
  OvdFileReader reader;
  int openIndex = -1;
  int64_t readEnd = 0; // the reader is positioned for reads from here on
  std::vector<uint8_t> pieceBuffer;
};
