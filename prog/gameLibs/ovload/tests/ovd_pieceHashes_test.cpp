// The digests taken from written blocks against SHA-1 of the bytes the
// blocks leave in the file: blocks in any order, blocks past the file's end,
// gaps, bytes written twice, failed writes, the held-block budget and a
// piece written anew after it was forgotten.
#include "ovd_pieceHashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int PIECE = 64;
constexpr int BLOCK = 16;

struct Write
{
  int offset, length;
  char fill; // 0: the file's own bytes
};

// The file's own bytes of the piece.
char file_byte(int offset) { return char(offset * 7 + 3); }

void add(OvdPieceHashes &hashes, int piece, const Write &w, int file_bytes)
{
  std::vector<char> block(size_t(w.length));
  for (int i = 0; i < w.length; ++i)
    block[size_t(i)] = w.fill ? w.fill : file_byte(w.offset + i);
  hashes.add(piece, w.offset, block, file_bytes);
}

// SHA-1 of what the writes leave in a file of `file_bytes` bytes of the
// piece (the last write of a byte wins, bytes past the file are dropped),
// zero-filled to the piece's size.
lt::sha1_hash file_digest(const std::vector<Write> &writes, int file_bytes)
{
  std::string bytes(PIECE, '\0');
  for (const Write &w : writes)
    for (int i = 0; i < w.length && w.offset + i < file_bytes; ++i)
      bytes[size_t(w.offset + i)] = w.fill ? w.fill : file_byte(w.offset + i);
  return lt::hasher(bytes.data(), PIECE).final();
}
} // namespace

TEST(PieceHashes, WrittenBlocksGiveTheDigestOfTheFileOnlyWhenTheyCoverItOnce)
{
  const struct
  {
    const char *name;
    int fileBytes;
    std::vector<Write> writes;
    bool hashedHere;
  } cases[] = {
    {"in order", PIECE, {{0, 16, 0}, {16, 16, 0}, {32, 16, 0}, {48, 16, 0}}, true},
    {"reversed", PIECE, {{48, 16, 0}, {32, 16, 0}, {16, 16, 0}, {0, 16, 0}}, true},
    {"shuffled, uneven", PIECE, {{20, 30, 0}, {0, 5, 0}, {50, 14, 0}, {5, 15, 0}}, true},
    {"one block", PIECE, {{0, 64, 0}}, true},
    // The pad after the file's end hashes as zeros whatever was written.
    {"file ends inside", 40, {{32, 32, 'p'}, {0, 32, 0}}, true},
    {"pad block alone after the file", 40, {{0, 40, 0}, {48, 16, 'p'}}, true},
    {"gap", PIECE, {{0, 16, 0}, {32, 32, 0}}, false},
    // Bytes from an earlier run of the process are on the disk, not here.
    {"first block from before", PIECE, {{16, 16, 0}, {32, 16, 0}, {48, 16, 0}}, false},
    {"hashed block written again", PIECE, {{0, 16, 'x'}, {16, 48, 0}, {0, 16, 0}}, false},
    {"held block written again", PIECE, {{32, 16, 'x'}, {32, 32, 0}, {0, 32, 0}}, false},
    {"overlapping a held block", PIECE, {{40, 24, 0}, {32, 16, 0}, {0, 32, 0}}, false},
    {"none", PIECE, {}, false},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    OvdPieceHashes hashes(1 << 20);
    for (const Write &w : c.writes)
      add(hashes, 3, w, c.fileBytes);
    lt::sha1_hash digest;
    ASSERT_EQ(hashes.take(3, PIECE, c.fileBytes, digest), c.hashedHere);
    if (c.hashedHere)
    {
      EXPECT_EQ(digest, file_digest(c.writes, c.fileBytes));
    }
    EXPECT_EQ(hashes.heldBytes(), 0u);
    // Taken once: the next take has nothing.
    EXPECT_FALSE(hashes.take(3, PIECE, c.fileBytes, digest));
  }
}

TEST(PieceHashes, PiecesAreKeptApartAndAForgottenOneIsHashedFromItsNewBlocks)
{
  OvdPieceHashes hashes(1 << 20);
  const std::vector<Write> good = {{16, 48, 0}, {0, 16, 0}};
  add(hashes, 1, Write{0, 64, 'x'}, PIECE);
  for (const Write &w : good)
    add(hashes, 2, w, PIECE);
  hashes.forget(1);
  for (const Write &w : good)
    add(hashes, 1, w, PIECE);
  for (int piece : {1, 2})
  {
    lt::sha1_hash digest;
    ASSERT_TRUE(hashes.take(piece, PIECE, PIECE, digest)) << piece;
    EXPECT_EQ(digest, file_digest(good, PIECE)) << piece;
  }
}

TEST(PieceHashes, AFailedWriteOrBlocksOverTheBudgetLeaveThePieceToBeReadBack)
{
  for (const bool failed : {true, false})
  {
    SCOPED_TRACE(failed ? "failed write" : "over budget");
    // Room for two held blocks of the two pieces together.
    OvdPieceHashes hashes(2 * BLOCK);
    add(hashes, 1, Write{16, 16, 0}, PIECE);
    add(hashes, 2, Write{16, 16, 0}, PIECE);
    if (failed)
      hashes.fail(2);
    else
      add(hashes, 2, Write{32, 16, 0}, PIECE);
    EXPECT_EQ(hashes.heldBytes(), size_t(BLOCK));
    for (int piece : {1, 2})
      for (const Write &w : std::vector<Write>{{0, 16, 0}, {32, 32, 0}})
        if (piece == 1 || w.offset == 0)
          add(hashes, piece, w, PIECE);
    add(hashes, 2, Write{48, 16, 0}, PIECE);
    lt::sha1_hash digest;
    EXPECT_TRUE(hashes.take(1, PIECE, PIECE, digest));
    EXPECT_FALSE(hashes.take(2, PIECE, PIECE, digest));
    EXPECT_EQ(hashes.heldBytes(), 0u);
  }
}
