// The size walk. A work stack of values to visit and of containers to take
// off the path once their contents are done stands in for recursion.
#include "memtrace.h"

#include <util/kvl_fatal.h>
#include <velorn.h>

#include <vector>

namespace sqmemtrace
{
static const char *const group_names[TG_COUNT] = {"null", "integer", "float", "bool", "string", "table", "array",
  "userdata", "closure", "funcproto", "outer", "nativeclosure", "generator", "userpointer", "thread", "class",
  "instance", "weakref", "unknown"};

const char *type_group_name(TypeGroup g) { return g >= 0 && g < TG_COUNT ? group_names[g] : group_names[TG_UNKNOWN]; }

size_t funcproto_size(const SQFunctionFacts &f)
{
  size_t size = 4 * size_t(f.ndefaultparams + 2 * f.ninstructions +
                           4 * (f.noutervalues + f.nfunctions + f.nliterals + f.nparams) + 38);
  if (f.typedparams)
    size += 4 * size_t(f.nparams);
  size += (size_t(f.nlineinfos) * (f.compactlines ? 2 : 8) + 7) & ~size_t(3);
  size += (size_t(f.nlocalvarinfos) * 13 + 3) & ~size_t(3);
  return size;
}

namespace
{
struct Work
{
  SQRetainedObject value;
  bool inside;
  const void *leave; // not null: take this container off the path
};

class SizeWalk
{
public:
  SizeWalk(HSQUIRRELVM vm, ObjSizeStats &st, size_t limit) : _vm(vm), _st(st), _limit(limit) {}

  void Run(const SQObject &v, bool inside)
  {
    _work.push_back({SQRetainedObject(v), inside, nullptr});
    while (!_work.empty())
    {
      if (_limit && _st.totalSize >= _limit)
        return;
      Work w = std::move(_work.back());
      _work.pop_back();
      if (w.leave)
        _st.path.erase(w.leave);
      else
        Visit(w.value.get(), w.inside);
    }
  }

private:
  HSQUIRRELVM _vm;
  ObjSizeStats &_st;
  size_t _limit;
  std::vector<Work> _work;

  void Count(TypeGroup g, size_t n)
  {
    _st.totalSize += n;
    _st.sizeHistogram[n] += 1;
    _st.sizeTypes[n] |= 1u << g;
    _st.typeSize[group_names[g]] += n;
  }
  void Met(TypeGroup g) { _st.typeCount[group_names[g]] += 1; }

  // False when the container adds nothing more: on the path (a recursion)
  // or counted before. Otherwise it is marked visited.
  bool EnterContainer(const void *obj, TypeGroup g)
  {
    if (_st.path.count(obj))
    {
      _st.recursion = true;
      return false;
    }
    Met(g);
    return _st.visited.insert(obj).second;
  }
  // Puts the container on the path and schedules its contents.
  void Descend(const void *obj, const std::vector<SQRetainedObject> &children)
  {
    _st.path.insert(obj);
    _work.push_back({SQRetainedObject(), false, obj});
    for (const SQRetainedObject &c : children)
      _work.push_back({c, true, nullptr});
  }
  // What foreach yields: keys and values, or an array's elements alone
  // (for an instance with _nexti, what it yields).
  std::vector<SQRetainedObject> Contents(const HSQOBJECT &o, bool with_keys)
  {
    std::vector<SQRetainedObject> out;
    SQInteger top = sq_gettop(_vm);
    sq_reservestack(_vm, 4);
    sq_pushobject(_vm, o);
    sq_pushnull(_vm);
    while (sq_iterate(_vm, -2) == 1)
    {
      HSQOBJECT key, value;
      sq_getstackobj(_vm, -2, &key);
      sq_getstackobj(_vm, -1, &value);
      if (with_keys)
        out.emplace_back(key);
      out.emplace_back(value);
      sq_pop(_vm, 2);
    }
    sq_settop(_vm, top);
    return out;
  }

  // Tables and a class's members.
  void CountNodes(const SQStorageFacts &f)
  {
    _st.tableAllocatedNodes[size_t(f.allocated)] += 1;
    _st.tableUsedNodes[size_t(f.used)] += 1;
  }

  void Visit(const HSQOBJECT &v, bool inside)
  {
    size_t s16 = inside ? 0 : 16;
    const void *obj = sq_rawaddress(v);
    SQStorageFacts sf = {};
    sq_obj_getstoragefacts(&v, &sf);
    switch (sq_type(v))
    {
      case OT_NULL: return Scalar(TG_NULL, inside);
      case OT_INTEGER: return Scalar(TG_INTEGER, inside);
      case OT_FLOAT: return Scalar(TG_FLOAT, inside);
      case OT_BOOL: return Scalar(TG_BOOL, inside);
      case OT_STRING:
      {
        Met(TG_STRING);
        if (_st.visited.insert(obj).second)
        {
          _st.uniqueStrings += 1;
          Count(TG_STRING, s16 + size_t(sf.used) + 57);
        }
        else if (s16)
          Count(TG_STRING, s16);
        _st.totalStrings += 1;
        _st.stringLengths[size_t(sf.used)] += 1;
        return;
      }
      case OT_TABLE:
        if (!EnterContainer(obj, TG_TABLE))
          return;
        Count(TG_TABLE, 36 * size_t(sf.allocated - 1) + 100 + s16);
        CountNodes(sf);
        return Descend(obj, Contents(v, true));
      case OT_ARRAY:
        if (!EnterContainer(obj, TG_ARRAY))
          return;
        Count(TG_ARRAY, 16 * size_t(sf.allocated) + 56 + s16);
        _st.arrayLengths[size_t(sf.used)] += 1;
        return Descend(obj, Contents(v, false));
      case OT_USERDATA:
        Met(TG_USERDATA);
        // The stored size holds 8 bytes of alignment room beyond the data.
        return Count(TG_USERDATA, size_t(sf.used - 8) + 56 + s16);
      case OT_CLOSURE:
      case OT_NATIVECLOSURE:
      {
        bool native = sq_type(v) == OT_NATIVECLOSURE;
        TypeGroup g = native ? TG_NATIVECLOSURE : TG_CLOSURE;
        Met(g);
        // Closures of one function share its prototype (or native function).
        SQFunctionInfo fi;
        SQFunctionFacts ff;
        sq_ext_getfuncinfo(&v, &fi);
        sq_ext_getfunctionfacts(&v, &ff);
        if (_st.visited.insert(fi.funcid).second)
          Count(g, (native ? 104 : funcproto_size(ff) + 56) + s16);
        return;
      }
      case OT_GENERATOR: Met(TG_GENERATOR); return Count(TG_GENERATOR, 160 + s16);
      case OT_THREAD: Met(TG_THREAD); return Count(TG_THREAD, 344 + s16);
      case OT_OUTER: Met(TG_OUTER); return Count(TG_OUTER, 80 + s16);
      case OT_FUNCPROTO: return VisitPrototype(v, s16);
      case OT_CLASS:
        if (!EnterContainer(obj, TG_CLASS))
          return;
        Count(TG_CLASS, 36 * size_t(sf.allocated - 1) + 452 + s16);
        CountNodes(sf);
        return Descend(obj, Contents(v, true));
      case OT_INSTANCE:
        if (!EnterContainer(obj, TG_INSTANCE))
          return;
        Count(TG_INSTANCE, size_t(sf.udsize) + 16 * size_t(sf.nfields ? sf.nfields - 1 : 0) + 80 + s16);
        return Descend(obj, Contents(v, true));
      default: Met(TG_UNKNOWN); return Count(TG_UNKNOWN, 16);
    }
  }

  void VisitPrototype(const HSQOBJECT &v, size_t s16)
  {
    const void *f = sq_rawaddress(v);
    if (_st.path.count(f))
    {
      _st.recursion = true;
      return;
    }
    Met(TG_FUNCPROTO);
    if (!_st.visited.insert(f).second)
    {
      if (s16)
        Count(TG_FUNCPROTO, s16);
      return;
    }
    SQFunctionFacts ff;
    sq_ext_getfunctionfacts(&v, &ff);
    Count(TG_FUNCPROTO, funcproto_size(ff) + s16);
    std::vector<SQRetainedObject> children;
    HSQOBJECT c;
    for (SQInteger i = 0; sq_obj_getfunctionconstant(&v, i, &c) >= 0; i++)
      children.emplace_back(c);
    return Descend(f, children);
  }

  void Scalar(TypeGroup g, bool inside)
  {
    Met(g);
    if (!inside)
      Count(g, 16);
  }
};
} // namespace

void get_obj_size_recursively(HSQUIRRELVM vm, const SQObject &v, ObjSizeStats &st, bool inside, size_t limit)
{
  SQInteger prevTop = sq_gettop(vm);
  SizeWalk(vm, st, limit).Run(v, inside);
  SQInteger top = sq_gettop(vm);
  KVL_ASSERTF(top == prevTop, "Top = %d -> %d", prevTop, top);
}
} // namespace sqmemtrace
