// Adding, replacing, inserting and removing params. Every change converts
// the params to the owned state first; complex values are appended at the
// end of the complex area (in front of owned child pointers), so offsets in
// value words stay valid while records move.
#include "blk_shared.h"
#include <stddef.h>
#include <string.h>
#include <type_traits>

// Edits a block's params by name or by index. Adding appends a record even if the name exists,
// setting overwrites the first param of that name or appends one, and removing by name takes out
// each match. The entry points that take a name convert the block to owned storage first; the
// index-based set and insert steps below them only assert that state. New records of every type
// end in insertNewParamRaw, while existing values are changed in place where they fit. A type
// conflict found on adding is reported, but the param is added all the same.
void DataBlock::checkAddByNameId(uint32_t name_id, int type)
{
  if (shared && (shared->flags & FLAG_SILENT_TYPES))
    return;
  // Only the first param of that name is compared, the same one a later set by name would find.
  const int i = findParam(int(name_id), -1);
  if (i >= 0 && getParam(uint32_t(i)).type() != type)
    reportTypeConflict(name_id, type, getParam(uint32_t(i)).type());
}

// The 16-bit count would wrap; nothing is inserted beyond it.
bool DataBlock::paramsLimitReached(uint32_t name_id) const
{
  if (paramsCount < maxParamsCount)
    return false;
  const KorvelSafeArg args[] = {getName(int(name_id)), int(maxParamsCount), getBlockName(), reportFileName()};
  report(0, false, "BLK param '%s' not added: block has %d params already, block '%s' in file '%s'", args, 4);
  return true;
}

// Returns an offset relative to the end of the records, so paramsCount must already match the
// records in the buffer. With 3 records (24 bytes) and 12 bytes of values, a new value lands at 36
// and gets offset 12.
uint32_t DataBlock::appendComplex(const void *bytes, uint32_t size)
{
  const uint32_t at = blocksOffset();
  memcpy(data->insertGap(at, size), bytes, size);
  return at - paramsCount * uint32_t(sizeof(Param));
}

int DataBlock::insertNewParamRaw(uint32_t at, uint32_t name_id, int type, uint32_t size, const void *bytes)
{
  KVL_ASSERT_RETURN(isOwned(), -1);
  if (paramsLimitReached(name_id))
    return -1;
  // An index past the end means append.
  if (at > paramsCount)
    at = paramsCount;
  // The type sits in the top 8 bits above the name id: a bool (type 9) with name id 5 gives
  // 0x09000005.
  const uint32_t header = (name_id & maxParamNameId) | (uint32_t(type) << 24);
  data->insertGap(at * uint32_t(sizeof(Param)), sizeof(Param));
  // Must come before appendComplex: with the gap made but the old count, the returned offset would
  // be 8 too large.
  paramsCount++;
  uint32_t complex_ofs;
  // A complex value goes in first and its offset becomes the bytes to store. The record's address
  // is taken only afterwards, because this insert may move the buffer.
  if (isComplexType(type))
  {
    complex_ofs = appendComplex(bytes, size);
    bytes = &complex_ofs;
    size = sizeof(complex_ofs);
  }
  // The record is written field by field where it lies: a record put
  // together on the stack from two halves is read back at a stall.
  char *record = data->ptr + at * sizeof(Param);
  memcpy(record + offsetof(Param, nameIdAndType), &header, sizeof(header));
  char *word = record + offsetof(Param, v);
  // Shorter values are padded with zeros: true is stored as bytes 1, 0, 0, 0.
  if (size >= sizeof(Param::v))
    memcpy(word, bytes, sizeof(Param::v));
  else
    for (uint32_t i = 0; i < sizeof(Param::v); i++)
      word[i] = i < size ? static_cast<const char *>(bytes)[i] : 0;
  return int(at);
}

// A text that is already a name is stored as its flagged id and takes no heap room. Other texts go
// to the heap and are not added as names, so values do not use up name ids.
uint32_t DataBlock::internString(const char *s, size_t len)
{
  const int id = lookupNameId(s, len);
  if (id >= 0)
    return uint32_t(id) | STRING_IS_NAME_ID;
  return shared->nameMap.getHeap().addText(s, len);
}

template <class T>
int DataBlock::insertT(uint32_t at, uint32_t name_id, const T &v)
{
  // A bool is passed as one byte of 0 or 1, matching its size in the type table.
  if constexpr (std::is_same_v<T, bool>)
  {
    const uint8_t b = v ? 1 : 0;
    return insertNewParamRaw(at, name_id, TYPE_BOOL, 1, &b);
  }
  else
    return insertNewParamRaw(at, name_id, BlkTypeOf<T>::type, sizeof(T), &v);
}

int DataBlock::insertParamAt(uint32_t at, uint32_t name_id, const char *v)
{
  KVL_ASSERT_RETURN(isOwned(), -1);
  // Checked here as well as in insertNewParamRaw, so that a refused string leaves no text in the
  // heap.
  if (paramsLimitReached(name_id))
    return -1;
  if (!v)
    v = "";
  const uint32_t word = internString(v, strlen(v));
  return insertNewParamRaw(at, name_id, TYPE_STRING, sizeof(word), &word);
}

// Returns the index of the new param, or -1 when the block is full.
template <class T>
int DataBlock::addT(const char *name, const T &v)
{
  KVL_ASSERT_RETURN(this != &emptyBlock, -1);
  if (!isOwned())
    convertToOwned();
  const uint32_t id = uint32_t(addNameId(name)) & maxParamNameId;
  checkAddByNameId(id, BlkTypeOf<T>::type);
  return insertParamAt(paramsCount, id, v);
}

// Returns the index of the param found even if its type did not match and the value stayed as it
// was.
template <class T>
int DataBlock::setT(const char *name, const T &v)
{
  KVL_ASSERT_RETURN(this != &emptyBlock, -1);
  if (!isOwned())
    convertToOwned();
  const uint32_t id = uint32_t(addNameId(name)) & maxParamNameId;
  const int i = findParam(int(id), -1);
  if (i < 0)
    return insertParamAt(paramsCount, id, v);
  set(uint32_t(i), v);
  return i;
}

void DataBlock::setInt64Widening(uint32_t i, int64_t v)
{
  // Works on a copy and fetches the records again for the write, since appendComplex may move the
  // buffer. The number of records is unchanged, so the other offsets stay valid.
  Param p = rwParams()[i];
  p.nameIdAndType = p.nameId() | (uint32_t(TYPE_INT64) << 24);
  p.v = appendComplex(&v, sizeof(v));
  rwParams()[i] = p;
}

template <class T>
bool DataBlock::setAtT(uint32_t i, const T &v)
{
  KVL_ASSERT_RETURN(isOwned(), false);
  KVL_ASSERT_RETURN(i < paramCount(), false);
  Param &p = rwParams()[i];
  const int type = p.type();
  constexpr int want = BlkTypeOf<T>::type;
  if (type == want)
  {
    // The same split as isComplexType: a type wider than the value word is overwritten in the
    // complex area, where its room already has the right size.
    if constexpr (std::is_same_v<T, bool>)
      p.v = v ? 1 : 0;
    else if constexpr (sizeof(T) > sizeof(p.v))
      memcpy(data->ptr + paramsCount * sizeof(Param) + p.v, &v, sizeof(T));
    else
      memcpy(&p.v, &v, sizeof(T));
    return true;
  }
  if constexpr (std::is_same_v<T, int>)
    if (type == TYPE_INT64)
    {
      // An int fits any int64 param, so the param keeps its type and the value is widened.
      const int64_t wide = v;
      memcpy(data->ptr + paramsCount * sizeof(Param) + p.v, &wide, sizeof(wide));
      return true;
    }
  if constexpr (std::is_same_v<T, int64_t>)
    if (type == TYPE_INT)
    {
      // The param stays an int while the value fits: 7 is stored in place, but 5000000000 would
      // come back from 32 bits as 705032704, so the param becomes an int64.
      if (v == int64_t(int32_t(v)))
        p.v = uint32_t(int32_t(v));
      else
        setInt64Widening(i, v);
      return true;
    }
  if (allowVarTypeChange)
    reportDeprecatedTypeChange(p.nameId(), type, want);
  else
    reportTypeConflict(p.nameId(), want, type);
  return false;
}

// Changes only string params; another type gives false without a report, and a null value is
// stored as an empty string.
bool DataBlock::setStrIdx(uint32_t i, const char *v)
{
  KVL_ASSERT_RETURN(isOwned(), false);
  KVL_ASSERT_RETURN(i < paramCount(), false);
  Param &p = rwParams()[i];
  if (p.type() != TYPE_STRING)
    return false;
  if (!v)
    v = "";
  const size_t len = strlen(v);
  // Text behind a name id belongs to a name map and must not be overwritten, so it counts as
  // having no old text.
  char *old = (p.v & STRING_IS_NAME_ID) ? nullptr : shared->nameMap.getHeap().getText(p.v);
  // The room is judged by the current text, not by the longest it ever held: after "abcdef" is cut
  // to "ab", setting "abcd" stores a new text.
  if (!old || len > strlen(old))
  {
    const uint32_t word = internString(v, len);
    rwParams()[i].v = word;
  }
  else if (old != v)
    memmove(old, v, len + 1);
  return true;
}

bool DataBlock::set(uint32_t i, const char *v) { return setStrIdx(i, v); }

// Unlike setStrIdx, takes any index and storage state. The index is tested first, so a bad one
// does not convert the block.
bool DataBlock::setStrAt(uint32_t i, const char *v)
{
  if (i >= paramsCount)
    return false;
  if (!isOwned())
    convertToOwned();
  return setStrIdx(i, v);
}

int DataBlock::addStr(const char *name, const char *v)
{
  KVL_ASSERT_RETURN(this != &emptyBlock, -1);
  if (!isOwned())
    convertToOwned();
  const uint32_t id = uint32_t(addNameId(name)) & maxParamNameId;
  checkAddByNameId(id, TYPE_STRING);
  return insertParamAt(paramsCount, id, v);
}

int DataBlock::setStr(const char *name, const char *v)
{
  KVL_ASSERT_RETURN(this != &emptyBlock, -1);
  if (!isOwned())
    convertToOwned();
  const uint32_t id = uint32_t(addNameId(name)) & maxParamNameId;
  const int i = findParam(int(id), -1);
  if (i < 0)
    return insertParamAt(paramsCount, id, v);
  setStrIdx(uint32_t(i), v);
  return i;
}

// The set and insertParamAt overloads made here are the ones setT and addT call; strings have
// their own, written out above.
#define KV_BLK_EDITORS(T, Name, ArgT)                                                                               \
  int DataBlock::add##Name(const char *name, ArgT v) { return addT<T>(name, v); }                                  \
  int DataBlock::set##Name(const char *name, ArgT v) { return setT<T>(name, v); }                                  \
  bool DataBlock::set(uint32_t i, ArgT v) { return setAtT<T>(i, v); }                                              \
  int DataBlock::insertParamAt(uint32_t at, uint32_t name_id, ArgT v) { return insertT<T>(at, name_id, v); }
KV_BLK_EDITORS(int, Int, int)
KV_BLK_EDITORS(float, Real, float)
KV_BLK_EDITORS(Point2, Point2, const Point2 &)
KV_BLK_EDITORS(Point3, Point3, const Point3 &)
KV_BLK_EDITORS(Point4, Point4, const Point4 &)
KV_BLK_EDITORS(IPoint2, IPoint2, const IPoint2 &)
KV_BLK_EDITORS(IPoint3, IPoint3, const IPoint3 &)
KV_BLK_EDITORS(IPoint4, IPoint4, const IPoint4 &)
KV_BLK_EDITORS(bool, Bool, bool)
KV_BLK_EDITORS(E3DCOLOR, E3dcolor, E3DCOLOR)
KV_BLK_EDITORS(TMatrix, Tm, const TMatrix &)
KV_BLK_EDITORS(int64_t, Int64, int64_t)
#undef KV_BLK_EDITORS

void DataBlock::insertAt(uint32_t at, uint32_t n, const void *bytes)
{
  KVL_ASSERT_RETURN(data);
  char *dst = data->insertGap(at, n);
  // With null bytes the gap is left for the caller to fill.
  if (bytes)
    memcpy(dst, bytes, n);
}

bool DataBlock::removeParamAt(uint32_t i)
{
  if (i >= paramsCount)
    return false;
  if (!isOwned())
    convertToOwned();
  // Only the record goes. A complex value stays in the buffer until compactBlock, which keeps the
  // offsets of the other params valid.
  data->erase(i * uint32_t(sizeof(Param)), sizeof(Param));
  paramsCount--;
  return true;
}

bool DataBlock::removeParam(const char *name)
{
  if (!paramsCount)
    return false;
  const int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Runs backwards because a removal moves the later params down by one; going forwards would skip
  // the param after each match.
  for (uint32_t i = paramsCount; i-- > 0;)
    if (getParam(i).nameId() == uint32_t(id))
      removed = removeParamAt(i) || removed;
  return removed;
}

// Owned records and complex values go together while the child pointers behind them stay, and the
// params remain owned. Read-only params are simply no longer referred to.
void DataBlock::clearParams()
{
  if (isOwned())
  {
    if (data)
      data->erase(0, blocksOffset());
  }
  else
    paramsOfs = 0;
  paramsCount = 0;
}
