// Child blocks, deep copies and reset. Children come from the tree's block
// pool (or are records of the read-only area, which are filled with a marker
// byte instead of being freed).
#include "blk_shared.h"
#include <util/kvl_log.h>
#include <new>
#include <string.h>
#include <utility>
#include <vector>

// The walks over a tree keep their own stacks instead of recursing, so that
// a tree nested any number of levels deep is walked on any thread's stack.
namespace
{
// True when `b` is `top` or lies below it.
bool in_subtree(const DataBlock &top, const DataBlock *b)
{
  std::vector<const DataBlock *> pending{&top};
  while (!pending.empty())
  {
    const DataBlock *cur = pending.back();
    pending.pop_back();
    if (cur == b)
      return true;
    for (uint32_t i = 0; i < cur->blockCount(); i++)
      pending.push_back(cur->getBlock(i));
  }
  return false;
}

// The deep copy itself, for sources that neither lie in the part of the
// tree the copy frees nor hold the block it grows. Blocks are copied depth
// first in order, each with its params before its children, so names enter
// the tree's map in the order the tree uses them.
void copy_into(DataBlock &dest, const DataBlock &src)
{
  struct Step
  {
    DataBlock *dest;
    const DataBlock *src;
    uint32_t next;
  };
  dest.setParamsFrom(&src);
  std::vector<Step> steps{{&dest, &src, 0}};
  while (!steps.empty())
  {
    Step &step = steps.back();
    if (step.next >= step.src->blockCount())
    {
      steps.pop_back();
      continue;
    }
    const DataBlock &child = *step.src->getBlock(step.next++);
    if (DataBlock *copy = step.dest->addNewBlock(child.getBlockName()))
    {
      copy->setParamsFrom(&child);
      steps.push_back({copy, &child, 0});
    }
  }
}
} // namespace

uint32_t DataBlock::nestingDepth() const
{
  uint32_t deepest = 0;
  std::vector<std::pair<const DataBlock *, uint32_t>> pending{{this, 0}};
  while (!pending.empty())
  {
    const auto [b, depth] = pending.back();
    pending.pop_back();
    deepest = depth > deepest ? depth : deepest;
    for (uint32_t i = 0; i < b->blockCount(); i++)
      pending.push_back({b->getBlock(i), depth + 1});
  }
  return deepest;
}

namespace dblk
{
bool nesting_fits_loaders(const DataBlock &blk)
{
  const uint32_t depth = blk.nestingDepth();
  if (depth <= DataBlock::maxNestingDepth)
    return true;
  logerr("BLK: blocks nesting depth exceeds maximum value: blocks nest %u levels deep, the loaders read %u, not written",
    depth, DataBlock::maxNestingDepth);
  return false;
}
} // namespace dblk

DataBlock *DataBlock::getBlock(uint32_t i)
{
  if (i >= blocksCount)
    return nullptr;
  return isBlocksOwned() ? getBlockRW(i) : getBlockRO(i);
}

const DataBlock *DataBlock::getBlock(uint32_t i) const { return const_cast<DataBlock *>(this)->getBlock(i); }

DataBlock *DataBlock::getBlockByNameId(int name_id, int after, bool check_duplicates)
{
  if (name_id < 0)
    return nullptr;
  if (check_duplicates && checkDuplicateBlocks)
  {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < blocksCount && seen < 2; i++)
      seen += getBlock(i)->getBlockNameId() == name_id;
    if (seen >= 2)
      logerr("BLK: more than one block '%s' in <%s>", getName(name_id), reportFileName());
  }
  for (uint32_t i = after < 0 ? 0 : uint32_t(after) + 1; i < blocksCount; i++)
  {
    DataBlock *b = getBlock(i);
    if (b->getBlockNameId() == name_id)
      return b;
  }
  return nullptr;
}

const DataBlock *DataBlock::getBlockByNameIdConst(int name_id, int after, bool check_duplicates) const
{
  return const_cast<DataBlock *>(this)->getBlockByNameId(name_id, after, check_duplicates);
}

DataBlock *DataBlock::addBlock(const char *name)
{
  KVL_ASSERT_RETURN(this != &emptyBlock, nullptr);
  if (DataBlock *b = getBlockByNameId(getNameId(name)))
    return b;
  return addNewBlock(name);
}

DataBlock *DataBlock::addNewBlock(const char *name)
{
  const bool named = name && *name;
  return addNewChild([&] { return named ? addNameId(name) : -1; }, [name] { return name; });
}

DataBlock *DataBlock::addNewBlockByNameId(int name_id)
{
  return addNewChild([name_id] { return name_id; }, [this, name_id] { return getName(name_id); });
}

// The name id is taken only for a child that is made: a refused one adds no
// name to the tree (nor to the empty block). The name shown in the refusal
// is only looked up for it.
template <class NameId, class ShownName>
DataBlock *DataBlock::addNewChild(NameId name_id_of, ShownName shown_name)
{
  KVL_ASSERT_RETURN(this != &emptyBlock, nullptr);
  KVL_ASSERT_RETURN(shared, nullptr);
  convertBlocksToOwned();
  const uint32_t bCnt = blocksCount;
  if (bCnt >= maxBlocksCount)
  {
    // Handing back an existing child would let the caller write into the wrong block.
    KVL_ASSERTF(bCnt < maxBlocksCount, "DataBlock::addNewBlock(%s) blockCount=%d reaches limit of %d max blocks",
      shown_name(), bCnt, maxBlocksCount);
    return nullptr;
  }
  const int name_id = name_id_of();
  // A new child owns its (empty) params and children from the start.
  DataBlock *b = new (shared->blocksAllocator.allocateOneBlock()) DataBlock(shared, name_id < 0 ? -1 : name_id, 0, 0, -1, -1);
  b->createData();
  memcpy(data->insertGap(data->used, sizeof(b)), &b, sizeof(b));
  blocksCount++;
  return b;
}

DataBlock *DataBlock::addNewBlock(const DataBlock *src, const char *name)
{
  if (!src)
    return nullptr;
  KVL_ASSERT_RETURN(this != &emptyBlock, nullptr);
  // A source that holds this block would copy the new child into itself
  // without end: copy it aside first.
  if (src->shared == shared && in_subtree(*src, this))
  {
    const DataBlock aside(*src);
    return addNewBlock(&aside, name ? name : src->getBlockName());
  }
  DataBlock *newBlk = addNewBlock(name ? name : src->getBlockName());
  KVL_ASSERT_RETURN(newBlk, nullptr);
  copy_into(*newBlk, *src);
  return newBlk;
}

bool DataBlock::removeBlock(uint32_t i)
{
  if (i >= blocksCount)
    return false;
  convertBlocksToOwned();
  const uint32_t at = blocksOffset() + i * uint32_t(sizeof(DataBlock *));
  destroyChild(getBlockRW(i), 0x7E);
  data->erase(at, sizeof(DataBlock *));
  blocksCount--;
  return true;
}

bool DataBlock::removeBlock(const char *name)
{
  if (!blocksCount)
    return false;
  const int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  for (uint32_t i = blocksCount; i-- > 0;)
    if (getBlock(i)->getBlockNameId() == id)
      removed = removeBlock(i) || removed;
  return removed;
}

void DataBlock::appendParamsTo(DataBlock &dest) const
{
  if (!paramsCount)
    return;
  if (!dest.isOwned())
    dest.convertToOwned();
  const uint32_t n = paramsCount; // the target may be this block
  for (uint32_t i = 0; i < n; i++)
  {
    const Param p = getParam(i);
    const uint32_t id = uint32_t(dest.addNameId(getName(int(p.nameId())))) & maxParamNameId;
    if (!(dest.shared->flags & FLAG_SILENT_TYPES))
      dest.checkAddByNameId(id, p.type());
    if (p.type() == TYPE_STRING)
      dest.insertParamAt(dest.paramsCount, id, paramString(p));
    else
    {
      char bytes[sizeof(TMatrix)]; // the widest value; the source bytes may move while inserting
      const uint32_t size = typeSize(p.type());
      memcpy(bytes, getParamData(p), size);
      dest.insertNewParamRaw(dest.paramsCount, id, p.type(), size, bytes);
    }
  }
}

void DataBlock::setParamsFrom(const DataBlock *src)
{
  if (src == this)
    return;
  clearParams();
  if (src)
    src->appendParamsTo(*this);
}

void DataBlock::clearOwnedState()
{
  destroyChildren();
  if (data)
    data->release();
  paramsCount = blocksCount = 0;
  paramsOfs = firstBlockId = 0;
}

void DataBlock::setFrom(const DataBlock *src, const char *fname)
{
  if (src == this)
    return;
  KVL_ASSERT_RETURN(this != &emptyBlock);
  // Clearing this block would free a source below it, and copying a source
  // above it would copy the copy: take the source aside first.
  if (src && src->shared == shared && (in_subtree(*this, src) || in_subtree(*src, this)))
  {
    const DataBlock aside(*src);
    setFrom(&aside, fname);
    return;
  }
  clearOwnedState();
  if (!src)
    return;
  if (fname)
  {
    KVL_ASSERTF(topMost(), "setFrom() may set src filename only to root BLK");
    if (topMost())
      setSrcFilename(fname);
  }
  copy_into(*this, *src);
}

void DataBlock::reset()
{
  if (!(topMost() || hasNoNameId()))
  {
    KVL_ASSERTF(topMost() || hasNoNameId(), "trying to reset child datablock: nameId=%d topMost=%d", getBlockNameId(),
      int(topMost()));
    return;
  }
  nameIdAndFlags &= ~NAME_ID_MASK;
  clearOwnedState();
  if (topMost())
  {
    shared->nameMap.clear();
    shared->storageArena.clear();
  }
}

void DataBlock::resetAndReleaseSharedNameMap()
{
  reset();
  if (shared)
  {
    SharedHashNameMap::release(shared->sharedNameMap);
    shared->sharedNameMap = nullptr;
  }
}
