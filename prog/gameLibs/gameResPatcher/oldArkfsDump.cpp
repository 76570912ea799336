// Converting an old-layout arkfs dump (see oldArkfsDump.h).
#include "oldArkfsDump.h"

#include "leBytes.h"

#include <osApiWrappers/kvl_files.h>

#include <new>
#include <stdint.h>
#include <string.h>

namespace
{
constexpr char OLD_LABEL[4] = {'V', 'O', 'Z', 'A'};
constexpr char CURRENT_LABEL[4] = {'A', 'K', 'F', 's'};
constexpr uint64_t HEADER_SIZE = 16, BODY_HEADER_SIZE = 32, NAME_REC_SIZE = 8, ENTRY_REC_SIZE = 16;
constexpr uint64_t OLD_NAME_SIZE = 4, OLD_ENTRY_SIZE = 8;
// The image loader takes the dump's size as an int.
constexpr uint64_t MAX_DUMP_SIZE = INT32_MAX;

// Closes the file on each return path of the conversion.
struct DfFile
{
  df_handle h;
  explicit DfFile(const char *path) : h(df_open(path, DF_READ)) {}
  ~DfFile()
  {
    if (h)
      df_close(h);
  }
  DfFile(const DfFile &) = delete;
  DfFile &operator=(const DfFile &) = delete;
};

// A range of the old data; ofs counts from the end of the 16-byte file header.
struct OldEntry
{
  uint32_t ofs, size;
};

// The old data's names (null: none) and entries; false when a table, a name
// or an entry's bytes leave the data.
bool read_old_tables(const std::vector<uint8_t> &data, std::vector<const char *> &names, std::vector<OldEntry> &entries)
{
  const uint64_t size = data.size();
  if (size < 16)
    return false;
  const uint8_t *d = data.data();
  const uint64_t namesOfs = rd32(d), nameCount = rd32(d + 4), entOfs = rd32(d + 8), entCount = rd32(d + 12);
  // Counts are held in 64 bits, so the products cannot wrap, and each offset is checked first so
  // that the subtraction cannot go below zero.
  if (namesOfs > size || nameCount * OLD_NAME_SIZE > size - namesOfs || entOfs > size ||
      entCount * OLD_ENTRY_SIZE > size - entOfs)
    return false;
  names.assign(size_t(nameCount), nullptr);
  for (uint64_t i = 0; i < nameCount; i++)
  {
    const int32_t ofs = int32_t(rd32(d + namesOfs + i * OLD_NAME_SIZE));
    if (ofs < 0)
      continue;
    // The terminator must lie inside the data, because write_current_layout calls strlen on the
    // name.
    if (uint64_t(ofs) >= size || !memchr(d + ofs, 0, size_t(size - uint64_t(ofs))))
      return false;
    names[i] = reinterpret_cast<const char *>(d + ofs);
  }
  entries.resize(size_t(entCount));
  for (uint64_t i = 0; i < entCount; i++)
  {
    OldEntry &e = entries[i];
    e.ofs = rd32(d + entOfs + i * OLD_ENTRY_SIZE);
    e.size = rd32(d + entOfs + i * OLD_ENTRY_SIZE + 4);
    // The offset of an entry of size 0 is not checked; the writer skips such an entry and does not
    // read through it.
    if (e.size && (e.ofs > size || e.size > size - e.ofs))
      return false;
  }
  return true;
}

// Works in two steps: add up the sizes, then fill the buffer. Names "a" and "bc" with one 5-byte
// entry put the name table at 32, the entries at 48, the names at 64 and the data at 69, so the
// body is 74 bytes and the dump 90.
bool write_current_layout(std::vector<uint8_t> &out, uint32_t target_word, const uint8_t *old_data,
  const std::vector<const char *> &names, const std::vector<OldEntry> &entries)
{
  const uint64_t nameTab = BODY_HEADER_SIZE, entTab = nameTab + NAME_REC_SIZE * names.size();
  uint64_t namesAt = entTab + ENTRY_REC_SIZE * entries.size(), dataAt = namesAt;
  for (const char *name : names)
    dataAt += name ? strlen(name) + 1 : 0;
  uint64_t bodySize = dataAt;
  for (const OldEntry &e : entries)
    bodySize += e.size;
  // Comes before the allocation and the 32-bit writes, so the offsets and sizes stored below fit
  // their words. Old entries may share bytes, yet each gets its own copy, so the result can
  // outgrow the source.
  if (HEADER_SIZE + bodySize > MAX_DUMP_SIZE)
    return false;
  // Filling with zeros gives the words not written below their value, including the whole record
  // of an empty entry.
  out.assign(size_t(HEADER_SIZE + bodySize), 0);

  uint8_t *h = out.data();
  memcpy(h, CURRENT_LABEL, 4);
  wr32(h + 4, target_word);
  wr32(h + 8, uint32_t(bodySize));
  uint8_t *body = h + HEADER_SIZE;
  wr32(body, uint32_t(nameTab));
  wr32(body + 4, uint32_t(names.size()));
  wr32(body + 16, uint32_t(entTab));
  wr32(body + 20, uint32_t(entries.size()));
  for (size_t i = 0; i < names.size(); i++)
  {
    // Offsets in the new image count from the body, not from the start of the dump.
    wr32(body + nameTab + i * NAME_REC_SIZE, names[i] ? uint32_t(namesAt) : 0xFFFFFFFFu);
    if (names[i])
    {
      const size_t len = strlen(names[i]) + 1;
      memcpy(body + namesAt, names[i], len);
      namesAt += len;
    }
  }
  for (size_t i = 0; i < entries.size(); i++)
  {
    // An empty entry keeps its index but takes no space, so dataAt does not move.
    if (!entries[i].size)
      continue;
    wr32(body + entTab + i * ENTRY_REC_SIZE, uint32_t(dataAt));
    wr32(body + entTab + i * ENTRY_REC_SIZE + 4, entries[i].size);
    memcpy(body + dataAt, old_data + entries[i].ofs, entries[i].size);
    dataAt += entries[i].size;
  }
  return true;
}
} // namespace

bool transcode_old_arkfs_dump(std::vector<uint8_t> &out, const char *path)
{
  DfFile f(path);
  uint8_t hdr[HEADER_SIZE];
  // The order matters: the label and the last word are looked at once all 16 bytes have arrived.
  if (!f.h || df_read(f.h, hdr, sizeof(hdr)) != int64_t(sizeof(hdr)) || memcmp(hdr, OLD_LABEL, 4) != 0 || rd32(hdr + 12) != 0)
    return false;
  const uint32_t dataSize = rd32(hdr + 8);
  // Compares the declared size with the real file before allocating. A file of 100 bytes can hold
  // at most 84 bytes of data.
  if (int64_t(dataSize) > df_length(f.h) - int64_t(HEADER_SIZE))
    return false;
  try
  {
    std::vector<uint8_t> data(dataSize);
    if (df_read(f.h, data.data(), dataSize) != int64_t(dataSize))
      return false;
    std::vector<const char *> names;
    std::vector<OldEntry> entries;
    // The writer relies on the bounds that read_old_tables has checked, so it runs after that has
    // returned true.
    return read_old_tables(data, names, entries) && write_current_layout(out, rd32(hdr + 4), data.data(), names, entries);
  }
  catch (const std::bad_alloc &)
  {
    return false;
  }
}
