// The project storage against real files in a temporary folder: the piece
// layout, reads and writes at file ends, the refusals, a failed open, file
// completion with and without a cache folder, the error codes, and the log
// of a disk that fills up (in a child with a small tmpfs of its own).
#include "ovd_ltStorage.h"
#include "ovd_testChild.h"

#include <ovd_tempFolder.h>

#include <ov_file.h>
#include <ov_logCapture.h>

#include <errno.h>
#include <gtest/gtest.h>
#include <libtorrent/operations.hpp>

namespace
{
constexpr int STORE_PIECE = 16;

// A project's storage over files of the given sizes ("f0" ...) with piece
// length 16 and two slots; file i is "d<i>/f".
struct StorageFixture
{
  explicit StorageFixture(const std::vector<int64_t> &sizes, bool with_cache = false)
  {
    game = temp.at("game");
    if (with_cache)
      cache = temp.at("cache");
    ovp.pieceLength = STORE_PIECE;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
      OvdOvpData::FileEntry entry;
      entry.path = OvPath(std::string("d").append(std::to_string(i)).append("/f"));
      entry.length = sizes[i];
      entry.mtime = 1600000000 + int64_t(i);
      ovp.files.push_back(entry);
    }
    state = std::make_unique<LtStorageState>(&ovp, &game, &cache, &sparse, &fat32);
    state->attach(2);
  }
  int write(int piece, int offset, std::string data, lt::storage_error &error)
  {
    const lt::span<char> buffer(data.data(), std::ptrdiff_t(data.size()));
    return state->writev({&buffer, 1}, piece, offset, error);
  }
  int read(int piece, int offset, std::string &data, lt::storage_error &error)
  {
    const lt::span<char> buffer(data.data(), std::ptrdiff_t(data.size()));
    return state->readv({&buffer, 1}, piece, offset, error);
  }
  // Writes every piece of a file with its letter and marks it good.
  void fill(int file, char letter)
  {
    const auto [first, last] = state->filePieces(file);
    for (int p = first; p <= last; ++p)
    {
      lt::storage_error error;
      ASSERT_EQ(write(p, 0, std::string(STORE_PIECE, letter), error), STORE_PIECE) << error.ec.message();
      state->pieceFinished(p);
    }
  }

  TempFolder temp;
  OvPath game, cache;
  bool sparse = true, fat32 = false;
  OvdOvpData ovp;
  std::unique_ptr<LtStorageState> state;
};

std::string file_text(const OvPath &path)
{
  OvBytes bytes;
  return ov_read_file(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string("<missing>");
}
} // namespace

TEST(LtStorage, PiecesStartAtEveryFileAndPadFilesFollowUnalignedOnes)
{
  StorageFixture f({16, 20, 0, 5});
  EXPECT_EQ(f.state->torrentFiles(), (std::vector<int32_t>{0, 1, -1, 2, 3}));
  const struct
  {
    int piece, file;
    int64_t offset;
    int size;
  } cases[] = {{0, 0, 0, 16}, {1, 1, 0, 16}, {2, 1, 16, 4}, {3, 3, 0, 5}, {4, -1, 0, 0}, {-1, -1, 0, 0}};
  ASSERT_EQ(f.state->pieceCount(), 4);
  for (const auto &c : cases)
  {
    const LtStorageState::PieceEntry e = f.state->piece(c.piece);
    EXPECT_EQ(e.file, c.file) << c.piece;
    EXPECT_EQ(e.offset, c.offset) << c.piece;
    EXPECT_EQ(e.size, c.size) << c.piece;
  }
  // An empty file takes no piece, as in the torrent.
  EXPECT_EQ(f.state->filePieces(2), std::make_pair(-1, -1));
  EXPECT_EQ(f.state->filePieces(1), std::make_pair(1, 2));
}

TEST(LtStorage, FileEndsReadAsZerosAndWritesPastThemAreDropped)
{
  StorageFixture f({20, 5});
  lt::storage_error error;
  // The tail piece of file 0 is 4 bytes; the rest of the block is its pad.
  EXPECT_EQ(f.write(1, 0, "TAILxxxxxxxxxxxx", error), STORE_PIECE);
  EXPECT_EQ(file_text(f.state->filePath(0)), std::string(16, '\0') + "TAIL");
  // Wholly in the pad: counted, nothing opened for file 1 either.
  EXPECT_EQ(f.write(1, 8, "padpadpa", error), 8);
  EXPECT_FALSE(ov_file_exists(f.state->filePath(1)));
  std::string back(STORE_PIECE, '?');
  EXPECT_EQ(f.read(1, 0, back, error), STORE_PIECE);
  EXPECT_EQ(back, std::string("TAIL") + std::string(12, '\0'));
  EXPECT_FALSE(error.ec);

  // A piece outside the table.
  EXPECT_EQ(f.write(7, 0, "x", error), 0);
  EXPECT_EQ(error.ec, lt::error_code(lt::errors::invalid_piece_index));
  std::string one(1, '?');
  EXPECT_EQ(f.read(7, 0, one, error), -1);
}

TEST(LtStorage, CompleteFilesRefuseWritesAndFailedOpensFreeTheirSlot)
{
  StorageFixture f({16, 16});
  f.fill(0, 'a');
  ASSERT_TRUE(f.state->isFileComplete(0));
  lt::storage_error error;
  EXPECT_EQ(f.write(0, 0, "overwrite", error), -1);
  EXPECT_EQ(error.operation, lt::operation_t::partfile_write);
  EXPECT_EQ(file_text(f.state->filePath(0)), std::string(16, 'a'));

  // A file where file 1's folder should be makes its open fail; once it is
  // gone the same file opens, since the failed open kept no slot.
  ASSERT_TRUE(ov_write_file(f.temp.at("game/d1"), "blocker"));
  error = lt::storage_error();
  EXPECT_EQ(f.write(1, 0, "data", error), -1);
  EXPECT_EQ(error.ec.value(), ENOTDIR);
  EXPECT_EQ(error.file(), lt::file_index_t(1));
  ASSERT_TRUE(ov_delete_file(f.temp.at("game/d1")));
  error = lt::storage_error();
  EXPECT_EQ(f.write(1, 0, "data", error), 4) << error.ec.message();
}

TEST(LtStorage, TheOldestSlotIsReusedWhenMoreFilesAreInUse)
{
  StorageFixture f({16, 16, 16});
  lt::storage_error error;
  for (int p = 0; p < 3; ++p)
    ASSERT_EQ(f.write(p, 0, "x", error), 1);
  // With two slots file 0's was taken for file 2. Deleted files show which
  // are reopened: file 0 is created anew and takes file 1's slot, the
  // older one, while file 2 is still written through its open handle.
  ASSERT_TRUE(ov_delete_file(f.state->filePath(0)));
  ASSERT_TRUE(ov_delete_file(f.state->filePath(2)));
  EXPECT_EQ(f.write(0, 1, "y", error), 1);
  EXPECT_EQ(file_text(f.state->filePath(0)), std::string("\0y", 2) + std::string(14, '\0'));
  EXPECT_EQ(f.write(2, 1, "y", error), 1);
  EXPECT_FALSE(ov_file_exists(f.state->filePath(2)));
}

TEST(LtStorage, AFileCompletesAtItsLastGoodPieceOnce)
{
  for (const bool with_cache : {false, true})
  {
    SCOPED_TRACE(with_cache ? "cache folder" : "no cache folder");
    StorageFixture f({20, 16}, with_cache);
    lt::storage_error error;
    ASSERT_EQ(f.write(0, 0, std::string(16, 'a'), error), 16);
    ASSERT_EQ(f.write(1, 0, "bbbb", error), 16 - 12);
    EXPECT_EQ(ov_file_exists(f.temp.at("cache/d0/f")), with_cache);
    EXPECT_FALSE(f.state->pieceFinished(1));
    f.state->pieceFailed(1);
    EXPECT_FALSE(f.state->pieceFinished(0)); // piece 1 failed its hash
    EXPECT_FALSE(f.state->isFileComplete(0));
    int index = -2;
    EXPECT_FALSE(f.state->popCompletedFile(index));
    EXPECT_TRUE(f.state->pieceFinished(1));
    EXPECT_TRUE(f.state->isFileComplete(0));
    EXPECT_EQ(file_text(f.temp.at("game/d0/f")), std::string(16, 'a') + "bbbb");
    EXPECT_EQ(ov_file_mtime(f.temp.at("game/d0/f")), 1600000000);
    EXPECT_FALSE(ov_file_exists(f.temp.at("cache/d0/f")));
    ASSERT_TRUE(f.state->popCompletedFile(index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(f.state->pieceFinished(1));
    EXPECT_FALSE(f.state->popCompletedFile(index));
    // A failed piece of a file is not done until it passes again.
    f.fill(1, 'c');
    ASSERT_TRUE(f.state->popCompletedFile(index));
    EXPECT_EQ(index, 2); // after file 0's pad entry
  }
}

TEST(LtStorage, SystemErrorsMapToEngineErrors)
{
  const struct
  {
    int system;
    int32_t engine;
  } cases[] = {{EACCES, 1}, {EPERM, 1}, {EROFS, 1}, {ENOSPC, 2}, {EDQUOT, 2}, {ETXTBSY, 7}, {EBUSY, 7}, {EIO, 5},
    {ENOENT, 5}, {0, 5}};
  for (const auto &c : cases)
    EXPECT_EQ(ovd_file_error_code(c.system), c.engine) << c.system;
}

namespace
{
const char *const DISK_VARIABLE = "OVD_CHILD_DISK";
constexpr int64_t SMALL_DISK = 64 << 10;
} // namespace

// In a child, with a tmpfs of SMALL_DISK over the folder the parent names:
// three files of that size written piece by piece in turn, as the disk
// thread writes the blocks libtorrent queued; then, with the disk full, each
// file's first piece (its page is there) and last piece (its page is not) a
// few times over. Each failed write maps to error 2; each file that failed
// has one line, with the system's reason.
TEST(LtStorage, DISABLED_ChildWritesThreeFilesToADiskWithRoomForOne)
{
  const char *disk = getenv(DISK_VARIABLE);
  ASSERT_TRUE(disk);
  StorageFixture f({SMALL_DISK, SMALL_DISK, SMALL_DISK});
  f.game = OvPath(disk);
  const int files = 3, pieces = int(SMALL_DISK / STORE_PIECE);
  std::vector<int> order;
  for (int p = 0; p < pieces; ++p)
    for (int file = 0; file < files; ++file)
      order.push_back(f.state->filePieces(file).first + p);
  for (int round = 0; round < 3; ++round)
    for (int file = 0; file < files; ++file)
      order.insert(order.end(), {f.state->filePieces(file).first, f.state->filePieces(file).second});
  LogCapture log;
  size_t failed = 0;
  for (const int piece : order)
  {
    lt::storage_error error;
    if (f.write(piece, 0, std::string(STORE_PIECE, 'x'), error) >= 0)
      continue;
    ++failed;
    EXPECT_EQ(ovd_file_error_code(error.ec.value()), OV2_ERROR_SPACE) << error.ec.message();
  }
  ASSERT_GT(failed, size_t(files)) << "the disk did not fill up";
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  const auto without_reason = std::find_if(lines.begin(), lines.end(),
    [](const std::string &l) { return l.find(": No space left on device, error 28") == l.npos; });
  EXPECT_TRUE(without_reason == lines.end()) << *without_reason;
  for (const char *file : {"d0/f", "d1/f", "d2/f"})
    EXPECT_LE(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(file) != l.npos; }), 1)
      << file << " of " << failed << " failed writes";
}

TEST(LtStorage, AFullDiskIsLoggedOncePerFileWithTheSystemsReason)
{
  TempFolder disk;
  const std::vector<std::string> prefix = tmpfs_prefix(disk.path, SMALL_DISK);
  if (prefix.empty())
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  setenv(DISK_VARIABLE, disk.path.c_str(), 1);
  TestChild child;
  const bool started = child.start("LtStorage.DISABLED_ChildWritesThreeFilesToADiskWithRoomForOne", prefix);
  unsetenv(DISK_VARIABLE);
  ASSERT_TRUE(started);
  EXPECT_EQ(child.wait(60), 0) << child.output();
}
