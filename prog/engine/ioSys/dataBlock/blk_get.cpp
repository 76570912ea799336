// Typed getters. The first param of a name wins; a param of another type is
// reported and gives the default, except that int and int64 read each other
// when the value fits.
#include "blk_shared.h"
#include <string.h>
#include <type_traits>

// Reads params by name, name id or index. Name getters turn the name into an id, findParam turns
// the id into an index, and readTyped checks the type and copies the value out; the index getters
// enter at the last step. readTyped reports a mismatch itself and returns false, so its callers
// only choose the fallback and must not report again.
template <class T>
bool DataBlock::readTyped(const Param &p, T &out) const
{
  constexpr int want = BlkTypeOf<T>::type;
  const int type = p.type();
  if constexpr (std::is_same_v<T, bool>)
    if (type == want)
    {
      out = (p.v & 0xFF) != 0; // a loaded byte other than 0 or 1 still reads as a bool
      return true;
    }
  if (type == want)
  {
    // Complex types live outside the param record and the others inside p.v. Copying with memcpy
    // puts no alignment demand on the source.
    memcpy(&out, isComplexType(type) ? complexBytes(p) : reinterpret_cast<const char *>(&p.v), sizeof(T));
    return true;
  }
  if constexpr (std::is_same_v<T, int>)
    if (type == TYPE_INT64)
    {
      int64_t v;
      memcpy(&v, complexBytes(p), sizeof(v));
      // Narrowing and widening again must give the same number. 4294967296 narrows to 0, so it is
      // reported and refused, while -5 survives and is returned.
      if (v != int64_t(int32_t(v)))
      {
        reportInt64AsInt(p.nameId(), v);
        return false;
      }
      out = int32_t(v);
      return true;
    }
  if constexpr (std::is_same_v<T, int64_t>)
    if (type == TYPE_INT)
    {
      // The cast to int32_t comes first to keep the sign: stored bits 0xFFFFFFFF widen to -1, not
      // to 4294967295.
      out = int32_t(p.v);
      return true;
    }
  reportWrongType(p.nameId(), want, type);
  return false;
}

template <class T>
T DataBlock::getByNameIdT(int name_id, const T &def) const
{
  // A missing param gives the default silently; only a param of the wrong type leads to a report.
  const int i = findParam(name_id, -1);
  if (i < 0)
    return def;
  T v;
  return readTyped(getParam(uint32_t(i)), v) ? v : def;
}

template <class T>
T DataBlock::getAtT(uint32_t i) const
{
  T v{};
  // The bounds test must stay first, as it keeps getParam from being called with an index past the
  // end. Both failures return T{}, so getIntAt gives 0.
  if (i >= paramsCount || !readTyped(getParam(i), v))
    return T{};
  return v;
}

// The search starts behind `after`, so passing the previous result walks on through params of the
// same name: after=2 starts at index 3, and -1 starts at 0. A negative id finds nothing.
int DataBlock::findParam(int name_id, int after) const
{
  if (name_id < 0 || !paramsCount)
    return -1;
  const Param *params = getParamsPtr();
  for (uint32_t i = after < 0 ? 0 : uint32_t(after) + 1; i < paramsCount; i++)
    if (params[i].nameId() == uint32_t(name_id))
      return int(i);
  return -1;
}

int DataBlock::getParamNameId(uint32_t i) const { return i < paramsCount ? int(getParam(i).nameId()) : -1; }
int DataBlock::getParamType(uint32_t i) const { return i < paramsCount ? getParam(i).type() : -1; }

const char *DataBlock::getStrByNameId(int name_id, const char *def) const
{
  const int i = findParam(name_id, -1);
  if (i < 0)
    return def;
  const Param &p = getParam(uint32_t(i));
  if (p.type() == TYPE_STRING)
    return paramString(p);
  reportWrongType(p.nameId(), TYPE_STRING, p.type());
  return def;
}

// Null means either an index past the end or a param that is not a string; only the second is
// reported.
const char *DataBlock::getStrAt(uint32_t i) const
{
  if (i >= paramsCount)
    return nullptr;
  const Param &p = getParam(i);
  if (p.type() == TYPE_STRING)
    return paramString(p);
  reportWrongType(p.nameId(), TYPE_STRING, p.type());
  return nullptr;
}

const char *DataBlock::getStr(const char *name, const char *def) const { return getStrByNameId(getNameId(name), def); }

const char *DataBlock::getStrRequired(const char *name) const
{
  const int id = getNameId(name);
  // Looking the param up first separates a missing one from one of the wrong type. The latter is
  // reported by getStrByNameId, so each failure gives one report.
  if (findParam(id, -1) < 0)
  {
    reportMissingParam(name, TYPE_STRING);
    return nullptr;
  }
  return getStrByNameId(id, nullptr);
}

int64_t DataBlock::getInt64Required(const char *name) const
{
  const int id = getNameId(name);
  if (findParam(id, -1) < 0)
  {
    reportMissingParam(name, TYPE_INT64);
    return 0;
  }
  // A plain int param also satisfies this call, as readTyped widens it.
  return getByNameIdT<int64_t>(id, 0);
}

// One line per type makes three getters, for example getInt, getIntByNameId and getIntAt. ArgT is
// separate from T so that larger types take their default by reference yet return by value.
#define KV_BLK_GETTERS(T, Name, ArgT)                                                                              \
  T DataBlock::get##Name(const char *name, ArgT def) const { return getByNameIdT<T>(getNameId(name), def); }      \
  T DataBlock::get##Name##ByNameId(int name_id, ArgT def) const { return getByNameIdT<T>(name_id, def); }         \
  T DataBlock::get##Name##At(uint32_t i) const { return getAtT<T>(i); }
KV_BLK_GETTERS(int, Int, int)
KV_BLK_GETTERS(float, Real, float)
KV_BLK_GETTERS(Point2, Point2, const Point2 &)
KV_BLK_GETTERS(Point3, Point3, const Point3 &)
KV_BLK_GETTERS(Point4, Point4, const Point4 &)
KV_BLK_GETTERS(IPoint2, IPoint2, const IPoint2 &)
KV_BLK_GETTERS(IPoint3, IPoint3, const IPoint3 &)
KV_BLK_GETTERS(IPoint4, IPoint4, const IPoint4 &)
KV_BLK_GETTERS(bool, Bool, bool)
KV_BLK_GETTERS(E3DCOLOR, E3dcolor, E3DCOLOR)
KV_BLK_GETTERS(TMatrix, Tm, const TMatrix &)
KV_BLK_GETTERS(int64_t, Int64, int64_t)
#undef KV_BLK_GETTERS
