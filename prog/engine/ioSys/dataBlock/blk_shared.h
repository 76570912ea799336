// The records behind a DataBlock tree that only the tree's own code sees.
//
// DataBlockOwned is one block's growable byte array: param records, then the
// complex values, then (when the children are owned) the child pointers as
// the last bytes. The pointers may sit at any 4-byte offset, so they are
// read and written with memcpy. The array is a heap block, or room placed in
// the tree's storage arena (placed), which is never freed on its own and is
// left for a heap block when the array grows.
//
// DataBlockShared is one per tree, owned by the root. When the tree was loaded
// from a binary form, the read-only area follows the record in the same
// allocation: params, complex values, texts and, at roBlocksOfs, an array of
// roDataBlocks DataBlock records.
#pragma once

#include "blkStorageArena.h"
#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_hashNameMap.h>
#include <memory/kvl_fixedBlockAllocator.h>
#include <util/kvl_fatal.h>
#include <stdint.h>

struct DataBlockOwned
{
  char *ptr = nullptr;
  uint32_t used = 0;
  uint32_t cap : 31 = 0;
  uint32_t placed : 1 = 0;

  // Opens n bytes at `at` (the bytes behind move up); returns their address.
  char *insertGap(uint32_t at, uint32_t n)
  {
    // Most gaps are opened at the end, in room there is.
    if (at == used && n <= cap - used)
    {
      used += n;
      return ptr + at;
    }
    return openGap(at, n);
  }
  void erase(uint32_t at, uint32_t n);
  void release();
  void shrinkToFit();
  // Takes `room` (of `n` bytes, from the storage arena) as the array, which
  // must have no bytes yet.
  void adoptPlaced(char *room, uint32_t n);
  // Room for `n` bytes in all; never shrinks.
  void reserve(uint32_t n)
  {
    if (n > cap)
      grow(n);
  }

private:
  char *openGap(uint32_t at, uint32_t n);
  void grow(uint32_t need);
};

struct DataBlockShared
{
  // A tree's names: pages of 256 bytes growing to 8 KiB.
  static constexpr uint8_t NAME_MIN_SHIFT = 8, NAME_CUR_SHIFT = 8, NAME_MAX_SHIFT = 13;

  HashNameMap nameMap{NAME_MIN_SHIFT, NAME_CUR_SHIFT, NAME_MAX_SHIFT};
  SharedHashNameMap *sharedNameMap = nullptr;
  uint32_t roDataBlocks = 0;
  uint32_t roBlocksOfs = 0;
  char *srcFilename = nullptr;
  uint32_t flags = DataBlock::FLAGS_INITIAL;
  FixedBlockAllocator blocksAllocator{sizeof(DataBlock), 1};
  FixedBlockAllocator ownedAllocator{sizeof(DataBlockOwned), 1};
  BlkStorageArena storageArena;

  char *roData() { return reinterpret_cast<char *>(this + 1); }
  const char *roData() const { return reinterpret_cast<const char *>(this + 1); }
  uint32_t roDataSize() const { return roBlocksOfs + roDataBlocks * uint32_t(sizeof(DataBlock)); }
  const char *getData(uint32_t at) const
  {
    KVL_ASSERT(at < roDataSize());
    return roData() + at;
  }
  DataBlock *getBlock(uint32_t i)
  {
    KVL_ASSERT(i < roDataBlocks);
    return reinterpret_cast<DataBlock *>(roData() + roBlocksOfs) + i;
  }
  bool isRoBlock(const DataBlock *b) const
  {
    const DataBlock *first = reinterpret_cast<const DataBlock *>(roData() + roBlocksOfs);
    return roDataBlocks && b >= first && b < first + roDataBlocks;
  }
  uint32_t sharedNameCount() const { return sharedNameMap ? sharedNameMap->map.nameCount() : 0; }

  // A record with no read-only area from the default allocator; null on failure.
  static DataBlockShared *create();
  // A record followed by `ro_size` bytes of read-only area in the same
  // allocation (left uninitialised, counts 0); null on failure.
  static DataBlockShared *createWithReadOnly(uint32_t ro_size);
  // Ends the record (and any read-only area in its allocation).
  static void destroy(DataBlockShared *s);
};

// The read-only area starts right behind the record and holds DataBlock records.
static_assert(sizeof(DataBlockShared) % alignof(DataBlock) == 0, "read-only area misaligned");

namespace dblk
{
// True when the loaders read the tree back: no block lies more than
// DataBlock::maxNestingDepth levels below `blk`. Otherwise the refusal is
// logged and the writer writes nothing.
bool nesting_fits_loaders(const DataBlock &blk);
} // namespace dblk

// Value types and their codes, for the typed families.
template <class T>
struct BlkTypeOf;
#define KV_BLK_TYPE(T, code) \
  template <>                \
  struct BlkTypeOf<T>        \
  {                          \
    static constexpr int type = DataBlock::code; \
  };
KV_BLK_TYPE(int, TYPE_INT)
KV_BLK_TYPE(float, TYPE_REAL)
KV_BLK_TYPE(Point2, TYPE_POINT2)
KV_BLK_TYPE(Point3, TYPE_POINT3)
KV_BLK_TYPE(Point4, TYPE_POINT4)
KV_BLK_TYPE(IPoint2, TYPE_IPOINT2)
KV_BLK_TYPE(IPoint3, TYPE_IPOINT3)
KV_BLK_TYPE(IPoint4, TYPE_IPOINT4)
KV_BLK_TYPE(bool, TYPE_BOOL)
KV_BLK_TYPE(E3DCOLOR, TYPE_E3DCOLOR)
KV_BLK_TYPE(TMatrix, TYPE_TM)
KV_BLK_TYPE(int64_t, TYPE_INT64)
#undef KV_BLK_TYPE
