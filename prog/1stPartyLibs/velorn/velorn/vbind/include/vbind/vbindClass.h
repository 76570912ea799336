// Class<T>: binds a native value type T as a class of one VM.
//
// A registration constructs Class<T> once per VM and chains its binding
// steps, all before the first instance exists (the VM locks a class when it
// makes its first instance):
//   Vbind::Class<Point2>(vm, "Point2").UseInlineUserdata().NativeVar("x", &Point2::x)...
// Class<T> is a light handle holding the VM; every step finds the class data
// again. Binding T a second time in a VM gives the class bound first.
#pragma once

#include <vbind/vbindClassType.h>

#include <stddef.h>

namespace Vbind
{
// `_get` and `_set` of bound classes: the accessor under the key in the get
// or set table (their free variable), else a thrown null (a missing member).
SQInteger dispatchGet(HSQUIRRELVM vm);
SQInteger dispatchSet(HSQUIRRELVM vm);
SQInteger pushWeakref(HSQUIRRELVM vm);

template <class T>
struct DefaultAllocator
{
  static SQInteger NewDefault(HSQUIRRELVM vm)
  {
    SQUserPointer up = nullptr;
    sq_getinstanceup(vm, 1, &up, nullptr);
    ClassBindingData *cd = ClassType<T>::GetClassData(vm);
    if (cd && cd->inlineSize && up)
    {
      new (up) T();
      sq_setreleasehook(vm, 1, &DestroyInline);
    }
    else
      ClassType<T>::SetManagedInstance(vm, 1, new T());
    return 0;
  }
  static SQRESULT CopyValue(HSQUIRRELVM vm, SQInteger idx, const void *src)
  {
    SQUserPointer up = nullptr;
    sq_getinstanceup(vm, idx, &up, nullptr);
    ClassBindingData *cd = ClassType<T>::GetClassData(vm);
    if (cd && cd->inlineSize && up)
    {
      new (up) T(*static_cast<const T *>(src));
      sq_setreleasehook(vm, idx, &DestroyInline);
    }
    else
      ClassType<T>::SetManagedInstance(vm, idx, new T(*static_cast<const T *>(src)));
    return 0;
  }
  static SQInteger DestroyInline(HSQUIRRELVM, SQUserPointer p, SQInteger)
  {
    static_cast<T *>(p)->~T();
    return 0;
  }
};

// Accessors of members that are not native-field types; the free variable
// holds the member's byte offset.
template <class T, class V>
SQInteger fieldGetter(HSQUIRRELVM vm)
{
  HSQOBJECT self;
  sq_getstackobj(vm, 1, &self);
  T *p = ClassType<T>::GetInstanceFromObj(self);
  if (!p)
    return raiseTypeError(vm, 1, ClassType<T>::TypeName.c_str());
  V v;
  memcpy(&v, reinterpret_cast<char *>(p) + Object::getFuncPayload<uint32_t>(vm), sizeof(V));
  Var<V>::push(vm, v);
  return 1;
}
template <class T, class V>
SQInteger fieldSetter(HSQUIRRELVM vm)
{
  HSQOBJECT self;
  sq_getstackobj(vm, 1, &self);
  T *p = ClassType<T>::GetInstanceFromObj(self);
  if (!p)
    return raiseTypeError(vm, 1, ClassType<T>::TypeName.c_str());
  V v = getAsInt<V>::getFromStack(vm, 2);
  memcpy(reinterpret_cast<char *>(p) + Object::getFuncPayload<uint32_t>(vm), &v, sizeof(V));
  return 0;
}

template <class T, class Alloc = DefaultAllocator<T>>
class Class
{
public:
  using Type = T;
  Class(HSQUIRRELVM v, const char *name, bool createClass = true) : vm(v)
  {
    if (!createClass || ClassType<T>::GetClassData(vm))
      return;
    GetClassDataRegistry()[ClassType<T>::Tag()] = true;
    auto *cd = new ClassBindingData{sq_nullhandle(), sq_nullhandle(), sq_nullhandle(),
      &Alloc::CopyValue, name, nullptr, 0};
    if (ClassType<T>::TypeName.empty())
    {
      ClassType<T>::TypeName = name;
      TypeTag<T>::data.name = ClassType<T>::TypeName.c_str();
    }
    StoreClassData(vm, ClassType<T>::Tag(), cd);
    AddVmClassData(vm, cd, &ClassBindingData::destroy);
    KVL_VERIFY(SQ_SUCCEEDED(sq_newclass(vm, false)));
    KVL_VERIFY(SQ_SUCCEEDED(sq_getstackobj(vm, -1, &cd->classObj)));
    sq_addref(vm, &cd->classObj);
    sq_poptop(vm);
    initClass(cd);
  }

  const HSQOBJECT &GetClassObject() const { return ClassType<T>::GetClassData(vm)->classObj; }

  Class &UseInlineUserdata()
  {
    ClassBindingData *cd = ClassType<T>::GetClassData(vm);
    sq_pushobject(vm, cd->classObj);
    if (SQ_SUCCEEDED(sq_setclassudsize(vm, -1, SQInteger(sizeof(T)))))
      cd->inlineSize = SQInteger(sizeof(T));
    else
      KVL_ASSERTF(false, "UseInlineUserdata failed");
    sq_poptop(vm);
    return *this;
  }

  Class &VelornCtor(SQFUNCTION func, SQInteger nparams = 0, const char *typemask = nullptr)
  {
    pushClass();
    sq_pushstring(vm, "constructor", -1);
    sq_newclosure(vm, func, 0);
    KVL_VERIFY(SQ_SUCCEEDED(sq_setparamscheck(vm, nparams, typemask)));
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, false)));
    sq_poptop(vm);
    return *this;
  }

  // A property of member m: a native field for 32-bit floats, 64-bit floats
  // and 32-bit signed integers, a getter and setter pair otherwise.
  template <class V>
  Class &Var(const char *name, V T::*m)
  {
    size_t off = memberOffset(m);
    if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double> || std::is_same_v<V, int32_t>)
      return NativeVar(name, off, std::is_same_v<V, float> ? 0 : std::is_same_v<V, double> ? 1 : 2);
    else
      return Prop<V>(name, off);
  }
  Class &NativeVar(const char *name, size_t offset, SQInteger fieldType)
  {
    pushClass();
    SQRESULT res = sq_registernativefield(vm, -1, name, SQInteger(offset), fieldType);
    KVL_ASSERTF(SQ_SUCCEEDED(res), "NativeVar('%s') failed: call UseInlineUserdata() before registering native fields",
      name);
    sq_poptop(vm);
    return *this;
  }
  // A byte or word at offset, read and written through accessors.
  template <class V>
  Class &Prop(const char *name, size_t offset)
  {
    ClassBindingData *cd = ClassType<T>::GetClassData(vm);
    BindAccessor(name, offset, &fieldGetter<T, V>, cd->getTable);
    BindAccessor(name, offset, &fieldSetter<T, V>, cd->setTable);
    return *this;
  }
  Class &BindAccessor(const char *name, size_t offset, SQFUNCTION accessor, const HSQOBJECT &table)
  {
    sq_pushobject(vm, table);
    sq_pushstring(vm, name, -1);
    Object::pushFuncPayload(vm, uint32_t(offset));
    sq_newclosure(vm, accessor, 1);
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, false)));
    sq_poptop(vm);
    return *this;
  }
  // Accessors that compute their value: get(this) and set(this, value).
  Class &Property(const char *name, SQFUNCTION getter, SQFUNCTION setter)
  {
    ClassBindingData *cd = ClassType<T>::GetClassData(vm);
    bindTableClosure(cd->getTable, name, getter);
    if (setter)
      bindTableClosure(cd->setTable, name, setter);
    return *this;
  }

  // A method calling `func` (a member function, or a free function taking
  // the instance first) through `thunk`.
  template <class F>
  Class &BindFunc(const char *name, F func, SQFUNCTION thunk, SQInteger nparams, bool isStatic = false,
    const char *doc = nullptr)
  {
    pushClass();
    sq_pushstring(vm, name, -1);
    Object::pushFuncPayload(vm, func);
    sq_newclosure(vm, thunk, 1);
    Object::finishClosure(vm, name, nparams, isStatic, doc);
    sq_poptop(vm);
    return *this;
  }

  // A method that is a plain native, with a positive nparams as its exact
  // parameter count (the instance included).
  Class &BindNative(const char *name, SQFUNCTION native, SQInteger nparams)
  {
    pushClass();
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, native, 0);
    Object::finishClosure(vm, name, nparams, false, nullptr);
    sq_poptop(vm);
    return *this;
  }

  template <class... FreeVars>
  Class &VelornFuncDeclString(SQFUNCTION func, const char *decl, const char *doc = nullptr,
    const FreeVars &...freeVars)
  {
    pushClass();
    (sq_pushobject(vm, freeVars.GetObject()), ...);
    KVL_VERIFY(SQ_SUCCEEDED(sq_new_closure_slot_from_decl_string(vm, func, SQInteger(sizeof...(FreeVars)), decl, doc)));
    sq_poptop(vm);
    return *this;
  }

  // A plain slot of the class (a constant, a static table).
  Class &SetValue(const char *name, const Object &value, bool isStatic = true)
  {
    pushClass();
    sq_pushstring(vm, name, -1);
    sq_pushobject(vm, value.GetObject());
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, isStatic)));
    sq_poptop(vm);
    return *this;
  }

private:
  void pushClass() { sq_pushobject(vm, ClassType<T>::GetClassData(vm)->classObj); }
  template <class V>
  static size_t memberOffset(V T::*m)
  {
    alignas(T) static char probe[sizeof(T)];
    return size_t(reinterpret_cast<char *>(&(reinterpret_cast<T *>(probe)->*m)) - probe);
  }
  void bindTableClosure(const HSQOBJECT &table, const char *name, SQFUNCTION f)
  {
    sq_pushobject(vm, table);
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, f, 0);
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, false)));
    sq_poptop(vm);
  }
  void newTableSlot(const char *name, HSQOBJECT &out)
  {
    sq_pushstring(vm, name, -1);
    sq_newtable(vm);
    KVL_VERIFY(SQ_SUCCEEDED(sq_getstackobj(vm, -1, &out)));
    sq_addref(vm, &out);
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, true)));
  }
  void closureSlot(const char *name, SQFUNCTION f, const HSQOBJECT *freeVar, SQInteger nparams = 0)
  {
    sq_pushstring(vm, name, -1);
    if (freeVar)
      sq_pushobject(vm, *freeVar);
    sq_newclosure(vm, f, freeVar ? 1 : 0);
    if (nparams)
      sq_setparamscheck(vm, nparams, nullptr);
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, false)));
  }
  void initClass(ClassBindingData *cd)
  {
    sq_pushobject(vm, cd->classObj);
    KVL_VERIFY(SQ_SUCCEEDED(sq_settypetag(vm, -1, ClassType<T>::Tag())));
    closureSlot("constructor", &Alloc::NewDefault, nullptr, 1);
    newTableSlot("__setTable", cd->setTable);
    newTableSlot("__getTable", cd->getTable);
    closureSlot("_set", &dispatchSet, &cd->setTable);
    closureSlot("_get", &dispatchGet, &cd->getTable);
    closureSlot("weakref", &pushWeakref, nullptr);
    closureSlot("_typeof", &ClassType<T>::PushTypeName, nullptr);
    closureSlot("_cloned", &ClassType<T>::CopyFunc, nullptr);
    closureSlot("_tostring", &ClassType<T>::DefaultToString, nullptr);
    sq_poptop(vm);
  }

  HSQUIRRELVM vm;
};
} // namespace Vbind
