// The script value and the reference-counted object bases.
//
// Every velorn value is an SQObject: a 32-bit type word, a flags byte (bit 0
// marks the handle immutable) and a 64-bit payload, 16 bytes in all. Values
// of the reference types point at heap objects that count their owners;
// SQObjectPtr is the owning form. Objects that can hold other values are
// SQCollectables: they sit in their shared state's chain of collectables and
// mark what they reference for the cycle collector. Reference counts are
// plain 64-bit counters; bit 31 of the count is the collector's mark flag.
//
// Only the owning VM family's thread touches values and objects.
#pragma once

#include "sqmem.h"
#include "velorn.h"

#include <type_traits>

// A free table node carries this type word in its key.
#define SQOBJECT_FREE_NODE 0x80000000u

#define ISREFCOUNTED(t) sq_isrefcounted(t)
#define ISNUMERIC(t) (((t) & SQOBJECT_NUMERIC) != 0)

// A type mask accepts any type when all its bits are set.
#define SQ_TYPEMASK_ANY (~SQUnsignedInteger32(0))

#define sq_isimmutable(o) (((o)._flags & SQOBJ_FLAG_IMMUTABLE) != 0)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _thread(o) ((o)._unVal.pThread)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _outer(o) ((o)._unVal.pOuter)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)
#define _stringval(o) (_string(o)->_val)

#define MARK_FLAG 0x80000000u

// Base of every heap object. The count starts at 0; the first owner raises it.
class SQRefCounted
{
public:
  SQUnsignedInteger _uiRef = 0;
  SQWeakRef *_weakref = nullptr; // head of this object's weak references

  SQRefCounted() = default;
  SQRefCounted(const SQRefCounted &) = delete;
  SQRefCounted &operator=(const SQRefCounted &) = delete;
  // Nulls the value held by each weak reference; the weak references live on.
  virtual ~SQRefCounted();
  // Runs when the count reaches zero: destroys and frees the object.
  virtual void Release() = 0;

  // The weak reference whose held flags equal `flags`, created (from the
  // allocation context) when there is none; one per flag value.
  SQWeakRef *GetWeakRef(SQAllocContext ctx, SQObjectType type, SQUnsignedInteger8 flags);
};

// Weak reference: holds a value without a reference; null once the object died.
class SQWeakRef final : public SQRefCounted
{
public:
  SQObject _obj;
  SQAllocContext _alloc_ctx;
  SQWeakRef *_next; // next weak reference of the same object

  void Release() override;
};

inline void __AddRef(SQObjectType type, SQObjectValue &unval)
{
  if (ISREFCOUNTED(type))
    unval.pRefCounted->_uiRef++;
}

__attribute__((always_inline)) inline void __Release(SQObjectType type, SQObjectValue &unval)
{
  if (ISREFCOUNTED(type) && --unval.pRefCounted->_uiRef == 0)
    unval.pRefCounted->Release();
}

// Reports a failed internal check through the engine's assertion path under
// the VM's own function name; execution goes on.
void sq_report_assert(const char *file, int line, const char *func, const char *expr);
// The null-pointer check of typed construction; kept out of line so that this
// header stays light.
void sq_report_null_refobject();
#define SQ_ASSERT_REFOBJECT(p) \
  do                            \
  {                             \
    if (__builtin_expect(!(p), 0)) \
      sq_report_null_refobject(); \
  } while (0)

// The owning value: copies take a reference, destruction releases it.
struct SQObjectPtr : public SQObject
{
  SQObjectPtr()
  {
    _type = OT_NULL;
    _flags = 0;
    _unVal.raw = 0;
  }
  SQObjectPtr(const SQObjectPtr &o)
  {
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
  }
  SQObjectPtr(const SQObject &o)
  {
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
  }
  SQObjectPtr(SQObjectPtr &&o) noexcept
  {
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._flags = 0;
    o._unVal.raw = 0;
  }

#define SQ_REFOBJECT_CTOR(cls, member, typecode)                  \
  SQObjectPtr(cls *x)                                             \
  {                                                               \
    _type = typecode;                                             \
    _flags = 0;                                                   \
    _unVal.raw = 0;                                               \
    _unVal.member = x;                                            \
    SQ_ASSERT_REFOBJECT(_unVal.pTable);                          \
    if (_unVal.pRefCounted)                                       \
      _unVal.pRefCounted->_uiRef++;                               \
  }                                                               \
  SQObjectPtr &operator=(cls *x) { return AssignObject(SQObjectPtr(x)); }

  SQ_REFOBJECT_CTOR(SQTable, pTable, OT_TABLE)
  SQ_REFOBJECT_CTOR(SQClass, pClass, OT_CLASS)
  SQ_REFOBJECT_CTOR(SQInstance, pInstance, OT_INSTANCE)
  SQ_REFOBJECT_CTOR(SQArray, pArray, OT_ARRAY)
  SQ_REFOBJECT_CTOR(SQClosure, pClosure, OT_CLOSURE)
  SQ_REFOBJECT_CTOR(SQNativeClosure, pNativeClosure, OT_NATIVECLOSURE)
  SQ_REFOBJECT_CTOR(SQOuter, pOuter, OT_OUTER)
  SQ_REFOBJECT_CTOR(SQGenerator, pGenerator, OT_GENERATOR)
  SQ_REFOBJECT_CTOR(SQString, pString, OT_STRING)
  SQ_REFOBJECT_CTOR(SQUserData, pUserData, OT_USERDATA)
  SQ_REFOBJECT_CTOR(SQWeakRef, pWeakRef, OT_WEAKREF)
  SQ_REFOBJECT_CTOR(SQVM, pThread, OT_THREAD)
  SQ_REFOBJECT_CTOR(SQFunctionProto, pFunctionProto, OT_FUNCPROTO)
#undef SQ_REFOBJECT_CTOR

  SQObjectPtr(SQInteger i)
  {
    _type = OT_INTEGER;
    _flags = 0;
    _unVal.nInteger = i;
  }
  SQObjectPtr(int i) : SQObjectPtr(SQInteger(i)) {}
  // Other integer types (size_t, unsigned, long long) are script integers too.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                           !std::is_same_v<T, SQInteger> && !std::is_same_v<T, int>,
                          int> = 0>
  SQObjectPtr(T i) : SQObjectPtr(SQInteger(i))
  {}
  SQObjectPtr(SQFloat f)
  {
    _type = OT_FLOAT;
    _flags = 0;
    _unVal.raw = 0;
    _unVal.fFloat = f;
  }
  SQObjectPtr(bool b)
  {
    _type = OT_BOOL;
    _flags = 0;
    _unVal.nInteger = b ? 1 : 0;
  }
  SQObjectPtr(SQUserPointer p)
  {
    _type = OT_USERPOINTER;
    _flags = 0;
    _unVal.pUserPointer = p;
  }

  ~SQObjectPtr() { __Release(_type, _unVal); }

  // Takes the new reference before releasing the old value, so assigning a
  // value to itself (or to a value it owns) is harmless. Always inlined:
  // out of line, the call costs more than the copy in the interpreter's
  // register moves.
  __attribute__((always_inline)) SQObjectPtr &Assign(const SQObject &o)
  {
    SQObjectType tOldType = _type;
    SQObjectValue unOldVal = _unVal;
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
    __Release(tOldType, unOldVal);
    return *this;
  }
  SQObjectPtr &AssignObject(const SQObjectPtr &o) { return Assign(o); }
  SQObjectPtr &MoveAssign(SQObjectPtr &o)
  {
    if (&o == this)
      return *this;
    SQObjectType tOldType = _type;
    SQObjectValue unOldVal = _unVal;
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._flags = 0;
    o._unVal.raw = 0;
    __Release(tOldType, unOldVal);
    return *this;
  }
  // The operators are forced inline as well: the interpreter is too big for
  // the compiler to inline them on its own, and a call per register move
  // costs more than the move.
  __attribute__((always_inline)) SQObjectPtr &operator=(const SQObjectPtr &o) { return Assign(o); }
  __attribute__((always_inline)) SQObjectPtr &operator=(const SQObject &o) { return Assign(o); }
  SQObjectPtr &operator=(SQObjectPtr &&o) noexcept { return MoveAssign(o); }
  __attribute__((always_inline)) SQObjectPtr &operator=(SQInteger i)
  {
    AssignInteger(i);
    return *this;
  }
  SQObjectPtr &operator=(int i) { return *this = SQInteger(i); }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                           !std::is_same_v<T, SQInteger> && !std::is_same_v<T, int>,
                          int> = 0>
  SQObjectPtr &operator=(T i)
  {
    return Assign(SQObjectPtr(SQInteger(i)));
  }
  __attribute__((always_inline)) SQObjectPtr &operator=(SQFloat f)
  {
    AssignFloat(f);
    return *this;
  }
  __attribute__((always_inline)) SQObjectPtr &operator=(bool b)
  {
    AssignBool(b);
    return *this;
  }
  SQObjectPtr &operator=(SQUserPointer p) { return Assign(SQObjectPtr(p)); }

  // Typed assignment for the interpreter's hot paths: no intermediate value.
  // The new object's reference is taken before the old value is released,
  // so the new value may be owned by the old one; the flags byte is cleared.
  void AssignInteger(SQInteger i) { AssignRaw(OT_INTEGER, [&](SQObjectValue &v) { v.nInteger = i; }); }
  void AssignFloat(SQFloat f)
  {
    AssignRaw(OT_FLOAT, [&](SQObjectValue &v) {
      v.raw = 0;
      v.fFloat = f;
    });
  }
  void AssignBool(bool b) { AssignRaw(OT_BOOL, [&](SQObjectValue &v) { v.nInteger = b ? 1 : 0; }); }
  void AssignString(SQString *s) { AssignRef(OT_STRING, [&](SQObjectValue &v) { v.pString = s; }); }
  void AssignTable(SQTable *t) { AssignRef(OT_TABLE, [&](SQObjectValue &v) { v.pTable = t; }); }
  void AssignArray(SQArray *a) { AssignRef(OT_ARRAY, [&](SQObjectValue &v) { v.pArray = a; }); }

  // Clears to 16 zero bytes first, then releases the old value.
  void Null()
  {
    SQObjectType tOldType = _type;
    SQObjectValue unOldVal = _unVal;
    _type = OT_NULL;
    _flags = 0;
    _unVal.raw = 0;
    __Release(tOldType, unOldVal);
  }

  // A string value interned in the shared state's string table.
  static SQObjectPtr FromString(SQSharedState *ss, const SQChar *s, SQInteger len = -1);

private:
  SQObjectPtr(const SQChar *) = delete; // strings go through the string table

  template <typename F> void AssignRaw(SQObjectType type, F set)
  {
    SQObjectType tOldType = _type;
    SQObjectValue unOldVal = _unVal;
    _type = type;
    _flags = 0;
    set(_unVal);
    __Release(tOldType, unOldVal);
  }
  // As the typed constructors do, the reference is taken through the
  // payload's SQRefCounted view (the object classes are only declared here).
  template <typename F> void AssignRef(SQObjectType type, F set)
  {
    SQObjectValue nv;
    nv.raw = 0;
    set(nv);
    SQ_ASSERT_REFOBJECT(nv.pRefCounted);
    if (nv.pRefCounted)
      nv.pRefCounted->_uiRef++;
    SQObjectType tOldType = _type;
    SQObjectValue unOldVal = _unVal;
    _type = type;
    _flags = 0;
    _unVal = nv;
    __Release(tOldType, unOldVal);
  }
};

// Collectable object: linked into its shared state's chain on creation and
// unlinked on destruction unless the collector holds it (mark flag set).
class SQCollectable : public SQRefCounted
{
public:
  SQCollectable *_next = nullptr;
  SQCollectable *_prev = nullptr;
  SQSharedState *_sharedstate;

  explicit SQCollectable(SQSharedState *ss);
  ~SQCollectable() override;

  virtual SQObjectType GetType() = 0;
  // Marks this object and what it holds, moving it into *chain (once).
  virtual void Mark(SQCollectable **chain) = 0;
  // Drops every value this object holds, breaking cycles; frees nothing.
  virtual void Finalize() = 0;

  void UnMark() { _uiRef &= ~SQUnsignedInteger(MARK_FLAG); }
  bool IsMarked() const { return (_uiRef & MARK_FLAG) != 0; }

  static void AddToChain(SQCollectable **chain, SQCollectable *c);
  static void RemoveFromChain(SQCollectable **chain, SQCollectable *c);

protected:
  // The first half of every Mark: false when already marked.
  bool StartMark()
  {
    if (_uiRef & MARK_FLAG)
      return false;
    _uiRef |= MARK_FLAG;
    return true;
  }
  // The last half: move from the shared state's chain to the one being built.
  void EndMark(SQCollectable **chain);
};

// Type names by the low 24 bits of the type word; null for unknown codes.
const SQChar *GetTypeNameById(SQObjectType type);
// Never null: unknown types give "<unknown>".
const SQChar *GetTypeName(const SQObject &o);


// The value a slot reads as: a weak reference gives the object it refers to.
inline const SQObject &sq_realval(const SQObject &o)
{
  return sq_type(o) == OT_WEAKREF ? o._unVal.pWeakRef->_obj : o;
}
