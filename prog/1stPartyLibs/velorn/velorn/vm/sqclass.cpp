// Classes and instances: members, native fields, instance memory.
// Locking and the operations that may run _lock are in sqclasslock.cpp.
#include "sqclass.h"
#include "sqstate.h"
#include "sqtable.h"

#include <new>
#include <string.h>

SQInteger sq_native_field_size(SQInteger type)
{
  // Entries follow the order of SQNativeFieldType. A type added there without a size here would
  // read as 0, the same answer as an unknown type.
  static const SQInteger sizes[SQNFT_COUNT] = {4, 8, 4, 8, 1};
  return type >= 0 && type < SQNFT_COUNT ? sizes[type] : 0;
}

// A derived class starts with copies of its base's members at the same indexes and appends its own
// after them, so a member word of the base means the same in both. With two inherited fields, the
// first new field gets index 2. The type tag and the hooks are not copied here.
SQClass::SQClass(SQSharedState *ss, SQClass *base)
  : SQCollectable(ss), _base(base), _defaultvalues(ss->_alloc_ctx), _methods(ss->_alloc_ctx),
    _nativefields(ss->_alloc_ctx)
{
  if (_base)
  {
    _constructoridx = _base->_constructoridx;
    _udsize = _base->_udsize;
    _defaultvalues.copy(base->_defaultvalues);
    _methods.copy(base->_methods);
    _nativefields.copy(base->_nativefields);
    for (int i = 0; i < MT_LAST; i++)
      _metamethods[i] = base->_metamethods[i];
    // _base and _members are plain pointers, so their references are counted by hand; Finalize
    // gives both back.
    _base->_uiRef++;
    _members = base->_members->Clone();
  }
  else
    _members = SQTable::Create(ss, 0);
  _members->_uiRef++;
}

SQClass::~SQClass() { Finalize(); }

void SQClass::Finalize()
{
  // The values are nulled but the vector keeps its size: instances still alive read the number of
  // their own values from it.
  for (SQClassMember &m : _defaultvalues)
    m.val.Null();
  _methods.resize(0);
  _nativefields.resize(0);
  for (int i = 0; i < MT_LAST; i++)
    _metamethods[i].Null();
  if (SQTable *members = _members)
  {
    // Cleared before the release, so a repeated Finalize, such as the one from the destructor,
    // does not drop the reference twice.
    _members = nullptr;
    if (--members->_uiRef == 0)
      members->Release();
  }
  if (SQClass *base = _base)
  {
    _base = nullptr;
    if (--base->_uiRef == 0)
      base->Release();
  }
}

void SQClass::Release()
{
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  // The hook runs before the destructor, while the class still has its members and its base.
  if (_hook)
    _hook(_thread(ss->_root_vm), _typetag, 0);
  this->~SQClass();
  SQ_FREE(ss->_alloc_ctx, this, sizeof(SQClass));
  sq_release_end(ss);
}

void SQClass::Mark(SQCollectable **chain)
{
  // Stops the walk in cycles, for instance when a method's closure leads back to its class.
  if (!StartMark())
    return;
  if (_members)
    SQSharedState::MarkCollectable(_members, chain);
  if (_base)
    SQSharedState::MarkCollectable(_base, chain);
  for (SQClassMember &m : _defaultvalues)
    SQSharedState::MarkObject(m.val, chain);
  for (SQClassMember &m : _methods)
    SQSharedState::MarkObject(m.val, chain);
  for (int i = 0; i < MT_LAST; i++)
    SQSharedState::MarkObject(_metamethods[i], chain);
  EndMark(chain);
}

void SQClass::AssignLockedTypeId()
{
  // Incremented before use: a counter at 0 gives id 1, since IsLocked takes 0 for an open class.
  _sharedstate->_next_type_id++;
  _lockedTypeId = _sharedstate->_next_type_id & SQ_LOCKED_TYPE_ID_MASK;
}

bool SQClass::NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic)
{
  // Instances are sized by the number of fields, so the set of members must not change once the
  // class is locked.
  if (IsLocked())
    return false;
  bool isfunc = sq_type(val) == OT_CLOSURE || sq_type(val) == OT_NATIVECLOSURE;
  bool belongs_to_static_table = isfunc || bstatic;
  SQObjectPtr temp;
  bool exists = _members->Get(key, temp);
  // A name that is a field already stays one: even a function or a static value only replaces its
  // default, and its index is kept.
  if (exists && _isfield(temp))
  {
    _defaultvalues[_member_idx(temp)].val = val;
    return true;
  }
  if (exists && _isnativefield(temp))
    return false;
  if (_members->CountUsed() >= MEMBER_MAX_COUNT)
    return false;
  if (belongs_to_static_table)
  {
    SQInteger mmidx;
    // A metamethod goes to its own table and gets no member word, so Get and Next do not find it
    // by name.
    if (isfunc && (mmidx = ss->GetMetaMethodIdxByName(key)) != -1)
    {
      _metamethods[mmidx] = val;
      return true;
    }
    if (exists && _ismethod(temp))
    {
      // The index stays, so an overridden constructor is still found through the _constructoridx
      // copied from the base.
      _methods[_member_idx(temp)].val = val;
      return true;
    }
    if (sq_type(key) == OT_STRING && _rawval(key) == _rawval(ss->_constructor_str))
      _constructoridx = SQInteger(_methods.size());
    // The word is made before the push, when the size is still the new entry's index: with three
    // methods present the new one gets 3, as word 0x00800003.
    _members->NewSlot(key, SQObjectPtr(_make_method_idx(SQInteger(_methods.size()))));
    _methods.push_back(SQClassMember{val});
    return true;
  }
  // Plain values that are not static end here, also when the name was a method until now: its word
  // then becomes a field word.
  _members->NewSlot(key, SQObjectPtr(_make_field_idx(SQInteger(_defaultvalues.size()))));
  _defaultvalues.push_back(SQClassMember{val});
  return true;
}

bool SQClass::NewNativeField(SQSharedState *ss, const SQObjectPtr &key, SQInteger offset, SQInteger fieldtype)
{
  // The userdata size must be set before native fields are added, because each has to lie wholly
  // inside the block. With 12 bytes, a float64 at offset 4 ends at 12 and fits, while offset 5 is
  // refused.
  if (IsLocked() || _udsize <= 0 || fieldtype < 0 || fieldtype >= SQNFT_COUNT)
    return false;
  // The descriptor keeps the offset in 16 bits.
  if (offset < 0 || offset > 0xFFFF || offset + sq_native_field_size(fieldtype) > _udsize)
    return false;
  if (_members->CountUsed() >= MEMBER_MAX_COUNT)
    return false;
  SQObjectPtr temp;
  if (_members->Get(key, temp))
    return false;
  _members->NewSlot(key, SQObjectPtr(_make_native_field_idx(SQInteger(_nativefields.size()))));
  // Offset in the low 16 bits, type above them: an int32 (type 2) at offset 8 gives 0x00020008.
  _nativefields.push_back(SQUnsignedInteger32(offset) | (SQUnsignedInteger32(fieldtype) << 16));
  return true;
}

SQInteger SQClass::Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
  SQObjectPtr oval;
  SQInteger idx = _members->Next(true, refpos, outkey, oval);
  if (idx == -1)
    return -1;
  // The table yields member words, which are turned into values here. A native field comes out as
  // null, since a class has no userdata block to read.
  if (_ismethod(oval))
    outval = _methods[_member_idx(oval)].val;
  else if (_isfield(oval))
    outval = sq_realval(_defaultvalues[_member_idx(oval)].val);
  else
    outval.Null();
  return idx;
}

bool SQClass::Get(const SQObjectPtr &key, SQObjectPtr &val)
{
  const SQTable::_HashNode *n = _members->_Get(key);
  if (!n)
    return false;
  const SQObjectPtr &member = n->val;
  if (_isfield(member))
    val = sq_realval(_defaultvalues[_member_idx(member)].val);
  else if (_isnativefield(member))
    val.Null();
  else
    val = _methods[_member_idx(member)].val;
  return true;
}

bool SQInstance::Get(const SQObjectPtr &key, SQObjectPtr &val)
{
  // Names are kept by the class only; the instance holds values by index. _class must be set, so
  // this cannot be called after Finalize.
  const SQTable::_HashNode *n = _class->_members->_Get(key);
  if (!n)
    return false;
  GetMemberValue(n->val, val);
  return true;
}

void SQInstance::GetMemberValue(const SQObjectPtr &member, SQObjectPtr &val)
{
  // The kind bits choose the store and the rest is the index: 0x00400002 reads _values[2] of this
  // instance, 0x00800003 reads method 3, which all instances of the class share.
  if (_isfield(member))
    val = sq_realval(_values[_member_idx(member)]);
  else if (_isnativefield(member))
    GetNativeField(_member_idx(member), val);
  else
    val = _class->_methods[_member_idx(member)].val;
}

bool SQInstance::SetMemberValue(const SQObjectPtr &member, const SQObjectPtr &val)
{
  if (_isfield(member))
  {
    _values[_member_idx(member)] = val;
    return true;
  }
  if (_isnativefield(member))
    return SetNativeField(_member_idx(member), val);
  // Methods and static values belong to the class and cannot be set through an instance.
  return false;
}

// Native fields read the block before the host writes them: they start at zero.
void SQInstance::ClearUserData()
{
  // The block is the tail of the allocation, so it is found from the end: with 120 bytes in all
  // and 16 of userdata it starts at byte 104.
  _userpointer = (char *)this + _memsize - _class->_udsize;
  memset(_userpointer, 0, size_t(_class->_udsize));
}

// Copies the field values only. _userpointer and _hook stay null, so the userdata block has to be
// set up by the caller before a native field is used. memsize must cover all the values of the
// source's class.
SQInstance::SQInstance(SQSharedState *ss, SQInstance *src, SQInteger memsize)
  : SQCollectable(ss), _memsize(memsize)
{
  _class = src->_class;
  SQUnsignedInteger n = _class->_defaultvalues.size();
  SQObjectPtr *vals = _values;
  for (SQUnsignedInteger i = 0; i < n; i++)
  {
    // The first value is a declared member and already constructed, so it is assigned. The others
    // are raw memory: an assignment would try to release whatever bytes lie there.
    if (i == 0)
      vals[0] = src->_values[0];
    else
      new (&vals[i]) SQObjectPtr(src->_values[i]);
  }
  _class->_uiRef++;
}

// _values[0] is a real member and is destroyed by the compiler; the values
// after it live in the same allocation and are destroyed here.
SQInstance::~SQInstance()
{
  // After Finalize the class is null and the values are null too, so there is nothing left to
  // drop.
  if (_class)
  {
    SQUnsignedInteger n = _class->_defaultvalues.size();
    SQObjectPtr *vals = _values;
    for (SQUnsignedInteger i = 1; i < n; i++)
      vals[i].~SQObjectPtr();
    vals[0].Null();
    // The class is let go last, because its field count was needed to destroy the values.
    SQClass *c = _class;
    _class = nullptr;
    if (--c->_uiRef == 0)
      c->Release();
  }
}

void SQInstance::Finalize()
{
  if (!_class)
    return;
  SQUnsignedInteger n = _class->_defaultvalues.size();
  SQClass *c = _class;
  // Cleared before the values are released, so a nested Finalize returns at once.
  _class = nullptr;
  SQObjectPtr *vals = _values;
  for (SQUnsignedInteger i = 0; i < n; i++)
    vals[i].Null();
  if (--c->_uiRef == 0)
    c->Release();
}

void SQInstance::Release()
{
  // The temporary reference only matters to a hook, which may store the
  // instance somewhere.
  if (!sq_release_begin(this))
    return;
  SQSharedState *ss = _sharedstate;
  if (_hook)
  {
    // Keeps a hook that takes and drops a reference from bringing the count to 0 and entering
    // Release again. If the hook stores the instance, the count goes from 1 to 2 and is 1 after
    // the decrement below, so the instance lives on.
    _uiRef++;
    _hook(_thread(ss->_root_vm), _userpointer, 0);
    if (--_uiRef > 0)
    {
      sq_release_end(ss);
      return; // the hook kept the instance alive
    }
  }
  // Read now, since the member is gone after the destructor.
  SQInteger size = _memsize;
  this->~SQInstance();
  SQ_FREE(ss->_alloc_ctx, this, SQUnsignedInteger(size));
  sq_release_end(ss);
}

void SQInstance::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  if (_class)
  {
    SQSharedState::MarkCollectable(_class, chain);
    SQUnsignedInteger n = _class->_defaultvalues.size();
    SQObjectPtr *vals = _values;
    for (SQUnsignedInteger i = 0; i < n; i++)
      SQSharedState::MarkObject(vals[i], chain);
    // The block may hold script objects that only the host knows of; the hook marks them.
    if (_class->_nativemarkhook && _userpointer)
      _class->_nativemarkhook(_userpointer, chain);
  }
  EndMark(chain);
}

bool SQInstance::InstanceOf(SQClass *trg) const
{
  // The instance's own class counts as a match; a null target gives false.
  for (SQClass *parent = _class; parent; parent = parent->_base)
    if (parent == trg)
      return true;
  return false;
}

// A host may place a field at any offset of its block, so every access is
// a byte copy: a plain load or store would be misaligned.
template <typename T>
static inline T load_native(const void *p)
{
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
static inline void store_native(void *p, T v)
{
  memcpy(p, &v, sizeof(T));
}

void SQInstance::GetNativeField(SQInteger idx, SQObjectPtr &dest) const
{
  SQUnsignedInteger32 desc = _class->_nativefields[idx];
  const void *p = NativeFieldAddr(desc);
  switch (SQ_NATIVE_FIELD_TYPE(desc))
  {
    case SQNFT_FLOAT32: dest = SQFloat(load_native<float>(p)); break;
    case SQNFT_FLOAT64: dest = SQFloat(load_native<double>(p)); break;
    case SQNFT_INT32: dest = SQInteger(load_native<int32_t>(p)); break;
    case SQNFT_INT64: dest = SQInteger(load_native<int64_t>(p)); break;
    // Any nonzero byte reads as true.
    case SQNFT_BOOL: dest = load_native<uint8_t>(p) != 0; break;
    default: break;
  }
}

bool SQInstance::SetNativeField(SQInteger idx, const SQObjectPtr &val)
{
  SQUnsignedInteger32 desc = _class->_nativefields[idx];
  void *p = NativeFieldAddr(desc);
  SQObjectType t = sq_type(val);
  switch (SQ_NATIVE_FIELD_TYPE(desc))
  {
    case SQNFT_FLOAT32:
    case SQNFT_FLOAT64:
    {
      double d;
      if (t == OT_FLOAT)
        d = _float(val);
      else if (t == OT_INTEGER)
        d = double(_integer(val));
      else
        return false;
      if (SQ_NATIVE_FIELD_TYPE(desc) == SQNFT_FLOAT32)
        store_native(p, float(d));
      else
        store_native(p, d);
      return true;
    }
    case SQNFT_INT32:
    case SQNFT_INT64:
    {
      int64_t i;
      // A float loses its fraction toward zero: 2.9 stores 2 and -2.9 stores -2.
      if (t == OT_INTEGER)
        i = _integer(val);
      else if (t == OT_FLOAT)
        i = int64_t(_float(val));
      else
        return false;
      // An int32 field keeps the low 32 bits without a range check: 0x100000001 stores 1.
      if (SQ_NATIVE_FIELD_TYPE(desc) == SQNFT_INT32)
        store_native(p, int32_t(uint32_t(uint64_t(i))));
      else
        store_native(p, i);
      return true;
    }
    case SQNFT_BOOL:
      // Integers are taken and stored as 0 or 1, so 5 becomes 1; floats are refused.
      if (t != OT_BOOL && t != OT_INTEGER)
        return false;
      store_native(p, uint8_t(_integer(val) != 0 ? 1 : 0));
      return true;
    default: return true;
  }
}
