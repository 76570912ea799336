// The DataBlock script class: construction, typed params, child blocks,
// property access, foreach, comparison, loading and saving.
#include "vbindDataBlock.h"

#include "vbindKorvelMathVectors.h"

#include <vbind/vbindMemberMethods.h>

#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <util/kvl_log.h>

#include <sqmodules.h>
#include <sqstdaux.h>

#include <math.h>

#include <utility>
#include <vector>

namespace bindvelorn
{
namespace
{
using BlkType = Vbind::ClassType<DataBlock>;

// The range test keeps typeName from being asked about a code outside the enum, so the result can
// go straight into a log line.
const char *blk_type_name(int type) { return type >= 0 && type < DataBlock::TYPE_COUNT ? DataBlock::typeName(type) : "unknown"; }

// this as a live block; a block whose instance was cut off by a removal
// raises "DataBlock was removed".
DataBlock *selfBlk(HSQUIRRELVM vm, SQInteger idx = 1)
{
  // Both failures raise a script error and give null, so a caller has nothing to add but `return
  // SQ_ERROR`. The comma expression raises the error first and then yields the null.
  if (!BlkType::IsInstance(vm, idx))
    return Vbind::argTypeError(vm, idx, "DataBlock"), nullptr;
  SQUserPointer up = nullptr;
  // The type tag is left out because IsInstance has just tested the class; what remains open is
  // whether the pointer has been cleared.
  sq_getinstanceup(vm, idx, &up, nullptr);
  if (!up)
    sq_throwerror(vm, "DataBlock was removed");
  return static_cast<DataBlock *>(up);
}

// Ends the instances of blk and of every block below it: their pointer is
// cleared and their table entry dropped, so that no script reaches a block
// about to be freed. The tree is walked from a stack of its own, so any
// depth is handled.
void forget_subtree(HSQUIRRELVM vm, DataBlock *blk)
{
  // `instances` maps a native block's address to its script object. Without a map no block has an
  // instance to end. This must run before the blocks are freed, as the walk reads them.
  Vbind::ClassBindingData *cd = BlkType::GetClassData(vm);
  if (!cd || !cd->instances)
    return;
  std::vector<DataBlock *> pending{blk};
  while (!pending.empty())
  {
    DataBlock *b = pending.back();
    pending.pop_back();
    // Children are queued even when the block itself has no instance, since a script can hold a
    // grandchild without holding its parent.
    for (uint32_t i = 0; i < b->blockCount(); ++i)
      pending.push_back(b->getBlock(i));
    HSQOBJECT *h = cd->instances->find(b);
    if (!h)
      continue;
    sq_pushobject(vm, *h);
    // A cleared pointer makes selfBlk raise its error for later calls on the instance. The release
    // hook goes too, so that collecting the instance does not act on a block that is gone.
    sq_setinstanceup(vm, -1, nullptr);
    sq_setreleasehook(vm, -1, nullptr);
    sq_poptop(vm);
    // The map is keyed by address, so a stale entry could be taken for the instance of a later
    // block allocated at the same place.
    cd->instances->erase(b);
  }
}
void forget_children(HSQUIRRELVM vm, DataBlock *blk)
{
  // For operations that replace the children but keep blk: its own instance stays usable, and
  // those of everything below it end.
  for (uint32_t i = 0; i < blk->blockCount(); ++i)
    forget_subtree(vm, blk->getBlock(i));
}

// dst's content becomes a copy of src's; a source in dst's own tree (an
// ancestor or a descendant) is copied through a temporary first.
void safe_set_from(HSQUIRRELVM vm, DataBlock *dst, const DataBlock *src)
{
  // Leaving early also spares the children's instances, which would otherwise be ended for no
  // change.
  if (dst == src)
    return;
  if (src->getShared() == dst->getShared())
  {
    // The copy is made while the source is still whole. In a.setFrom(child of a), replacing a's
    // content would free the source in the middle of the copy.
    DataBlock copy(*src);
    forget_children(vm, dst);
    dst->setFrom(&copy);
    return;
  }
  forget_children(vm, dst);
  dst->setFrom(src);
}

// Color4 channels to a packed colour: below 0, NaN and up to 0 give 0, 1 and
// above give 255.
uint32_t pack_channel(float c)
{
  // Adding 1 moves the channel into 1..2, where the exponent is constant and the mantissa holds
  // the fraction directly.
  float f = c + 1.0f;
  // Written as a negated comparison so that NaN, which fails every comparison, ends up here too.
  if (!(f > 1.0f))
    return 0;
  if (f >= 2.0f)
    return 255;
  uint32_t bits;
  memcpy(&bits, &f, 4);
  // Takes the top 8 of the 23 mantissa bits, the channel times 256 rounded down. 0.5 becomes 1.5,
  // whose bits are 0x3FC00000, and gives 128.
  return (bits >> 15) & 0xFF;
}
E3DCOLOR pack_color4(const Color4 &c)
{
  E3DCOLOR e;
  // Alpha takes the top byte, then red, green and blue.
  e.u = pack_channel(c.a) << 24 | pack_channel(c.r) << 16 | pack_channel(c.g) << 8 | pack_channel(c.b);
  return e;
}
Color4 unpack_color(E3DCOLOR e)
{
  // Dividing by 255 makes the round trip exact: byte 100 becomes about 0.39216, and times 256 that
  // is 100.39, which packs to 100 again.
  const float k = 1.0f / 255.0f;
  return Color4{float(e.r()) * k, float(e.g()) * k, float(e.b()) * k, float(e.a()) * k};
}

// Narrowing and widening changes a value outside the range: 2147483648 comes back as -2147483648.
// The store, set and add paths use this to choose between an int and an int64 param.
bool fitsInt32(int64_t v) { return int64_t(int32_t(v)) == v; }

// Pushes the value of param i (null out of range); false, nothing pushed,
// when its class is not bound in the VM.
bool push_param_value(HSQUIRRELVM vm, const DataBlock *b, int i)
{
  // null counts as a pushed value, hence true; false is kept for the case where the caller must
  // raise an error instead.
  if (i < 0 || uint32_t(i) >= b->paramCount())
    return sq_pushnull(vm), true;
  uint32_t u = uint32_t(i);
  // Vectors, matrices and colours go out as copies, so changing one in a script does not change
  // the block until it is stored again. A packed colour is unpacked into a Color4.
  switch (b->getParamType(u))
  {
    case DataBlock::TYPE_STRING: return sq_pushstring(vm, b->getStrAt(u), -1), true;
    case DataBlock::TYPE_INT: return sq_pushinteger(vm, b->getIntAt(u)), true;
    case DataBlock::TYPE_INT64: return sq_pushinteger(vm, b->getInt64At(u)), true;
    case DataBlock::TYPE_REAL: return sq_pushfloat(vm, b->getRealAt(u)), true;
    case DataBlock::TYPE_BOOL: return sq_pushbool(vm, b->getBoolAt(u)), true;
    case DataBlock::TYPE_POINT2: return Vbind::ClassType<Point2>::PushInstanceCopy(vm, b->getPoint2At(u));
    case DataBlock::TYPE_POINT3: return Vbind::ClassType<Point3>::PushInstanceCopy(vm, b->getPoint3At(u));
    case DataBlock::TYPE_POINT4: return Vbind::ClassType<Point4>::PushInstanceCopy(vm, b->getPoint4At(u));
    case DataBlock::TYPE_IPOINT2: return Vbind::ClassType<IPoint2>::PushInstanceCopy(vm, b->getIPoint2At(u));
    case DataBlock::TYPE_IPOINT3: return Vbind::ClassType<IPoint3>::PushInstanceCopy(vm, b->getIPoint3At(u));
    case DataBlock::TYPE_IPOINT4: return Vbind::ClassType<IPoint4>::PushInstanceCopy(vm, b->getIPoint4At(u));
    case DataBlock::TYPE_E3DCOLOR: return Vbind::ClassType<Color4>::PushInstanceCopy(vm, unpack_color(b->getE3dcolorAt(u)));
    case DataBlock::TYPE_TM: return Vbind::ClassType<TMatrix>::PushInstanceCopy(vm, b->getTmAt(u));
    default: return sq_pushnull(vm), true;
  }
}
// For the case where push_param_value or PushInstanceCopy returned false and so left nothing on
// the stack to return.
SQInteger unboundResult(HSQUIRRELVM vm) { return sq_throwerror(vm, "the class of the value is not bound (require korvel.math)"); }

// The value at 3 stored under the name at 2: added, or set over the first
// param of the name.
void blk_store(HSQUIRRELVM vm, DataBlock *b, bool adding)
{
  const char *name = "";
  sq_getstring(vm, 2, &name);
  HSQOBJECT v;
  sq_getstackobj(vm, 3, &v);
  switch (sq_type(v))
  {
    // null removes the param whether adding or setting. addParam refuses null before it gets here,
    // so this serves `blk.name = null` and `<-`.
    case OT_NULL: b->removeParam(name); return;
    case OT_BOOL: adding ? b->addBool(name, sq_objtobool(&v)) : b->setBool(name, sq_objtobool(&v)); return;
    case OT_INTEGER:
    {
      // The size of the value picks the type: 5 is stored as an int, 5000000000 as an int64.
      int64_t i = sq_objtointeger(&v);
      if (fitsInt32(i))
        adding ? b->addInt(name, int(i)) : b->setInt(name, int(i));
      else
        adding ? b->addInt64(name, i) : b->setInt64(name, i);
      return;
    }
    case OT_FLOAT: adding ? b->addReal(name, sq_objtofloat(&v)) : b->setReal(name, sq_objtofloat(&v)); return;
    case OT_STRING: adding ? b->addStr(name, sq_objtostring(&v)) : b->setStr(name, sq_objtostring(&v)); return;
    case OT_INSTANCE: break;
    // An unsupported value is logged and leaves the block unchanged; the script goes on without an
    // error.
    default: logerr("Invalid type %X passed as value of '%s'", unsigned(sq_type(v)), name); return;
  }
// One test per bound class: the pointer is null when v is not an instance of T, and then the next
// line tries another class. The first match stores the value and returns.
#define STORE(T, ADD, SET)                                        \
  if (T *p = Vbind::ClassType<T>::GetInstanceFromObj(v))          \
  {                                                               \
    adding ? b->ADD(name, *p) : b->SET(name, *p);                 \
    return;                                                       \
  }
  STORE(IPoint2, addIPoint2, setIPoint2)
  STORE(IPoint3, addIPoint3, setIPoint3)
  STORE(IPoint4, addIPoint4, setIPoint4)
  STORE(Point2, addPoint2, setPoint2)
  STORE(Point3, addPoint3, setPoint3)
  STORE(Point4, addPoint4, setPoint4)
  STORE(TMatrix, addTm, setTm)
#undef STORE
  if (Color4 *c = Vbind::ClassType<Color4>::GetInstanceFromObj(v))
  {
    // Stored packed, so a Color4 keeps 8 bits per channel and values outside 0..1 are clamped.
    adding ? b->addE3dcolor(name, pack_color4(*c)) : b->setE3dcolor(name, pack_color4(*c));
    return;
  }
  if (BlkType::IsObjectInstance(v))
  {
    DataBlock *src = BlkType::GetInstanceFromObj(v);
    if (!src)
      return;
    // The copy is taken before a block is added, because src may be b itself or an ancestor of it:
    // in `b.x = b` the new child would otherwise be part of the content copied into it.
    DataBlock copy(*src);
    DataBlock *dst = adding ? b->addNewBlock(name) : b->addBlock(name);
    // Goes through safe_set_from so that instances of children dst already has are ended before
    // those children are replaced.
    if (dst)
      safe_set_from(vm, dst, &copy);
    return;
  }
  logerr("Invalid instance type passed as value of '%s'", name);
}

// The typed param members, one set per param type.
template <class V>
bool readValueArg(HSQUIRRELVM vm, SQInteger idx, V &out)
{
  // One branch is compiled per value type. false means that an error has been raised and the
  // native must return SQ_ERROR.
  if constexpr (std::is_same_v<V, const char *>)
  {
    if (sq_gettype(vm, idx) != OT_STRING)
      return Vbind::argTypeError(vm, idx, "string");
    // No copy is made: the pointer leads into the script's string and holds while the argument
    // stays on the stack.
    sq_getstring(vm, idx, &out);
  }
  else if constexpr (std::is_same_v<V, bool>)
  {
    // This branch cannot fail, as any script value is taken by its truth.
    SQBool b = SQFalse;
    sq_tobool(vm, idx, &b);
    out = b != SQFalse;
  }
  else if constexpr (std::is_same_v<V, float>)
  {
    if (!Vbind::isNumber(vm, idx))
      return Vbind::argTypeError(vm, idx, "float");
    out = Vbind::getAsFloat<float>::getFromStack(vm, idx);
  }
  else if constexpr (std::is_same_v<V, int64_t>)
  {
    if (!Vbind::isNumber(vm, idx))
      return Vbind::argTypeError(vm, idx, "integer");
    // A float passes the number test as well and is truncated, so 2.7 is read as 2.
    SQInteger i = 0;
    sq_getinteger(vm, idx, &i);
    out = i;
  }
  else
  {
    // For the bound classes the argument must be an instance of exactly the type asked for; the
    // check comes first because the pointer is dereferenced right after it.
    if (!Vbind::checkInstanceArg<V>(vm, idx))
      return false;
    out = *Vbind::ClassType<V>::GetInstance(vm, idx);
  }
  return true;
}
template <class V>
SQInteger pushParamValue(HSQUIRRELVM vm, const V &v)
{
  // The counterpart of readValueArg. Strings are pushed up to their terminator, and class values
  // as new instances, which fails when the class is not bound.
  if constexpr (std::is_same_v<V, const char *>)
    sq_pushstring(vm, v, -1);
  else if constexpr (std::is_same_v<V, bool>)
    sq_pushbool(vm, v);
  else if constexpr (std::is_same_v<V, float>)
    sq_pushfloat(vm, v);
  else if (!Vbind::ClassType<V>::PushInstanceCopy(vm, v))
    return unboundResult(vm);
  return 1;
}

// Builds a small description of a param type for blkGet, blkSet and blkAdd: its C++ type, its type
// code, the warning texts and the three engine calls. NAME is pasted into the method names, so Str
// leads to getStr, setStr and addStr.
#define BLK_PARAM_TYPE(NAME, V, TYPE)                                                                  \
  struct Blk##NAME                                                                                     \
  {                                                                                                    \
    using Value = V;                                                                                   \
    static constexpr int type = DataBlock::TYPE;                                                       \
    static constexpr const char *get = "DataBlock.get" #NAME "('%s'): type mismatch (stored: %s, requested: %s)"; \
    static constexpr const char *set = "DataBlock.set" #NAME "('%s'): type mismatch (existing: %s, new: %s), replacing"; \
    static Value read(const DataBlock &b, const char *n, const Value &d) { return b.get##NAME(n, d); }         \
    static int write(DataBlock &b, const char *n, const Value &v) { return b.set##NAME(n, v); }            \
    static int add(DataBlock &b, const char *n, const Value &v) { return b.add##NAME(n, v); }              \
  };
// Integers are missing here because their stored type depends on the value; they have natives of
// their own. E3dcolor works with E3DCOLOR instances, unlike property access and getParamValue,
// which give a Color4.
BLK_PARAM_TYPE(Str, const char *, TYPE_STRING)
BLK_PARAM_TYPE(Bool, bool, TYPE_BOOL)
BLK_PARAM_TYPE(Real, float, TYPE_REAL)
BLK_PARAM_TYPE(Point2, Point2, TYPE_POINT2)
BLK_PARAM_TYPE(Point3, Point3, TYPE_POINT3)
BLK_PARAM_TYPE(Point4, Point4, TYPE_POINT4)
BLK_PARAM_TYPE(IPoint3, IPoint3, TYPE_IPOINT3)
BLK_PARAM_TYPE(IPoint4, IPoint4, TYPE_IPOINT4)
BLK_PARAM_TYPE(E3dcolor, E3DCOLOR, TYPE_E3DCOLOR)
BLK_PARAM_TYPE(Tm, TMatrix, TYPE_TM)
#undef BLK_PARAM_TYPE

int firstParamType(const DataBlock &b, const char *name, int &index)
{
  // A negative index tells the caller that there is no such param; callers test the index and use
  // the type code for comparison and for their warnings.
  index = b.findFirstParam(b.getNameId(name));
  return index >= 0 ? b.getParamType(uint32_t(index)) : DataBlock::TYPE_NONE;
}

template <class P>
SQInteger blkGet(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  typename P::Value def{};
  // The default is read and checked even if the param turns out to exist, so a default of the
  // wrong type raises an error either way.
  if (!b || !readValueArg(vm, 2, name) || !readValueArg(vm, 3, def))
    return SQ_ERROR;
  int at;
  int stored = firstParamType(*b, name, at);
  // There is no conversion between types: getStr on a stored real logs a warning and returns the
  // caller's default.
  if (at >= 0 && stored != P::type)
  {
    logwarn(P::get, name, blk_type_name(stored), blk_type_name(P::type));
    return pushParamValue(vm, def);
  }
  return pushParamValue(vm, P::read(*b, name, def));
}

template <class P>
SQInteger blkSet(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  typename P::Value v{};
  if (!b || !readValueArg(vm, 2, name) || !readValueArg(vm, 3, v))
    return SQ_ERROR;
  int at;
  int stored = firstParamType(*b, name, at);
  // A param of another type is removed before the new value is written, so setReal over a stored
  // string leaves a real. `at` must not be used after the removal, as the indices behind it may
  // shift.
  if (at >= 0 && stored != P::type)
  {
    logwarn(P::set, name, blk_type_name(stored), blk_type_name(P::type));
    b->removeParamAt(uint32_t(at));
  }
  sq_pushinteger(vm, P::write(*b, name, v));
  return 1;
}

template <class P>
SQInteger blkAdd(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  typename P::Value v{};
  if (!b || !readValueArg(vm, 2, name) || !readValueArg(vm, 3, v))
    return SQ_ERROR;
  // No look at existing params: adding a name twice gives two params. Such a block can be read
  // with `%` but is refused by foreach.
  sq_pushinteger(vm, P::add(*b, name, v));
  return 1;
}

template <bool IS64>
SQInteger blkGetInt(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  // The default is optional here, unlike in the other typed getters, so its presence is taken from
  // the stack size.
  bool hasDef = sq_gettop(vm) >= 3;
  SQInteger def = 0;
  if (hasDef)
    sq_getinteger(vm, 3, &def);
  int at;
  int stored = firstParamType(*b, name, at);
  // Either integer type will do, and the read below is 64 bits wide in both instantiations; IS64
  // changes nothing but the warning's text. getInt on a stored 5000000000 thus returns it whole.
  if (at >= 0 && stored != DataBlock::TYPE_INT && stored != DataBlock::TYPE_INT64)
  {
    logwarn("DataBlock.getInt('%s'): type mismatch (stored: %s, requested: %s)", name, blk_type_name(stored),
      IS64 ? "int64" : "int");
    sq_pushinteger(vm, def);
    return 1;
  }
  // Without a default the engine's "required" getter decides what a missing param gives. The
  // mismatch case above returns 0 then, the initial value of def.
  sq_pushinteger(vm, hasDef ? b->getInt64(name, def) : b->getInt64Required(name));
  return 1;
}

template <bool IS64>
SQInteger blkSetInt(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  int64_t v = 0;
  if (!b || !readValueArg(vm, 2, name) || !readValueArg(vm, 3, v))
    return SQ_ERROR;
  // setInt64 stores an int64 even for 5, while setInt does so only when the value does not fit:
  // setInt with 3000000000 becomes an int64 param.
  int type = IS64 || !fitsInt32(v) ? DataBlock::TYPE_INT64 : DataBlock::TYPE_INT;
  int at;
  int stored = firstParamType(*b, name, at);
  // The comparison is with the type chosen above, so setInt with 5 over an int64 param replaces it
  // with an int param and logs a warning.
  if (at >= 0 && stored != type)
  {
    logwarn(IS64 ? "DataBlock.setInt64('%s'): type mismatch (existing: %s, new: %s), replacing"
                 : "DataBlock.setInt('%s'): type mismatch (existing: %s, new: %s), replacing",
      name, blk_type_name(stored), blk_type_name(type));
    b->removeParamAt(uint32_t(at));
  }
  sq_pushinteger(vm, type == DataBlock::TYPE_INT ? b->setInt(name, int(v)) : b->setInt64(name, v));
  return 1;
}

SQInteger blkAddInt(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  int64_t v = 0;
  if (!b || !readValueArg(vm, 2, name) || !readValueArg(vm, 3, v))
    return SQ_ERROR;
  sq_pushinteger(vm, fitsInt32(v) ? b->addInt(name, int(v)) : b->addInt64(name, v));
  return 1;
}

SQInteger blkAddParam(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *name = "";
  sq_getstring(vm, 2, &name);
  // null and blocks are refused here because blk_store would accept them: null would remove the
  // param, and a block would add a child. The messages name the calls meant for that.
  if (sq_gettype(vm, 3) == OT_NULL)
    return sqstd_throwerrorf(vm, "DataBlock.addParam('%s'): null value, removeParam(name) removes a param", name);
  if (BlkType::IsInstance(vm, 3))
    return sqstd_throwerrorf(vm, "DataBlock.addParam('%s'): a block value, use addNewBlock(name).setFrom(blk)", name);
  blk_store(vm, b, true);
  return 0;
}

SQInteger blkCtor(HSQUIRRELVM vm)
{
  DataBlock *blk;
  if (sq_gettop(vm) >= 2)
  {
    // The class is tested here for a message of its own; selfBlk then catches a source that was
    // removed from its tree.
    if (!BlkType::IsInstance(vm, 2))
      return sq_throwerror(vm, "Copy constructor requires DataBlock as argument");
    DataBlock *src = selfBlk(vm, 2);
    if (!src)
      return SQ_ERROR;
    blk = new DataBlock(*src);
  }
  else
    blk = new DataBlock();
  // The instance owns this block and releases it. Blocks reached through push_child_block belong
  // to their tree instead.
  BlkType::SetManagedInstance(vm, 1, blk);
  dblk::set_load_flags(*blk, dblk::LOAD_ROBUST);
  return 0;
}

// Index arguments: the low 32 bits, negative ones out of range.
int indexArg(HSQUIRRELVM vm, SQInteger idx) { return Vbind::getAsInt<int>::getFromStack(vm, idx); }

SQInteger blkParamCount(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  return b ? (sq_pushinteger(vm, b->paramCount()), 1) : SQ_ERROR;
}
SQInteger blkBlockCount(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  return b ? (sq_pushinteger(vm, b->blockCount()), 1) : SQ_ERROR;
}
SQInteger blkLen(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  // Equals the number of keys a foreach over the block visits.
  return b ? (sq_pushinteger(vm, b->paramCount() + b->blockCount()), 1) : SQ_ERROR;
}
SQInteger blkIsEmpty(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  return b ? (sq_pushbool(vm, b->isEmpty()), 1) : SQ_ERROR;
}
SQInteger blkGetVersion(HSQUIRRELVM vm) { return sq_pushinteger(vm, 2), 1; }

SQInteger blkFindParam(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  if (!b || !readValueArg(vm, 2, name))
    return SQ_ERROR;
  // A negative id means that the name is unknown to the block, so no param can carry it and the
  // search is skipped.
  int id = b->getNameId(name);
  sq_pushinteger(vm, id < 0 ? -1 : b->findFirstParam(id));
  return 1;
}
SQInteger blkParamExists(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  if (!b || !readValueArg(vm, 2, name))
    return SQ_ERROR;
  int id = b->getNameId(name);
  sq_pushbool(vm, id >= 0 && b->findFirstParam(id) >= 0);
  return 1;
}
SQInteger blkBlockExists(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  if (!b || !readValueArg(vm, 2, name))
    return SQ_ERROR;
  int id = b->getNameId(name);
  sq_pushbool(vm, id >= 0 && b->getBlockByNameId(id) != nullptr);
  return 1;
}
SQInteger blkGetParamName(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  int i = indexArg(vm, 2);
  // An index out of range gives null and no error, the same as in the type and value getters.
  if (i < 0 || uint32_t(i) >= b->paramCount())
    sq_pushnull(vm);
  else
    sq_pushstring(vm, b->getName(b->getParamNameId(uint32_t(i))), -1);
  return 1;
}
SQInteger blkGetParamTypeAnnotation(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  int i = indexArg(vm, 2);
  const char *tag = i >= 0 && uint32_t(i) < b->paramCount() ? DataBlock::typeTag(b->getParamType(uint32_t(i))) : nullptr;
  tag ? sq_pushstring(vm, tag, -1) : sq_pushnull(vm);
  return 1;
}
SQInteger blkGetParamValue(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  return push_param_value(vm, b, indexArg(vm, 2)) ? 1 : unboundResult(vm);
}
SQInteger blkRemoveParam(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  if (!b || !readValueArg(vm, 2, name))
    return SQ_ERROR;
  // The first two tests settle the plain cases, no params or an unknown name, without calling the
  // engine's removal.
  sq_pushbool(vm, b->paramCount() && b->getNameId(name) >= 0 && b->removeParam(name));
  return 1;
}
SQInteger blkRemoveParamById(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  int i = indexArg(vm, 2);
  sq_pushbool(vm, i >= 0 && b->removeParamAt(uint32_t(i)));
  return 1;
}

SQInteger blkGetBlock(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  int i = indexArg(vm, 2);
  // A negative index is turned into null before the cast, which would make a huge unsigned number
  // of it.
  push_child_block(vm, i < 0 ? nullptr : b->getBlock(uint32_t(i)));
  return 1;
}
SQInteger blkGetBlockByName(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  int id = b->getNameId(name);
  push_child_block(vm, id < 0 ? nullptr : b->getBlockByNameId(id, -1, true));
  return 1;
}
SQInteger blkGetBlockByNameEx(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  int id = b->getNameId(name);
  DataBlock *found = id < 0 ? nullptr : b->getBlockByNameId(id, -1, true);
  // The caller gets a block in any case. push_child_block hands out the shared empty block as a
  // copy, so what a script writes into it does not show up in later results.
  push_child_block(vm, found ? found : &DataBlock::emptyBlock);
  return 1;
}
template <bool NEW>
SQInteger blkAddBlock(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  // The new block belongs to b; the script gets an instance tied to it and not an owner of its
  // memory.
  push_child_block(vm, NEW ? b->addNewBlock(name) : b->addBlock(name));
  return 1;
}
SQInteger blkRemoveBlock(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  if (!b || !readValueArg(vm, 2, name))
    return SQ_ERROR;
  int id = b->getNameId(name);
  if (!b->blockCount() || id < 0)
    return sq_pushbool(vm, false), 1;
  // The instances of all children with this name end first. After removeBlock the blocks could no
  // longer be walked.
  for (uint32_t i = 0; i < b->blockCount(); ++i)
    if (b->getBlock(i)->getBlockNameId() == id)
      forget_subtree(vm, b->getBlock(i));
  sq_pushbool(vm, b->removeBlock(name));
  return 1;
}
SQInteger blkRemoveBlockById(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  int i = indexArg(vm, 2);
  if (i < 0 || uint32_t(i) >= b->blockCount())
    return sq_pushbool(vm, false), 1;
  // Has to come before the removal, which frees the block; the index test above guarantees that
  // there is one.
  forget_subtree(vm, b->getBlock(uint32_t(i)));
  sq_pushbool(vm, b->removeBlock(uint32_t(i)));
  return 1;
}
SQInteger blkClearData(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  forget_children(vm, b);
  b->clearParams();
  // Removing from the back keeps the remaining indices valid. The block's own instance and name
  // are not touched.
  while (b->blockCount())
    b->removeBlock(b->blockCount() - 1);
  return 0;
}
SQInteger blkGetBlockName(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  b->hasNoNameId() ? sq_pushnull(vm) : sq_pushstring(vm, b->getBlockName(), -1);
  return 1;
}
SQInteger blkChangeBlockName(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  if (!b || !readValueArg(vm, 2, name))
    return SQ_ERROR;
  // An empty name is ignored without an error, so the block keeps the name it has.
  if (*name)
    b->changeBlockName(name);
  return 0;
}
SQInteger blkSetFrom(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  // The source is looked up only if `this` is good, so a second error does not replace the first.
  // A null src therefore stands for either failure.
  DataBlock *src = b ? selfBlk(vm, 2) : nullptr;
  if (!src)
    return SQ_ERROR;
  safe_set_from(vm, b, src);
  return 0;
}

// Names are compared as texts; an unnamed block or param (null) equals only
// another unnamed one.
bool same_name(const char *x, const char *y) { return x == y || (x && y && strcmp(x, y) == 0); }

// Counts and params of two blocks, children aside.
bool blk_same_params(const DataBlock &a, const DataBlock &b)
{
  // Equal counts are settled first, so the loops here and in blk_is_equal can index both blocks
  // with one counter.
  if (a.paramCount() != b.paramCount() || a.blockCount() != b.blockCount())
    return false;
  for (uint32_t i = 0; i < a.paramCount(); ++i)
  {
    int t = a.getParamType(i);
    // Params are compared by position, so the same params in another order count as different, and
    // so does an int 5 against an int64 5. Names are compared rather than ids, as two trees may
    // number their names differently.
    if (t != b.getParamType(i) || !same_name(a.getName(a.getParamNameId(i)), b.getName(b.getParamNameId(i))))
      return false;
    auto same = [](const auto &x, const auto &y) {
      const auto *p = comps(x), *q = comps(y);
      // Compares component by component with ==, so a NaN makes two values differ, even when a
      // block is compared with itself.
      for (int k = 0; k < VecTraits<std::remove_cvref_t<decltype(x)>>::count; ++k)
        if (!(p[k] == q[k]))
          return false;
      return true;
    };
    bool eq;
    switch (t)
    {
      case DataBlock::TYPE_STRING: eq = strcmp(a.getStrAt(i), b.getStrAt(i)) == 0; break;
      case DataBlock::TYPE_INT: eq = a.getIntAt(i) == b.getIntAt(i); break;
      case DataBlock::TYPE_INT64: eq = a.getInt64At(i) == b.getInt64At(i); break;
      case DataBlock::TYPE_BOOL: eq = a.getBoolAt(i) == b.getBoolAt(i); break;
      case DataBlock::TYPE_E3DCOLOR: eq = a.getE3dcolorAt(i) == b.getE3dcolorAt(i); break;
      case DataBlock::TYPE_REAL: eq = a.getRealAt(i) == b.getRealAt(i); break;
      case DataBlock::TYPE_POINT2: eq = same(a.getPoint2At(i), b.getPoint2At(i)); break;
      case DataBlock::TYPE_POINT3: eq = same(a.getPoint3At(i), b.getPoint3At(i)); break;
      case DataBlock::TYPE_POINT4: eq = same(a.getPoint4At(i), b.getPoint4At(i)); break;
      case DataBlock::TYPE_IPOINT2: eq = same(a.getIPoint2At(i), b.getIPoint2At(i)); break;
      case DataBlock::TYPE_IPOINT3: eq = same(a.getIPoint3At(i), b.getIPoint3At(i)); break;
      case DataBlock::TYPE_IPOINT4: eq = same(a.getIPoint4At(i), b.getIPoint4At(i)); break;
      case DataBlock::TYPE_TM:
      {
        // The getters return by value here, so both matrices are kept in locals while their 12
        // floats are compared as one run.
        TMatrix x = a.getTmAt(i), y = b.getTmAt(i);
        eq = true;
        for (int k = 0; k < 12; ++k)
          eq = eq && (&x.m[0][0])[k] == (&y.m[0][0])[k];
        break;
      }
      // A type without a case is treated as different.
      default: eq = false;
    }
    if (!eq)
      return false;
  }
  return true;
}

// The two trees pair by pair from a stack of their own, so any depth is compared.
bool blk_is_equal(const DataBlock &a, const DataBlock &b)
{
  std::vector<std::pair<const DataBlock *, const DataBlock *>> pending{{&a, &b}};
  while (!pending.empty())
  {
    // The pair is copied out before pop_back destroys the entry it came from.
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (!blk_same_params(*x, *y))
      return false;
    // blk_same_params has made sure that y has as many children as x. Child names are compared
    // here, so the names of the two starting blocks play no part.
    for (uint32_t i = 0; i < x->blockCount(); ++i)
    {
      const DataBlock *cx = x->getBlock(i), *cy = y->getBlock(i);
      if (!same_name(cx->getBlockName(), cy->getBlockName()))
        return false;
      pending.push_back({cx, cy});
    }
  }
  return true;
}
SQInteger blkIsEqual(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  HSQOBJECT o;
  sq_getstackobj(vm, 2, &o);
  // An argument that is not a DataBlock gives false and no error.
  DataBlock *other = sq_type(o) == OT_INSTANCE ? BlkType::GetInstanceFromObj(o) : nullptr;
  sq_pushbool(vm, other && blk_is_equal(*b, *other));
  return 1;
}

// Where the last foreach step stopped, so that the next one resumes there
// instead of searching the block from the start.
struct NextiCursor
{
  const DataBlock *blk = nullptr;
  // Kept with pos so that a stale cursor can be told: it is used only while the key at pos still
  // has this id.
  int nameId = -1;
  uint32_t pos = 0; // children first, then params
  // The counts when the loop's start found every name unique: while they
  // hold, the key at pos is the only one of its name, so the loop's reads
  // of it need no search either.
  uint32_t blocks = 0, params = 0;
};
// There is one cursor per thread, so nested loops overwrite each other's. That costs a search at
// the next step but does not change the order of the keys.
thread_local NextiCursor nexti_cursor;

// With 2 children and 3 params, positions 0 and 1 are the children and position 3 is param 1. The
// caller must keep pos below the sum of both counts.
int keyNameIdAt(const DataBlock &b, uint32_t pos)
{
  return pos < b.blockCount() ? b.getBlock(pos)->getBlockNameId() : b.getParamNameId(pos - b.blockCount());
}
SQInteger returnKeyAt(HSQUIRRELVM vm, const DataBlock *b, uint32_t pos)
{
  // A null key tells the VM that the foreach has ended; for an empty block that happens at the
  // first step.
  if (pos >= b->blockCount() + b->paramCount())
    return sq_pushnull(vm), 1;
  int id = keyNameIdAt(*b, pos);
  // Another block's loop: its uniqueness check says nothing about this one.
  if (nexti_cursor.blk != b)
    nexti_cursor.blocks = nexti_cursor.params = UINT32_MAX;
  // UINT32_MAX is no real count, so after a change of block blkGetMeta's shortcut stays off until
  // a loop has checked this one.
  nexti_cursor.blk = b, nexti_cursor.nameId = id, nexti_cursor.pos = pos;
  sq_pushstring(vm, b->getName(id), -1);
  return 1;
}

SQInteger blkGetMeta(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *key = nullptr;
  // A key that is not a string gets -1 and ends up in the "not found" path at the bottom.
  int id = sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &key)) ? b->getNameId(key) : -1;
  const NextiCursor &c = nexti_cursor;
  // The shortcut needs the same block, name and counts as in the loop. The test of pos stands
  // before keyNameIdAt, which must not be given a position beyond the end.
  if (id >= 0 && c.blk == b && c.nameId == id && c.blocks == b->blockCount() && c.params == b->paramCount() &&
      c.pos < c.blocks + c.params && keyNameIdAt(*b, c.pos) == id)
  {
    if (c.pos < c.blocks)
      return push_child_block(vm, b->getBlock(c.pos)), 1;
    return push_param_value(vm, b, int(c.pos - c.blocks)) ? 1 : unboundResult(vm);
  }
  if (id >= 0)
  {
    // A child block wins over a param of the same name, and among several params the first one is
    // returned.
    if (DataBlock *child = b->getBlockByNameId(id))
      return push_child_block(vm, child), 1;
    int at = b->findFirstParam(id);
    if (at >= 0)
      return push_param_value(vm, b, at) ? 1 : unboundResult(vm);
  }
  // Throwing null from `_get` is the VM's sign for a missing key: the VM then raises its own error
  // for an unknown index.
  sq_pushnull(vm);
  return sq_throwobject(vm);
}
SQInteger blkSetMeta(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  blk_store(vm, b, false);
  return 0;
}
SQInteger blkNewSlot(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *key = "";
  sq_getstring(vm, 2, &key);
  // The call stack text is pushed onto the VM stack and `stack` points into it, so the message is
  // logged before sq_settop drops it again.
  SQInteger top = sq_gettop(vm);
  const char *stack = "";
  if (SQ_SUCCEEDED(sqstd_formatcallstackstring(vm)))
    sq_getstring(vm, -1, &stack);
  logerr("DataBlock: `<-` of '%s' is deprecated, use addParam(), removeParam() for a null value, or "
         "addNewBlock(name).setFrom(blk)\n%s",
    key, stack);
  sq_settop(vm, top);
  blk_store(vm, b, true);
  return 0;
}
SQInteger blkModulo(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *name = nullptr;
  sq_getstring(vm, 2, &name);
  int id = b->getNameId(name);
  // The array is pushed before the name is tested, so an unknown name gives an empty array and not
  // null.
  sq_newarray(vm, 0);
  if (id < 0)
    return 1;
  // One kind is collected: params if there is at least one with the name, child blocks otherwise.
  // This is the reverse of `_get`, where a child comes first.
  bool params = b->findFirstParam(id) >= 0;
  uint32_t n = params ? b->paramCount() : b->blockCount();
  for (uint32_t i = 0; i < n; ++i)
  {
    if (params ? b->getParamNameId(i) != id : b->getBlock(i)->getBlockNameId() != id)
      continue;
    // The stack is reserved at each turn because push_child_block pushes several entries on top of
    // the array.
    sq_reservestack(vm, 4);
    if (params && !push_param_value(vm, b, int(i)))
      return unboundResult(vm);
    if (!params)
      push_child_block(vm, b->getBlock(i));
    // Takes the value off the stack and leaves the array on top for the next turn.
    sq_arrayappend(vm, -2);
  }
  return 1;
}

SQInteger blkNexti(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  uint32_t total = b->blockCount() + b->paramCount();
  // null asks for the first key. This is where the whole block is checked, once per loop.
  if (sq_gettype(vm, 2) == OT_NULL)
  {
    std::vector<bool> seen;
    for (uint32_t pos = 0; pos < total; ++pos)
    {
      int id = keyNameIdAt(*b, pos);
      if (id < 0)
        continue;
      // `seen` is indexed by name id and grows as needed, so the check takes one pass instead of
      // comparing each pair of names.
      if (size_t(id) >= seen.size())
        seen.resize(size_t(id) + 1);
      // The VM passes back the previous key and nothing else, so the name must identify the
      // position. With keys a, b, a a search for the second "a" would land on the first and start
      // over.
      if (seen[size_t(id)])
        return sqstd_throwerrorf(vm, "Can't use foreach with datablock, it contains non-unique name '%s'", b->getName(id));
      seen[size_t(id)] = true;
    }
    // The block and the counts are set before returnKeyAt, which would otherwise see another block
    // and invalidate the counts.
    nexti_cursor.blk = b;
    nexti_cursor.blocks = b->blockCount();
    nexti_cursor.params = b->paramCount();
    return returnKeyAt(vm, b, 0);
  }
  const char *key = nullptr;
  if (SQ_FAILED(sq_getstring(vm, 2, &key)))
    return sq_pushnull(vm), 1;
  int id = b->getNameId(key);
  if (id < 0)
    return sq_pushnull(vm), 1;
  const NextiCursor &c = nexti_cursor;
  // If the cursor still points at the previous key, the step is done without a search, which keeps
  // a whole loop linear in the number of keys.
  if (c.blk == b && c.nameId == id && c.pos < total && keyNameIdAt(*b, c.pos) == id)
    return returnKeyAt(vm, b, c.pos + 1);
  // Reached when another loop has moved the cursor or the block has changed since the last step.
  for (uint32_t pos = 0; pos < total; ++pos)
    if (keyNameIdAt(*b, pos) == id)
      return returnKeyAt(vm, b, pos + 1);
  // The previous key has been removed from the block, so there is no place to go on from and the
  // loop ends.
  return sq_pushnull(vm), 1;
}

// Collects the reports of one load.
class BlkErrReporter final : public DataBlock::IErrorReporterPipe
{
public:
  void reportError(const char *text, bool fatal) override { collected.aprintf(0, "[%c] %s\n", fatal ? 'F' : 'E', text); }
  String collected;
};

// Loads into b: a root directly, a named child through a root of its own
// whose content then replaces the child's (a child cannot be reset).
template <class Load>
bool load_into(HSQUIRRELVM vm, DataBlock *b, Load load)
{
  // Loading replaces the children, so their instances are ended before any of them can be freed.
  forget_children(vm, b);
  if (b->topMost())
  {
    dblk::set_load_flags(*b, dblk::LOAD_ROBUST);
    return load(*b);
  }
  DataBlock fresh;
  dblk::set_load_flags(fresh, dblk::LOAD_ROBUST);
  if (!load(fresh))
    return false;
  // Reached only after a successful load, so a failed one leaves the content of a named child as
  // it was.
  b->setFrom(&fresh);
  return true;
}

SQInteger blkLoadFromText(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *text = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(vm, 2, &text, &len);
  if (sq_gettop(vm) >= 3 && sq_gettype(vm, 3) == OT_INTEGER)
  {
    SQInteger asked = 0;
    sq_getinteger(vm, 3, &asked);
    // The asked length is held within 0 and the real one: 100 for a text of 20 bytes gives 20, and
    // -1 gives 0.
    len = asked < 0 ? 0 : asked < len ? asked : len;
  }
  BlkErrReporter rep;
  bool ok;
  {
    // The reporter is in place just for this scope, so reports of other loads do not end up in
    // this message.
    DataBlock::ScopedErrorReporterPipe pipe(&rep);
    ok = load_into(vm, b, [&](DataBlock &into) { return into.loadText(text, int(len)); });
  }
  if (ok)
    return sq_pushbool(vm, true), 1;
  // The script gets true or an error carrying the collected reports; this native does not return
  // false.
  return sqstd_throwerrorf(vm, "Failed to load BLK\n%s", rep.collected.c_str());
}

template <bool TRY>
SQInteger blkLoad(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *path = nullptr;
  sq_getstring(vm, 2, &path);
  String found(path);
  // tryLoad takes the path as given if it exists, otherwise the first hit of three endings: "a" is
  // tried as "a.blk", "a.bin" and "a.blk.bin". load uses the path unchanged.
  if (TRY && !file_exists(path))
  {
    bool any = false;
    for (const char *fmt : {"%s.blk", "%s.bin", "%s.blk.bin"})
    {
      found.printf(0, fmt, path);
      if ((any = file_exists(found.c_str())) == true)
        break;
    }
    if (!any)
    {
      // No file was found: the result is false, and the content and the children's instances stay
      // as they were.
      dblk::set_load_flags(*b, dblk::LOAD_ROBUST);
      return sq_pushbool(vm, false), 1;
    }
  }
  // `found` is captured by reference, so the load opens the name the search above settled on.
  auto loadFile = [&](DataBlock &into) { return dblk::load_with_flags(into, found.c_str(), dblk::LOAD_ROBUST); };
  SQBool robust = SQFalse;
  if (TRY && sq_gettop(vm) >= 3)
    sq_getbool(vm, 3, &robust);
  // With robust set a failed load is returned as false. Without it, and in load, the failure is
  // raised together with the collected reports.
  if (robust)
    return sq_pushbool(vm, load_into(vm, b, loadFile)), 1;
  BlkErrReporter rep;
  bool ok;
  {
    DataBlock::ScopedErrorReporterPipe pipe(&rep);
    ok = load_into(vm, b, loadFile);
  }
  if (ok)
    return sq_pushbool(vm, true), 1;
  return sqstd_throwerrorf(vm, "Failed to load '%s'%s%s", found.c_str(), rep.collected.empty() ? "" : ":\n",
    rep.collected.c_str());
}

template <bool COMPACT>
SQInteger blkSave(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  const char *path = nullptr;
  sq_getstring(vm, 2, &path);
  // A failed write comes back as false and raises nothing, unlike a failed load.
  sq_pushbool(vm, COMPACT ? dblk::save_to_text_file_compact(*b, path, 4096) : dblk::save_to_text_file(*b, path, 4096));
  return 1;
}

SQInteger blkSetParamsFrom(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  DataBlock *src = b ? selfBlk(vm, 2) : nullptr;
  if (!src)
    return SQ_ERROR;
  if (src == b)
    b->clearParams();
  else
    b->setParamsFrom(src);
  return 0;
}

SQInteger blkSetParamFrom(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  const char *name = nullptr;
  if (!b || !readValueArg(vm, 2, name))
    return SQ_ERROR;
  DataBlock *src = selfBlk(vm, 3);
  if (!src)
    return SQ_ERROR;
  int i = indexArg(vm, 4);
  // An index that is out of range leaves b unchanged and raises no error.
  if (i < 0 || uint32_t(i) >= src->paramCount())
    return 0;
  uint32_t u = uint32_t(i);
  // A string is copied before the write, which may move the source's texts.
  switch (src->getParamType(u))
  {
    case DataBlock::TYPE_STRING: b->setStr(name, String(src->getStrAt(u)).c_str()); break;
    case DataBlock::TYPE_INT: b->setInt(name, src->getIntAt(u)); break;
    case DataBlock::TYPE_REAL: b->setReal(name, src->getRealAt(u)); break;
    case DataBlock::TYPE_POINT2: b->setPoint2(name, src->getPoint2At(u)); break;
    case DataBlock::TYPE_POINT3: b->setPoint3(name, src->getPoint3At(u)); break;
    case DataBlock::TYPE_POINT4: b->setPoint4(name, src->getPoint4At(u)); break;
    case DataBlock::TYPE_IPOINT2: b->setIPoint2(name, src->getIPoint2At(u)); break;
    case DataBlock::TYPE_IPOINT3: b->setIPoint3(name, src->getIPoint3At(u)); break;
    case DataBlock::TYPE_IPOINT4: b->setIPoint4(name, src->getIPoint4At(u)); break;
    case DataBlock::TYPE_BOOL: b->setBool(name, src->getBoolAt(u)); break;
    case DataBlock::TYPE_E3DCOLOR: b->setE3dcolor(name, src->getE3dcolorAt(u)); break;
    case DataBlock::TYPE_TM: b->setTm(name, src->getTmAt(u)); break;
    case DataBlock::TYPE_INT64: b->setInt64(name, src->getInt64At(u)); break;
    default: break;
  }
  return 0;
}

SQInteger blkReset(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  // A named child is left as it is (the engine refuses to reset one).
  if (!b->topMost() && !b->hasNoNameId())
    return 0;
  // Instances of the children end first, as reset drops the blocks they point to.
  forget_children(vm, b);
  b->reset();
  return 0;
}

SQInteger blkFormatAsString(HSQUIRRELVM vm)
{
  DataBlock *b = selfBlk(vm);
  if (!b)
    return SQ_ERROR;
  SQInteger indent = 0, depth = -1, lines = -1;
  // The first argument is either the indent itself or a table of options; anything else is ignored
  // and the initial values stay.
  if (sq_gettop(vm) >= 2 && Vbind::isNumber(vm, 2))
    sq_getinteger(vm, 2, &indent);
  else if (sq_gettop(vm) >= 2 && sq_gettype(vm, 2) == OT_TABLE)
  {
    HSQOBJECT t;
    sq_getstackobj(vm, 2, &t);
    for (auto [key, out] : {std::pair{"init_indent", &indent}, {"max_level_depth", &depth}, {"max_out_line_num", &lines}})
    {
      // The key stays on the stack during the lookup, which keeps its string alive. A hit pushes
      // the value as well, so there are two pops then and one otherwise. Values that are not
      // numbers are skipped.
      HSQOBJECT k, v;
      sq_pushstring(vm, key, -1);
      sq_getstackobj(vm, -1, &k);
      if (SQ_SUCCEEDED(sq_obj_get(vm, &t, &k, &v, SQFalse)))
      {
        if (sq_isnumeric(sq_type(v)))
          *out = sq_objtointeger(&v);
        sq_poptop(vm);
      }
      sq_poptop(vm);
    }
  }
  // Positional arguments are read after the table and win over it: ({max_level_depth = 1}, 3)
  // prints with depth 3.
  if (sq_gettop(vm) >= 3)
    sq_getinteger(vm, 3, &depth);
  if (sq_gettop(vm) >= 4)
    sq_getinteger(vm, 4, &lines);
  // The printer ends a text that its line limit cut with "...\n" itself.
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  b->printToTextLimited(out, int(lines), int(depth), int(indent), 4096);
  // The length comes from the stream, so the text needs no terminator.
  sq_pushstring(vm, reinterpret_cast<const char *>(out.getData()), out.getSize());
  return 1;
}

// The parser switches: process-wide, callable on the class itself.
template <bool *FLAG>
SQInteger blkSetSwitch(HSQUIRRELVM vm)
{
  // The switch is a template argument, so each one gets a native of its own that does not look at
  // `this`.
  SQBool b = SQFalse;
  sq_tobool(vm, 2, &b);
  *FLAG = b != SQFalse;
  return 0;
}
template <bool *FLAG>
SQInteger blkGetSwitch(HSQUIRRELVM vm)
{
  sq_pushbool(vm, *FLAG);
  return 1;
}
SQInteger blkSetRoot(HSQUIRRELVM vm)
{
  const char *root = nullptr;
  if (SQ_FAILED(sq_getstring(vm, 2, &root)))
    return Vbind::argTypeError(vm, 2, "string"), SQ_ERROR;
  // An empty root stands for the current directory.
  DataBlock::setRootIncludeResolver(*root ? root : ".");
  return 0;
}

// Has the signature of the file natives, so it can be bound in their place.
SQInteger fileOpsNotAllowed(HSQUIRRELVM vm) { return sq_throwerror(vm, "file operations not allowed"); }
} // namespace

void push_child_block(HSQUIRRELVM vm, DataBlock *blk)
{
  // The shared empty block is handed out as a copy, so a script cannot write into the original.
  if (blk == &DataBlock::emptyBlock)
  {
    if (!BlkType::PushInstanceCopy(vm, *blk))
      sq_pushnull(vm);
    return;
  }
  if (!blk)
    return sq_pushnull(vm);
  if (!BlkType::PushNativeInstance(vm, blk))
    return sq_pushnull(vm);
  // The child's instance holds a reference to `this`, the parent at 1. Each level holds the one
  // above it, so a script that keeps a grandchild keeps the whole tree alive. Call this only from
  // a native whose `this` is the parent's instance.
  sq_pushstring(vm, "__blkOwner", -1);
  sq_push(vm, 1);
  // With key and value pushed the instance is at -3; rawset takes both off and leaves it on top as
  // the result.
  KVL_VERIFY(SQ_SUCCEEDED(sq_rawset(vm, -3)));
}

bool push_borrowed_datablock(HSQUIRRELVM vm, DataBlock *blk)
{
  // No owner is recorded here, so the caller has to keep blk alive for as long as scripts can use
  // the instance. false means that the class is not bound in this VM.
  return BlkType::GetClassData(vm) && BlkType::PushNativeInstance(vm, blk);
}

DataBlock *get_script_datablock(HSQUIRRELVM vm, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(vm, idx, &o);
  // Raises nothing: null is the answer for a value that is not a DataBlock, and the caller decides
  // what to do.
  return BlkType::GetInstanceFromObj(o);
}

void vbind_bind_datablock(SqModules *module_mgr, bool allow_file_access)
{
  KVL_ASSERT_RETURN(module_mgr);
  HSQUIRRELVM vm = module_mgr->getVM();
  Vbind::Class<DataBlock> c(vm, "DataBlock");
  // Declares the slot that push_child_block fills on instances; an instance cannot be given a
  // member its class does not have.
  c.SetValue("__blkOwner", Vbind::Object(), false);
  c.VelornCtor(&blkCtor, -1, "xx");
  c.VelornFuncDeclString(&blkFormatAsString,
     "instance.formatAsString([opts: table|number, max_level_depth: int, max_out_line_num: int]): string")
    .VelornFuncDeclString(&blkGetBlock, "instance.getBlock(idx: int): instance|null")
    .VelornFuncDeclString(&blkAddBlock<false>, "instance.addBlock(name: string): instance")
    .VelornFuncDeclString(&blkAddBlock<true>, "instance.addNewBlock(name: string): instance");
  // The counts include `this`: getters take a name and a default, setters and adders a name and a
  // value, which makes 3.
  c.BindNative("getStr", &blkGet<BlkStr>, 3)
    .BindNative("getBool", &blkGet<BlkBool>, 3)
    .BindNative("getReal", &blkGet<BlkReal>, 3)
    .BindNative("getPoint4", &blkGet<BlkPoint4>, 3)
    .BindNative("getPoint3", &blkGet<BlkPoint3>, 3)
    .BindNative("getPoint2", &blkGet<BlkPoint2>, 3)
    .BindNative("getIPoint3", &blkGet<BlkIPoint3>, 3)
    .BindNative("getIPoint4", &blkGet<BlkIPoint4>, 3)
    .BindNative("getTm", &blkGet<BlkTm>, 3)
    .BindNative("getE3dcolor", &blkGet<BlkE3dcolor>, 3)
    .BindNative("setStr", &blkSet<BlkStr>, 3)
    .BindNative("setBool", &blkSet<BlkBool>, 3)
    .BindNative("setReal", &blkSet<BlkReal>, 3)
    .BindNative("setPoint4", &blkSet<BlkPoint4>, 3)
    .BindNative("setPoint3", &blkSet<BlkPoint3>, 3)
    .BindNative("setPoint2", &blkSet<BlkPoint2>, 3)
    .BindNative("setIPoint3", &blkSet<BlkIPoint3>, 3)
    .BindNative("setIPoint4", &blkSet<BlkIPoint4>, 3)
    .BindNative("setTm", &blkSet<BlkTm>, 3)
    .BindNative("setE3dcolor", &blkSet<BlkE3dcolor>, 3)
    .BindNative("setInt", &blkSetInt<false>, 3)
    .BindNative("setInt64", &blkSetInt<true>, 3)
    .VelornFuncDeclString(&blkGetInt<false>, "instance.getInt(name: string, [defval: int]): int")
    .VelornFuncDeclString(&blkGetInt<true>, "instance.getInt64(name: string, [defval: int]): int")
    .BindNative("addStr", &blkAdd<BlkStr>, 3)
    .BindNative("addBool", &blkAdd<BlkBool>, 3)
    .BindNative("addReal", &blkAdd<BlkReal>, 3)
    .BindNative("addPoint3", &blkAdd<BlkPoint3>, 3)
    .BindNative("addPoint4", &blkAdd<BlkPoint4>, 3)
    .BindNative("addPoint2", &blkAdd<BlkPoint2>, 3)
    .BindNative("addTm", &blkAdd<BlkTm>, 3)
    .BindNative("addE3dcolor", &blkAdd<BlkE3dcolor>, 3)
    .BindNative("addInt", &blkAddInt, 3)
    .BindNative("addIPoint3", &blkAdd<BlkIPoint3>, 3)
    .BindNative("addIPoint4", &blkAdd<BlkIPoint4>, 3)
    .VelornFuncDeclString(&blkAddParam, "instance.addParam(name: string, value: int|float|bool|string|instance|null): null")
    .BindNative("removeParam", &blkRemoveParam, 2)
    .BindNative("removeParamById", &blkRemoveParamById, 2)
    .BindNative("removeBlock", &blkRemoveBlock, 2)
    .BindNative("removeBlockById", &blkRemoveBlockById, 2)
    .VelornFuncDeclString(&blkGetVersion, "instance.__getVersion(): int")
    .BindNative("findParam", &blkFindParam, 2)
    .BindNative("paramExists", &blkParamExists, 2)
    .BindNative("blockExists", &blkBlockExists, 2)
    .VelornFuncDeclString(&blkGetBlockByName, "instance.getBlockByName(name: string): instance|null")
    .VelornFuncDeclString(&blkGetBlockByNameEx, "instance.getBlockByNameEx(name: string): instance")
    .BindNative("setParamFrom", &blkSetParamFrom, 4)
    .BindNative("setParamsFrom", &blkSetParamsFrom, 2)
    .BindNative("setFrom", &blkSetFrom, 2)
    .BindNative("clearData", &blkClearData, 1)
    .BindNative("reset", &blkReset, 1)
    .BindNative("getBlockName", &blkGetBlockName, 1)
    .BindNative("changeBlockName", &blkChangeBlockName, 2)
    .BindNative("blockCount", &blkBlockCount, 1)
    .BindNative("paramCount", &blkParamCount, 1)
    .BindNative("getParamName", &blkGetParamName, 2)
    .VelornFuncDeclString(&blkLen, "instance.len(): int")
    .VelornFuncDeclString(&blkIsEqual, "instance.isEqual(other: any): bool")
    .VelornFuncDeclString(&blkIsEmpty, "instance.isEmpty(): bool")
    .VelornFuncDeclString(&blkGetParamTypeAnnotation, "instance.getParamTypeAnnotation(idx: int): string|null")
    .VelornFuncDeclString(&blkGetParamValue, "instance.getParamValue(idx: int): any")
    .VelornFuncDeclString(&blkSetMeta, "instance._set(key: string, value: any): null")
    .VelornFuncDeclString(&blkGetMeta, "instance._get(key: any): any")
    .VelornFuncDeclString(&blkModulo, "instance._modulo(other: string): any")
    .VelornFuncDeclString(&blkNewSlot, "instance._newslot(key: string, value: any): null")
    .VelornFuncDeclString(&blkNexti, "instance._nexti(prev: any): any")
    .VelornFuncDeclString(&blkLoadFromText, "instance.loadFromText(text: string, [text_length: int]): bool")
    .BindNative("set_root", &blkSetRoot, 2)
    .BindNative("setParseIncludesAsParams", &blkSetSwitch<&dblk::parseIncludesAsParams>, 2)
    .BindNative("getParseIncludesAsParams", &blkGetSwitch<&dblk::parseIncludesAsParams>, 1)
    .BindNative("setParseOverridesNotApply", &blkSetSwitch<&dblk::parseOverridesNotApply>, 2)
    .BindNative("getParseOverridesNotApply", &blkGetSwitch<&dblk::parseOverridesNotApply>, 1)
    .BindNative("setParseOverridesIgnored", &blkSetSwitch<&dblk::parseOverridesIgnored>, 2)
    .BindNative("getParseOverridesIgnored", &blkGetSwitch<&dblk::parseOverridesIgnored>, 1)
    .BindNative("setParseCommentsAsParams", &blkSetSwitch<&dblk::parseCommentsAsParams>, 2)
    .BindNative("getParseCommentsAsParams", &blkGetSwitch<&dblk::parseCommentsAsParams>, 1);
  // Without file access the four methods still exist but raise an error, so a script gets a clear
  // message instead of a missing member.
  SQFUNCTION denied = &fileOpsNotAllowed;
  c.VelornFuncDeclString(allow_file_access ? &blkLoad<false> : denied, "instance.load(path: string): bool")
    .VelornFuncDeclString(allow_file_access ? &blkLoad<true> : denied, "instance.tryLoad(path: string, [robust: bool]): bool")
    .VelornFuncDeclString(allow_file_access ? &blkSave<false> : denied, "instance.saveToTextFile(path: string): bool")
    .VelornFuncDeclString(allow_file_access ? &blkSave<true> : denied, "instance.saveToTextFileCompact(path: string): bool");
  module_mgr->addNativeModule("DataBlock", c.GetClassObject());
}
} // namespace bindvelorn
