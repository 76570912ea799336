// Call thunks: natives that check and read their script arguments, call a
// native function stored in the closure's free variable and push its
// result. SqMemberThunkGen calls a member function of `this`; SqGlobalThunk
// a free function (bound as a method, its first argument is `this`).
//
// Arguments: numbers must be integers or floats (named "float" or "integer"
// in the error), strings strings, bound classes instances of their class.
#pragma once

#include <vbind/vbindClassType.h>

#include <tuple>
#include <utility>

namespace Vbind
{
template <class A, class Enable = void>
struct ArgReader;

template <class A>
struct ArgReader<A, std::enable_if_t<std::is_arithmetic_v<A> && !std::is_same_v<A, bool>>>
{
  static constexpr const char *name = std::is_floating_point_v<A> ? "float" : "integer";
  static bool check(HSQUIRRELVM vm, SQInteger idx) { return isNumber(vm, idx) || argTypeError(vm, idx, name); }
  static A get(HSQUIRRELVM vm, SQInteger idx)
  {
    if constexpr (std::is_floating_point_v<A>)
      return getAsFloat<A>::getFromStack(vm, idx);
    else
      return getAsInt<A>::getFromStack(vm, idx);
  }
};
template <>
struct ArgReader<bool, void>
{
  static bool check(HSQUIRRELVM vm, SQInteger idx)
  {
    return sq_gettype(vm, idx) == OT_BOOL || argTypeError(vm, idx, "bool");
  }
  static bool get(HSQUIRRELVM vm, SQInteger idx)
  {
    SQBool b = SQFalse;
    sq_getbool(vm, idx, &b);
    return b != SQFalse;
  }
};
template <>
struct ArgReader<const char *, void>
{
  static bool check(HSQUIRRELVM vm, SQInteger idx)
  {
    return sq_gettype(vm, idx) == OT_STRING || argTypeError(vm, idx, "string");
  }
  static const char *get(HSQUIRRELVM vm, SQInteger idx)
  {
    const char *s = "";
    sq_getstring(vm, idx, &s);
    return s;
  }
};
// A bound class, by value or by reference.
template <class A>
struct ArgReader<A, std::enable_if_t<IsBoundClass<std::remove_cvref_t<A>>::value>>
{
  using T = std::remove_cvref_t<A>;
  static bool check(HSQUIRRELVM vm, SQInteger idx) { return checkInstanceArg<T>(vm, idx); }
  static T &get(HSQUIRRELVM vm, SQInteger idx) { return *ClassType<T>::GetInstance(vm, idx); }
};

// Pushes a result; false (with the script error raised) when a bound class
// value cannot be returned.
template <class R>
bool pushResult(HSQUIRRELVM vm, R &&r)
{
  using V = std::remove_cvref_t<R>;
  if constexpr (IsBoundClass<V>::value)
  {
    if (!ClassType<V>::PushInstanceCopy(vm, r))
    {
      sq_throwerror(vm, "cannot create an instance for the result");
      return false;
    }
  }
  else
    Var<V>::push(vm, r);
  return true;
}

template <class... A, size_t... I>
bool checkArgs([[maybe_unused]] HSQUIRRELVM vm, [[maybe_unused]] SQInteger first, std::index_sequence<I...>)
{
  return (ArgReader<A>::check(vm, first + SQInteger(I)) && ...);
}

template <class R, class... A>
struct Caller
{
  template <class F, size_t... I>
  static SQInteger run([[maybe_unused]] HSQUIRRELVM vm, [[maybe_unused]] SQInteger first, F &&call, std::index_sequence<I...>)
  {
    if constexpr (std::is_void_v<R>)
    {
      call(ArgReader<A>::get(vm, first + SQInteger(I))...);
      return 0;
    }
    else
      return pushResult(vm, call(ArgReader<A>::get(vm, first + SQInteger(I))...)) ? 1 : SQ_ERROR;
  }
};

template <class C, class F, class Sig = F>
struct SqMemberThunkGen;

template <class C, class R, class... A>
struct SqMemberThunkGen<C, R (C::*)(A...), R (C::*)(A...)>
{
  using F = R (C::*)(A...);
  static SQInteger Func(HSQUIRRELVM vm) { return run<F>(vm); }

  template <class M>
  static SQInteger run(HSQUIRRELVM vm)
  {
    KVL_ASSERT(sq_gettop(vm) == SQInteger(2 + sizeof...(A)));
    if (!checkArgs<A...>(vm, 2, std::index_sequence_for<A...>{}))
      return SQ_ERROR;
    M f = Object::getFuncPayload<M>(vm);
    HSQOBJECT self;
    sq_getstackobj(vm, 1, &self);
    C *p = ClassType<C>::GetInstanceFromObj(self);
    if (!p)
      return raiseTypeError(vm, 1, ClassType<C>::TypeName.c_str());
    return Caller<R, A...>::run(vm, 2, [&](auto &&...a) -> R { return (p->*f)(std::forward<decltype(a)>(a)...); },
      std::index_sequence_for<A...>{});
  }
};
template <class C, class R, class... A>
struct SqMemberThunkGen<C, R (C::*)(A...) const, R (C::*)(A...) const>
{
  static SQInteger Func(HSQUIRRELVM vm)
  {
    using M = R (C::*)(A...) const;
    KVL_ASSERT(sq_gettop(vm) == SQInteger(2 + sizeof...(A)));
    if (!checkArgs<A...>(vm, 2, std::index_sequence_for<A...>{}))
      return SQ_ERROR;
    M f = Object::getFuncPayload<M>(vm);
    HSQOBJECT self;
    sq_getstackobj(vm, 1, &self);
    C *p = ClassType<C>::GetInstanceFromObj(self);
    if (!p)
      return raiseTypeError(vm, 1, ClassType<C>::TypeName.c_str());
    return Caller<R, A...>::run(vm, 2, [&](auto &&...a) -> R { return (p->*f)(std::forward<decltype(a)>(a)...); },
      std::index_sequence_for<A...>{});
  }
};

// The thunk of a member function pointer: SqMemberThunk<&C::f>... is not
// possible for overloaded names, so the pointer type selects it.
template <class M>
struct MemberThunkOf;
template <class C, class R, class... A>
struct MemberThunkOf<R (C::*)(A...)> : SqMemberThunkGen<C, R (C::*)(A...), R (C::*)(A...)>
{
};
template <class C, class R, class... A>
struct MemberThunkOf<R (C::*)(A...) const> : SqMemberThunkGen<C, R (C::*)(A...) const, R (C::*)(A...) const>
{
};

// Free functions. As a module function the arguments start at 2 (1 is the
// module table); bound as a method, `this` is the first argument at 1.
template <class F, bool AS_METHOD = false>
struct SqGlobalThunk;
template <class R, class... A, bool AS_METHOD>
struct SqGlobalThunk<R (*)(A...), AS_METHOD>
{
  static SQInteger Func(HSQUIRRELVM vm)
  {
    constexpr SQInteger first = AS_METHOD ? 1 : 2;
    if (!checkArgs<A...>(vm, first, std::index_sequence_for<A...>{}))
      return SQ_ERROR;
    auto f = Object::getFuncPayload<R (*)(A...)>(vm);
    return Caller<R, A...>::run(vm, first, [&](auto &&...a) -> R { return f(std::forward<decltype(a)>(a)...); },
      std::index_sequence_for<A...>{});
  }
};
} // namespace Vbind
