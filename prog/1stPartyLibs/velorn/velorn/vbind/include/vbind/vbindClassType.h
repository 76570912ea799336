// ClassType<T>: how native code finds, checks, creates and returns the
// script instances of a native type T bound as a class of a VM.
//
// Per native type the process has one TypeTag<T> record; its address is the
// class's type tag, the key of T's class data in every VM's registry table
// and T's entry in the process-wide class-tag registry. The class data
// (ClassBindingData) is per VM: it lives as long as the VM's registry, which
// frees it through the VM's class-data list.
#pragma once

#include <vbind/vbindObject.h>
#include <vbind/vbindPtrTable.h>

#include <util/kvl_log.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Vbind
{
struct TypeTagData
{
  TypeTagData *base;         // tag of the bound native base class, or null
  void *(*castToBase)(void *); // a T pointer to that base's pointer
  const char *name;          // TypeName's characters once bound
  bool hasDerived;           // a native class derived from T is bound
};

template <class T>
struct TypeTag
{
  static inline TypeTagData data{};
  static SQUserPointer get() { return &data; }
};

using CopyFuncPtr = SQRESULT (*)(HSQUIRRELVM vm, SQInteger idx, const void *src);

struct ClassBindingData
{
  HSQOBJECT classObj;
  HSQOBJECT getTable;
  HSQOBJECT setTable;
  CopyFuncPtr copyFunc;
  std::string className;
  PtrTable<HSQOBJECT> *instances = nullptr; // heap-held native object -> its instance (no reference)
  SQInteger inlineSize = 0;                 // set by UseInlineUserdata

  // Frees the instance table, the name and the record; the handles belong
  // to the VM.
  static void destroy(void *record);
};

// The VM's (object, deleter) list, kept in its registry and created on
// first use; the VM runs every deleter when it releases its registry.
using ClassDataList = std::vector<std::pair<void *, void (*)(void *)>>;
ClassDataList &GetVmClassesData(HSQUIRRELVM vm);
// The process-wide set of bound class tags; only tags in it are followed as
// TypeTagData records. Bindings are made from one thread at a time.
PtrTable<bool> &GetClassDataRegistry();
// Appends (object, deleter) to the VM's list, run when the VM releases its
// registry.
void AddVmClassData(HSQUIRRELVM vm, void *object, void (*deleter)(void *));
// The class data recorded under tag in the VM's registry, or null.
ClassBindingData *FindClassData(HSQUIRRELVM vm, SQUserPointer tag);
void StoreClassData(HSQUIRRELVM vm, SQUserPointer tag, ClassBindingData *cd);
// True when tag is registered and tag or one of its bases is `want`.
bool TagChainHas(SQUserPointer tag, SQUserPointer want);

template <class T>
class ClassType
{
public:
  static inline std::string TypeName;

  static SQUserPointer Tag() { return TypeTag<T>::get(); }
  static ClassBindingData *GetClassData(HSQUIRRELVM vm) { return FindClassData(vm, Tag()); }

  static bool IsInstance(HSQUIRRELVM vm, SQInteger idx)
  {
    HSQOBJECT o;
    sq_getstackobj(vm, idx, &o);
    return sq_type(o) == OT_INSTANCE && IsObjectInstance(o);
  }
  static bool IsObjectInstance(const HSQOBJECT &o)
  {
    // A script class extending a bound class carries no tag itself.
    SQUserPointer tag = sq_obj_getnearesttypetag(&o);
    return tag && TagChainHas(tag, Tag());
  }

  // The native value of the instance at idx, or null (asserted unless the
  // value is null and null is allowed).
  static T *GetInstance(HSQUIRRELVM vm, SQInteger idx, bool nullAllowed = false)
  {
    if (nullAllowed && sq_gettype(vm, idx) == OT_NULL)
      return nullptr;
    SQUserPointer p = nullptr;
    if (!IsInstance(vm, idx) || SQ_FAILED(sq_getinstanceup(vm, idx, &p, Tag())))
    {
      char buf[3 * ERROR_TEXT_MAX];
      KVL_ASSERTF(false, "%s", typeErrorText(vm, idx, TypeName.c_str(), buf));
      return nullptr;
    }
    if (!p)
    {
      KVL_ASSERTF(false, "got unconstructed native class (call Parent.constructor.call(this) in the constructor "
                         "of Velorn classes that extend native classes)");
      return nullptr;
    }
    HSQOBJECT o;
    sq_getstackobj(vm, idx, &o);
    return castDown(o, p);
  }
  // The same on a handle, null without a report for anything that is not a
  // constructed instance of T.
  static T *GetInstanceFromObj(const HSQOBJECT &o)
  {
    if (sq_type(o) != OT_INSTANCE || !IsObjectInstance(o))
      return nullptr;
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_obj_getinstanceup(&o, &p, Tag())) || !p)
      return nullptr;
    return castDown(o, p);
  }

  // Gives the heap object `ptr` to the instance at idx, which owns it.
  static void SetManagedInstance(HSQUIRRELVM vm, SQInteger idx, T *ptr)
  {
    sq_setinstanceup(vm, idx, ptr);
    ClassBindingData *cd = GetClassData(vm);
    KVL_ASSERT_RETURN(cd);
    if (!cd->instances)
      cd->instances = new PtrTable<HSQOBJECT>;
    sq_setreleasehook(vm, idx, &deleteManaged);
    KVL_VERIFY(SQ_SUCCEEDED(sq_getstackobj(vm, idx, &(*cd->instances)[ptr])));
  }

  // Pushes a new instance holding a copy of `value`; false (nothing pushed)
  // when T is not bound in the VM or the instance cannot be made.
  static bool PushInstanceCopy(HSQUIRRELVM vm, const T &value)
  {
    ClassBindingData *cd = GetClassData(vm);
    if (!cd)
    {
      // Script input can get here (a module used without the one that
      // binds its result class): the caller raises a script error.
      logerr("Class/typename was not bound: %s", TypeName.empty() ? "(never bound)" : TypeName.c_str());
      return false;
    }
    sq_pushobject(vm, cd->classObj);
    if (SQ_FAILED(sq_createinstance(vm, -1)))
    {
      KVL_ASSERTF(false, "Failed to create class instance");
      sq_poptop(vm);
      return false;
    }
    sq_remove(vm, -2);
    SQRESULT result = cd->copyFunc(vm, -1, &value);
    KVL_ASSERT(SQ_SUCCEEDED(result));
    return true;
  }

  // Pushes the instance that borrows `ptr`, owned elsewhere: the one the
  // instance table already holds for that address, else a new one. False,
  // nothing pushed, when it cannot be made.
  static bool PushNativeInstance(HSQUIRRELVM vm, T *ptr)
  {
    ClassBindingData *cd = GetClassData(vm);
    KVL_ASSERT_RETURN(cd, false);
    if (cd->instances)
      if (HSQOBJECT *h = cd->instances->find(ptr))
      {
        sq_pushobject(vm, *h);
        return true;
      }
    sq_pushobject(vm, cd->classObj);
    if (SQ_FAILED(sq_createinstance(vm, -1)))
    {
      KVL_ASSERTF(false, "Failed to create class instance");
      sq_poptop(vm);
      return false;
    }
    sq_remove(vm, -2);
    sq_setinstanceup(vm, -1, ptr);
    if (!cd->instances)
      cd->instances = new PtrTable<HSQOBJECT>;
    sq_setreleasehook(vm, -1, &forgetBorrowed);
    sq_getstackobj(vm, -1, &(*cd->instances)[ptr]);
    return true;
  }
  // The instance that owns or borrows ptr, or null.
  static HSQOBJECT *FindInstance(HSQUIRRELVM vm, const void *ptr)
  {
    ClassBindingData *cd = GetClassData(vm);
    return cd && cd->instances ? cd->instances->find(ptr) : nullptr;
  }

  // `_cloned`: the new clone at 1 gets a copy of the source's value at 2.
  static SQInteger CopyFunc(HSQUIRRELVM vm)
  {
    HSQOBJECT srcObj;
    sq_getstackobj(vm, 2, &srcObj);
    T *src = GetInstanceFromObj(srcObj);
    ClassBindingData *cd = GetClassData(vm);
    KVL_ASSERT_RETURN(cd, SQ_ERROR);
    if (!src)
      return 0;
    return cd->copyFunc(vm, 1, src);
  }
  static SQInteger DefaultToString(HSQUIRRELVM vm)
  {
    HSQOBJECT o;
    sq_getstackobj(vm, 1, &o);
    char buf[256];
    snprintf(buf, sizeof(buf), "%s (%p)", TypeName.c_str(), sq_rawaddress(o));
    sq_pushstring(vm, buf, -1);
    return 1;
  }
  static SQInteger PushTypeName(HSQUIRRELVM vm)
  {
    sq_pushstring(vm, TypeName.c_str(), SQInteger(TypeName.size()));
    return 1;
  }

private:
  static T *castDown(const HSQOBJECT &o, void *p)
  {
    if (!TypeTag<T>::data.hasDerived)
      return static_cast<T *>(p);
    auto *t = static_cast<TypeTagData *>(sq_obj_getnearesttypetag(&o));
    while (t && t != &TypeTag<T>::data && p)
    {
      if (!t->castToBase)
        break;
      p = t->castToBase(p);
      t = t->base;
    }
    if (t != &TypeTag<T>::data || !p)
    {
      KVL_ASSERTF(false, "ptr");
      return nullptr;
    }
    return static_cast<T *>(p);
  }
  static SQInteger deleteManaged(HSQUIRRELVM vm, SQUserPointer p, SQInteger)
  {
    if (vm)
      if (ClassBindingData *cd = GetClassData(vm); cd && cd->instances)
        cd->instances->erase(p);
    delete static_cast<T *>(p);
    return 0;
  }
  static SQInteger forgetBorrowed(HSQUIRRELVM vm, SQUserPointer p, SQInteger)
  {
    if (vm)
      if (ClassBindingData *cd = GetClassData(vm); cd && cd->instances)
        cd->instances->erase(p);
    return 0;
  }
};

// Argument checks of natives: raise "Wrong argument type, expected '%s',
// got '%s'" and return false when the value is not an instance of T.
template <class T>
bool checkInstanceArg(HSQUIRRELVM vm, SQInteger idx)
{
  return ClassType<T>::IsInstance(vm, idx) || argTypeError(vm, idx, ClassType<T>::TypeName.c_str());
}
template <class T>
bool checkInstanceInstanceArgs(HSQUIRRELVM vm, SQInteger idx)
{
  return checkInstanceArg<T>(vm, idx) && checkInstanceArg<T>(vm, idx + 1);
}

template <class T>
struct IsBoundClass : std::bool_constant<std::is_class_v<T> && !std::is_base_of_v<Object, T>>
{
};

// Returning a T to script: a new instance holding a copy.
template <class T>
struct Var<T, std::enable_if_t<IsBoundClass<T>::value>>
{
  static void push(HSQUIRRELVM vm, const T &v) { ClassType<T>::PushInstanceCopy(vm, v); }
};
} // namespace Vbind
