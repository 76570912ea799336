// The project's torrent storage: file map, piece table, the open-file slots
// and the reads and writes of libtorrent's disk thread.
#include "ovd_ltStorage.h"

#include "ovd_fileUtils.h"

#include <ov_file.h>
#include <ov_log.h>

#include <libtorrent/disk_interface.hpp>

#include <algorithm>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The system's own words for an error, in English whatever the locale.
const char *reason(int system_error)
{
  // The lookup answers null for a number it doesn't know, so the fallback text keeps a null
  // pointer out of the %s of the log calls.
  const char *text = strerrordesc_np(system_error);
  return text ? text : "Unknown error";
}
} // namespace

// Sorts an errno value into the engine's error groups: rights, space, file in use. Everything not
// listed, such as EIO or EINVAL, falls to the general disk error.
int32_t ovd_file_error_code(int system_error)
{
  switch (system_error)
  {
  case EACCES:
  case EPERM:
  case EROFS:
    return OV2_ERROR_ACCESS_RIGHTS;
  case ENOSPC:
  case EDQUOT:
    return OV2_ERROR_SPACE;
  case ETXTBSY:
  case EBUSY:
    return OV2_ERROR_FILE_LOCKED;
  default:
    return OV2_ERROR_DISK;
  }
}

// Puts the slot back to its free state. The zero openedAt makes openSlot pick free slots first,
// since a used slot holds at least 1. Nothing is flushed here: callers that need the data on disk
// call fdatasync before it.
void LtStorageState::FileSlot::close()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
  file = -1;
  path = OvPath();
  position = 0;
  openedAt = 0;
}

// Keeps the pointers, not copies, so what they point to must outlive this object. The sparse and
// fat32 switches are read at each use, so a later change by their owner takes effect.
LtStorageState::LtStorageState(const OvdOvpData *ovp_, const OvPath *game_root, const OvPath *cache_root,
  const bool *sparse_, const bool *fat32_)
  : ovp(ovp_), gameRoot(game_root), cacheRoot(cache_root), sparse(sparse_), fat32(fat32_)
{
}

LtStorageState::~LtStorageState()
{
  // Blocks until the last queued job has ended and the last storage has closed, since both may
  // still use the slots and tables. Destroying this on a thread that those jobs need in order to
  // finish would hang.
  std::unique_lock<std::mutex> jobs(jobLock);
  jobsEnded.wait(jobs, [this] { return queuedJobs == 0 && openStorages == 0; });
  for (FileSlot &slot : slots)
    slot.close();
}

// Each call needs one matching jobDone, or the destructor waits forever. The counters have their
// own lock, so counting a job doesn't wait for a read or write that holds the main lock.
void LtStorageState::jobQueued()
{
  std::lock_guard<std::mutex> guard(jobLock);
  ++queuedJobs;
}

void LtStorageState::jobDone()
{
  std::lock_guard<std::mutex> guard(jobLock);
  // Notified while jobLock is held, so the destructor can't see the zero and destroy the condition
  // variable before this call is through with it.
  if (--queuedJobs == 0)
    jobsEnded.notify_all();
}

void LtStorageState::storageOpened()
{
  std::lock_guard<std::mutex> guard(jobLock);
  ++openStorages;
}

void LtStorageState::storageClosed()
{
  std::lock_guard<std::mutex> guard(jobLock);
  if (--openStorages == 0)
    jobsEnded.notify_all();
}

// Builds the tables that turn torrent files and pieces into files of the package description. The
// first call with files does the work; a later one finds fileMap filled and keeps the piece state,
// so progress survives adding the torrent again.
void LtStorageState::attach(int slot_count)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!fileMap.empty())
  {
    // A torrent added again logs its files' failures anew.
    std::fill(loggedFailure.begin(), loggedFailure.end(), 0);
    return;
  }
  const auto &files = ovp->files;
  const int64_t piece_length = ovp->pieceLength;
  fileMap.reserve(files.size() * 2);
  piecesOfFile.assign(files.size(), {-1, -1});
  torrentOfFile.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i)
  {
    const int64_t size = files[i].length;
    // Looks at the disk only until one file is found, in the game folder or the cache; the flag
    // then stays set.
    if (!anyFile)
      anyFile = ov_file_exists(ov_path_join(*gameRoot, files[i].path.text())) ||
                (!cacheRoot->empty() && ov_file_exists(ov_path_join(*cacheRoot, files[i].path.text())));
    torrentOfFile.push_back(int32_t(fileMap.size()));
    fileMap.push_back(int32_t(i));
    // A file that ends inside a piece is followed by a pad entry, -1 in fileMap, so that the next
    // file starts on a piece boundary. With pieces of 100 and sizes 250 and 80, fileMap is 0, -1,
    // 1 and torrentOfFile is 0, 2. The last file gets no pad.
    if (i + 1 < files.size() && piece_length > 0 && size % piece_length != 0)
      fileMap.push_back(-1);
    // An empty file owns no pieces and keeps {-1, -1} in piecesOfFile, which filePieces callers
    // must test for.
    if (size <= 0 || piece_length <= 0)
      continue;
    piecesOfFile[i].first = int(pieceTable.size());
    // No piece spans two files, and the last one of a file holds just the rest: 250 bytes with
    // pieces of 100 give offsets 0, 100, 200 and sizes 100, 100, 50.
    for (int64_t offset = 0; offset < size; offset += piece_length)
      pieceTable.push_back({int32_t(i), offset, int32_t(std::min(piece_length, size - offset))});
    piecesOfFile[i].second = int(pieceTable.size()) - 1;
  }
  completeFiles.resize(files.size());
  havePieces.resize(pieceTable.size());
  countedDone.resize(pieceTable.size());
  doneOfFile.assign(files.size(), 0);
  loggedFailure.assign(files.size(), 0);
  // At least one slot must exist, because openSlot dereferences the result of min_element over
  // them.
  slots.assign(size_t(std::max(slot_count, 1)), FileSlot());
}

// An index outside the table gives a default entry instead of an out-of-range access; readv and
// writev recognise it by its negative file.
LtStorageState::PieceEntry LtStorageState::piece(int index) const
{
  return index >= 0 && size_t(index) < pieceTable.size() ? pieceTable[size_t(index)] : PieceEntry();
}

std::pair<int, int> LtStorageState::filePieces(int file) const
{
  return file >= 0 && size_t(file) < piecesOfFile.size() ? piecesOfFile[size_t(file)] : std::make_pair(-1, -1);
}

// Converts an index into the package's file list to the torrent's own file index, which also
// counts pads; -1 when out of range.
int LtStorageState::torrentIndex(int file) const
{
  return file >= 0 && size_t(file) < torrentOfFile.size() ? torrentOfFile[size_t(file)] : -1;
}

OvPath LtStorageState::filePath(int file)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // A file is looked for in the cache until it is complete, then in the game folder; with no cache
  // folder it is in the game folder throughout. The answer therefore changes once completeFile or
  // verifyResume changes the file's bit.
  const OvPath &root = completeFiles.test(size_t(file)) || cacheRoot->empty() ? *gameRoot : *cacheRoot;
  return ov_path_join(root, ovp->files[size_t(file)].path.text());
}

// Remembers the last error logged for each file, so a failure repeated on every block is logged
// once. A different error code is logged again. Call with the lock held and a valid file.
bool LtStorageState::firstFailure(int file, int system_error)
{
  int &logged = loggedFailure[size_t(file)];
  if (logged == system_error)
    return false;
  logged = system_error;
  return true;
}

// Fills the error that goes back to libtorrent. The file is given as a torrent index, pads
// included, and -1 stands for no particular file.
void LtStorageState::setError(lt::storage_error &error, int system_error, int file, bool read)
{
  error.ec = lt::error_code(system_error, lt::system_category());
  const int index = file < 0 ? -1 : torrentIndex(file);
  error.file(index < 0 ? lt::file_index_t(-1) : lt::file_index_t(index));
  error.operation = read ? lt::operation_t::partfile_read : lt::operation_t::partfile_write;
}

// Finds or opens the slot for the piece's file and sets its position to the wanted byte. The
// caller holds the lock and must keep it while using the slot, as another call may close it to
// make room. On null, the error is already filled.
LtStorageState::FileSlot *LtStorageState::openSlot(const PieceEntry &entry, int offset, bool read,
  lt::storage_error &error)
{
  const OvdOvpData::FileEntry &info = ovp->files[size_t(entry.file)];
  const bool complete = completeFiles.test(size_t(entry.file));
  // A complete file belongs to the game folder and is never opened for writing.
  if (!read && complete)
  {
    ov_log("Couldn't grant write access to in-game file %s", info.path.c_str());
    setError(error, EACCES, entry.file, false);
    return nullptr;
  }
  const int64_t target = entry.offset + offset;
  FileSlot *slot = nullptr;
  for (FileSlot &s : slots)
    if (s.file == entry.file)
      slot = &s;
  if (!slot)
  {
    // Takes a free slot if there is one, otherwise the file opened longest ago. Reuse doesn't
    // renew openedAt, so this is order of opening, not of last use.
    slot = &*std::min_element(slots.begin(), slots.end(),
      [](const FileSlot &a, const FileSlot &b) { return a.openedAt < b.openedAt; });
    slot->close();
    const OvPath path = filePath(entry.file);
    // The mode depends on the file's state, not on this request: even a read opens an incomplete
    // file for writing, and creates it if absent, so the same slot can serve the writes that
    // follow.
    const bool writing = !complete;
    if (writing && !ov_create_folders(ov_path_parent(path.text())))
      ov_log("Couldn't create folder %s", ov_path_parent(path.text()).c_str());
    // A write never reaches another name of the file, nor what a link leads to.
    const int fd = !writing                ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                   : ovd_own_file(path) ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)
                                        : -1;
    if (fd < 0)
    {
      // The slot stays free: a slot bound to a file it could not open would
      // fail that file's every later read and write.
      const int code = errno;
      if (firstFailure(entry.file, code))
        ov_log("Couldn't open file %s for %s: %s, error %d", path.c_str(), writing ? "writing" : "reading",
          reason(code), code);
      setError(error, code, entry.file, read);
      return nullptr;
    }
    slot->fd = fd;
    slot->file = entry.file;
    slot->path = path;
    slot->openedAt = ++openCount;
    struct stat st;
    // An incomplete file gets its final length at once, so pieces can land at their offsets in any
    // order. Unless sparse files are wanted, the blocks are reserved as well, so lack of space
    // shows up here and not in the middle of a transfer.
    if (writing && (fstat(fd, &st) != 0 || st.st_size != info.length))
    {
      // posix_fallocate answers its error instead of setting errno.
      int code = ftruncate(fd, info.length) == 0 ? 0 : errno;
      // posix_fallocate rejects a zero length with EINVAL, so empty files skip it.
      if (code == 0 && !*sparse && info.length != 0)
        code = posix_fallocate(fd, 0, info.length);
      if (code != 0)
      {
        if (firstFailure(entry.file, code))
          ov_log("Couldn't set file %s size %lld: %s, error %d", path.c_str(), (long long)info.length, reason(code),
            code);
        slot->close();
        setError(error, code, entry.file, read);
        return nullptr;
      }
    }
  }
  slot->position = target;
  return slot;
}

// Fills all the buffers from one piece, one after another, and returns their total size, or -1
// with the error set.
int LtStorageState::readv(lt::span<const lt::span<char>> buffers, int piece_index, int offset,
  lt::storage_error &error)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  const PieceEntry entry = piece(piece_index);
  if (entry.file < 0)
  {
    error.ec = lt::errors::invalid_piece_index;
    error.file(lt::file_index_t(-1));
    error.operation = lt::operation_t::partfile_read;
    return -1;
  }
  FileSlot *slot = openSlot(entry, offset, true, error);
  if (!slot)
    return -1;
  const int64_t file_size = ovp->files[size_t(entry.file)].length;
  int total = 0;
  for (const lt::span<char> &buffer : buffers)
  {
    const int64_t remainder = file_size - slot->position;
    // Bytes wanted past the end of the file are pad bytes. For a 250-byte file, a 100-byte buffer
    // at position 200 gets 50 bytes from disk and 50 zeros, and counts as 100.
    const int64_t wanted = std::min<int64_t>(buffer.size(), std::max<int64_t>(remainder, 0));
    int64_t done = 0;
    while (done < wanted)
    {
      const ssize_t got = pread(slot->fd, buffer.data() + done, size_t(wanted - done), slot->position + done);
      if (got <= 0)
      {
        // Zero bytes means the file is shorter than the package says. errno isn't set then, so EIO
        // stands in; going on would loop without end.
        const int code = got < 0 ? errno : EIO;
        if (firstFailure(entry.file, code))
          ov_log("Couldn't read file %s: %s, error %d", slot->path.c_str(), reason(code), code);
        setError(error, code, entry.file, true);
        return -1;
      }
      done += got;
    }
    slot->position += done;
    memset(buffer.data() + done, 0, size_t(buffer.size() - done));
    total += int(buffer.size());
  }
  return total;
}

// Writes the buffers into one piece and counts the bytes that reached the file. Returns the full
// size of the buffers, pad bytes included, or -1 on a disk error.
int LtStorageState::writev(lt::span<const lt::span<char>> buffers, int piece_index, int offset,
  lt::storage_error &error)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  const PieceEntry entry = piece(piece_index);
  if (entry.file < 0)
  {
    error.ec = lt::errors::invalid_piece_index;
    error.file(lt::file_index_t(-1));
    error.operation = lt::operation_t::partfile_read;
    return 0;
  }
  // Bytes left in the file from this position. In a 250-byte file, piece 2 at offset 200 has room
  // for 50. A write wholly inside the pad has none: it opens no file but is still reported as
  // done.
  int64_t room = ovp->files[size_t(entry.file)].length - entry.offset - offset;
  FileSlot *slot = nullptr;
  if (room > 0 && !(slot = openSlot(entry, offset, false, error)))
    return -1;
  int total = 0;
  const auto known = writtenBytes.find(piece_index);
  // The count before this write, compared below so that writeback is started only by the call that
  // makes the piece whole.
  const int writtenBefore = known == writtenBytes.end() ? 0 : known->second;
  for (const lt::span<char> &buffer : buffers)
  {
    const int64_t length = std::min<int64_t>(buffer.size(), std::max<int64_t>(room, 0));
    int64_t done = 0;
    while (done < length)
    {
      const ssize_t put = pwrite(slot->fd, buffer.data() + done, size_t(length - done), slot->position + done);
      if (put <= 0)
      {
        const int code = put < 0 ? errno : EIO;
        if (firstFailure(entry.file, code))
          ov_log("Couldn't write file %s: %s, error %d", slot->path.c_str(), reason(code), code);
        setError(error, code, entry.file, false);
        recountPiece(piece_index); // the buffers before this one count
        return -1;
      }
      done += put;
    }
    if (length > 0)
    {
      room -= length;
      slot->position += length;
      writtenBytes[piece_index] += int(length);
    }
    total += int(buffer.size());
  }
  recountPiece(piece_index);
  // The disk starts on a piece as soon as it is whole, so the write-through
  // at the file's completion finds little left and the transfer does not
  // wait for the whole file's writeback there.
  if (slot && writtenBefore < entry.size && total > 0 && writtenBytes[piece_index] >= entry.size)
    sync_file_range(slot->fd, entry.offset, entry.size, SYNC_FILE_RANGE_WRITE);
  // Comes after sync_file_range because completing the file closes the slot. The check is needed
  // here too: the piece may have been reported good before its last bytes were written, and then
  // pieceFinished could not complete the file.
  if (slot)
    checkFileComplete(entry.file);
  return total;
}

// Flushes and closes the open files. The piece state stays, and the next read or write opens its
// file again.
void LtStorageState::releaseFiles()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (FileSlot &slot : slots)
    if (slot.fd >= 0)
    {
      fdatasync(slot.fd);
      slot.close();
    }
}

// Moves incomplete files that lie in the game folder to the cache, where filePath looks for them.
// A file that already has a cache copy is left alone. Stops at the first failed move; files moved
// before it stay moved.
bool LtStorageState::moveIncompleteToCache()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (cacheRoot->empty())
    return true;
  for (size_t i = 0; i < ovp->files.size(); ++i)
  {
    const OvPath &name = ovp->files[i].path;
    bool moved = false;
    if (!completeFiles.test(i) && !ov_file_exists(ov_path_join(*cacheRoot, name.text())) &&
        ov_file_exists(ov_path_join(*gameRoot, name.text())) &&
        !ovd_ovp_cache_push(*gameRoot, *cacheRoot, name, &moved))
      return false;
  }
  return true;
}

// A piece is done when it has been reported good and all its bytes are written. Either can come
// first, so both are tested. The index must be valid.
bool LtStorageState::pieceDone(int piece_index) const
{
  const auto written = writtenBytes.find(piece_index);
  return havePieces.test(size_t(piece_index)) && written != writtenBytes.end() &&
         written->second >= pieceTable[size_t(piece_index)].size;
}

// Brings doneOfFile in line with the piece's state. countedDone remembers whether the piece is in
// the tally, so repeated calls never count it twice. Call it after each change to havePieces or
// writtenBytes.
void LtStorageState::recountPiece(int piece_index)
{
  if (piece_index < 0 || size_t(piece_index) >= pieceTable.size())
    return;
  const bool done = pieceDone(piece_index);
  if (done == countedDone.test(size_t(piece_index)))
    return;
  if (done)
    countedDone.set(size_t(piece_index));
  else
    countedDone.reset(size_t(piece_index));
  doneOfFile[size_t(pieceTable[size_t(piece_index)].file)] += done ? 1 : -1;
}

void LtStorageState::recountAllPieces()
{
  countedDone.resize(pieceTable.size());
  doneOfFile.assign(doneOfFile.size(), 0);
  for (int p = 0; p < int(pieceTable.size()); ++p)
    recountPiece(p);
}

// Marks the piece as good. Returns true if it was already done or if its file is now complete;
// false for a bad index, while bytes are still unwritten, or while the file lacks other pieces.
bool LtStorageState::pieceFinished(int piece_index)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (piece_index < 0 || size_t(piece_index) >= pieceTable.size())
    return false;
  if (pieceDone(piece_index))
    return true;
  havePieces.set(size_t(piece_index));
  recountPiece(piece_index);
  return checkFileComplete(pieceTable[size_t(piece_index)].file);
}

void LtStorageState::pieceHashed(int piece_index)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (piece_index >= 0 && size_t(piece_index) < pieceTable.size())
  {
    // Raises the count to the full piece size, so a piece whose bytes were not written through
    // writev can still become done. It doesn't mark the piece good or complete the file;
    // pieceFinished does that.
    writtenBytes[piece_index] = std::max(writtenBytes[piece_index], pieceTable[size_t(piece_index)].size);
    recountPiece(piece_index);
  }
}

void LtStorageState::pieceFailed(int piece_index)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  havePieces.reset(size_t(piece_index));
  // Lowers the file's tally by one, but only if the piece had been counted in it.
  recountPiece(piece_index);
}

bool LtStorageState::isFileComplete(int file)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  return file >= 0 && completeFiles.test(size_t(file));
}

bool LtStorageState::isPieceComplete(int piece_index)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  return piece_index >= 0 && size_t(piece_index) < pieceTable.size() && pieceDone(piece_index);
}

// Hands out completed files in the order they were completed, as torrent indexes. When none is
// waiting, the argument is left unchanged.
bool LtStorageState::popCompletedFile(int &torrent_index)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (completedFiles.empty())
    return false;
  torrent_index = completedFiles.front();
  completedFiles.pop_front();
  return true;
}

bool LtStorageState::checkFileComplete(int file)
{
  const auto [first, last] = filePieces(file);
  // A file without pieces never completes by this route.
  if (first < 0)
    return false;
  // Pieces 3 to 5 need a tally of 5 - 3 + 1 = 3.
  if (doneOfFile[size_t(file)] != last - first + 1)
    return false;
  return completeFile(file);
}

bool LtStorageState::completeFile(int file)
{
  // An already complete file answers true and isn't queued a second time in completedFiles.
  if (file < 0 || completeFiles.test(size_t(file)))
    return file >= 0;
  const OvdOvpData::FileEntry &info = ovp->files[size_t(file)];
  // The data must be on disk and the descriptor closed before the file moves: the slot holds the
  // old path and is open for writing, which a complete file must not be.
  for (FileSlot &slot : slots)
    if (slot.file == file)
    {
      fdatasync(slot.fd);
      slot.close();
    }
  if (!cacheRoot->empty())
  {
    // On a failed move the file stays incomplete, so filePath still points into the cache.
    if (!ovd_ovp_cache_pop(*gameRoot, *cacheRoot, info.path, info.mtime, *fat32))
      return false;
  }
  else if (info.mtime != 0)
    ovd_set_file_mtime(ov_path_join(*gameRoot, info.path.text()), info.mtime, *fat32);
  // Set only after the move: from here filePath answers the game folder and openSlot refuses
  // writes.
  completeFiles.set(size_t(file));
  completedFiles.push_back(torrentIndex(file));
  return true;
}

namespace
{
// Always returns false, so verifyResume can fill the error and leave in one statement. A
// torrent_file of -1 means the failure concerns no single file.
bool resume_failure(lt::storage_error &error, lt::error_code code, int torrent_file)
{
  error.ec = code;
  error.file(lt::file_index_t(torrent_file));
  error.operation = lt::operation_t::check_resume;
  return false;
}
} // namespace

// Checks saved resume data against the files on disk and, if all of it fits, takes over its piece
// state. Needs attach to have run. Steps: compare list sizes, rebuild the piece state, check each
// wanted file, move files to the cache, then swap in the new state.
bool LtStorageState::verifyResume(const OvdResume &resume, lt::storage_error &error)
{
  const lt::add_torrent_params &params = resume.params;
  if (resume.mappedFiles.empty())
  {
    ov_log("No files in resume info");
    return resume_failure(error, lt::errors::no_files_in_resume_data, -1);
  }
  if (params.file_priorities.empty())
  {
    ov_log("No file priorities in resume info");
    return resume_failure(error, lt::errors::no_files_in_resume_data, -1);
  }
  if (resume.files.empty())
  {
    ov_log("No file sizes in resume info");
    return resume_failure(error, lt::errors::no_files_in_resume_data, -1);
  }
  if (resume.mappedFiles.size() != params.file_priorities.size() || resume.files.size() != resume.mappedFiles.size() ||
      resume.files.size() != fileMap.size())
  {
    ov_log("Resume info lists %zu files, %zu priorities and %zu sizes for %zu torrent files", resume.mappedFiles.size(),
      params.file_priorities.size(), resume.files.size(), fileMap.size());
    return resume_failure(error, lt::errors::mismatching_number_of_files, -1);
  }
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Worked on copies: a rejected resume leaves the state as it was.
  OvdBitSet have, complete = completeFiles;
  have.resize(pieceTable.size());
  std::map<int, int> written;
  if (params.have_pieces.size() > int(pieceTable.size()))
  {
    ov_log("Resume info has %d pieces of %zu", params.have_pieces.size(), pieceTable.size());
    return resume_failure(error, lt::errors::invalid_piece_index, -1);
  }
  if (params.have_pieces.empty())
    ov_log("Resume info with no piece status");
  for (int p = 0; p < params.have_pieces.size(); ++p)
    if (params.have_pieces.get_bit(lt::piece_index_t(p)))
    {
      have.set(size_t(p));
      // A piece the resume data has is taken as fully written; pieceDone needs the byte count as
      // well as the bit.
      written[p] = pieceTable[size_t(p)].size;
    }
  for (const auto &[index, blocks] : params.unfinished_pieces)
  {
    const int p = int(static_cast<int>(index));
    if (p < 0 || size_t(p) >= pieceTable.size())
      return resume_failure(error, lt::errors::invalid_piece_index, -1);
    const int size = pieceTable[size_t(p)].size;
    for (int b = 0; b < blocks.size(); ++b)
    {
      const int start = b * lt::default_block_size;
      // The last block may be short: a piece of 40000 bytes has blocks of 16384, 16384 and 7232.
      // Bits beyond the piece's end are ignored.
      if (blocks.get_bit(b) && start < size)
        written[p] += std::min(lt::default_block_size, size - start);
    }
  }
  std::vector<size_t> toCache;
  for (size_t t = 0; t < fileMap.size(); ++t)
  {
    const int i = fileMap[t];
    // Pads have no file on disk, and files not wanted aren't checked; they keep the completeness
    // they had.
    if (i < 0 || params.file_priorities[t] == lt::dont_download)
      continue;
    const auto [first, last] = filePieces(i);
    bool done = true;
    // A file is done when the resume data has all its pieces. An empty file has first = -1, so the
    // loop doesn't run and it counts as done.
    for (int p = first; first >= 0 && p <= last; ++p)
      done = done && have.test(size_t(p));
    const OvdOvpData::FileEntry &info = ovp->files[size_t(i)];
    const OvPath game_path = ov_path_join(*gameRoot, info.path.text());
    // The time is compared for done files only; an incomplete one has to match in size alone.
    bool checkTime = done;
    OvPath path = done || cacheRoot->empty() ? game_path : ov_path_join(*cacheRoot, info.path.text());
    if (!done && !cacheRoot->empty() && ov_file_exists(game_path))
    {
      path = game_path; // moved into the cache only once the whole check passed
      toCache.push_back(size_t(i));
    }
    // A missing file counts as size 0 and time 0, so it passes only if the resume data recorded
    // the same.
    const int64_t size = ov_file_exists(path) ? ov_file_size(path) : 0;
    const int64_t mtime = ov_file_exists(path) ? ov_file_mtime(path) : 0;
    if (size != resume.files[t].size)
    {
      ov_log("File %s size %lld mismatch with resume info size %lld", path.c_str(), (long long)size,
        (long long)resume.files[t].size);
      return resume_failure(error, lt::errors::mismatching_file_size, int(t));
    }
    if (checkTime && mtime != resume.files[t].mtime)
    {
      ov_log("File %s time %lld mismatch with resume info time %lld", path.c_str(), (long long)mtime,
        (long long)resume.files[t].mtime);
      return resume_failure(error, lt::errors::mismatching_file_timestamp, int(t));
    }
    if (done)
      complete.set(size_t(i));
    else
      complete.reset(size_t(i));
  }
  // Moved only now, so a mismatch in any file leaves the disk untouched. The new state is not yet
  // in place, so a failed move keeps the old one.
  for (size_t i : toCache)
  {
    bool moved = false;
    if (!ovd_ovp_cache_push(*gameRoot, *cacheRoot, ovp->files[i].path, &moved))
      return resume_failure(error, lt::error_code(errno, lt::system_category()), torrentIndex(int(i)));
  }
  // Open slots may hold paths or modes that no longer fit, since files were moved and completeness
  // may change below.
  for (FileSlot &slot : slots)
    slot.close();
  havePieces = have;
  writtenBytes = std::move(written);
  completeFiles = complete;
  recountAllPieces();
  for (size_t i = 0; i < ovp->files.size(); ++i)
    if (completeFiles.test(i) && ovp->files[i].mtime != 0)
      ovd_set_file_mtime(ov_path_join(*gameRoot, ovp->files[i].path.text()), ovp->files[i].mtime, *fat32);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // The remainder is padded to three digits: 1005 ms is logged as 1.005.
  ov_log("Inited LT-storage from resume for %u.%03u seconds", unsigned(ms / 1000), unsigned(ms % 1000));
  return true;
}

std::vector<OvdResumeFile> LtStorageState::resumeFiles()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // One entry for each torrent file, pads included, because verifyResume demands the same count as
  // fileMap. Pads and missing files keep the default size and time.
  std::vector<OvdResumeFile> out(fileMap.size());
  for (size_t t = 0; t < fileMap.size(); ++t)
  {
    if (fileMap[t] < 0)
      continue;
    const OvPath path = filePath(fileMap[t]);
    if (ov_file_exists(path))
    {
      out[t].size = ov_file_size(path);
      out[t].mtime = ov_file_mtime(path);
    }
    out[t].complete = completeFiles.test(size_t(fileMap[t]));
  }
  return out;
}

void LtStorageState::setResume(std::shared_ptr<const OvdResume> resume)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  pendingResume = std::move(resume);
}

std::shared_ptr<const OvdResume> LtStorageState::takeResume()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Moving from the pointer leaves it null, so a resume set once is handed out once.
  return std::move(pendingResume);
}
