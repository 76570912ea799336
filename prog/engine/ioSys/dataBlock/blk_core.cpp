// DataBlock construction, destruction, the storage states and the names of
// the tree's two maps (the shared image map first, then the tree's own).
#include "blk_shared.h"
#include <memory/kvl_memBase.h>
#include <new>
#include <string.h>
#include <vector>

namespace
{
// Builds and frees trees of blocks and moves each block between two storage states. A block either
// reads records in the read-only area of the shared record, or owns one buffer laid out as param
// records, then complex values, then child pointers. Params and children change state separately,
// and -1 in paramsOfs or firstBlockId marks that half as owned. What a param's value word means
// depends on the state, so it must be read through the block that holds it. A root owns the shared
// record with its pools, names and texts; its descendants only point to it and must end before it
// does.
struct TypeInfo
{
  const char *name, *tag;
  uint32_t size;
};
// Indexed by type code; codes above the last real type use the final entry.
const TypeInfo type_table[DataBlock::TYPE_COUNT + 1] = {
  {"none", "none", 0},
  {"string", "t", 8},
  {"int", "i", 4},
  {"real", "r", 4},
  {"point2", "p2", 8},
  {"point3", "p3", 12},
  {"point4", "p4", 16},
  {"ipoint2", "ip2", 8},
  {"ipoint3", "ip3", 12},
  {"bool", "b", 1},
  {"e3dcolor", "c", 4},
  {"tm", "m", 48},
  {"int64", "i64", 8},
  {"ipoint4", "ip4", 16},
  {"unknown", "err", 0},
};
// A negative code takes the last entry too, so type -1 gives "unknown", "err" and size 0.
const TypeInfo &type_info(int type) { return type_table[type >= 0 && type < DataBlock::TYPE_COUNT ? type : DataBlock::TYPE_COUNT]; }
} // namespace

const char *DataBlock::typeName(int type) { return type_info(type).name; }
const char *DataBlock::typeTag(int type) { return type_info(type).tag; }
uint32_t DataBlock::typeSize(int type) { return type_info(type).size; }
// Tells values kept in the complex area from those that fit the 4-byte value word: point2 (8) and
// int64 (8) are complex, e3dcolor (4) and bool (1) are not. A string has size 8 in the table yet
// is not complex, because its word holds a text offset or a name id.
bool DataBlock::isComplexType(int type) { return type != TYPE_STRING && typeSize(type) > 4; }

bool DataBlock::fatalOnLoadError = true;
bool DataBlock::fatalOnBadValue = true;
bool DataBlock::fatalOnTypeConflict = true;
bool DataBlock::fatalOnMissingParam = true;
bool DataBlock::fatalOnWrongType = false;
// setAtT picks its report for a mismatched type by this flag; it returns false either way.
bool DataBlock::allowVarTypeChange = false;
// Turns on a counting pass over the children in getBlockByNameId, for calls that also ask for it.
bool DataBlock::checkDuplicateBlocks = false;

DataBlock DataBlock::emptyBlock;

DataBlockShared *DataBlockShared::create()
{
  // A failed allocation gives null, so a block can exist without a shared record; the name methods
  // test for that.
  void *m = default_allocator->tryAlloc(sizeof(DataBlockShared));
  return m ? new (m) DataBlockShared() : nullptr;
}

DataBlockShared *DataBlockShared::createWithReadOnly(uint32_t ro_size)
{
  // The read-only bytes lie in the same allocation as the record, so the one free in destroy()
  // ends both.
  void *m = default_allocator->tryAlloc(sizeof(DataBlockShared) + ro_size);
  return m ? new (m) DataBlockShared() : nullptr;
}

void DataBlockShared::destroy(DataBlockShared *s)
{
  default_allocator->free(s->srcFilename);
  s->~DataBlockShared();
  default_allocator->free(s);
}

DataBlock::DataBlock() : shared(DataBlockShared::create()), nameIdAndFlags(ROOT_FLAG) {}

// The name id is stored plus one, so that zero means no name: id 5 is stored as 6, and -1 as 0.
DataBlock::DataBlock(DataBlockShared *s, int name_id, uint16_t params_count, uint16_t blocks_count, int32_t first_block_id,
  int32_t params_ofs) :
  shared(s),
  nameIdAndFlags(uint32_t(name_id + 1) & NAME_ID_MASK),
  paramsCount(params_count),
  blocksCount(blocks_count),
  firstBlockId(first_block_id),
  paramsOfs(params_ofs)
{}

// The copy is the root of a tree of its own, even when the source is a child. The name is set here
// because setFrom copies params and children but not the block's name.
DataBlock::DataBlock(const DataBlock &from) : DataBlock()
{
  if (!from.hasNoNameId())
    changeBlockName(from.getBlockName());
  setFrom(&from);
}

DataBlock::~DataBlock()
{
  if (!shared && !data)
    return;
  if (topMost())
    endWholeTree();
  else
    destroyChildren();
  deleteShared();
}

// A root takes its whole tree with it: every block record and storage record
// goes with the tree's pools at once, and of the blocks' storage only heap
// blocks are freed one by one (the arena goes with the shared record).
void DataBlock::endWholeTree()
{
  std::vector<DataBlock *> pending{this};
  while (!pending.empty())
  {
    DataBlock *b = pending.back();
    pending.pop_back();
    for (uint32_t i = 0; i < b->blocksCount; i++)
      pending.push_back(b->getBlock(i));
    // The storage records lie in ownedAllocator, so the buffers must be released before freeAll
    // takes the records.
    if (b->data)
      b->data->release();
  }
  blocksCount = 0;
  // The record goes with the pool below; clearing the pointer keeps deleteShared from releasing it
  // again.
  data = nullptr;
  shared->blocksAllocator.freeAll();
  shared->ownedAllocator.freeAll();
}

// Leaves this block's own count and child pointers as they were, so the caller must reset them or
// end the block itself.
void DataBlock::destroyChildren()
{
  if (!blocksCount)
    return;
  // Every block below this one is ended from one list, its children taken
  // out first: its own destructor then finds none, so a tree of any depth
  // is freed without recursion.
  std::vector<DataBlock *> pending;
  for (uint32_t i = 0; i < blocksCount; i++)
    pending.push_back(getBlock(i));
  while (!pending.empty())
  {
    DataBlock *b = pending.back();
    pending.pop_back();
    // The children must be read before b is ended, since its record is then overwritten or given
    // back to the pool.
    for (uint32_t i = 0; i < b->blocksCount; i++)
      pending.push_back(b->getBlock(i));
    b->blocksCount = 0;
    destroyChild(b, 0x7F);
  }
}

// The destructor returns the child's storage record to a pool, so it runs before the child's own
// record goes. removeBlock passes 0x7E and destroyChildren 0x7F, which tells the two kinds of
// ended read-only records apart in memory.
void DataBlock::destroyChild(DataBlock *b, int fill_byte)
{
  if (!b)
    return;
  b->~DataBlock();
  if (shared->isRoBlock(b))
    memset(static_cast<void *>(b), fill_byte, sizeof(DataBlock)); // read-only records are part of the tree's allocation
  else
    shared->blocksAllocator.freeOneBlock(b);
}

// The storage record goes back to a pool inside the shared record, so it must be freed before a
// root destroys the latter.
void DataBlock::deleteShared()
{
  if (data)
  {
    KVL_ASSERT(shared);
    data->release();
    if (shared)
      shared->ownedAllocator.freeOneBlock(data);
    data = nullptr;
  }
  if (topMost())
  {
    SharedHashNameMap::release(shared->sharedNameMap);
    DataBlockShared::destroy(shared);
    shared = nullptr;
  }
}

// Makes s the shared record of this root, which then frees it in deleteShared; when a check fails,
// s is not taken over. The old children end first, since their storage goes back to the old
// record's pools. Record 0 of s describes the root: only the name is taken from its flags word,
// and ROOT_FLAG is put back.
void DataBlock::installReadOnlyShared(DataBlockShared *s)
{
  KVL_ASSERT_RETURN(this != &emptyBlock);
  KVL_ASSERT_RETURN(topMost() && s && s->roDataBlocks);
  destroyChildren();
  deleteShared();
  const DataBlock &r = *s->getBlock(0);
  shared = s;
  nameIdAndFlags = (r.nameIdAndFlags & NAME_ID_MASK) | ROOT_FLAG;
  paramsCount = r.paramsCount;
  blocksCount = r.blocksCount;
  firstBlockId = r.firstBlockId;
  paramsOfs = r.paramsOfs;
  data = nullptr;
}

void DataBlock::createData()
{
  KVL_ASSERT_RETURN(!data);
  KVL_ASSERT_RETURN(shared);
  data = new (shared->ownedAllocator.allocateOneBlock()) DataBlockOwned();
}

// Counts the param records alone, without complex values or child pointers.
uint32_t DataBlock::getUsedSize() const
{
  KVL_ASSERT(isOwned());
  return paramsCount * uint32_t(sizeof(Param));
}

// Child pointers are the tail of the buffer, so their start is found from its end. With 8-byte
// records and pointers, 3 params, one point3 and 2 owned children use 24 + 12 + 16 = 52 bytes: the
// pointers start at 36, and complexParamsSize gives 36 - 24 = 12.
uint32_t DataBlock::blocksOffset() const
{
  return data ? data->used - (isBlocksOwned() ? blocksCount * uint32_t(sizeof(DataBlock *)) : 0) : 0;
}

uint32_t DataBlock::complexParamsSize() const
{
  if (!data)
    return 0;
  return blocksOffset() - (isOwned() ? paramsCount * uint32_t(sizeof(Param)) : 0);
}

char *DataBlock::rwDataAt(uint32_t ofs)
{
  KVL_ASSERT(data);
  return data->ptr + ofs;
}

const char *DataBlock::roDataAt(uint32_t ofs) const { return shared->getData(ofs); }

DataBlock *DataBlock::getBlockRW(uint32_t i)
{
  KVL_ASSERT(isBlocksOwned());
  if (i >= blocksCount)
    return nullptr;
  DataBlock *b;
  // The pointer is copied out bytewise because it may be unaligned: behind a 12-byte point3 it can
  // start at offset 36.
  memcpy(&b, data->ptr + blocksOffset() + i * sizeof(DataBlock *), sizeof(b));
  return b;
}

// Children of a read-only block are consecutive records: with firstBlockId 10, child 2 is record
// 12.
DataBlock *DataBlock::getBlockRO(uint32_t i) const
{
  KVL_ASSERT(!isBlocksOwned());
  return i < blocksCount ? shared->getBlock(uint32_t(firstBlockId) + i) : nullptr;
}

// An insert may move the buffer, so the pointer must be fetched again after one.
DataBlock::Param *DataBlock::rwParams() { return reinterpret_cast<Param *>(data->ptr); }

const DataBlock::Param *DataBlock::getParamsPtr() const
{
  if (!paramsCount)
    return nullptr;
  if (isOwned())
    return reinterpret_cast<const Param *>(data->ptr);
  return reinterpret_cast<const Param *>(shared->roData() + paramsOfs);
}

const DataBlock::Param &DataBlock::getParam(uint32_t i) const
{
  KVL_ASSERT(i < paramCount());
  return getParamsPtr()[i];
}

// A flagged word is a name id in both states. Otherwise it is an offset, into the tree's text heap
// for owned params and into the read-only area for the rest.
const char *DataBlock::paramString(const Param &p) const
{
  if (p.v & STRING_IS_NAME_ID)
    return getName(int(p.v & ~STRING_IS_NAME_ID));
  if (isOwned())
    return shared->nameMap.getHeap().getText(p.v);
  return shared->roData() + p.v;
}

// Owned offsets count from the end of the records, not from the buffer's start, so they stay right
// when the number of records changes.
const char *DataBlock::complexBytes(const Param &p) const
{
  if (isOwned())
    return data->ptr + paramsCount * sizeof(Param) + p.v;
  return shared->roData() + p.v;
}

const void *DataBlock::getParamData(const Param &p) const
{
  if (p.type() == TYPE_STRING)
    return paramString(p);
  if (isComplexType(p.type()))
    return complexBytes(p);
  // A small value is handed out from inside p itself, so the pointer must not outlive p.
  return &p.v;
}

void DataBlock::convertToOwned()
{
  KVL_ASSERT_RETURN(!isOwned());
  if (!data)
    createData();
  KVL_ASSERT_RETURN(data);
  const Param *src = reinterpret_cast<const Param *>(shared->roData() + paramsOfs);
  const uint32_t n = paramsCount;
  // Room for the records is made at the front, which pushes child pointers that are already owned
  // to the right.
  data->insertGap(0, n * uint32_t(sizeof(Param)));
  uint32_t complexOfs = 0;
  for (uint32_t i = 0; i < n; i++)
  {
    Param p = src[i];
    if (isComplexType(p.type()))
    {
      // Values are packed in param order: for an int, a point3 and an int64 the records take 24
      // bytes, the point3 gets offset 0 and the int64 offset 12.
      const uint32_t size = typeSize(p.type());
      const char *bytes = shared->roData() + p.v;
      memcpy(data->insertGap(n * uint32_t(sizeof(Param)) + complexOfs, size), bytes, size);
      p.v = complexOfs;
      complexOfs += size;
    }
    else if (p.type() == TYPE_STRING && !(p.v & STRING_IS_NAME_ID))
    {
      // Once the params are owned, an unflagged word is read as a heap offset, so the text has to
      // move there. Flagged words keep their meaning.
      const char *text = shared->roData() + p.v;
      p.v = shared->nameMap.getHeap().addText(text, strlen(text));
    }
    memcpy(data->ptr + i * sizeof(Param), &p, sizeof(p));
  }
  paramsOfs = -1;
}

// Only the list of pointers becomes owned; the child records stay in the read-only area, which is
// why destroyChild asks isRoBlock.
void DataBlock::convertBlocksToOwned()
{
  if (isBlocksOwned())
    return;
  if (!data)
    createData();
  KVL_ASSERT_RETURN(data);
  for (uint32_t i = 0; i < blocksCount; i++)
  {
    DataBlock *b = shared->getBlock(uint32_t(firstBlockId) + i);
    memcpy(data->insertGap(data->used, sizeof(b)), &b, sizeof(b));
  }
  firstBlockId = -1;
}

uint32_t DataBlock::storageBytes() const { return data ? data->used : 0; }

// Storage made for a size given in advance is placed in the tree's arena
// while it is small (see blkStorageArena.h).
void DataBlock::reserveStorage(uint32_t bytes)
{
  KVL_ASSERT_RETURN(this != &emptyBlock);
  if (!data)
    createData();
  if (!data)
    return;
  // Only a buffer with no capacity yet can be placed. When the arena has no room, the heap reserve
  // below takes over.
  if (!data->cap && bytes && bytes <= BlkStorageArena::MAX_PLACED)
    if (char *room = shared->storageArena.place(bytes))
      return data->adoptPlaced(room, bytes);
  data->reserve(bytes);
}

void DataBlock::trimStorage()
{
  if (!data)
    return;
  if (data->placed)
  {
    shared->storageArena.shrink(data->ptr, data->cap, data->used);
    // The capacity must follow, or later inserts would write into the tail just given up.
    data->cap = data->used;
  }
  else
    data->shrinkToFit();
}

// Rebuilds the buffer to drop complex bytes left behind by removed params. Blocks whose params are
// still read-only are skipped.
void DataBlock::compactBlock()
{
  if (data && isOwned())
  {
    DataBlockOwned old = *data;
    *data = DataBlockOwned();
    const uint32_t n = paramsCount;
    const uint32_t childBytes = isBlocksOwned() ? blocksCount * uint32_t(sizeof(DataBlock *)) : 0;
    const Param *oldParams = reinterpret_cast<const Param *>(old.ptr);
    const char *oldComplex = old.ptr + n * sizeof(Param);
    // The buffer is built from its end: child pointers first, then the records in front of them,
    // then each complex value between the two.
    if (childBytes)
      memcpy(data->insertGap(0, childBytes), old.ptr + old.used - childBytes, childBytes);
    data->insertGap(0, n * uint32_t(sizeof(Param)));
    uint32_t complexOfs = 0;
    for (uint32_t i = 0; i < n; i++)
    {
      Param p = oldParams[i];
      if (isComplexType(p.type()))
      {
        const uint32_t size = typeSize(p.type());
        memcpy(data->insertGap(n * uint32_t(sizeof(Param)) + complexOfs, size), oldComplex + p.v, size);
        p.v = complexOfs;
        complexOfs += size;
      }
      else if (p.type() == TYPE_STRING && !(p.v & STRING_IS_NAME_ID))
      {
        // A text that has become a name since it was stored now turns into that name's id.
        const char *text = shared->nameMap.getHeap().getText(p.v);
        p.v = internString(text, strlen(text));
      }
      memcpy(data->ptr + i * sizeof(Param), &p, sizeof(p));
    }
    data->shrinkToFit();
    old.release();
  }
}

void DataBlock::compact()
{
  std::vector<DataBlock *> pending{this};
  while (!pending.empty())
  {
    DataBlock *b = pending.back();
    pending.pop_back();
    b->compactBlock();
    for (uint32_t i = 0; i < b->blocksCount; i++)
      pending.push_back(b->getBlock(i));
  }
  // The name map serves the whole tree, so compacting a child leaves it alone.
  if (topMost())
    shared->nameMap.shrink();
}

// Ids of the tree's own names start after the shared ones: with 100 shared names, own name 3 has
// id 103. Gives -1 for an unknown name.
int DataBlock::lookupNameId(const char *s, size_t len) const
{
  if (!s || !shared)
    return -1;
  const uint32_t hash = HashNameMap::string_hash(s, len);
  if (shared->nameMap.nameCount())
  {
    const int id = shared->nameMap.getNameId(s, len, hash);
    if (id >= 0)
      return int(shared->sharedNameCount()) + id;
  }
  return shared->sharedNameMap ? shared->sharedNameMap->map.getNameId(s, len, hash) : -1;
}

int DataBlock::getNameId(const char *name) const { return name ? lookupNameId(name, strlen(name)) : -1; }

int DataBlock::addNameId(const char *name) { return name ? addNameId(name, strlen(name)) : -1; }

// The shared map is searched first, so a name it holds gets no second id in the tree's own map.
// Own ids depend on the shared count, so the shared map must not change while they are in use;
// resetAndReleaseSharedNameMap resets the tree before letting it go.
int DataBlock::addNameId(const char *name, size_t len)
{
  if (!name || !shared)
    return -1;
  const uint32_t hash = HashNameMap::string_hash(name, len);
  if (shared->sharedNameMap && shared->sharedNameMap->map.nameCount())
  {
    const int id = shared->sharedNameMap->map.getNameId(name, len, hash);
    if (id >= 0)
      return id;
  }
  return int(shared->sharedNameCount()) + shared->nameMap.addNameId(name, len, hash);
}

const char *DataBlock::getName(int name_id) const
{
  if (name_id < 0 || !shared)
    return nullptr;
  const uint32_t sharedCount = shared->sharedNameCount();
  if (uint32_t(name_id) < sharedCount)
    return shared->sharedNameMap->map.getName(name_id);
  return shared->nameMap.getName(name_id - int(sharedCount));
}

// Replaces only the name bits, so the root flag survives.
void DataBlock::changeBlockName(const char *name)
{
  KVL_ASSERT_RETURN(this != &emptyBlock);
  KVL_ASSERT_RETURN(name && *name);
  const int id = addNameId(name);
  nameIdAndFlags = (nameIdAndFlags & ~NAME_ID_MASK) | (uint32_t(id + 1) & NAME_ID_MASK);
}

uint32_t DataBlock::getSharedFlags() const { return shared ? shared->flags : 0; }

void DataBlock::setSharedFlags(uint32_t flags)
{
  if (shared)
    shared->flags = flags;
}

const char *DataBlock::getSrcFilename() const { return shared ? shared->srcFilename : nullptr; }

void DataBlock::setSrcFilename(const char *fname)
{
  if (!shared)
    return;
  default_allocator->free(shared->srcFilename);
  shared->srcFilename = fname && *fname ? str_dup(fname, default_allocator) : nullptr;
}
