// The size walk. A work stack of values to visit and of containers to take
// off the path once their contents are done stands in for recursion.
#include "memtrace.h"

#include <sqarray.h>
#include <sqclass.h>
#include <sqclosure.h>
#include <sqnativeclosure.h>
#include <sqstring.h>
#include <sqtable.h>
#include <squserdata.h>
#include <sqvm.h>
#include <velorn.h>

#include <stdio.h>
#include <vector>

namespace sqmemtrace
{
static const char *const group_names[TG_COUNT] = {"null", "integer", "float", "bool", "string", "table", "array",
  "userdata", "closure", "funcproto", "outer", "nativeclosure", "generator", "userpointer", "thread", "class",
  "instance", "weakref", "unknown"};

const char *type_group_name(TypeGroup g) { return g >= 0 && g < TG_COUNT ? group_names[g] : group_names[TG_UNKNOWN]; }

size_t funcproto_size(const SQFunctionProto *f)
{
  size_t size = 4 * size_t(f->_ndefaultparams + 2 * f->_ninstructions +
                           4 * (f->_noutervalues + f->_nfunctions + f->_nliterals + f->_nparameters) + 38);
  if (f->_param_type_masks)
    size += 4 * size_t(f->_nparameters);
  bool compact = f->_lineinfos && f->_lineinfos->IsCompact();
  size += (size_t(f->_nlineinfos) * (compact ? 2 : 8) + 7) & ~size_t(3);
  size += (size_t(f->_nlocalvarinfos) * 13 + 3) & ~size_t(3);
  return size;
}

namespace
{
struct Work
{
  SQObjectPtr value;
  bool inside;
  const void *leave; // not null: take this container off the path
};

class SizeWalk
{
public:
  SizeWalk(HSQUIRRELVM vm, ObjSizeStats &st, size_t limit) : _vm(vm), _st(st), _limit(limit) {}

  void Run(const SQObject &v, bool inside)
  {
    _work.push_back({SQObjectPtr(v), inside, nullptr});
    while (!_work.empty())
    {
      if (_limit && _st.totalSize >= _limit)
        return;
      Work w = std::move(_work.back());
      _work.pop_back();
      if (w.leave)
        _st.path.erase(w.leave);
      else
        Visit(w.value, w.inside);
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
  void Descend(const void *obj, const std::vector<SQObjectPtr> &children)
  {
    _st.path.insert(obj);
    _work.push_back({SQObjectPtr(), false, obj});
    for (const SQObjectPtr &c : children)
      _work.push_back({c, true, nullptr});
  }
  // Keys and values as foreach yields them (for an instance with _nexti,
  // what it yields).
  std::vector<SQObjectPtr> Contents(const SQObjectPtr &o)
  {
    std::vector<SQObjectPtr> out;
    SQObjectPtr key, value, iterator;
    const SQInt32 done = 2;
    for (;;)
    {
      SQInt32 jump = done;
      if (!_vm->FOREACH_OP(o, key, value, iterator, done, jump) || jump != 1)
        return out;
      out.push_back(key);
      out.push_back(value);
    }
  }

  void Visit(const SQObjectPtr &v, bool inside)
  {
    size_t s16 = inside ? 0 : 16;
    switch (sq_type(v))
    {
      case OT_NULL: return Scalar(TG_NULL, inside);
      case OT_INTEGER: return Scalar(TG_INTEGER, inside);
      case OT_FLOAT: return Scalar(TG_FLOAT, inside);
      case OT_BOOL: return Scalar(TG_BOOL, inside);
      case OT_STRING:
      {
        SQString *s = _string(v);
        Met(TG_STRING);
        if (_st.visited.insert(s).second)
        {
          _st.uniqueStrings += 1;
          Count(TG_STRING, s16 + size_t(s->_len) + 57);
        }
        else if (s16)
          Count(TG_STRING, s16);
        _st.totalStrings += 1;
        _st.stringLengths[size_t(s->_len)] += 1;
        return;
      }
      case OT_TABLE:
      {
        SQTable *t = _table(v);
        if (!EnterContainer(t, TG_TABLE))
          return;
        Count(TG_TABLE, 36 * size_t(t->_numofnodes_minus_one) + 100 + s16);
        _st.tableAllocatedNodes[size_t(t->AllocatedNodes())] += 1;
        _st.tableUsedNodes[size_t(t->CountUsed())] += 1;
        return Descend(t, Contents(v));
      }
      case OT_ARRAY:
      {
        SQArray *a = _array(v);
        if (!EnterContainer(a, TG_ARRAY))
          return;
        Count(TG_ARRAY, 16 * size_t(a->_values.capacity()) + 56 + s16);
        _st.arrayLengths[size_t(a->Size())] += 1;
        std::vector<SQObjectPtr> elements;
        for (const SQObjectPtr &e : a->_values)
          elements.push_back(SQObjectPtr(sq_realval(e)));
        return Descend(a, elements);
      }
      case OT_USERDATA:
        Met(TG_USERDATA);
        // The stored size holds 8 bytes of alignment room beyond the data.
        return Count(TG_USERDATA, size_t(_userdata(v)->_size - 8) + 56 + s16);
      case OT_CLOSURE:
        Met(TG_CLOSURE);
        if (_st.visited.insert(_closure(v)->_function).second)
          Count(TG_CLOSURE, funcproto_size(_closure(v)->_function) + 56 + s16);
        return;
      case OT_NATIVECLOSURE:
        Met(TG_NATIVECLOSURE);
        if (_st.visited.insert((const void *)_nativeclosure(v)->_function).second)
          Count(TG_NATIVECLOSURE, 104 + s16);
        return;
      case OT_GENERATOR: Met(TG_GENERATOR); return Count(TG_GENERATOR, 160 + s16);
      case OT_THREAD: Met(TG_THREAD); return Count(TG_THREAD, 344 + s16);
      case OT_OUTER: Met(TG_OUTER); return Count(TG_OUTER, 80 + s16);
      case OT_FUNCPROTO:
      {
        SQFunctionProto *f = _funcproto(v);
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
        Count(TG_FUNCPROTO, funcproto_size(f) + s16);
        std::vector<SQObjectPtr> children(f->_literals, f->_literals + f->_nliterals);
        children.insert(children.end(), f->_functions, f->_functions + f->_nfunctions);
        return Descend(f, children);
      }
      case OT_CLASS:
      {
        SQClass *c = _class(v);
        if (!EnterContainer(c, TG_CLASS))
          return;
        Count(TG_CLASS, 36 * size_t(c->_members->_numofnodes_minus_one) + 452 + s16);
        _st.tableAllocatedNodes[size_t(c->_members->AllocatedNodes())] += 1;
        _st.tableUsedNodes[size_t(c->_members->CountUsed())] += 1;
        return Descend(c, Contents(v));
      }
      case OT_INSTANCE:
      {
        SQInstance *inst = _instance(v);
        if (!EnterContainer(inst, TG_INSTANCE))
          return;
        size_t nfields = inst->_class ? inst->_class->_defaultvalues.size() : 0;
        size_t udsize = inst->_class ? size_t(inst->_class->_udsize) : 0;
        Count(TG_INSTANCE, udsize + 16 * (nfields ? nfields - 1 : 0) + 80 + s16);
        return Descend(inst, Contents(v));
      }
      default: Met(TG_UNKNOWN); return Count(TG_UNKNOWN, 16);
    }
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
  if (top != prevTop)
  {
    char expr[64];
    snprintf(expr, sizeof(expr), "Top = %d -> %d", int(prevTop), int(top));
    sq_report_assert(__FILE__, __LINE__, "sqmemtrace::get_obj_size_recursively", expr);
  }
}
} // namespace sqmemtrace
