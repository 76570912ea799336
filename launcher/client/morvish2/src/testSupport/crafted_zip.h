// Zip archives written byte by byte, so that an entry can declare a size
// its data does not have (a forged central directory), in the classic form
// or with a zip64 extra field. Entries are deflated.
#pragma once

#include <zlib.h>

#include <stdint.h>
#include <string>
#include <vector>

struct CraftedZipEntry
{
  std::string name, data;
  uint64_t declaredSize = UINT64_MAX; // UINT64_MAX: the data's real size
  bool zip64 = false;                 // sizes in a zip64 extra field
};

inline std::string crafted_raw_deflate(const std::string &data)
{
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string crafted_zip(const std::vector<CraftedZipEntry> &entries)
{
  auto le = [](std::string &s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
      s += char((v >> (8 * i)) & 0xFF);
  };
  std::string out, central;
  for (const CraftedZipEntry &e : entries)
  {
    const std::string packed = crafted_raw_deflate(e.data);
    const uint64_t size = e.declaredSize == UINT64_MAX ? e.data.size() : e.declaredSize;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), uInt(e.data.size())));
    std::string extra;
    if (e.zip64)
    {
      le(extra, 1, 2);
      le(extra, 16, 2);
      le(extra, size, 8);
      le(extra, packed.size(), 8);
    }
    const uint64_t size32 = e.zip64 ? 0xFFFFFFFFu : size, packed32 = e.zip64 ? 0xFFFFFFFFu : packed.size();
    const uint64_t offset = out.size();
    le(out, 0x04034b50, 4);
    le(out, e.zip64 ? 45 : 20, 2);
    le(out, 0, 2); // flags
    le(out, 8, 2); // deflate
    le(out, 0, 4); // time and date
    le(out, crc, 4);
    le(out, packed32, 4);
    le(out, size32, 4);
    le(out, e.name.size(), 2);
    le(out, extra.size(), 2);
    out += e.name + extra + packed;

    le(central, 0x02014b50, 4);
    le(central, e.zip64 ? 45 : 20, 2);
    le(central, e.zip64 ? 45 : 20, 2);
    le(central, 0, 2);
    le(central, 8, 2);
    le(central, 0, 4);
    le(central, crc, 4);
    le(central, packed32, 4);
    le(central, size32, 4);
    le(central, e.name.size(), 2);
    le(central, extra.size(), 2);
    le(central, 0, 2); // comment
    le(central, 0, 2); // disk
    le(central, 0, 2); // internal attributes
    le(central, 0, 4); // external attributes
    le(central, offset, 4);
    central += e.name + extra;
  }
  const uint64_t centralAt = out.size();
  out += central;
  le(out, 0x06054b50, 4);
  le(out, 0, 4);
  le(out, entries.size(), 2);
  le(out, entries.size(), 2);
  le(out, central.size(), 4);
  le(out, centralAt, 4);
  le(out, 0, 2);
  return out;
}
