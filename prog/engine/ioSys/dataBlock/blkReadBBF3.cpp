// The BBF3 reader. The content is a name table (names addressed by their djb2
// hash slot), a strings table (a pool of length-prefixed texts) and the root
// block, read recursively. Slot indices are kept in a sorted table rather
// than an array indexed by slot, so a sparse hostile table cannot demand a
// large allocation; every table size is capped before anything is read.
#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_genIo.h>
#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Limits of the format.
constexpr uint32_t MAX_NAMES = 0x200000;
constexpr uint32_t MAX_NAME_INDEX = 0x1000000;
constexpr uint32_t MAX_POOL_SIZE = 0x10000000;
constexpr uint32_t MAX_STRINGS = 0x4000000;
// The strings pool is read in pieces, so a truncated stream fails before a
// claimed size is allocated in full.
constexpr uint32_t POOL_READ_PIECE = 1 << 20;

const char *const BAD_NAMES = "incompatible namemap params in BBF\\3 format";
const char *const BAD_STRINGS = "bad strings table in BBF\\3 format";
const char *const EMPTY_NAME = "empty param name in BBF\\3 format";
const char *const TOO_DEEP = "blocks nesting depth exceeds maximum value";

struct Bbf3Reader
{
  DataBlock &root;
  IGenLoad &cr;
  std::vector<std::pair<uint32_t, int>> slots;  // hash slot -> tree name id, sorted by slot
  std::vector<std::string> strings;

  template <class T>
  T readValue()
  {
    T v;
    cr.read(&v, sizeof(v));
    return v;
  }
  uint32_t readCount(uint32_t width_code)
  {
    switch (width_code)
    {
      case 1: return readValue<uint8_t>();
      case 2: return readValue<uint16_t>();
      default: return readValue<uint32_t>();
    }
  }
  static int countBytes(uint32_t width_code) { return width_code == 3 ? 4 : int(width_code); }

  void report(const char *msg) { root.reportReadError(msg, cr.getTargetName()); }

  // Slot's id; -1 for an empty name's slot, -2 for a slot no name has.
  int nameIdOfSlot(uint32_t slot) const
  {
    auto it = std::lower_bound(slots.begin(), slots.end(), std::make_pair(slot, -2));
    return it != slots.end() && it->first == slot ? it->second : -2;
  }

  // name_table: u16 header [count] { prefix bytes } padding
  bool readNames()
  {
    uint16_t h = readValue<uint16_t>();
    const uint32_t widthCode = h >> 14, hashSize = h & 0x3FFF;
    if (widthCode == 0)
    {
      readValue<uint16_t>();
      return true;
    }
    if (hashSize == 0 || (hashSize & (hashSize - 1)) != 0)
      return report(BAD_NAMES), false;
    const uint32_t count = readCount(widthCode);
    if (count > MAX_NAMES)
      return report(BAD_NAMES), false;
    std::vector<uint32_t> bucketUse(hashSize, 0);
    uint32_t tableBytes = 2 + uint32_t(countBytes(widthCode));
    std::string name;
    // Each name takes at least one byte of the stream.
    const int64_t known = cr.getTargetDataSize();
    slots.reserve(known >= 0 && uint64_t(known) < count ? size_t(known) : count);
    for (uint32_t i = 0; i < count; i++)
    {
      uint32_t prefixBytes = 0, len = readLength(prefixBytes);
      name.resize(len);
      cr.read(name.data(), int(len));
      tableBytes += prefixBytes + len;
      uint32_t hash = 5381;
      for (unsigned char c : name)
        hash = hash * 33 + c;
      const uint32_t bucket = hash % hashSize;
      const uint64_t slot = bucket + uint64_t(hashSize) * bucketUse[bucket]++;
      if (slot >= MAX_NAME_INDEX)
        return report(BAD_NAMES), false;
      int id = name.empty() ? -1 : root.addNameId(name.c_str());
      slots.emplace_back(uint32_t(slot), id);
    }
    std::sort(slots.begin(), slots.end());
    skipPadding(tableBytes);
    return true;
  }

  // length: 0xxxxxxx | 10xxxxxx byte | 11xxxxxx byte byte
  uint32_t readLength(uint32_t &bytes)
  {
    uint8_t b[3];
    cr.read(b, 1);
    bytes = 1;
    if (b[0] < 0x80)
      return b[0];
    cr.read(b + 1, 1);
    bytes = 2;
    if (b[0] < 0xC0)
      return (uint32_t(b[0] & 0x3F) << 8) | b[1];
    cr.read(b + 2, 1);
    bytes = 3;
    return (((uint32_t(b[0] & 0x3F) << 8) | b[1]) << 8) | b[2];
  }

  void skipPadding(uint32_t bytes)
  {
    uint8_t pad[4];
    if (bytes % 4)
      cr.read(pad, int(4 - bytes % 4));
  }

  // strings_table: u32 header [count] pool padding
  bool readStrings()
  {
    const uint32_t w = readValue<uint32_t>();
    if (w == 0)
      return true;
    const uint32_t poolSize = w & 0x3FFFFFFF, widthCode = w >> 30;
    if (poolSize > MAX_POOL_SIZE)
      return report(BAD_STRINGS), false;
    const uint32_t count = widthCode ? readCount(widthCode) : 0;
    if (count > MAX_STRINGS)
      return report(BAD_STRINGS), false;
    const int64_t known = cr.getTargetDataSize();
    if (known >= 0 && poolSize > known)
      return report(BAD_STRINGS), false;
    std::string pool;
    for (uint32_t got = 0; got < poolSize;)
    {
      uint32_t piece = std::min(POOL_READ_PIECE, poolSize - got);
      pool.resize(got + piece);
      cr.read(pool.data() + got, int(piece));
      got += piece;
    }
    skipPadding(uint32_t(countBytes(widthCode)) + poolSize);
    strings.reserve(std::min<uint32_t>(count, poolSize));
    size_t at = 0;
    for (uint32_t i = 0; i < count; i++)
    {
      if (at >= pool.size())
        return report(BAD_STRINGS), false;
      const uint8_t *p = reinterpret_cast<const uint8_t *>(pool.data()) + at;
      size_t left = pool.size() - at, prefix = 1, len = p[0];
      if (p[0] >= 0xC0)
        prefix = 3;
      else if (p[0] >= 0x80)
        prefix = 2;
      if (left < prefix)
        return report(BAD_STRINGS), false;
      if (prefix == 2)
        len = (size_t(p[0] & 0x3F) << 8) | p[1];
      else if (prefix == 3)
        len = (((size_t(p[0] & 0x3F) << 8) | p[1]) << 8) | p[2];
      if (left - prefix < len)
        return report(BAD_STRINGS), false;
      strings.emplace_back(pool.data() + at + prefix, len);
      at += prefix + len;
    }
    return true;
  }

  // block: u16 params u16 blocks { u32 param header } { values } { u32 name index, block }
  bool readBlock(DataBlock &blk, int depth)
  {
    const uint16_t paramCount = readValue<uint16_t>(), blockCount = readValue<uint16_t>();
    std::vector<uint32_t> headers(paramCount);
    if (paramCount)
      cr.read(headers.data(), int(paramCount * sizeof(uint32_t)));
    if (!blk.isOwned())
      blk.convertToOwned();
    for (uint32_t h : headers)
      if (!readParam(blk, h))
        return false;
    // Deeper trees are refused rather than read recursively.
    if (blockCount && depth >= int(DataBlock::maxNestingDepth))
      return report(TOO_DEEP), false;
    for (uint32_t i = 0; i < blockCount; i++)
    {
      const int id = nameIdOfSlot(readValue<uint32_t>());
      if (id == -2)
        return false;
      DataBlock *child = blk.addNewBlock(id >= 0 ? root.getName(id) : "");
      if (!child || !readBlock(*child, depth + 1))
        return false;
    }
    return true;
  }

  bool readParam(DataBlock &blk, uint32_t header)
  {
    const int id = nameIdOfSlot(header & 0xFFFFFF);
    const int type = (header >> 24) & 0x7F;
    if (id == -2)
      return false;
    if (id == -1)
      return report(EMPTY_NAME), false;
    if (type <= DataBlock::TYPE_NONE || type >= DataBlock::TYPE_COUNT)
      return false;
    const uint32_t at = blk.paramCount();
    if (type == DataBlock::TYPE_BOOL)
      return blk.insertParamAt(at, uint32_t(id), bool(header >> 31)) >= 0;
    if (type == DataBlock::TYPE_STRING)
    {
      const uint32_t index = readValue<uint32_t>();
      if (index >= strings.size())
        return false;
      return blk.insertParamAt(at, uint32_t(id), strings[index].c_str()) >= 0;
    }
    uint32_t value[16];  // the widest value, a matrix, is 48 bytes
    const uint32_t size = DataBlock::typeSize(type);
    cr.read(value, int(size));
    if (type == DataBlock::TYPE_E3DCOLOR)
      value[0] = (value[0] >> 8) | (value[0] << 24);
    return blk.insertNewParamRaw(at, uint32_t(id), type, size, value) >= 0;
  }
};
} // namespace

namespace dblk
{
bool load_bbf3(DataBlock &blk, IGenLoad &cr)
{
  Bbf3Reader r{blk, cr, {}, {}};
  try
  {
    return r.readNames() && r.readStrings() && r.readBlock(blk, 0);
  }
  catch (const IGenLoad::LoadException &)
  {
    return false;
  }
}
} // namespace dblk
