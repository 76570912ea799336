// The disk back end's hash jobs driven directly through libtorrent's
// disk_interface, as the session drives them: writes queued in any order,
// written twice, cleared, or split by a restart of the back end (a new
// process), and the hash queued right behind them without waiting. The
// digest must always be the one of the bytes the file holds, and a piece
// written whole must be hashed from its blocks, not read back.
#include "ovd_diskIo.h"

#include <ovd_tempFolder.h>
#include "ovd_testTorrent.h"

#include <ov_file.h>

#include <gtest/gtest.h>
#include <libtorrent/hasher.hpp>
#include <libtorrent/performance_counters.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int BLOCK = 4096;

// One back end with the game's torrent added, its handlers run on the
// test's thread; going away is a process end: queued jobs finish first.
struct BackEnd
{
  BackEnd(LtStorageState &state, const lt::torrent_info &info) : files(info.files()), infoHash(info.info_hashes().v1)
  {
    ovd_disk_io_register(infoHash, &state);
    lt::settings_pack settings;
    settings.set_int(lt::settings_pack::file_pool_size, 4);
    disk = ovd_disk_io_constructor(ioc, settings, counters);
    priorities.resize(files.num_files(), lt::default_priority);
    storage = disk->new_torrent(
      lt::storage_params(files, nullptr, save_path, lt::storage_mode_sparse, priorities, infoHash),
      nullptr);
  }
  ~BackEnd()
  {
    storage.reset();
    disk->abort(true);
    ovd_disk_io_unregister(infoHash);
  }

  void write(int piece_no, int offset, const std::string &bytes)
  {
    lt::peer_request request;
    request.piece = lt::piece_index_t(piece_no);
    request.start = offset;
    request.length = int(bytes.size());
    disk->async_write(storage, request, bytes.data(), nullptr, [this](const lt::storage_error &error) {
      if (error)
        writeErrors.push_back(error.ec.message());
    });
  }
  void clear(int piece_no)
  {
    disk->async_clear_piece(storage, lt::piece_index_t(piece_no), [](lt::piece_index_t) {});
  }
  // Queued behind whatever was queued before, without waiting for it.
  bool hash(int piece_no, lt::sha1_hash &digest, lt::storage_error &error)
  {
    bool done = false;
    disk->async_hash(storage, lt::piece_index_t(piece_no), {}, {},
      [&](lt::piece_index_t, const lt::sha1_hash &d, const lt::storage_error &e) {
        digest = d;
        error = e;
        done = true;
      });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < until)
    {
      ioc.restart();
      ioc.run_for(std::chrono::milliseconds(10));
    }
    return done;
  }

  const lt::file_storage &files;
  const lt::sha1_hash infoHash;
  const std::string save_path = "/";
  lt::io_context ioc;
  lt::counters counters;
  lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
  std::unique_ptr<lt::disk_interface> disk;
  lt::storage_holder storage;
  std::vector<std::string> writeErrors;
};

// SHA-1 of the piece as the file holds it: its file bytes, zero-filled to
// the torrent's size for it.
lt::sha1_hash file_digest(const OvPath &file, int64_t offset, int in_file, int size)
{
  OvBytes bytes;
  std::string content(size_t(size), '\0');
  if (ov_read_file(file, bytes))
    for (int i = 0; i < in_file && offset + i < int64_t(bytes.size()); ++i)
      content[size_t(i)] = char(bytes[size_t(offset + i)]);
  return lt::hasher(content.data(), size).final();
}

// The seed's bytes of bin/game.exe, junk past its end.
std::string seed_bytes(const SeededGame &game, int64_t offset, int length)
{
  OvBytes bytes;
  EXPECT_TRUE(ov_read_file(ov_path_join(game.seed, "game/bin/game.exe"), bytes));
  std::string out(size_t(length), 'p');
  for (int i = 0; i < length && offset + i < int64_t(bytes.size()); ++i)
    out[size_t(i)] = char(bytes[size_t(offset + i)]);
  return out;
}
} // namespace

TEST(DiskIoHash, TheDigestIsTheOneOfTheBytesTheFileHoldsHoweverTheBlocksCame)
{
  enum Kind
  {
    GOOD, // the seed's bytes, junk past the file's end
    JUNK, // other bytes
    CLEAR,
    RESTART,
  };
  struct Step
  {
    Kind kind;
    int offset = 0, length = BLOCK;
  };
  // Piece 1 of bin/game.exe is whole in the file; piece 4 holds its last
  // 4464 bytes and then the pad up to the next file.
  const struct
  {
    const char *name;
    int piece_no;
    std::vector<Step> steps;
    bool good; // the file ends up with the seed's bytes
  } cases[] = {
    {"in order", 1, {{GOOD, 0}, {GOOD, 4096}, {GOOD, 8192}, {GOOD, 12288}}, true},
    {"reversed", 1, {{GOOD, 12288}, {GOOD, 8192}, {GOOD, 4096}, {GOOD, 0}}, true},
    {"a block missing", 1, {{GOOD, 0}, {GOOD, 4096}, {GOOD, 12288}}, false},
    {"junk, then the seed's bytes over it", 1, {{JUNK, 4096}, {GOOD, 0}, {GOOD, 4096, 12288}}, true},
    {"junk over the seed's bytes", 1, {{GOOD, 0, 16384}, {JUNK, 4096}}, false},
    {"restart between blocks", 1, {{GOOD, 0}, {GOOD, 4096}, {RESTART}, {GOOD, 8192}, {GOOD, 12288}}, true},
    {"cleared and written anew", 1, {{JUNK, 0, 16384}, {CLEAR}, {GOOD, 0}, {GOOD, 4096, 12288}}, true},
    // The pad bytes of the writes are junk; they hash as zeros.
    {"file end and pad", 4, {{GOOD, 4096, 12288}, {GOOD, 0}}, true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    SeededGame game(temp.at("seed"));
    const OvPath game_folder = temp.at("game"), no_cache;
    bool sparse = true, fat32 = false;
    auto state = std::make_unique<LtStorageState>(&game.record, &game_folder, &no_cache, &sparse, &fat32);
    auto back = std::make_unique<BackEnd>(*state, *game.info);
    const int64_t start = int64_t(c.piece_no) * TEST_PIECE;
    for (const Step &step : c.steps)
    {
      if (step.kind == RESTART)
      {
        ASSERT_TRUE(back->writeErrors.empty()) << back->writeErrors.front();
        back.reset();
        state = std::make_unique<LtStorageState>(&game.record, &game_folder, &no_cache, &sparse, &fat32);
        back = std::make_unique<BackEnd>(*state, *game.info);
          }
      else if (step.kind == CLEAR)
        back->clear(c.piece_no);
      else
        back->write(c.piece_no, step.offset,
          step.kind == GOOD ? seed_bytes(game, start + step.offset, step.length) : std::string(size_t(step.length), 'j'));
    }
    lt::sha1_hash digest;
    lt::storage_error error;
    ASSERT_TRUE(back->hash(c.piece_no, digest, error));
    EXPECT_FALSE(error) << error.ec.message();
    EXPECT_TRUE(back->writeErrors.empty()) << back->writeErrors.front();
    const int in_file = state->piece(c.piece_no).size;
    EXPECT_EQ(digest, file_digest(ov_path_join(game_folder, "bin/game.exe"), start, in_file, TEST_PIECE));
    EXPECT_EQ(digest == game.info->hash_for_piece(lt::piece_index_t(c.piece_no)), c.good);
  }
}

TEST(DiskIoHash, APieceWrittenWholeIsHashedFromItsBlocksAndOneNeverWrittenIsReadBack)
{
  TempFolder temp;
  SeededGame game(temp.at("seed"));
  const OvPath game_folder = temp.at("game"), no_cache;
  bool sparse = true, fat32 = false;
  LtStorageState state(&game.record, &game_folder, &no_cache, &sparse, &fat32);
  BackEnd back(state, *game.info);
  back.write(2, 0, seed_bytes(game, 2 * TEST_PIECE, TEST_PIECE));
  back.write(3, 0, seed_bytes(game, 3 * TEST_PIECE, TEST_PIECE));
  lt::sha1_hash digest;
  lt::storage_error error;
  ASSERT_TRUE(back.hash(3, digest, error));
  EXPECT_EQ(digest, game.info->hash_for_piece(lt::piece_index_t(3)));
  // The writes are done: the file cut behind the back end's back shows
  // only in the digest of a piece that was never written here.
  ASSERT_EQ(truncate(ov_path_join(game_folder, "bin/game.exe").c_str(), 0), 0);
  ASSERT_TRUE(back.hash(2, digest, error));
  EXPECT_FALSE(error) << error.ec.message();
  EXPECT_EQ(digest, game.info->hash_for_piece(lt::piece_index_t(2)));
  ASSERT_TRUE(back.hash(1, digest, error));
  EXPECT_TRUE(error);
  EXPECT_TRUE(back.writeErrors.empty()) << back.writeErrors.front();
}
