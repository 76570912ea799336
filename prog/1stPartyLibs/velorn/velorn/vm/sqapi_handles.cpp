// Value handles that native code keeps outside the stack, and the walks over
// containers and facts of values and functions read through them straight
// from the objects: no stack slot, no reference.
#include "sqapiutil.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqnativeclosure.h"
#include "sqtable.h"
#include "squserdata.h"

// Native code reaches script objects through plain HSQOBJECT copies, which carry no reference by
// themselves. sq_addref and sq_release count in the shared _refs_table, sq_retain and sq_unretain
// step the object's own count, and most readers hand out borrowed handles and pointers that last
// only while something else holds the object. The bulk readers sq_obj_gettableentries and
// sq_obj_getarrayitems differ: they retain what they return, and sq_unretainmany gives it back.
// Readers report a wrong type through their result and raise no error in a VM.
void sq_addref(HSQUIRRELVM v, HSQOBJECT *po)
{
  KVL_ASSERT_RETURN(ISREFCOUNTED(sq_type(*po)));
  v->_sharedstate->_refs_table.AddRef(*po);
}

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT *po)
{
  KVL_ASSERT_RETURN(ISREFCOUNTED(sq_type(*po)), SQFalse);
  return v->_sharedstate->_refs_table.Release(*po) ? SQTrue : SQFalse;
}

// Only a bool that is true gives SQTrue; an integer 1 gives SQFalse, unlike the truth test of
// sq_obj_is_true.
SQBool sq_objtobool(const HSQOBJECT *o) { return sq_type(*o) == OT_BOOL && _integer(*o) ? SQTrue : SQFalse; }

SQInteger sq_objtointeger(const HSQOBJECT *o)
{
  // Bools are not numbers here and give 0, while sq_getinteger turns them into 0 or 1.
  switch (sq_type(*o))
  {
  case OT_INTEGER: return _integer(*o);
  case OT_FLOAT: return sq_aux_floattointeger(_float(*o));
  default: return 0;
  }
}

SQFloat sq_objtofloat(const HSQOBJECT *o)
{
  switch (sq_type(*o))
  {
  case OT_INTEGER: return SQFloat(_integer(*o));
  case OT_FLOAT: return _float(*o);
  default: return 0.0f;
  }
}

const SQChar *sq_objtostring(const HSQOBJECT *o) { return sq_type(*o) == OT_STRING ? _stringval(*o) : nullptr; }

const SQChar *sq_objtypestr(SQObjectType type)
{
  const SQChar *name = GetTypeNameById(type);
  return name ? name : "<unknown>";
}

void sq_describevalue(const HSQOBJECT *o, SQChar *buf, SQInteger size) { DescribeValue(SQObjectPtr(*o), buf, size); }

SQRESULT sq_obj_getuserdata(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer *typetag)
{
  if (sq_type(*o) != OT_USERDATA)
    return SQ_ERROR;
  *p = _userdata(*o)->Data();
  if (typetag)
    *typetag = _userdata(*o)->_typetag;
  return SQ_OK;
}

// Walks from the class up through its bases, so a tag set on a base also matches the classes
// derived from it; a null cls gives false.
bool sq_class_has_typetag(const SQClass *cls, SQUserPointer typetag)
{
  for (; cls; cls = cls->_base)
    if (cls->_typetag == typetag)
      return true;
  return false;
}

SQRESULT sq_obj_getinstanceup(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer typetag)
{
  if (sq_type(*o) != OT_INSTANCE)
    return SQ_ERROR;
  *p = _instance(*o)->_userpointer;
  // A null typetag skips the check. The pointer is already written by now, so callers must go by
  // the return code and not by the value in p.
  if (typetag && !sq_class_has_typetag(_instance(*o)->_class, typetag))
    return SQ_ERROR;
  return SQ_OK;
}

SQRESULT sq_ext_getarrayfloats(const HSQOBJECT *o, SQInteger start, SQInteger count, float *dest)
{
  // The range must lie wholly inside the array: with 5 elements and start 2, count 3 passes and
  // count 4 fails. On failure dest is not touched.
  if (sq_type(*o) != OT_ARRAY || !dest || start < 0 || count < 0 || start + count > _array(*o)->Size())
    return SQ_ERROR;
  const SQObjectPtr *vals = &_array(*o)->_values[0];
  for (SQInteger i = 0; i < count; i++)
  {
    const SQObjectPtr &e = vals[start + i];
    switch (sq_type(e))
    {
    case OT_FLOAT: dest[i] = _float(e); break;
    case OT_INTEGER: dest[i] = float(_integer(e)); break;
    case OT_BOOL: dest[i] = _integer(e) ? 1.0f : 0.0f; break;
    // Other types, null among them, become 0 and do not fail the call, so dest[i] still matches
    // element start + i.
    default: dest[i] = 0.0f; break;
    }
  }
  return SQ_OK;
}

SQRESULT sq_ext_getfuncinfo(const HSQOBJECT *o, SQFunctionInfo *fi)
{
  if (!fi)
    return SQ_ERROR;
  if (sq_type(*o) == OT_CLOSURE)
  {
    SQFunctionProto *f = _closure(*o)->_function;
    fi->funcid = f;
    const SQObjectPtr &name = f->GetDisplayName();
    fi->name = sq_type(name) == OT_STRING ? _stringval(name) : "unknown";
    fi->source = sq_type(f->_sourcename) == OT_STRING ? _stringval(f->_sourcename) : "unknown";
    fi->line = f->_lineinfos ? f->_lineinfos->BaseLine() : 0;
    fi->lastline = 0;
    fi->firstline = f->FirstLine();
    return SQ_OK;
  }
  if (sq_type(*o) == OT_NATIVECLOSURE)
  {
    SQNativeClosure *nc = _nativeclosure(*o);
    fi->funcid = (SQUserPointer)nc->_function;
    fi->name = sq_type(nc->_name) == OT_STRING ? _stringval(nc->_name) : "unknown";
    fi->source = "native";
    // A native has no source lines, so its three line fields hold -1; a closure gets 0 for
    // lastline instead.
    fi->line = -1;
    fi->lastline = -1;
    fi->firstline = -1;
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_ext_getfunccontents(const HSQOBJECT *o, SQFunctionContents *fc)
{
  static_assert(sizeof(SQObjectPtr) == sizeof(HSQOBJECT), "a prototype's value arrays are read as handles");
  SQFunctionProto *f = nullptr;
  if (sq_type(*o) == OT_CLOSURE)
    f = _closure(*o)->_function;
  else if (sq_type(*o) == OT_FUNCPROTO)
    f = _funcproto(*o);
  if (!f || !fc)
    return SQ_ERROR;
  // The arrays are lent, not copied: they stay valid only while the prototype lives, and funcid is
  // its address.
  fc->funcid = f;
  fc->constants = f->_literals;
  fc->nconstants = f->_nliterals;
  fc->functions = f->_functions;
  fc->nfunctions = f->_nfunctions;
  return SQ_OK;
}

void sq_retain(HSQOBJECT *o) { __AddRef(o->_type, o->_unVal); }

void sq_unretain(HSQOBJECT *o)
{
  // The handle is null before the object goes: its release may run code
  // that reaches the holder again.
  HSQOBJECT held = *o;
  *o = sq_nullhandle();
  __Release(held._type, held._unVal);
}

// The result is the position to pass in for the next entry, starting from 0; -1 ends the walk and
// is also the answer for a non-table or a negative pos. Key and value are borrowed.
SQInteger sq_obj_tablenext(const HSQOBJECT *table, SQInteger pos, HSQOBJECT *key, HSQOBJECT *val)
{
  if (sq_type(*table) != OT_TABLE || pos < 0)
    return -1;
  SQUnsignedInteger next = SQUnsignedInteger(pos);
  const SQTable::_HashNode *n = _table(*table)->UsedNodeFrom(next);
  if (!n)
    return -1;
  *key = n->key;
  *val = sq_realval(n->val);
  return SQInteger(next);
}

SQRESULT sq_obj_getarrayitem(const HSQOBJECT *array, SQInteger i, HSQOBJECT *out)
{
  if (sq_type(*array) != OT_ARRAY)
    return SQ_ERROR;
  const sqvector<SQObjectPtr> &values = _array(*array)->_values;
  if (i < 0 || i >= SQInteger(values.size()))
    return SQ_ERROR;
  *out = values[i];
  return SQ_OK;
}

SQRESULT sq_obj_arrayappend(const HSQOBJECT *array, const HSQOBJECT *val)
{
  if (sq_type(*array) != OT_ARRAY || sq_isimmutable(*array))
    return SQ_ERROR;
  _array(*array)->Append(*val);
  return SQ_OK;
}

SQRESULT sq_obj_rawnewslot(const HSQOBJECT *table, const HSQOBJECT *key, const HSQOBJECT *val)
{
  if (sq_type(*table) != OT_TABLE || sq_isimmutable(*table) || sq_type(*key) == OT_NULL)
    return SQ_ERROR;
  _table(*table)->NewSlot(*key, *val);
  return SQ_OK;
}

namespace
{
void table_facts(const SQTable *t, SQStorageFacts *out)
{
  out->storage = t->_nodes;
  out->used = t->CountUsed();
  out->allocated = t->AllocatedNodes();
}

void class_facts(const SQClass *c, SQStorageFacts *out)
{
  // Storage, used and allocated describe the class's member table, while nfields counts its
  // default values.
  table_facts(c->_members, out);
  out->udsize = c->_udsize;
  out->nfields = SQInteger(c->_defaultvalues.size());
}
} // namespace

SQRESULT sq_obj_getstoragefacts(const HSQOBJECT *o, SQStorageFacts *out)
{
  // Filled locally and copied out only on success, so out keeps its old contents when the type is
  // not supported.
  SQStorageFacts f = {nullptr, 0, 0, 0, 0};
  switch (sq_type(*o))
  {
  case OT_STRING: f.used = f.allocated = _string(*o)->_len; break;
  case OT_TABLE: table_facts(_table(*o), &f); break;
  case OT_ARRAY:
    f.storage = _array(*o)->_values._vals;
    f.used = _array(*o)->Size();
    f.allocated = SQInteger(_array(*o)->_values.capacity());
    break;
  case OT_USERDATA: f.used = f.allocated = _userdata(*o)->_size; break;
  case OT_CLASS: class_facts(_class(*o), &f); break;
  case OT_INSTANCE:
    if (const SQClass *c = _instance(*o)->_class)
    {
      f.udsize = c->_udsize;
      f.nfields = SQInteger(c->_defaultvalues.size());
    }
    break;
  default: return SQ_ERROR;
  }
  *out = f;
  return SQ_OK;
}

namespace
{
void prototype_facts(const SQFunctionProto *p, SQFunctionFacts *out)
{
  out->nparams = p->_nparameters;
  out->ndefaultparams = p->_ndefaultparams;
  out->varparams = p->_varparams ? SQTrue : SQFalse;
  out->paramscheck = 0;
  out->typedparams = p->_param_type_masks ? SQTrue : SQFalse;
  out->ninstructions = p->_ninstructions;
  out->nliterals = p->_nliterals;
  out->nfunctions = p->_nfunctions;
  out->noutervalues = p->_noutervalues;
  out->nlineinfos = p->_nlineinfos;
  out->compactlines = p->_lineinfos && p->_lineinfos->IsCompact() ? SQTrue : SQFalse;
  out->nlocalvarinfos = p->_nlocalvarinfos;
}
} // namespace

SQRESULT sq_ext_getfunctionfacts(const HSQOBJECT *o, SQFunctionFacts *out)
{
  switch (sq_type(*o))
  {
  case OT_CLOSURE: prototype_facts(_closure(*o)->_function, out); return SQ_OK;
  case OT_FUNCPROTO: prototype_facts(_funcproto(*o), out); return SQ_OK;
  case OT_NATIVECLOSURE:
  {
    // The sign tells a fixed count from an open one: 3 gives nparams 3 without varparams, -3 gives
    // nparams 3 with varparams set. The signed value itself is kept in paramscheck.
    SQInteger check = _nativeclosure(*o)->_nparamscheck;
    *out = SQFunctionFacts{};
    out->nparams = check < 0 ? -check : check;
    out->varparams = check < 0 ? SQTrue : SQFalse;
    out->paramscheck = check;
    return SQ_OK;
  }
  default: return SQ_ERROR;
  }
}

SQRESULT sq_obj_getfunctionconstant(const HSQOBJECT *proto, SQInteger i, HSQOBJECT *out)
{
  if (sq_type(*proto) != OT_FUNCPROTO || i < 0)
    return SQ_ERROR;
  const SQFunctionProto *p = _funcproto(*proto);
  // Literals and nested functions share one index range: with 5 literals and 2 functions, 4 is the
  // last literal, 5 and 6 are the functions, and 7 fails.
  if (i < p->_nliterals)
    *out = p->_literals[i];
  else if (i - p->_nliterals < p->_nfunctions)
    *out = p->_functions[i - p->_nliterals];
  else
    return SQ_ERROR;
  return SQ_OK;
}

// size counts pairs, so out needs room for 2 * size handles. Both handles of a pair are retained,
// so the caller has twice the result to release. A result equal to size may mean that entries were
// left out.
SQInteger sq_obj_gettableentries(const HSQOBJECT *o, HSQOBJECT *out, SQInteger size)
{
  if (sq_type(*o) != OT_TABLE || size < 0)
    return -1;
  const SQTable *t = _table(*o);
  const SQTable::_HashNode *nodes = t->_nodes;
  SQUnsignedInteger32 mask = t->_numofnodes_minus_one, seed = t->_sharedstate->_iteration_seed;
  auto isfree = [](const SQTable::_HashNode &n) { return (sq_type(n.key) & SQOBJECT_FREE_NODE) != 0; };
  // Taking the references reads every key and value object: asked for all
  // at once, they arrive together instead of one cache miss after another.
  for (SQUnsignedInteger32 i = 0; i <= mask; i++)
    if (!isfree(nodes[i]))
    {
      if (sq_isrefcounted(sq_type(nodes[i].key)))
        __builtin_prefetch(nodes[i].key._unVal.pRefCounted);
      if (sq_isrefcounted(sq_type(nodes[i].val)))
        __builtin_prefetch(nodes[i].val._unVal.pRefCounted);
    }
  SQInteger count = 0;
  for (SQUnsignedInteger i = 0; i <= mask && count < size; i++)
  {
    // XOR with the seed changes the order but still visits each node once, as the mask is one less
    // than a power of two: with mask 7 and seed 5, i = 0, 1, 2, 3 reads nodes 5, 4, 7, 6.
    const SQTable::_HashNode &n = nodes[(SQUnsignedInteger32(i) ^ seed) & mask];
    if (isfree(n))
      continue;
    HSQOBJECT *pair = out + 2 * count++;
    pair[0] = n.key;
    pair[1] = sq_realval(n.val);
    __AddRef(pair[0]._type, pair[0]._unVal);
    __AddRef(pair[1]._type, pair[1]._unVal);
  }
  return count;
}

SQInteger sq_obj_getarrayitems(const HSQOBJECT *o, SQInteger start, SQInteger count, HSQOBJECT *out)
{
  if (sq_type(*o) != OT_ARRAY || start < 0 || count < 0)
    return -1;
  const SQArray *a = _array(*o);
  // The count is cut to what is there: 5 elements, start 3 and count 10 give 2. A start at or past
  // the end gives 0, not an error.
  SQInteger n = start < a->Size() ? a->Size() - start : 0;
  n = n < count ? n : count;
  for (SQInteger i = 0; i < n; i++)
  {
    out[i] = a->_values[start + i];
    __AddRef(out[i]._type, out[i]._unVal);
  }
  return n;
}

// n counts handles, not table pairs. Unlike in sq_unretain, the handles keep their bits, so they
// must not be read or released again afterwards.
void sq_unretainmany(HSQOBJECT *o, SQInteger n)
{
  for (HSQOBJECT *end = o + n; o < end; o++)
    __Release(o->_type, o->_unVal);
}

// Gives the string's own buffer, good only while the string lives; for another type c and size
// stay unwritten.
SQRESULT sq_obj_getstringandsize(const HSQOBJECT *o, const SQChar **c, SQInteger *size)
{
  if (sq_type(*o) != OT_STRING)
    return SQ_ERROR;
  *c = _stringval(*o);
  *size = _string(*o)->_len;
  return SQ_OK;
}
