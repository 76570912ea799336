/*
 * Checks the MD5, CRC-32, SHA-1, SHA-2 and SHA-3 code in two ways: against fixed digests of short
 * texts, and, for MD5, CRC-32 and SHA-3, against OpenSSL or zlib on pseudo-random buffers. The
 * helpers turn each digest into lowercase hex, so a mismatch prints readably. The random buffers
 * come from fixed seeds, so a failing length or split can be reproduced.
 */
#include "md5.h"
#include "crc32.h"
#include "sha.h"
#include "sha3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace
{
std::string hex(const uint8_t *p, size_t n)
{
  std::string s;
  for (size_t i = 0; i < n; i++)
  {
    // Two hex digits and the terminator.
    char b[3];
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string md5_hex(const void *data, size_t n)
{
  md5_state_t st;
  md5_init(&st);
  md5_append(&st, data, int(n));
  uint8_t d[16];
  md5_finish(&st, d);
  return hex(d, 16);
}

std::string sha3_hex(unsigned bits, int flags, const std::string &s)
{
  // 64 bytes hold the longest digest, 512 bits; only the first bits / 8 bytes are turned into
  // text.
  uint8_t out[64];
  EXPECT_EQ(sha3_hash_buffer(bits, flags, s.data(), s.size(), out, sizeof(out)), 0);
  return hex(out, bits / 8);
}

std::string openssl_hex(const EVP_MD *md, const void *data, size_t n)
{
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(data, n, out, &len, md, nullptr), 1);
  return hex(out, len);
}

// The same seed gives the same bytes on each run; the tests use different seeds.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t(rng());
  return v;
}

// Lengths around every block boundary of the digests (64 for MD5 and SHA-2,
// 136/104/72 for the SHA-3 rates), odd lengths, and a few large buffers.
std::vector<size_t> interesting_lengths()
{
  std::vector<size_t> v;
  // The run up to 300 passes two whole blocks of the widest rate (2 * 136 = 272) and also the
  // length of 64 from which the CRC may take its folding path.
  for (size_t n = 0; n <= 300; n++)
    v.push_back(n);
  // The largest length, 3 << 20, is also the size of the buffers the tests allocate; a larger
  // entry here would read past their end.
  for (size_t n : {511u, 512u, 513u, 4095u, 65537u, 1000003u, 3u << 20})
    v.push_back(n);
  return v;
}
} // namespace

// The last two texts, 62 and 80 bytes long, need a second 64-byte block once the padding and
// length are added.
TEST(Md5, PublishedVectors)
{
  const struct
  {
    const char *text, *digest;
  } cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(md5_hex(c.text, strlen(c.text)), c.digest) << c.text;
}

// The length is a signed int, so a negative value can reach the function; the digest must still be
// that of empty input.
TEST(Md5, NonPositiveLengthAppendsNothing)
{
  md5_state_t st;
  md5_init(&st);
  md5_append(&st, "abc", 0);
  md5_append(&st, "abc", -5);
  uint8_t d[16];
  md5_finish(&st, d);
  EXPECT_EQ(hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, MatchesOpenSslOnRandomBuffers)
{
  auto data = random_bytes(3u << 20, 1);
  // ASSERT stops at the first bad length, so one error does not print hundreds of lines.
  for (size_t n : interesting_lengths())
    ASSERT_EQ(md5_hex(data.data(), n), openssl_hex(EVP_md5(), data.data(), n)) << "length " << n;
}

// Each offset a is tried with two second cuts. With b equal to a the middle piece is empty;
// otherwise b halves the rest, so a = 50 gives b = 125 and pieces of 50, 75 and 75 bytes.
TEST(Md5, IncrementalSplitAtEveryOffset)
{
  auto data = random_bytes(200, 2);
  const std::string whole = md5_hex(data.data(), data.size());
  for (size_t a = 0; a <= data.size(); a++)
    for (size_t b : {a, a + (data.size() - a) / 2})
    {
      md5_state_t st;
      md5_init(&st);
      md5_append(&st, data.data(), int(a));
      md5_append(&st, data.data() + a, int(b - a));
      md5_append(&st, data.data() + b, int(data.size() - b));
      uint8_t d[16];
      md5_finish(&st, d);
      ASSERT_EQ(hex(d, 16), whole) << "split at " << a << " and " << b;
    }
}

TEST(Crc32, PublishedVectorsAndContinuation)
{
  EXPECT_EQ(crc32_update("abc", 3, 0xFFFFFFFF), 0x352441C2u);
  EXPECT_EQ(crc32_update("123456789", 9, 0xFFFFFFFF), 0xCBF43926u);
  // With no bytes the register stays 0xFFFFFFFF, and its complement is 0.
  EXPECT_EQ(crc32_update("", 0, 0xFFFFFFFF), 0u);
  uint32_t ab = crc32_update("ab", 2, 0xFFFFFFFF);
  // The function returns the complement of its register, so ~ab restores the register to go on
  // from.
  EXPECT_EQ(crc32_update("c", 1, ~ab), 0x352441C2u);
}

TEST(Crc32, MatchesZlibOnRandomBuffersAtEveryAlignment)
{
  // The 8 spare bytes keep the longest length inside the buffer when the start is shifted by up to
  // 7.
  auto data = random_bytes((3u << 20) + 8, 3);
  for (size_t shift = 0; shift < 8; shift++)
    for (size_t n : interesting_lengths())
      ASSERT_EQ(crc32_update(data.data() + shift, n, 0xFFFFFFFF), uint32_t(crc32(0, data.data() + shift, uInt(n))))
        << "length " << n << " offset " << shift;
}

// With 100 bytes the split decides which piece is long enough for folding. At 30 the second piece
// has 70 bytes, 64 for folding and 6 for the tables; at 50 both pieces are under 64 and use the
// tables alone.
TEST(Crc32, ContinuationSplitAtEveryOffset)
{
  auto data = random_bytes(100, 4);
  const uint32_t whole = uint32_t(crc32(0, data.data(), uInt(data.size())));
  for (size_t a = 0; a <= data.size(); a++)
  {
    uint32_t first = crc32_update(data.data(), a, 0xFFFFFFFF);
    ASSERT_EQ(crc32_update(data.data() + a, data.size() - a, ~first), whole) << "split at " << a;
  }
}

// The same texts appear with both flags: only the padding byte differs, 0x06 or 0x01, yet the
// digests have nothing in common.
TEST(Sha3, PublishedVectors)
{
  const struct
  {
    unsigned bits;
    int flags;
    const char *text, *digest;
  } cases[] = {
    {256, SHA3_FLAGS_NONE, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {256, SHA3_FLAGS_NONE, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {384, SHA3_FLAGS_NONE, "abc",
      "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
    {512, SHA3_FLAGS_NONE, "abc",
      "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
    {256, SHA3_FLAGS_KECCAK, "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
    {256, SHA3_FLAGS_KECCAK, "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sha3_hex(c.bits, c.flags, c.text), c.digest) << c.bits << " " << c.flags << " '" << c.text << "'";
  // The fixed-size wrapper must agree with the first row of the table.
  uint8_t out[32];
  sha3_256_hash("", 0, out);
  EXPECT_EQ(hex(out, 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

// Each row has exactly one bad parameter, the width or the flags, so neither check can hide behind
// the other.
TEST(Sha3, BadParametersWriteNothing)
{
  const struct
  {
    unsigned bits;
    int flags;
  } cases[] = {{224, 0}, {256, 2}, {0, 0}, {1024, 1}, {512, -1}};
  for (const auto &c : cases)
  {
    uint8_t out[64];
    // A known fill shows whether any of the 64 bytes was written.
    memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(sha3_hash_buffer(c.bits, c.flags, "abc", 3, out, sizeof(out)), 1);
    EXPECT_EQ(std::count(out, out + 64, 0xAA), 64);
  }
}

TEST(Sha3, ShortOutputIsAPrefix)
{
  uint8_t full[64], cut[64];
  memset(cut, 0xAA, sizeof(cut));
  sha3_hash_buffer(512, 0, "abc", 3, full, 64);
  sha3_hash_buffer(512, 0, "abc", 3, cut, 10);
  EXPECT_EQ(hex(cut, 10), hex(full, 10));
  // The first byte past output_size must keep its fill.
  EXPECT_EQ(cut[10], 0xAA);
}

// The lengths include one byte less than each rate. At 135 bytes with rate 136, the domain byte
// and the final 0x80 fall on the same byte, giving 0x86, which works only because both are XORed
// in.
TEST(Sha3, MatchesOpenSslOnRandomBuffers)
{
  auto data = random_bytes(3u << 20, 5);
  const struct
  {
    unsigned bits;
    const EVP_MD *md;
  } kinds[] = {{256, EVP_sha3_256()}, {384, EVP_sha3_384()}, {512, EVP_sha3_512()}};
  for (const auto &k : kinds)
    for (size_t n : interesting_lengths())
    {
      uint8_t out[64];
      ASSERT_EQ(sha3_hash_buffer(k.bits, 0, data.data(), n, out, sizeof(out)), 0);
      ASSERT_EQ(hex(out, k.bits / 8), openssl_hex(k.md, data.data(), n)) << k.bits << " length " << n;
    }
}

// The text is fed in two pieces, so the count must add up over updates: 1 + 2 = 3.
TEST(Sha, PublishedVectorsAndByteCount)
{
  sha1_context c1;
  ASSERT_TRUE(sha1_init(&c1));
  sha1_update(&c1, "a", 1);
  sha1_update(&c1, "bc", 2);
  EXPECT_EQ(c1.byteCount, 3u);
  uint8_t d1[20];
  sha1_final(&c1, d1);
  EXPECT_EQ(hex(d1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // init starts over on a used context
  ASSERT_TRUE(sha1_init(&c1));
  EXPECT_EQ(c1.byteCount, 0u);
  // No update since init, so this must be the digest of empty input; anything left from "abc"
  // would change it.
  sha1_final(&c1, d1);
  EXPECT_EQ(hex(d1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  sha256_context c2;
  ASSERT_TRUE(sha256_init(&c2));
  sha256_update(&c2, "abc", 3);
  uint8_t d2[32];
  sha256_final(&c2, d2);
  EXPECT_EQ(hex(d2, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
