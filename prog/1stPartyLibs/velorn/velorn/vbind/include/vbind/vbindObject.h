// Object: a native handle to one script value. It holds the owning VM and
// the value's handle and owns one strong reference to the value (through
// the VM's reference table) while it holds it; copying adds a reference,
// moving takes it over. Use it only on the VM's thread.
#pragma once

#include <vbind/vbindTypes.h>

#include <util/kvl_fatal.h>

#include <string.h>

#include <type_traits>
#include <utility>

namespace Vbind
{
class Object
{
public:
  Object() { obj = sq_nullhandle(); }
  // Takes a new reference to the value in `o`.
  Object(HSQUIRRELVM v, const HSQOBJECT &o) : vm(v), obj(o) { addRef(); }
  Object(const Object &o) : vm(o.vm), obj(o.obj) { addRef(); }
  Object(Object &&o) noexcept : vm(o.vm), obj(o.obj)
  {
    o.vm = nullptr;
    o.obj = sq_nullhandle();
  }
  Object &operator=(const Object &o)
  {
    if (this != &o)
    {
      Object copy(o);
      moveAssign(copy);
    }
    return *this;
  }
  Object &operator=(Object &&o) noexcept
  {
    if (this != &o)
      moveAssign(o);
    return *this;
  }
  ~Object() { Release(); }

  // Drops the reference and keeps null.
  void Release()
  {
    if (vm && sq_isrefcounted(sq_type(obj)))
      sq_release(vm, &obj);
    obj = sq_nullhandle();
  }
  void moveAssign(Object &o)
  {
    Release();
    vm = o.vm;
    obj = o.obj;
    o.vm = nullptr;
    o.obj = sq_nullhandle();
  }

  HSQUIRRELVM GetVM() const { return vm; }
  const HSQOBJECT &GetObject() const { return obj; }
  SQObjectType GetType() const { return sq_type(obj); }
  bool IsNull() const { return sq_type(obj) == OT_NULL; }
  void Push() const { sq_pushobject(vm, obj); }

  // Sets name = value as a slot of the table or class held.
  Object &BindValue(const char *name, const Object &value, bool isStatic = false)
  {
    sq_pushobject(vm, obj);
    sq_pushstring(vm, name, -1);
    sq_pushobject(vm, value.obj);
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, isStatic)));
    sq_poptop(vm);
    return *this;
  }

  // Binds `thunk` as a function of the table or class held, with `func`
  // stored in its one free variable: a function pointer by its bytes, a
  // function object without state as a one-byte payload. A positive
  // nparams is the exact parameter count (the receiver included).
  template <class F>
  Object &BindFunc(const char *name, F func, SQFUNCTION thunk, SQInteger nparams, bool isStatic = false,
    const char *doc = nullptr)
  {
    sq_pushobject(vm, obj);
    sq_pushstring(vm, name, -1);
    pushFuncPayload(vm, func);
    sq_newclosure(vm, thunk, 1);
    finishClosure(vm, name, nparams, isStatic, doc);
    sq_poptop(vm);
    return *this;
  }

  // The payload a BindFunc closure carries (the top of the thunk's frame).
  template <class F>
  static void pushFuncPayload(HSQUIRRELVM vm, const F &func)
  {
    static_assert(std::is_trivially_copyable_v<F>);
    if constexpr (std::is_empty_v<F>)
      *static_cast<char *>(sq_newuserdata(vm, 1)) = 0;
    else
      memcpy(sq_newuserdata(vm, sizeof(F)), &func, sizeof(F));
  }
  template <class F>
  static F getFuncPayload(HSQUIRRELVM vm)
  {
    SQUserPointer p = nullptr;
    sq_getuserdata(vm, -1, &p, nullptr);
    F f;
    memcpy(&f, p, sizeof(F));
    return f;
  }
  // Parameter count, name, doc string and slot of the closure on top, to
  // be set in the object below its key.
  static void finishClosure(HSQUIRRELVM vm, const char *name, SQInteger nparams, bool isStatic, const char *doc)
  {
    if (nparams > 0)
      KVL_VERIFY(SQ_SUCCEEDED(sq_setparamscheck(vm, nparams, nullptr)));
    KVL_VERIFY(SQ_SUCCEEDED(sq_setnativeclosurename(vm, -1, name)));
    if (doc)
      KVL_VERIFY(SQ_SUCCEEDED(sq_setnativeclosuredocstring(vm, -1, doc)));
    KVL_VERIFY(SQ_SUCCEEDED(sq_newslot(vm, -3, isStatic)));
  }

protected:
  void addRef()
  {
    if (vm && sq_isrefcounted(sq_type(obj)))
      sq_addref(vm, &obj);
  }

  HSQUIRRELVM vm = nullptr;
  HSQOBJECT obj;
};

template <>
struct Var<Object, void>
{
  Object value;
  Var(HSQUIRRELVM vm, SQInteger idx)
  {
    HSQOBJECT o;
    sq_getstackobj(vm, idx, &o);
    value = Object(vm, o);
  }
  static void push(HSQUIRRELVM vm, const Object &v) { sq_pushobject(vm, v.GetObject()); }
};
} // namespace Vbind
