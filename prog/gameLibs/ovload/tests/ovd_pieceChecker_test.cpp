// Piece checks of an installed game against its torrent: good, damaged,
// missing and cached files, reads out of order, and a piece spread over
// several files.
#include "ovd_pieceChecker.h"

#include <ovd_tempFolder.h>
#include "ovd_testTorrent.h"

#include <ov_file.h>

#include <gtest/gtest.h>

namespace
{
// The pieces of each file of the seeded game, in torrent order.
std::vector<std::pair<int, int>> file_pieces(const lt::torrent_info &info)
{
  std::vector<std::pair<int, int>> out;
  const lt::file_storage &fs = info.files();
  // Pad files are left out so that an index here matches the one in the package record's file
  // list. Empty files have no last byte to map. Both ends of a range are inclusive.
  for (lt::file_index_t f : fs.file_range())
    if (!fs.pad_file_at(f) && fs.file_size(f) > 0)
      out.emplace_back(int(static_cast<int>(fs.map_file(f, 0, 1).piece)),
        int(static_cast<int>(fs.map_file(f, fs.file_size(f) - 1, 1).piece)));
  return out;
}

std::vector<bool> check_all(OvdPieceChecker &checker, int count)
{
  std::vector<bool> out;
  for (int p = 0; p < count; ++p)
    out.push_back(checker.checkPiece(p));
  return out;
}
} // namespace

// Each case changes one file of a freshly seeded game, works out which pieces must fail, and
// compares that with the checker's answers in both directions.
TEST(PieceChecker, OnlyThePiecesOfChangedOrMissingFilesFail)
{
  const struct
  {
    const char *name;
    int file;     // the package file the change touches, -1 none
    int64_t byte; // -1 deletes it, -2 moves it into the cache folder
  } cases[] = {{"untouched", -1, 0}, {"a byte of the pad-followed file", 0, 69999}, {"a small file", 1, 0},
    {"deleted", 2, -1}, {"only in the cache folder", 3, -2}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    SeededGame game(temp.at("seed"));
    const OvPath game_folder = temp.at("seed/game"), cache = temp.at("cache");
    const auto pieces = file_pieces(*game.info);
    std::vector<bool> expected(size_t(game.info->num_pieces()), true);
    if (c.file >= 0)
    {
      const OvPath path = ov_path_join(game_folder, game.record.files[size_t(c.file)].path.text());
      // A moved file leaves `expected` untouched: the checker has to find it in the cache folder
      // and pass its pieces.
      if (c.byte == -2)
        ASSERT_TRUE(ov_rename_file(path, ov_path_join(cache, game.record.files[size_t(c.file)].path.text()), true));
      else if (c.byte == -1)
        ASSERT_TRUE(ov_delete_file(path));
      else
      {
        OvBytes bytes;
        ASSERT_TRUE(ov_read_file(path, bytes));
        // Flipping one bit keeps the file's size, so only the piece's hash can give the change
        // away.
        bytes[size_t(c.byte)] ^= 1;
        ASSERT_TRUE(ov_write_file_bytes(path, bytes));
      }
      // A deleted file fails its whole range, a changed byte just the piece it lies in. Dividing
      // the byte's offset by the piece size relies on the file starting at a piece boundary.
      const auto [first, last] = pieces[size_t(c.file)];
      if (c.byte == -1)
        for (int p = first; p <= last; ++p)
          expected[size_t(p)] = false;
      else if (c.byte >= 0)
        expected[size_t(first + c.byte / TEST_PIECE)] = false;
    }
    // Built after the change and used for both passes, so the backward pass also meets whatever
    // the forward one left open.
    OvdPieceChecker checker(*game.info, game_folder, cache);
    EXPECT_EQ(check_all(checker, game.info->num_pieces()), expected);
    // Backwards, as a retry of earlier pieces reads them.
    for (int p = game.info->num_pieces() - 1; p >= 0; --p)
      EXPECT_EQ(checker.checkPiece(p), expected[size_t(p)]) << p;
    // Pieces count from 0, so num_pieces() is the first number past the end; it and -1 are
    // answered with false.
    EXPECT_FALSE(checker.checkPiece(game.info->num_pieces()));
    EXPECT_FALSE(checker.checkPiece(-1));
  }
}

TEST(PieceChecker, APieceOverSeveralFilesIsGatheredBeforeItsHash)
{
  TempFolder temp;
  // The files are added without padding: 5 and 11 bytes share the single piece.
  lt::file_storage fs;
  const std::pair<const char *, std::string> files[] = {{"a.txt", "first"}, {"b.txt", "second file"}};
  for (const auto &[name, content] : files)
  {
    ASSERT_TRUE(ov_create_folders(temp.at("t")) && ov_write_file(temp.at(std::string("t/") + name), content));
    fs.add_file(std::string("t/") + name, int64_t(content.size()));
  }
  // A v1 torrent lets files share a piece; v2 hashes each file on its own, which would align files
  // to pieces.
  lt::create_torrent made(fs, TEST_PIECE, lt::create_torrent::v1_only);
  // The torrent's paths begin with "t/", so hashing starts from the parent folder, while the
  // checker below is given the folder "t" itself.
  lt::set_piece_hashes(made, temp.path.text());
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), made.generate());
  const lt::torrent_info info(bytes, lt::from_span);
  ASSERT_EQ(info.num_pieces(), 1);
  const OvPath game = temp.at("t"), no_cache;
  OvdPieceChecker checker(info, game, no_cache);
  EXPECT_TRUE(checker.checkPiece(0));
  // Comes before the rewrite, so that the next check does not go on with a file opened earlier.
  checker.closeFile(-1);
  // The new text has the same length, so again only the hash differs.
  ASSERT_TRUE(ov_write_file(temp.at("t/b.txt"), "second filE"));
  EXPECT_FALSE(checker.checkPiece(0));
}
