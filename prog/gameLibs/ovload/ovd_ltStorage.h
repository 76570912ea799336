// LtStorageState: how one project's torrent lands on its game files. The
// torrent lists the package files in package order, each followed by a pad
// file up to the next piece boundary, so every piece belongs to exactly one
// package file; the piece table turns a piece into (package file, offset,
// bytes in the file) by direct indexing. A file of size 0 takes no piece,
// as in the torrent.
//
// An incomplete file lives in the cache folder when the project has one and
// is moved into the game folder once all of its pieces are done (hash passed
// and every byte written); without a cache folder it is written in place.
// Either way, the moment a file becomes complete in the game folder its
// torrent index is queued for the download (popCompletedFile).
//
// Owned by the project; the disk back end's threads and the download's
// thread call in, and `lock` guards every member below it and every file
// handle.
#pragma once

#include "ovd_ovp.h"
#include "ovd_project.h"
#include "ovd_resumeData.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/span.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdint.h>
#include <vector>

// The engine's error for a failed file operation: 1 access rights (EACCES,
// EPERM, EROFS), 2 space (ENOSPC, EDQUOT), 7 file locked (ETXTBSY, EBUSY),
// 5 disk for anything else.
int32_t ovd_file_error_code(int system_error);

class LtStorageState
{
public:
  struct PieceEntry
  {
    int32_t file = -1;  // package file index; -1 when none
    int64_t offset = 0; // of the piece inside its file
    int32_t size = 0;   // bytes of the piece inside the file
  };
  struct FileSlot
  {
    int32_t file = -1; // -1 when free
    OvPath path;
    int fd = -1;
    int64_t position = 0;
    uint64_t openedAt = 0; // open order; 0 for a free slot
    void close();
  };

  // The pointers stay the project's; they must outlive the state.
  LtStorageState(const OvdOvpData *ovp, const OvPath *game_root, const OvPath *cache_root, const bool *sparse,
    const bool *fat32);
  // Waits for the disk jobs still queued for the state and for the session
  // to drop every storage of it: a removed torrent's last release is queued
  // after its removal, until libtorrent lets go of its storage.
  ~LtStorageState();
  LtStorageState(const LtStorageState &) = delete;
  LtStorageState &operator=(const LtStorageState &) = delete;

  // Disk back end: a job for the state was queued, a queued one ended.
  void jobQueued();
  void jobDone();
  // Disk back end: libtorrent made a storage of the state, dropped one.
  void storageOpened();
  void storageClosed();

  // Builds the file map, piece table and `slot_count` free slots the first
  // time; later attaches keep them (the failures logged are forgotten).
  // Before any disk job of the torrent.
  void attach(int slot_count);

  // Disk thread. The number of bytes placed in the buffers (the file's tail
  // followed by zeros up to the requested length), or -1 with `error` set.
  int readv(lt::span<const lt::span<char>> buffers, int piece, int offset, lt::storage_error &error);
  // Disk thread. The buffer bytes consumed (bytes past the file's end are
  // dropped), -1 with `error` set on a file failure, 0 for a piece without
  // a file.
  int writev(lt::span<const lt::span<char>> buffers, int piece, int offset, lt::storage_error &error);
  // Closes every open slot, after flushing written data to the disk.
  void releaseFiles();
  // Disk thread, before a full check: with a cache folder, incomplete files
  // found in the game folder move into it, where their pieces are read and
  // written. False when one could not be moved.
  bool moveIncompleteToCache();

  // Hash thread: the bytes hashed are the ones the file holds (read back
  // whole, or taken from the blocks as they were written), so whatever the
  // hash says of them holds for the disk.
  void pieceHashed(int piece);
  // Disk thread, libtorrent's resume check: the lists must agree with the
  // torrent, complete files keep their size and time, incomplete ones
  // their size (moved into the cache folder when there is one). Pieces,
  // written bytes and complete files change only when the check passes;
  // false with `error` set (operation check_resume) otherwise.
  bool verifyResume(const OvdResume &resume, lt::storage_error &error);
  // The engine's file list of a resume file: per torrent file its size and
  // time where it lies now and whether it is complete (0, 0 for pads).
  std::vector<OvdResumeFile> resumeFiles();
  // Download thread: the resume data the next check of the torrent gets.
  void setResume(std::shared_ptr<const OvdResume> resume);
  std::shared_ptr<const OvdResume> takeResume();

  // Download thread: a piece passed its hash. True when it is done; the
  // file of its last missing piece becomes complete.
  bool pieceFinished(int piece);
  void pieceFailed(int piece);
  bool isFileComplete(int file);
  bool isPieceComplete(int piece);
  // The torrent index of a file that became complete in the game folder
  // since the last call; false when none.
  bool popCompletedFile(int &torrent_index);

  int pieceCount() const { return int(pieceTable.size()); }
  PieceEntry piece(int index) const;
  // First and last piece of a package file; -1 and -1 outside the list or
  // for a file of size 0.
  std::pair<int, int> filePieces(int file) const;
  const std::vector<int32_t> &torrentFiles() const { return fileMap; }
  bool hasAnyFile() const { return anyFile; }
  // The game path of a complete file or of any file without a cache folder,
  // else the cache path.
  OvPath filePath(int file);

private:
  int torrentIndex(int file) const;
  FileSlot *openSlot(const PieceEntry &entry, int offset, bool read, lt::storage_error &error);
  void setError(lt::storage_error &error, int system_error, int file, bool read);
  // Whether a failure of `file` with `system_error` is to be logged: once
  // while the torrent is in the session. The disk thread runs every block
  // libtorrent queued behind a failed one, and on a full disk each fails the
  // same way, or succeeds where the file's pages were already there.
  bool firstFailure(int file, int system_error);
  bool pieceDone(int piece) const;
  // After a change of the piece's hash state or written bytes: keeps the
  // count of done pieces of its file, so that a file's completion is told
  // without walking its pieces at every block.
  void recountPiece(int piece);
  void recountAllPieces();
  bool checkFileComplete(int file);
  bool completeFile(int file);

  const OvdOvpData *const ovp;
  const OvPath *const gameRoot;
  const OvPath *const cacheRoot;
  const bool *const sparse;
  const bool *const fat32;
  bool anyFile = false;
  std::vector<int32_t> fileMap; // per torrent file: package index, -1 for a pad file
  std::vector<int32_t> torrentOfFile; // per package file: its torrent index
  std::vector<PieceEntry> pieceTable;
  std::vector<std::pair<int, int>> piecesOfFile;

  std::recursive_mutex lock;
  std::vector<FileSlot> slots;
  uint64_t openCount = 0;
  OvdBitSet completeFiles;
  OvdBitSet havePieces;
  std::map<int, int> writtenBytes;
  OvdBitSet countedDone; // the pieces counted in doneOfFile
  std::vector<int32_t> doneOfFile; // per package file: its pieces that pieceDone
  std::vector<int> loggedFailure; // per package file: the error last logged, 0 for none
  std::deque<int> completedFiles;
  std::shared_ptr<const OvdResume> pendingResume;

  std::mutex jobLock;
  std::condition_variable jobsEnded;
  int queuedJobs = 0;
  int openStorages = 0;
};
