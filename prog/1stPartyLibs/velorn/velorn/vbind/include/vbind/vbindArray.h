// Array: a held script array and element reads for the numeric readers.
#pragma once

#include <vbind/vbindObject.h>

namespace Vbind
{
class ArrayBase : public Object
{
public:
  using Object::Object;
  ArrayBase() = default;

  SQInteger Length() const { return sq_type(obj) == OT_ARRAY ? sq_obj_getsize(&obj) : 0; }
  // Element idx through the VM's ordinary get; an index the array does not
  // have is a defect of the caller (asserted) and reads as 0.
  template <class T>
  T GetValue(SQInteger idx) const
  {
    sq_pushobject(vm, obj);
    sq_pushinteger(vm, idx);
    if (SQ_FAILED(sq_get(vm, -2)))
    {
      sq_poptop(vm);
      KVL_ASSERTF(false, "array index %d out of range", int(idx));
      return 0;
    }
    T v;
    if constexpr (std::is_floating_point_v<T>)
      v = getAsFloat<T>::getFromStack(vm, -1);
    else
      v = getAsInt<T>::getFromStack(vm, -1);
    sq_pop(vm, 2);
    return v;
  }
  // Element idx as a number without a log line: bools 0 or 1, other
  // non-numbers and missing elements 0.
  template <class T>
  T GetValueQuiet(SQInteger idx) const
  {
    HSQOBJECT key = sq_integerhandle(idx), out;
    if (sq_type(obj) != OT_ARRAY || SQ_FAILED(sq_obj_get(vm, &obj, &key, &out, SQTrue)))
      return 0;
    sq_poptop(vm);
    switch (sq_type(out))
    {
      case OT_BOOL: return T(sq_objtobool(&out) ? 1 : 0);
      case OT_INTEGER:
        if constexpr (std::is_integral_v<T>)
          return T(uint64_t(sq_rawinteger(out)));
        else
          return T(sq_rawinteger(out));
      case OT_FLOAT:
        if constexpr (std::is_integral_v<T>)
          return T(uint64_t(saturatingCast<double, int64_t>(double(sq_rawfloat(out)))));
        else
          return T(sq_rawfloat(out));
      default: return 0;
    }
  }
};

class Array : public ArrayBase
{
public:
  using ArrayBase::ArrayBase;
  Array() = default;
};

template <>
struct Var<Array, void>
{
  Array value;
  Var(HSQUIRRELVM vm, SQInteger idx)
  {
    HSQOBJECT o;
    KVL_VERIFY(SQ_SUCCEEDED(sq_getstackobj(vm, idx, &o)));
    if (sq_type(o) != OT_ARRAY && sq_type(o) != OT_NULL)
      logReaderMismatch(vm, idx, "array");
    value = Array(vm, o);
  }
};
} // namespace Vbind
