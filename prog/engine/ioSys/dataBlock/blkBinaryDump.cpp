// The binary dump writer and reader.
//
// Unnamed params keep the id the tree gives them, maxParamNameId, which no
// name can have (unnamed blocks are the name reference 0).
//
// Writer: names are numbered shared map first, then own names in the order
// the tree uses them (block name, its params' names, children depth-first);
// each of the tree's name ids is looked up by text once and translated
// through a table after that. The data area holds the texts that are not
// names, then (after padding to 4 before the first one) every value wider
// than 4 bytes; identical texts and values are stored once. Blocks are
// listed breadth-first, so each parent's first child is the next index not
// yet given. Param and block records are collected in two flat arrays and
// written at once.
//
// Reader: the dump is read in place into one allocation (the tree's shared
// record, the data area, the param records and the block records) and every
// part is checked before the tree uses it: counts against their limits and
// what the stream holds, every param against the names and the data area,
// every text for its terminator inside the area, the breadth-first links.
// Only then does the record replace the tree's own, so a failed load leaves
// the tree as the caller emptied it. Names of a shared map stay its own: the
// tree takes a reference on the map and its own map holds only the rest.
#include "blk_shared.h"
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_genIo.h>
#include <ioSys/kvl_hashNameMap.h>
#include <ioSys/kvl_hashedStringPool.h>
#include <util/kvl_wyhash.h>
#include <new>
#include <string.h>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
// Limits of the reader: a dump beyond them is refused before allocating.
constexpr uint32_t MAX_DATA_SIZE = 0x10000000;
constexpr uint32_t MAX_PARAMS = 33554432;
constexpr uint32_t MAX_BLOCKS = 11184810;

const char *const BAD_PARAM = "BLK binary dump has bad param nameId/type";
const char *const UNREACHABLE = "BLK binary dump has blocks unreachable from the root";
const char *const TOO_DEEP = "BLK binary dump has too deep nesting";
const char *const BAD_LAYOUT = "BLK binary dump has inconsistent block layout";

using Param = DataBlock::Param;

// Names of the target numbering: shared ids first, then own ones.
struct TargetNames
{
  explicit TargetNames(const SharedHashNameMap *s) : shared(s) {}
  const SharedHashNameMap *shared;
  HashNameMap own;
  uint32_t sharedCount() const { return shared ? shared->map.nameCount() : 0; }
  int find(const char *s) const
  {
    if (shared)
    {
      int id = shared->map.getNameId(s);
      if (id >= 0)
        return id;
    }
    int id = own.getNameId(s);
    return id >= 0 ? int(sharedCount()) + id : -1;
  }
  int add(const char *s)
  {
    int id = find(s);
    return id >= 0 ? id : int(sharedCount()) + own.addNameId(s);
  }
};

// The own names of a tree's shared record in their id order.
void copy_own_names(const DataBlock &tree, TargetNames &names)
{
  const HashNameMap &own = tree.getShared()->nameMap;
  for (uint32_t i = 0; i < own.nameCount(); i++)
    names.own.addNameId(own.getName(int(i)));
}

// The tree's name ids in the target numbering, looked up by text once per
// name: with `add`, names the target lacks are added in the order the tree
// uses them (block name, its params' names, then the children depth-first);
// without, a name the target lacks fails the numbering.
class NameNumbering
{
public:
  NameNumbering(const DataBlock &tree, TargetNames &target, bool add_missing) :
    src(tree), names(target), add(add_missing), ids(name_count(tree), -1)
  {}

  // False when a name of the subtree is missing from the target. The
  // blocks are taken depth first in order from a stack of their own.
  bool number(const DataBlock &top)
  {
    std::vector<const DataBlock *> pending{&top};
    while (!pending.empty())
    {
      const DataBlock &b = *pending.back();
      pending.pop_back();
      if (!b.hasNoNameId() && target(uint32_t(b.getBlockNameId())) < 0)
        return false;
      for (uint32_t i = 0; i < b.paramCount(); i++)
        if (const uint32_t id = b.getParam(i).nameId(); id != DataBlock::maxParamNameId && target(id) < 0)
          return false;
      for (uint32_t i = b.blockCount(); i-- > 0;)
        pending.push_back(b.getBlock(i));
    }
    return true;
  }
  // The target id of a numbered name (an unnamed param keeps maxParamNameId).
  uint32_t operator[](uint32_t id) const { return id == DataBlock::maxParamNameId ? id : uint32_t(ids[id]); }
  // The target id of a name text, or -1; names the tree did not use are
  // looked up in the target.
  int textId(uint32_t name_ref) const
  {
    return name_ref < ids.size() && ids[name_ref] >= 0 ? ids[name_ref] : names.find(src.getName(int(name_ref)));
  }
  const TargetNames &target() const { return names; }

private:
  static size_t name_count(const DataBlock &tree)
  {
    const DataBlockShared *shared = tree.getShared();
    return shared ? shared->sharedNameCount() + shared->nameMap.nameCount() : 0;
  }
  int target(uint32_t id)
  {
    if (id >= ids.size())
      return -1;
    if (ids[id] < 0)
    {
      const char *text = src.getName(int(id));
      ids[id] = add ? names.add(text) : names.find(text);
    }
    return ids[id];
  }

  const DataBlock &src;
  TargetNames &names;
  bool add;
  std::vector<int> ids;
};

// Texts and wide values, each stored once, keyed as the format's writers key them.
uint32_t pool_add(HashedStringPool &pool, const void *p, size_t n)
{
  const uint32_t h = uint32_t(wyhash(p, n, 0));
  return pool.add(p, uint32_t(n), h ? h : 0x80000000u);
}

// Block records are collected as bytes and written at once.
void put_varint(std::vector<uint8_t> &out, uint32_t v)
{
  for (; v >= 0x80; v >>= 7)
    out.push_back(uint8_t(v | 0x80));
  out.push_back(uint8_t(v));
}

// The value word of a string param: a target name's id, or its text in the pool.
uint32_t string_word(const DataBlock &b, const Param &src, const NameNumbering &ids, HashedStringPool &pool)
{
  const char *text = static_cast<const char *>(b.getParamData(src));
  const int id = (src.v & DataBlock::STRING_IS_NAME_ID) ? ids.textId(src.v & ~DataBlock::STRING_IS_NAME_ID)
                                                       : ids.target().find(text);
  return id >= 0 ? uint32_t(id) | DataBlock::STRING_IS_NAME_ID : pool_add(pool, text, strlen(text) + 1);
}

void write_dump(const DataBlock &root, IGenSave &cwr, const NameNumbering &ids, bool indexed)
{
  std::vector<const DataBlock *> blocks{&root};
  size_t paramTotal = 0;
  for (size_t i = 0; i < blocks.size(); i++)
  {
    paramTotal += blocks[i]->paramCount();
    for (uint32_t c = 0; c < blocks[i]->blockCount(); c++)
      blocks.push_back(blocks[i]->getBlock(c));
  }

  // Every block's params in block order; texts go to the pool first, then
  // (after padding to 4 once) the wider values.
  std::vector<Param> params;
  params.reserve(paramTotal);
  HashedStringPool pool;
  for (const DataBlock *b : blocks)
    for (uint32_t k = 0; k < b->paramCount(); k++)
    {
      const Param &src = b->getParam(k);
      Param p{ids[src.nameId()] | uint32_t(src.type()) << 24, src.v};
      if (src.type() == DataBlock::TYPE_STRING)
        p.v = string_word(*b, src, ids, pool);
      params.push_back(p);
    }
  bool padded = false;
  size_t at = 0;
  for (const DataBlock *b : blocks)
    for (uint32_t k = 0; k < b->paramCount(); k++, at++)
    {
      const Param &src = b->getParam(k);
      if (!DataBlock::isComplexType(src.type()))
        continue;
      if (!padded)
        pool.padTo(4);
      padded = true;
      params[at].v = pool_add(pool, b->getParamData(src), DataBlock::typeSize(src.type()));
    }

  // Form 06 stores identical runs of params once.
  std::vector<uint32_t> firstParam;
  std::vector<Param> distinct;
  if (indexed)
  {
    firstParam.resize(blocks.size());
    std::unordered_map<std::string_view, uint32_t> runs;
    const char *bytes = reinterpret_cast<const char *>(params.data());
    size_t ofs = 0;
    for (size_t i = 0; i < blocks.size(); i++)
    {
      const uint32_t n = blocks[i]->paramCount();
      const std::string_view run(bytes + ofs * sizeof(Param), n * sizeof(Param));
      const auto found = n ? runs.find(run) : runs.end();
      if (found != runs.end())
        firstParam[i] = found->second;
      else
      {
        firstParam[i] = uint32_t(distinct.size());
        if (n)
          runs.emplace(run, firstParam[i]);
        distinct.insert(distinct.end(), params.begin() + ptrdiff_t(ofs), params.begin() + ptrdiff_t(ofs + n));
      }
      ofs += n;
    }
  }
  const std::vector<Param> &records = indexed ? distinct : params;

  std::vector<uint8_t> blockRecords;
  blockRecords.reserve(blocks.size() * 4);
  uint32_t nextChild = 1;
  for (size_t i = 0; i < blocks.size(); i++)
  {
    const DataBlock &b = *blocks[i];
    put_varint(blockRecords, b.hasNoNameId() ? 0 : ids[uint32_t(b.getBlockNameId())] + 1);
    put_varint(blockRecords, b.paramCount());
    put_varint(blockRecords, b.blockCount());
    if (b.blockCount())
    {
      put_varint(blockRecords, nextChild);
      nextChild += b.blockCount();
    }
    if (indexed && b.paramCount())
      put_varint(blockRecords, firstParam[i]);
  }

  dblk::write_varint(cwr, uint32_t(blocks.size()));
  dblk::write_varint(cwr, uint32_t(records.size()));
  dblk::write_varint(cwr, pool.size());
  cwr.write(pool.data(), int(pool.size()));
  if (!records.empty())
    cwr.write(records.data(), int(records.size() * sizeof(Param)));
  cwr.write(blockRecords.data(), int(blockRecords.size()));
}

uint32_t round_up8(uint32_t v) { return (v + 7) & ~7u; }

// Owns a record under construction until it is installed in the tree.
struct PendingShared
{
  DataBlockShared *s = nullptr;
  ~PendingShared()
  {
    if (s)
      DataBlockShared::destroy(s);
  }
  DataBlockShared *release()
  {
    DataBlockShared *r = s;
    s = nullptr;
    return r;
  }
};

struct DumpReader
{
  DumpReader(DataBlock &r, IGenLoad &c, SharedHashNameMap *s, bool i) : root(r), cr(c), shared(s), indexed(i) {}
  DataBlock &root;
  IGenLoad &cr;
  SharedHashNameMap *shared;
  bool indexed;
  HashNameMap own{DataBlockShared::NAME_MIN_SHIFT, DataBlockShared::NAME_CUR_SHIFT, DataBlockShared::NAME_MAX_SHIFT};
  const char *area = nullptr;
  uint32_t areaSize = 0;

  uint32_t sharedCount() const { return shared ? shared->map.nameCount() : 0; }
  uint32_t nameCount() const { return sharedCount() + own.nameCount(); }
  const char *name(uint32_t id) const
  {
    return id < sharedCount() ? shared->map.getName(int(id)) : own.getName(int(id - sharedCount()));
  }
  void report(const char *msg) { root.reportReadError(msg, cr.getTargetName()); }

  bool paramValid(const Param &p, bool &bad_name_or_type) const
  {
    bad_name_or_type = (p.nameId() >= nameCount() && p.nameId() != DataBlock::maxParamNameId) ||
                       p.type() <= DataBlock::TYPE_NONE || p.type() >= DataBlock::TYPE_COUNT;
    if (bad_name_or_type)
      return false;
    if (p.type() == DataBlock::TYPE_STRING)
    {
      if (p.v & DataBlock::STRING_IS_NAME_ID)
        return (p.v & ~DataBlock::STRING_IS_NAME_ID) < nameCount();
      return p.v < areaSize && memchr(area + p.v, 0, areaSize - p.v);
    }
    if (DataBlock::isComplexType(p.type()))
      return uint64_t(p.v) + DataBlock::typeSize(p.type()) <= areaSize;
    return true;
  }

  // Reads the block records into their places in the read-only area,
  // checking every one and the breadth-first layout; the message (sequential
  // dumps only) names the first fault.
  bool readBlocks(DataBlockShared &s, uint32_t count, uint32_t param_count, uint32_t params_ofs, const char *&message)
  {
    uint32_t levelEnd = 1, nextFree = 1, paramCursor = 0;
    uint32_t depth = 0;
    for (uint32_t i = 0; i < count; i++)
    {
      if (i == levelEnd)
      {
        if (nextFree == levelEnd)
          return message = indexed ? nullptr : UNREACHABLE, false;
        levelEnd = nextFree;
        if (++depth > DataBlock::maxNestingDepth)
          return message = TOO_DEEP, false;
      }
      const uint32_t nameRef = dblk::read_varint32(cr);
      const uint32_t paramCount = dblk::read_varint16(cr);
      const uint32_t childCount = dblk::read_varint16(cr);
      message = indexed ? nullptr : BAD_LAYOUT;
      if (nameRef > nameCount() || paramCount > DataBlock::maxParamsCount || childCount > DataBlock::maxBlocksCount)
        return false;
      uint32_t firstChild = 0, firstParam = paramCursor;
      if (childCount)
      {
        firstChild = dblk::read_varint32(cr);
        if (firstChild != nextFree || uint64_t(firstChild) + childCount > count)
          return false;
        nextFree += childCount;
      }
      if (indexed && paramCount)
        firstParam = dblk::read_varint32(cr);
      else if (!indexed)
        paramCursor += paramCount;
      if (uint64_t(firstParam) + paramCount > param_count)
        return false;
      message = nullptr;
      int nameId = int(nameRef) - 1;
      // A root named by the empty name stays without a name.
      if (i == 0 && nameId >= 0 && !*name(uint32_t(nameId)))
        nameId = -1;
      new (s.getBlock(i)) DataBlock(&s, nameId, uint16_t(paramCount), uint16_t(childCount), int32_t(firstChild),
        int32_t(params_ofs + firstParam * uint32_t(sizeof(Param))));
    }
    return true;
  }

  bool read()
  {
    if (!dblk::read_names_base(cr, own))
      return false;
    const uint32_t b = dblk::read_varint32(cr), q = dblk::read_varint32(cr), d = dblk::read_varint32(cr);
    if (b == 0 || d > MAX_DATA_SIZE || q > MAX_PARAMS || b > MAX_BLOCKS)
      return false;
    // Each block record takes at least three bytes.
    const int64_t known = cr.getTargetDataSize();
    if (known >= 0 && uint64_t(d) + uint64_t(q) * sizeof(Param) + uint64_t(b) * 3 > uint64_t(known))
      return false;

    // The record, the data area, the param records and the block records in
    // one allocation; the block records need pointer alignment.
    const uint32_t paramsOfs = round_up8(d);
    const uint32_t blocksOfs = paramsOfs + q * uint32_t(sizeof(Param));
    PendingShared pending;
    pending.s = DataBlockShared::createWithReadOnly(blocksOfs + b * uint32_t(sizeof(DataBlock)));
    if (!pending.s)
      return false;
    DataBlockShared &s = *pending.s;
    char *ro = s.roData();
    cr.read(ro, int(d));
    memset(ro + d, 0, paramsOfs - d);
    if (q)
      cr.read(ro + paramsOfs, int(q * sizeof(Param)));
    area = ro;
    areaSize = d;
    const Param *params = reinterpret_cast<const Param *>(ro + paramsOfs);
    for (uint32_t i = 0; i < q; i++)
    {
      bool badNameOrType;
      if (!paramValid(params[i], badNameOrType))
        return badNameOrType ? (report(BAD_PARAM), false) : false;
    }
    s.roBlocksOfs = blocksOfs;
    s.roDataBlocks = b;
    const char *message = nullptr;
    if (!readBlocks(s, b, q, paramsOfs, message))
      return message ? (report(message), false) : false;

    s.flags = root.getSharedFlags();
    s.nameMap = static_cast<HashNameMap &&>(own);
    if (shared)
    {
      shared->addRef();
      s.sharedNameMap = shared;
    }
    root.installReadOnlyShared(pending.release());
    return true;
  }
};

// The dump with its name map, for a tree the loaders read back.
bool write_named_dump(const DataBlock &blk, IGenSave &cwr, const SharedHashNameMap *shared, bool indexed)
{
  TargetNames names(shared);
  // A tree that takes its names from this very map keeps its own numbering.
  const bool ownNumbering = shared && blk.getShared() && blk.getShared()->sharedNameMap == shared;
  if (ownNumbering)
    copy_own_names(blk, names);
  NameNumbering ids(blk, names, !ownNumbering);
  if (!ids.number(blk))
    return false;
  try
  {
    if (!dblk::write_names_base(cwr, names.own))
      return false;
    write_dump(blk, cwr, ids, indexed);
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}
} // namespace

namespace dblk
{
bool save_to_bin_stream(const DataBlock &blk, IGenSave &cwr, const SharedHashNameMap *shared, bool indexed)
{
  return nesting_fits_loaders(blk) && write_named_dump(blk, cwr, shared, indexed);
}

bool save_to_bin_stream_without_names(const DataBlock &blk, const DataBlock &names_of, IGenSave &cwr, bool indexed)
{
  if (!names_of.getShared() || !nesting_fits_loaders(blk))
    return false;
  TargetNames names(names_of.getShared()->sharedNameMap);
  copy_own_names(names_of, names);
  NameNumbering ids(blk, names, false);
  if (!ids.number(blk))
    return false;
  try
  {
    write_dump(blk, cwr, ids, indexed);
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}

bool save_to_stream(const DataBlock &blk, IGenSave &cwr)
{
  // Checked before the form's byte, so that a refused tree writes nothing.
  if (!nesting_fits_loaders(blk))
    return false;
  try
  {
    const uint8_t form = 1;
    cwr.write(&form, 1);
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
  return write_named_dump(blk, cwr, nullptr, false);
}

bool load_binary_dump(DataBlock &blk, IGenLoad &cr, SharedHashNameMap *shared, bool indexed)
{
  const uint32_t flags = blk.getSharedFlags();
  blk.reset();
  blk.setSharedFlags(flags);
  DumpReader r(blk, cr, shared, indexed);
  bool ok = false;
  try
  {
    ok = r.read();
  }
  catch (const IGenLoad::LoadException &)
  {
    ok = false;
  }
  if (!ok)
  {
    blk.reset();
    blk.setSharedFlags(flags);
  }
  return ok;
}
} // namespace dblk
