// A test-only writer of arkfs dumps, so the loader's fixtures are made from
// the format itself: body tables, packing, scrambling, digest and signature.
#pragma once

#include <arkfsDump.h>
#include <ioSys/kvl_zstdIo.h>
#include <md5.h>
#include <zlib.h>
#include <string.h>
#include <string>
#include <vector>

// Builds an arkfs dump in memory in two stages: the body with its tables and entry bytes, then the
// header, packing and trailers around it. Offsets inside the body count from its own start, before
// packing. The second stage takes any bytes as a body, so a malformed one can be wrapped too.
struct ArkfsTestEntry
{
  std::string name;
  std::string data;
  bool unnamed = false;
};

enum class ArkfsPack
{
  NONE,
  ZSTD,
  ZLIB
};

struct ArkfsDumpOptions
{
  bool extended = false;
  // Exactly four bytes are copied, leading NULs included, so a replacement must have at least
  // four.
  const char *target = "\0\0PC";
  ArkfsPack pack = ArkfsPack::NONE;
  bool digest = true;
  std::string signature;
  bool kindTable = false;
  std::string kinds;  // one byte per entry, after the leading 1
  uint8_t kindLead = 1;
};

// Overwrites bytes that must already exist; the string is not grown.
inline void put32(std::string &s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }
inline void add32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }

// The body: 32-byte header, name table, data table, names, kind table, then
// every entry's bytes on a 16-byte boundary. Entries must be given sorted.
inline std::string make_arkfs_body(const std::vector<ArkfsTestEntry> &entries, const ArkfsDumpOptions &o,
  uint32_t *kind_ofs = nullptr)
{
  const uint32_t n = uint32_t(entries.size());
  std::string b(32, '\0');
  const uint32_t ntab = 32, dtab = ntab + n * 8;
  put32(b, 0, ntab);
  put32(b, 4, n);
  put32(b, 16, dtab);
  put32(b, 20, n);
  // Both tables get their full size before any name is appended, so b.size() is the real offset of
  // each name. With two entries, dtab is 48 and the first name lands at 80.
  b.resize(dtab + n * 16);
  for (uint32_t i = 0; i < n; i++)
  {
    put32(b, ntab + i * 8, entries[i].unnamed ? 0xFFFFFFFFu : uint32_t(b.size()));
    if (!entries[i].unnamed)
      b.append(entries[i].name.c_str(), entries[i].name.size() + 1);
  }
  if (o.kindTable)
  {
    // Left untouched without a kind table, so the caller's initial value stands.
    if (kind_ofs)
      *kind_ofs = uint32_t(b.size());
    b += char(o.kindLead);
    b += o.kinds;
  }
  for (uint32_t i = 0; i < n; i++)
  {
    // Rounds up to 16, so 81 becomes 96. An empty entry adds no bytes and shares its offset with
    // the entry after it.
    b.resize((b.size() + 15) & ~size_t(15));
    put32(b, dtab + i * 16, uint32_t(b.size()));
    put32(b, dtab + i * 16 + 4, uint32_t(entries[i].data.size()));
    b += entries[i].data;
  }
  return b;
}

inline std::string md5_of(const std::string &s)
{
  md5_state_t st;
  md5_init(&st);
  md5_append(&st, s.data(), int(s.size()));
  uint8_t d[16];
  md5_finish(&st, d);
  return std::string(reinterpret_cast<const char *>(d), 16);
}

// A whole dump around a body (made by make_arkfs_body or given raw).
inline std::string make_arkfs_dump_of_body(const std::string &body, const ArkfsDumpOptions &o, uint32_t kind_ofs = 0)
{
  std::string stored = body;
  uint32_t packedWord = 0;
  if (o.pack == ArkfsPack::ZSTD)
  {
    stored.assign(zstd_compress_bound(body.size()), '\0');
    stored.resize(zstd_compress_buf(stored.data(), stored.size(), body.data(), body.size(), 3));
    // Scrambling works in place on the final packed bytes, so it follows the cut to the real size.
    arkfs_scramble(reinterpret_cast<uint8_t *>(stored.data()), uint32_t(stored.size()));
    // Bit 30 tells zstd from zlib, whose word is the bare size: 100 packed bytes give 0x40000064
    // here. Zero means stored unpacked.
    packedWord = uint32_t(stored.size()) | (1u << 30);
  }
  else if (o.pack == ArkfsPack::ZLIB)
  {
    // Passed in as the buffer's capacity, and set by compress2 to the length written.
    uLongf n = compressBound(uLong(body.size()));
    stored.assign(n, '\0');
    compress2(reinterpret_cast<Bytef *>(stored.data()), &n, reinterpret_cast<const Bytef *>(body.data()), uLong(body.size()), 9);
    stored.resize(n);
    packedWord = uint32_t(stored.size());
  }
  std::string d(o.extended ? "AKFx" : "AKFs");
  d.append(o.target, 4);
  add32(d, uint32_t(body.size()));
  add32(d, packedWord);
  if (o.extended)
  {
    // The size counts the whole extension, itself included: 2 + 2 + 4 + 4 + 4 = 16.
    uint16_t size = 16, flags = o.kindTable ? 2 : 0;
    d.append(reinterpret_cast<const char *>(&size), 2);
    d.append(reinterpret_cast<const char *>(&flags), 2);
    add32(d, 0x12345678u);
    add32(d, kind_ofs);
    add32(d, 0);
  }
  d += stored;
  // Taken over the unpacked body, whatever the packing.
  if (o.digest)
    d += md5_of(body);
  d += o.signature;
  return d;
}

inline std::string make_arkfs_dump(const std::vector<ArkfsTestEntry> &entries, const ArkfsDumpOptions &o = {})
{
  uint32_t kindOfs = 0;
  std::string body = make_arkfs_body(entries, o, &kindOfs);
  return make_arkfs_dump_of_body(body, o, kindOfs);
}
