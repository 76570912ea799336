// The shared state: creation, the fixed destruction order, the docstring
// registry, type masks and the built-in type classes.
#include "sqstate.h"
#include "sqarray.h"
#include "sqbaselib.h"
#include "sqclass.h"
#include "sqnativeclosure.h"
#include "sqstring.h"
#include "sqtable.h"

#include <atomic>
#include <chrono>
#include <new>
#include <string.h>
#include <unistd.h>
#include <util/kvl_log.h>

// Sets up, serves and takes down what the threads of a root VM share. The constructor draws the
// seeds; Init then builds the string table, the interned names, the docstring registry and last
// the type classes, since later steps use earlier ones. In between, the state answers name and
// docstring lookups, lends a scratch buffer, and bounds the nesting of marks and releases with
// depth counters and work queues. The destructor drops values before the stores beneath them.
// Positions in the name arrays here serve as indices, so their order must match the matching
// enums.
static const SQChar *const metamethod_names[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set",
  "_get", "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_lock"};

static const SQChar *const trace_keys[SQ_TRACE_KEY_COUNT] = {"func", "source", "line", "awaited", "kind", "locals",
  "localsMore", "name", "type", "value", "count", "gstate", "captured"};

static const SQChar *const funcinfo_keys[SQ_FUNCINFO_KEY_COUNT] = {"native", "pure", "nodiscard", "fastcall", "name",
  "freevars", "src", "line", "parameters", "defparams", "required_params", "paramscheck", "varargs", "typecheck",
  "return_type_mask", "varargs_type_mask", "doc", "num_params", "num_required", "this"};

// Row i becomes _type_classes[i] and takes type_methods[i], so the rows must keep the order of
// SQBuiltinTypeClass.
static const struct
{
  const SQChar *name;
  SQObjectType type;
} builtin_type_classes[SQ_BUILTIN_TYPE_CLASS_COUNT] = {{"Null", OT_NULL}, {"Integer", OT_INTEGER}, {"Float", OT_FLOAT},
  {"Bool", OT_BOOL}, {"String", OT_STRING}, {"Array", OT_ARRAY}, {"Table", OT_TABLE}, {"Function", OT_CLOSURE},
  {"Generator", OT_GENERATOR}, {"Thread", OT_THREAD}, {"Class", OT_CLASS}, {"Instance", OT_INSTANCE},
  {"WeakRef", OT_WEAKREF}, {"UserData", OT_USERDATA}};

SQUnsignedInteger32 GenerateRandomSeed()
{
  static std::atomic<SQUnsignedInteger32> counter{0};
  // Adding the step again gives the new counter value, so two calls within the same clock tick
  // still start from different numbers.
  SQUnsignedInteger32 c = counter.fetch_add(12345, std::memory_order_relaxed) + 12345;
  SQUnsignedInteger32 t = SQUnsignedInteger32(
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  SQUnsignedInteger32 x = c ^ t;
  SQUnsignedInteger32 seed = x ^ (x >> 10);
  return seed ? seed : 1;
}

// The string hash key must not be guessable from outside: take it from the
// system's entropy, falling back to the clock and an address.
static SQHash generate_string_hash_seed(const void *salt)
{
  SQHash seed;
  // getentropy returns 0 on success; the mixing below runs only when it fails.
  if (getentropy(&seed, sizeof(seed)) == 0)
    return seed;
  seed = SQHash(std::chrono::steady_clock::now().time_since_epoch().count()) ^ SQHash(uintptr_t(salt));
  seed ^= seed >> 33;
  seed *= 0xff51afd7ed558ccdull;
  seed ^= seed >> 33;
  return seed;
}

SQSharedState::SQSharedState(SQAllocContext ctx)
  : _alloc_ctx(ctx), _refs_table(ctx), _release_queue(ctx), _mark_queue(ctx)
{
  // Both seeds are set before Init, which hands _string_hash_seed to the string table.
  _iteration_seed = GenerateRandomSeed();
  _string_hash_seed = generate_string_hash_seed(this);
}

bool SQSharedState::Init(const SQRegBuiltinMethod *const *type_methods)
{
  _scratchpad = nullptr;
  _scratchpad_size = 0;
  _next_type_id = 0;
  _gc_chain = nullptr;

  _string_table = sq_vm_new<SQStringTable>(_alloc_ctx, this, _string_hash_seed);
  _metamethod_names = sq_vm_new<sqvector<SQObjectPtr>>(_alloc_ctx, _alloc_ctx);
  _metamethods_map = SQTable::Create(this, MT_LAST);

  // Slot i belongs to the type whose code has bit i set, which is how GetTypeNameString finds it.
  // Bits without a name leave their slot null.
  for (int i = 0; i < SQ_TYPE_NAME_COUNT; i++)
    if (const SQChar *name = GetTypeNameById(SQObjectType(1u << i)))
      _type_name_strs[i] = SQString::Create(this, name);

  // The number i is both the position in _metamethod_names and the value stored in the map, so a
  // name and its number convert either way.
  for (int i = 0; i < MT_LAST; i++)
  {
    SQObjectPtr name(SQString::Create(this, metamethod_names[i]));
    _metamethod_names->push_back(name);
    _table(_metamethods_map)->NewSlot(name, SQObjectPtr(SQInteger(i)));
  }

  _constructor_str = SQString::Create(this, "constructor");
  for (int i = 0; i < SQ_TRACE_KEY_COUNT; i++)
    _trace_keys[i] = SQString::Create(this, trace_keys[i]);
  for (int i = 0; i < SQ_FUNCINFO_KEY_COUNT; i++)
    _funcinfo_keys[i] = SQString::Create(this, funcinfo_keys[i]);

  _registry = SQTable::Create(this, 0);
  _consts = SQTable::Create(this, 0);

  _docstrings = sq_vm_new<sqvector<SQString *>>(_alloc_ctx, _alloc_ctx);
  // Entry 0 is a placeholder, so real ids start at 1 and 0 can mean "none". The kinds vector grows
  // in step with this one, index for index.
  _docstrings->push_back(nullptr);
  _docstring_kinds = sq_vm_new<sqvector<SQUnsignedInteger8>>(_alloc_ctx, _alloc_ctx);
  _docstring_kinds->push_back(SQ_DOC_NONE);
  _docstring_ids = SQTable::Create(this, 0);

  if (!type_methods)
    type_methods = sqbaselib_type_methods();
  // Comes after the docstring registry, because creating a class registers the docstrings of its
  // methods. On failure the classes already stored stay in _type_classes for the destructor to
  // release.
  for (int i = 0; i < SQ_BUILTIN_TYPE_CLASS_COUNT; i++)
  {
    SQClass *cls = CreateBuiltInTypeClass(this, builtin_type_classes[i].name, type_methods ? type_methods[i] : nullptr,
      builtin_type_classes[i].type);
    if (!cls)
      return false;
    _type_classes[i] = cls;
  }
  return true;
}

SQSharedState::~SQSharedState()
{
  // Runs first, while the root VM and the tables still exist for the hook to use. The field is
  // cleared before the call, so the hook cannot be started a second time from here.
  if (_release_hook)
  {
    SQRELEASEHOOK hook = _release_hook;
    _release_hook = nullptr;
    hook(_thread(_root_vm), _foreign_ptr, 0);
  }

  _constructor_str.Null();
  for (SQObjectPtr &k : _trace_keys)
    k.Null();
  for (SQObjectPtr &k : _funcinfo_keys)
    k.Null();

  // Finalize is called before the reference is dropped, so the contents go even if something else
  // still holds the table. The type test covers a state whose Init never ran.
  for (SQObjectPtr *t : {&_registry, &_consts, &_metamethods_map})
  {
    if (sq_type(*t) == OT_TABLE)
      _table(*t)->Finalize();
    t->Null();
  }
  _docstring_ids.Null();
  for (SQObjectPtr &s : _type_name_strs)
    s.Null();

  // As with the tables, the VM is finalized explicitly, since dropping this reference alone does
  // nothing while others hold it.
  if (sq_type(_root_vm) == OT_THREAD)
    static_cast<SQCollectable *>(_refcounted(_root_vm))->Finalize();
  _root_vm.Null();
  for (SQObjectPtr &c : _type_classes)
    c.Null();

  _refs_table.Finalize();

  // Break every remaining cycle, then release what is left.
  FinalizeChain();
  if (_gc_chain)
    sq_report_assert(__FILE__, __LINE__, "SQSharedState::~SQSharedState", "_gc_chain==NULL");
  // Ends only because each Release takes its object off the chain.
  while (_gc_chain)
  {
    _gc_chain->_uiRef++;
    _gc_chain->Release();
  }

  sq_vm_delete(_alloc_ctx, _metamethod_names);
  _metamethod_names = nullptr;
  if (_docstrings)
  {
    // The vector holds raw pointers whose counts were raised by push_docstring_entry, so they are
    // lowered by hand. Null entries are the missing halves of native pairs. This happens before
    // the string table is deleted.
    for (SQUnsignedInteger i = 1; i < _docstrings->size(); i++)
      if (SQString *s = (*_docstrings)[i])
        if (--s->_uiRef == 0)
          s->Release();
    sq_vm_delete(_alloc_ctx, _docstrings);
    _docstrings = nullptr;
  }
  sq_vm_delete(_alloc_ctx, _docstring_kinds);
  _docstring_kinds = nullptr;
  sq_vm_delete(_alloc_ctx, _string_table);
  _string_table = nullptr;
  SQ_FREE(_alloc_ctx, _scratchpad, SQUnsignedInteger(_scratchpad_size));
  _scratchpad = nullptr;
  _scratchpad_size = 0;
}

// Grows to one and a half times the request and halves when the buffer is at least 32 times too
// large. From empty, a request for 100 gives 150; a later request for 4 finds 150 >= 128 and
// shrinks to 75, and the next one for 4 leaves it there. A halved buffer still holds at least 16
// times the request. Any resize may move the buffer, so a pointer from an earlier call must not be
// used after a new one.
SQChar *SQSharedState::GetScratchPad(SQInteger size)
{
  if (size <= 0)
    return _scratchpad;
  SQInteger newsize = _scratchpad_size;
  if (_scratchpad_size < size)
    newsize = size + size / 2;
  else if (_scratchpad_size >= size * 32)
    newsize = _scratchpad_size / 2;
  if (newsize != _scratchpad_size)
  {
    _scratchpad = (SQChar *)SQ_REALLOC(_alloc_ctx, _scratchpad, SQUnsignedInteger(_scratchpad_size), SQUnsignedInteger(newsize));
    _scratchpad_size = newsize;
  }
  return _scratchpad;
}

SQObjectPtr *SQSharedState::GetTypeNameString(SQObjectType type)
{
  // The mask keeps bits 1 to 23 and drops the flags above them; setting bit 0 keeps the argument
  // of __builtin_clz nonzero, for which it is undefined. The index is the highest bit left, 0 to
  // 23: code 0x10 becomes 0x11, with 27 leading zeros, so index 4.
  SQUnsignedInteger32 bits = (SQUnsignedInteger32(type) & 0xFFFFFEu) | 1u;
  int idx = 31 - __builtin_clz(bits);
  return &_type_name_strs[idx];
}

SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr &name)
{
  if (sq_type(name) != OT_STRING)
    return -1;
  SQObjectPtr ret;
  if (_table(_metamethods_map)->Get(name, ret))
    return _integer(ret);
  return -1;
}

void SQSharedState::MarkObject(SQObjectPtr &o, SQCollectable **chain)
{
  // The cast holds only for types derived from SQCollectable. A collectable type left out of this
  // list would not be marked through values that refer to it.
  switch (sq_type(o))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_FUNCPROTO:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_OUTER: MarkCollectable(static_cast<SQCollectable *>(_refcounted(o)), chain); break;
    default: break;
  }
}

void SQSharedState::MarkCollectable(SQCollectable *c, SQCollectable **chain)
{
  // Stops the walk at objects already visited, which also ends it on cycles.
  if (c->IsMarked())
    return;
  SQSharedState *ss = c->_sharedstate;
  if (ss->_mark_depth >= SQ_MAX_NESTING_ON_STACK)
  {
    // The object is queued unmarked, so it can be queued more than once; whoever works the queue
    // off must expect objects marked in the meantime.
    ss->_mark_queue.push_back(c);
    return;
  }
  ss->_mark_depth++;
  c->Mark(chain);
  ss->_mark_depth--;
}

// Called by sq_release_end when the depth has fallen to 0. Holding the depth at 1 during the loop
// means the releases inside it end at 1, not 0, and so do not start another drain within this one.
void SQSharedState::DrainReleases()
{
  // Each queued object starts a new nest of releases one level down.
  _release_depth = 1;
  while (!_release_queue.empty())
  {
    SQCollectable *o = _release_queue.top();
    // Popped before the release, because destroying the object may push more onto the queue.
    _release_queue.pop_back();
    o->Release();
  }
  _release_depth = 0;
}

// Appends to both vectors together to keep their indices equal. A non-string is stored as null; a
// string gets a counted reference that the destructor gives back.
static void push_docstring_entry(sqvector<SQString *> &entries, sqvector<SQUnsignedInteger8> &kinds, const SQObjectPtr &s,
  SQDocStringKind kind)
{
  SQString *str = sq_type(s) == OT_STRING ? _string(s) : nullptr;
  if (str)
    str->_uiRef++;
  entries.push_back(str);
  kinds.push_back(kind);
}

SQUnsignedInteger32 SQSharedState::AddDocString(const SQChar *text)
{
  if (!text)
    return 0;
  SQObjectPtr s(SQString::Create(this, text));
  SQObjectPtr id;
  // The same text gets its existing id back, even when the registry is full.
  if (_table(_docstring_ids)->Get(s, id))
    return SQUnsignedInteger32(_integer(id));
  if (_docstrings->size() >= SQ_MAX_DOCSTRING_ENTRIES)
    return 0;
  SQUnsignedInteger32 newid = SQUnsignedInteger32(_docstrings->size());
  push_docstring_entry(*_docstrings, *_docstring_kinds, s, SQ_DOC_PLAIN);
  _table(_docstring_ids)->NewSlot(s, SQObjectPtr(SQInteger(newid)));
  return newid;
}

// Stores the docstring and its declaration as two neighbouring entries and returns the id of the
// first; either may be null. Pairs are looked up by an integer made of both hashes: hashes 10 and
// 3 give 10 * 31 + 3 = 313. Plain docstrings use string keys in the same table, so the two kinds
// of key do not meet.
SQUnsignedInteger32 SQSharedState::AddNativeDocString(const SQChar *doc, const SQChar *decl)
{
  SQObjectPtr sdoc, sdecl;
  if (doc)
    sdoc = SQString::Create(this, doc);
  if (decl)
    sdecl = SQString::Create(this, decl);
  SQHash hdoc = doc ? _string(sdoc)->_hash : 0, hdecl = decl ? _string(sdecl)->_hash : 0;
  SQObjectPtr key(SQInteger(hdoc * 31 + hdecl));
  SQObjectPtr idv;
  if (_table(_docstring_ids)->Get(key, idv))
  {
    SQUnsignedInteger i = SQUnsignedInteger(_integer(idv));
    // Different pairs can share a combined hash, so the entries themselves are compared. Pointers
    // suffice, since equal strings are interned as one object. On a mismatch a new pair is added.
    if (i + 1 < _docstrings->size() && (*_docstring_kinds)[i] == SQ_DOC_NATIVE &&
        (*_docstrings)[i] == (doc ? _string(sdoc) : nullptr) && (*_docstrings)[i + 1] == (decl ? _string(sdecl) : nullptr))
      return SQUnsignedInteger32(i);
  }
  // One less than the limit in AddDocString, because a pair needs two entries: the last pair to
  // fit takes 0xFFFFFE and 0xFFFFFF.
  if (_docstrings->size() >= SQ_MAX_DOCSTRING_ENTRIES - 1)
    return 0;
  SQUnsignedInteger32 newid = SQUnsignedInteger32(_docstrings->size());
  push_docstring_entry(*_docstrings, *_docstring_kinds, sdoc, SQ_DOC_NATIVE);
  push_docstring_entry(*_docstrings, *_docstring_kinds, sdecl, SQ_DOC_NATIVE_DECL);
  _table(_docstring_ids)->NewSlot(key, SQObjectPtr(SQInteger(newid)));
  return newid;
}

SQString *SQSharedState::GetDocString(SQUnsignedInteger32 id)
{
  if (id == 0)
    return nullptr;
  if (id >= _docstrings->size())
  {
    sq_report_assert(__FILE__, __LINE__, "SQSharedState::GetDocString", "id < _docstrings->size()");
    return nullptr;
  }
  if ((*_docstring_kinds)[id] == SQ_DOC_NATIVE_DECL)
    return nullptr; // no id names the second entry of a pair
  return (*_docstrings)[id];
}

SQString *SQSharedState::GetNativeDeclString(SQUnsignedInteger32 id)
{
  if (id == 0)
    return nullptr;
  if (id >= _docstrings->size())
  {
    sq_report_assert(__FILE__, __LINE__, "SQSharedState::GetNativeDeclString", "SQUnsignedInteger32(id) + 1 < _docstrings->size()");
    return nullptr;
  }
  if ((*_docstring_kinds)[id] != SQ_DOC_NATIVE)
    return nullptr; // a plain docstring has no declaration
  // The next entry exists because pairs are pushed together; it is null when the method was
  // registered without a declaration.
  return (*_docstrings)[id + 1];
}

// Letters joined by '|' form one mask, and each finished mask is pushed as the next parameter.
// "s|n." gives two entries: string, float or integer for the first, and -1, meaning no
// restriction, for the second. On false, res may already hold the masks before the bad character.
bool CompileTypemask(sqvector<SQInteger> &res, const SQChar *typemask)
{
  SQInteger i = 0;
  SQInteger mask = 0;
  while (typemask[i] != 0)
  {
    switch (typemask[i])
    {
      case 'o': mask |= _RT_NULL; break;
      case 'i': mask |= _RT_INTEGER; break;
      case 'f': mask |= _RT_FLOAT; break;
      case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
      case 'b': mask |= _RT_BOOL; break;
      case 's': mask |= _RT_STRING; break;
      case 't': mask |= _RT_TABLE; break;
      case 'a': mask |= _RT_ARRAY; break;
      case 'u': mask |= _RT_USERDATA; break;
      case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
      case 'g': mask |= _RT_GENERATOR; break;
      case 'p': mask |= _RT_USERPOINTER; break;
      case 'v': mask |= _RT_THREAD; break;
      case 'y': mask |= _RT_CLASS; break;
      case 'x': mask |= _RT_INSTANCE; break;
      case 'r': mask |= _RT_WEAKREF; break;
      case '.':
        // Drops alternatives gathered before the dot, so "o|." yields a single -1.
        mask = 0;
        res.push_back(-1);
        i++;
        continue;
      case ' ': i++; continue;
      default: return false;
    }
    i++;
    // Seen only directly after a letter: in "s |i" the string mask is already pushed, and the bar
    // is then rejected as an unknown character. Continuing without a push keeps the mask open for
    // the next letter.
    if (typemask[i] == '|')
    {
      i++;
      if (typemask[i] == 0)
        return false;
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
  return true;
}

SQClass *CreateBuiltInTypeClass(SQSharedState *ss, const SQChar *name, const SQRegBuiltinMethod *methods, SQObjectType type)
{
  SQClass *cls = sq_vm_new<SQClass>(ss->_alloc_ctx, ss, nullptr);
  cls->_flags |= SQ_CLASS_FLAG_BUILTIN;
  cls->_builtin_type = type;
  for (const SQRegBuiltinMethod *r = methods; r && r->name; r++)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, r->f, 0);
    // Holds the new closure during the setup, so that it is released if the mask turns out
    // invalid.
    SQObjectPtr ncp(nc);
    nc->_nparamscheck = r->nparamscheck;
    nc->_name = SQString::Create(ss, r->name);
    if (r->typemask && !CompileTypemask(nc->_typecheck, r->typemask))
    {
      logerr("built-in type class '%s': invalid type mask '%s' of method '%s'", name, r->typemask, r->name);
      // Nothing owns the class yet; this temporary reference frees it, with the methods added so
      // far, on return.
      SQObjectPtr drop(cls);
      return nullptr;
    }
    nc->TypeMasksChanged();
    if (r->pure)
      nc->_flags |= SQ_NC_FLAG_PURE;
    if (r->nodiscard)
      nc->_flags |= SQ_NC_FLAG_NODISCARD;
    if (r->docstring)
    {
      nc->SetDocStringId(ss->AddNativeDocString(r->docstring, nullptr));
      if (nc->GetDocStringId() == 0)
        sq_report_assert(__FILE__, __LINE__, "CreateBuiltInTypeClass", "!funcz[i].docstring || nc->_docstring_id != 0");
    }
    cls->NewSlot(ss, nc->_name, ncp, true);
  }
  if (cls->_lockedTypeId != 0)
    sq_report_assert(__FILE__, __LINE__, "CreateBuiltInTypeClass", "cls->_lockedTypeId == 0");
  // Done after the last NewSlot, since this locks the class; the check above confirms that adding
  // methods did not lock it earlier.
  cls->AssignLockedTypeId();
  return cls;
}
