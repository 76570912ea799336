// SQClass and SQInstance: script classes and their objects.
//
// A class maps member names to member words in its member table: bits 0-21
// an index, bits 22-23 the kind (field, method, native field). Fields keep
// their default values, methods their closures, native fields a descriptor
// of a value in the instance's inline userdata block. A class is open until
// it is locked (first instantiation, first inheritance or an explicit lock);
// locking runs the class's _lock metamethod and gives the class a nonzero
// locked type id. An instance is one allocation: the object, one value per
// field, then the inline userdata block.
#pragma once

#include "sqobject.h"
#include "sqstate.h"
#include "squtils.h"

#include <new>

#define MEMBER_TYPE_FIELD 0x00400000
#define MEMBER_TYPE_METHOD 0x00800000
#define MEMBER_TYPE_NATIVE_FIELD 0x00C00000
#define MEMBER_KIND_MASK 0x00C00000
#define MEMBER_IDX_MASK 0x003FFFFF
// A class holds fewer members than this: the index must fit its 22 bits.
#define MEMBER_MAX_COUNT 0x003FFFFF

#define _ismethod(o) ((_integer(o) & MEMBER_KIND_MASK) == MEMBER_TYPE_METHOD)
#define _isfield(o) ((_integer(o) & MEMBER_KIND_MASK) == MEMBER_TYPE_FIELD)
#define _isnativefield(o) ((_integer(o) & MEMBER_KIND_MASK) == MEMBER_TYPE_NATIVE_FIELD)
#define _member_idx(o) (_integer(o) & MEMBER_IDX_MASK)
#define _make_method_idx(i) (SQInteger(MEMBER_TYPE_METHOD | (i)))
#define _make_field_idx(i) (SQInteger(MEMBER_TYPE_FIELD | (i)))
#define _make_native_field_idx(i) (SQInteger(MEMBER_TYPE_NATIVE_FIELD | (i)))

enum SQNativeFieldType
{
  SQNFT_FLOAT32 = 0,
  SQNFT_FLOAT64 = 1,
  SQNFT_INT32 = 2,
  SQNFT_INT64 = 3,
  SQNFT_BOOL = 4,
  SQNFT_COUNT,
};
// Byte size of a native field type; 0 for an unknown type.
SQInteger sq_native_field_size(SQInteger type);

#define SQ_NATIVE_FIELD_OFFSET(d) ((d) & 0xFFFFu)
#define SQ_NATIVE_FIELD_TYPE(d) (((d) >> 16) & 0xFFu)

enum SQMetaMethod
{
  MT_ADD = 0,
  MT_SUB = 1,
  MT_MUL = 2,
  MT_DIV = 3,
  MT_UNM = 4,
  MT_MODULO = 5,
  MT_SET = 6,
  MT_GET = 7,
  MT_TYPEOF = 8,
  MT_NEXTI = 9,
  MT_CMP = 10,
  MT_CALL = 11,
  MT_CLONED = 12,
  MT_NEWSLOT = 13,
  MT_DELSLOT = 14,
  MT_TOSTRING = 15,
  MT_LOCK = 16,
  MT_LAST = 17,
};

#define SQ_CLASS_FLAG_BUILTIN (1u << 24)
// Locked type ids are cut to 40 bits: the member caches keep them in a word
// beside other data.
#define SQ_LOCKED_TYPE_ID_MASK 0xFFFFFFFFFFull

struct SQClassMember
{
  SQObjectPtr val;
};
typedef sqvector<SQClassMember> SQClassMemberVec;

class SQInstance;

class SQClass final : public SQCollectable
{
public:
  SQTable *_members;
  SQClass *_base;
  SQClassMemberVec _defaultvalues;
  SQClassMemberVec _methods;
  sqvector<SQUnsignedInteger32> _nativefields;
  SQObjectPtr _metamethods[MT_LAST];
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQNATIVEMARKHOOK _nativemarkhook = nullptr;
  SQInteger _constructoridx = -1;
  SQInteger _udsize = 0;
  SQUnsignedInteger _lockedTypeId = 0;
  SQUnsignedInteger32 _flags = 0; // bits 0-23 docstring id, bit 24 built-in type class
  SQObjectType _builtin_type = OT_NULL;

  SQClass(SQSharedState *ss, SQClass *base);
  ~SQClass() override;

  // A new class; null with the VM's error set when the base is a built-in
  // type class or its locking failed.
  static SQClass *Create(SQVM *v, SQClass *base);
  // Locks the class (and its bases first), running _lock when it is set.
  // False when a _lock call failed: the class then stays unlocked (so the
  // lock is asked for again next time) and the error is the VM's.
  bool Lock(SQVM *v);
  bool IsLocked() const { return _lockedTypeId != 0; }
  bool IsBuiltinType() const { return (_flags & SQ_CLASS_FLAG_BUILTIN) != 0; }
  // Gives the class the next locked type id of its shared state.
  void AssignLockedTypeId();

  // Adds or replaces a member; false when locked or when nothing fits.
  bool NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic);
  bool NewNativeField(SQSharedState *ss, const SQObjectPtr &key, SQInteger offset, SQInteger fieldtype);
  bool GetConstructor(SQObjectPtr &ctor)
  {
    if (_constructoridx != -1)
    {
      ctor = _methods[_constructoridx].val;
      return true;
    }
    return false;
  }
  // A member by name: a field's default value, null for a native field, a
  // method's closure; false when the class has no such member.
  bool Get(const SQObjectPtr &key, SQObjectPtr &val);
  // A new instance without a constructor call (locks the class); null on failure.
  SQInstance *CreateInstance(SQVM *v);
  // The same for a class that is locked already: nothing can fail.
  inline SQInstance *NewInstance();
  SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);

  SQUnsignedInteger32 GetDocStringId() const { return _flags & 0x00FFFFFFu; }
  void SetDocStringId(SQUnsignedInteger32 id) { _flags = (_flags & ~0x00FFFFFFu) | (id & 0x00FFFFFFu); }

  void Release() override;
  SQObjectType GetType() override { return OT_CLASS; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;
};

class SQInstance final : public SQCollectable
{
public:
  SQClass *_class;
  SQUserPointer _userpointer = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  SQInteger _memsize;
  SQObjectPtr _values[1];

  // Size of the allocation of an instance of a class.
  static SQUnsignedInteger AllocSize(const SQClass *cls)
  {
    SQUnsignedInteger n = cls->_defaultvalues.size();
    return sizeof(SQInstance) + (n ? n - 1 : 0) * sizeof(SQObjectPtr) + SQUnsignedInteger(cls->_udsize);
  }
  inline SQInstance(SQSharedState *ss, SQClass *c, SQInteger memsize);
  // The copy constructor of clones: same class and field values.
  SQInstance(SQSharedState *ss, SQInstance *src, SQInteger memsize);
  ~SQInstance() override;

  bool GetMetaMethod(SQMetaMethod mm, SQObjectPtr &res)
  {
    if (sq_type(_class->_metamethods[mm]) != OT_NULL)
    {
      res = _class->_metamethods[mm];
      return true;
    }
    return false;
  }
  bool InstanceOf(SQClass *trg) const;
  // A member by name as this instance sees it; false when the class has none.
  bool Get(const SQObjectPtr &key, SQObjectPtr &val);
  // By member word: the instance's field value, its native field, or the
  // class's method.
  void GetMemberValue(const SQObjectPtr &member, SQObjectPtr &val);
  // Stores a field or native field by member word; false for a method or a
  // value the native field does not take.
  bool SetMemberValue(const SQObjectPtr &member, const SQObjectPtr &val);
  // A native field by descriptor index; the destination is unchanged for an
  // unknown field type.
  void GetNativeField(SQInteger idx, SQObjectPtr &dest) const;
  // False (nothing stored) when the value does not fit the field.
  bool SetNativeField(SQInteger idx, const SQObjectPtr &val);

  void Release() override;
  SQObjectType GetType() override { return OT_INSTANCE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  void *NativeFieldAddr(SQUnsignedInteger32 desc) const { return (char *)_userpointer + SQ_NATIVE_FIELD_OFFSET(desc); }
  void ClearUserData();
};

// Inline: the interpreter makes an instance per constructor call, and the
// fields are a handful of copies that cost less than the calls around them.
__attribute__((always_inline)) inline SQInstance::SQInstance(SQSharedState *ss, SQClass *c, SQInteger memsize)
  : SQCollectable(ss), _memsize(memsize)
{
  _class = c;
  // Every slot, the first included, is still null: nothing to release.
  SQUnsignedInteger n = c->_defaultvalues.size();
  const SQClassMember *defaults = c->_defaultvalues._vals;
  for (SQUnsignedInteger i = 0; i < n; i++)
    new (&_values[i]) SQObjectPtr(defaults[i].val);
  if (c->_udsize)
    ClearUserData();
  c->_uiRef++;
}

__attribute__((always_inline)) inline SQInstance *SQClass::NewInstance()
{
  SQUnsignedInteger size = SQInstance::AllocSize(this);
  void *block = SQ_MALLOC(_sharedstate->_alloc_ctx, size);
  return new (block) SQInstance(_sharedstate, this, SQInteger(size));
}
