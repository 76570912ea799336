// Param insertion from value texts: the one place where a text value enters
// a block, with the checks that keep one type per name within a block and
// the block within its 16-bit param count.
#include <ioSys/kvl_dataBlockText.h>
#include "blkTextValues.h"

#include <util/kvl_fatal.h>
#include <string.h>
#include <string>

namespace
{
// Strings this long are probably a mistake in the text (a missing quote).
constexpr size_t LONG_STRING_BYTES = 8192;

union ParsedValue
{
  ParsedValue() : tm() {}
  int32_t i;
  float r;
  bool b;
  E3DCOLOR c;
  int64_t i64;
  Point2 p2;
  Point3 p3;
  Point4 p4;
  IPoint2 ip2;
  IPoint3 ip3;
  IPoint4 ip4;
  TMatrix tm;
};

bool convert(int type, const char *s, const char *e, ParsedValue &v)
{
  switch (type)
  {
    case DataBlock::TYPE_INT: return dblk::read_int_text(s, e, v.i);
    case DataBlock::TYPE_INT64: return dblk::read_int64_text(s, e, v.i64);
    case DataBlock::TYPE_REAL: return dblk::read_real_text(s, e, v.r);
    case DataBlock::TYPE_BOOL: return dblk::read_bool_text(s, e, v.b);
    case DataBlock::TYPE_E3DCOLOR: return dblk::read_color_text(s, e, v.c);
    case DataBlock::TYPE_POINT2: return dblk::read_point_text(s, e, &v.p2.x, 2);
    case DataBlock::TYPE_POINT3: return dblk::read_point_text(s, e, &v.p3.x, 3);
    case DataBlock::TYPE_POINT4: return dblk::read_point_text(s, e, &v.p4.x, 4);
    case DataBlock::TYPE_IPOINT2: return dblk::read_ipoint_text(s, e, &v.ip2.x, 2);
    case DataBlock::TYPE_IPOINT3: return dblk::read_ipoint_text(s, e, &v.ip3.x, 3);
    case DataBlock::TYPE_IPOINT4: return dblk::read_ipoint_text(s, e, &v.ip4.x, 4);
    case DataBlock::TYPE_TM: return dblk::read_tm_text(s, e, v.tm);
    default: return false;
  }
}

// One value text on its way into a block, with the reports it may cause.
// The reports are kept out of line, away from the values that go in.
struct ValueText
{
  DataBlock &blk;
  int nameId, type;
  const char *s, *e;
  int line;
  const char *fname;

  const char *name() const { return nameId < 0 ? nullptr : blk.getName(nameId); }
  const char *fileName() const { return fname ? fname : blk.reportFileName(false); }
  std::string text() const { return std::string(s, e); }

  [[gnu::cold]] int refuseNameCount() const
  {
    blk.reportSyntaxError(fileName(), line, "param names count exceeds maximum value", name());
    return -1;
  }
  [[gnu::cold]] int refuseBadValue() const
  {
    blk.reportBadValue(name(), type, line, fileName(), text().c_str());
    return -1;
  }
  [[gnu::cold]] int refuseParamCount() const
  {
    const std::string context = std::string(nameId < 0 ? "@null" : name()) + ":" + std::to_string(type) + "=" + text();
    blk.reportSyntaxError(fileName(), line, "parameters count exceeds maximum value", context.c_str());
    return -1;
  }
  [[gnu::cold]] void reportLongString() const { blk.reportLongString(name(), int(e - s), line, fileName(), text().c_str()); }
};
} // namespace

namespace dblk
{
int add_param(DataBlock &blk, int name_id, int type, const char *s, const char *e, int line, const char *fname, int at)
{
  KVL_ASSERT_RETURN(&blk != &DataBlock::emptyBlock, -1);
  if (!blk.isOwned())
    blk.convertToOwned();
  if (at < 0 || uint32_t(at) > blk.paramCount())
    at = int(blk.paramCount());
  const ValueText value{blk, name_id, type, s, e, line, fname};

  // A param without a name carries all 24 bits of the name id set.
  const int id = name_id < 0 ? int(DataBlock::maxParamNameId) : name_id;
  if (name_id >= 0 && uint32_t(id) >= DataBlock::maxParamNameId)
    return value.refuseNameCount();
  const int first = blk.findFirstParam(id);
  if (first >= 0 && blk.getParamType(first) != type)
  {
    blk.reportTypeConflict(uint32_t(id), type, blk.getParamType(first));
    return -1;
  }

  ParsedValue v;
  if (type != DataBlock::TYPE_STRING && !convert(type, s, e, v))
    return value.refuseBadValue();
  if (blk.paramCount() >= DataBlock::maxParamsCount)
    return value.refuseParamCount();
  // The parsed value holds the bytes of the type's record (a bool is one byte, 0 or 1).
  if (type != DataBlock::TYPE_STRING)
    return blk.insertNewParamRaw(uint32_t(at), uint32_t(id), type, DataBlock::typeSize(type), &v);

  const size_t len = size_t(e - s);
  if (len >= LONG_STRING_BYTES && !(blk.getSharedFlags() & DataBlock::FLAG_ROBUST_LOAD))
    value.reportLongString();
  const uint32_t word = blk.internString(s, len);
  return blk.insertNewParamRaw(uint32_t(at), uint32_t(id), DataBlock::TYPE_STRING, sizeof(word), &word);
}
} // namespace dblk
