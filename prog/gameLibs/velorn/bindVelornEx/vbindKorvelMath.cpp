// Registration of korvel.math: the classes in their binding order, then the
// module table.
#include "vbindKorvelMath.h"

#include "vbindKorvelMathRotations.h"
#include "vbindKorvelMathSpline.h"

#include <vbind/vbindTable.h>

#include <sqmodules.h>

namespace bindvelorn
{
namespace
{
// Accepts 0, 1, 3 or 4 arguments. Every rejected count or type returns before constructedValue is
// reached, so a raised error leaves nothing written to the instance.
SQInteger color4Ctor(HSQUIRRELVM vm)
{
  SQInteger n = scriptArgCount(vm);
  Color4 c{};
  if (n == 1)
  {
    // The binding's mask lets a number or an instance through in this slot, so a lone number
    // reaches this test and raises here.
    if (!Vbind::ClassType<Color4>::IsInstance(vm, 2))
      return sq_throwerror(vm, "Invalid argument for copy ctor");
    c = *Vbind::ClassType<Color4>::GetInstance(vm, 2);
  }
  else if (n == 3 || n == 4)
  {
    // Stack slot 1 holds the instance, so component i comes from slot 2 + i.
    for (int i = 0; i < int(n); ++i)
      comps(c)[i] = readComponent<float>(vm, 2 + i);
    // With three components the loop leaves alpha untouched, so it is made opaque here.
    if (n == 3)
      c.a = 1.0f;
  }
  else if (n != 0)
    return sq_throwerror(vm, "Wrong ctor arguments count");
  constructedValue<Color4>(vm) = c;
  return 0;
}

// Keeps the low 8 bits, so values outside 0..255 wrap rather than clamp: 256 gives 0, 300 gives 44
// and -1 gives 255.
uint32_t channel(HSQUIRRELVM vm, SQInteger idx) { return uint32_t(readComponent<int32_t>(vm, idx)) & 0xFF; }

// One number is taken as the whole packed 32-bit colour, not as a grey level; one E3DCOLOR is
// copied. Three or four numbers are packed as alpha, red, green, blue from the top byte down, with
// alpha 255 when omitted: (255, 128, 0) becomes 0xFFFF8000.
SQInteger e3dcolorCtor(HSQUIRRELVM vm)
{
  SQInteger n = scriptArgCount(vm);
  E3DCOLOR c;
  if (n == 1)
  {
    if (Vbind::isNumber(vm, 2))
      c.u = uint32_t(readComponent<int32_t>(vm, 2));
    else if (Vbind::ClassType<E3DCOLOR>::IsInstance(vm, 2))
      c = *Vbind::ClassType<E3DCOLOR>::GetInstance(vm, 2);
    else
      return sq_throwerror(vm, "Invalid argument for copy ctor");
  }
  else if (n == 3 || n == 4)
    c.u = (n == 4 ? channel(vm, 5) : 255u) << 24 | channel(vm, 2) << 16 | channel(vm, 3) << 8 | channel(vm, 4);
  else if (n != 0)
    return sq_throwerror(vm, "Wrong ctor arguments count");
  constructedValue<E3DCOLOR>(vm) = c;
  return 0;
}

SQInteger e3dcolorIsEqual(HSQUIRRELVM vm)
{
  E3DCOLOR *a = self<E3DCOLOR>(vm);
  if (!a)
    return SQ_ERROR;
  // A value of another type compares as false instead of raising. The type test must stay first,
  // because the right side dereferences the instance pointer. Comparing u covers all four channels
  // at once.
  sq_pushbool(vm, Vbind::ClassType<E3DCOLOR>::IsInstance(vm, 2) && Vbind::ClassType<E3DCOLOR>::GetInstance(vm, 2)->u == a->u);
  return 1;
}

// The state is a one-element array holding the packed colour, the same shape that e3dcolorSetState
// demands.
SQInteger e3dcolorGetState(HSQUIRRELVM vm)
{
  if (scriptArgCount(vm) > 1)
    return wrongStateArgs(vm, "0 or 1");
  E3DCOLOR *a = self<E3DCOLOR>(vm);
  if (!a)
    return SQ_ERROR;
  sq_newarray(vm, 0);
  // The cast to signed makes any colour with alpha of 128 or more appear negative to scripts:
  // 0xFFFF8000 is stored as -32768.
  sq_pushinteger(vm, int32_t(a->u));
  sq_arrayappend(vm, -2);
  return 1;
}

SQInteger e3dcolorSetState(HSQUIRRELVM vm)
{
  SQInteger n = scriptArgCount(vm);
  if (n < 1 || n > 2)
    return wrongStateArgs(vm, "1 or 2");
  E3DCOLOR *a = self<E3DCOLOR>(vm);
  if (!a)
    return SQ_ERROR;
  Vbind::Array state = Vbind::Var<Vbind::Array>(vm, 2).value;
  // The length is checked before the colour is written, so a bad state leaves the old value in
  // place.
  if (state.Length() != 1)
  {
    char buf[128];
    // Each element counts as 4 bytes in the message: an empty array reports 0 and three elements
    // report 12.
    snprintf(buf, sizeof(buf), "raw_int32_setstate: invalid data size = %d bytes, expected 4", int(state.Length() * 4));
    return sq_throwerror(vm, buf);
  }
  a->u = state.GetValueQuiet<uint32_t>(0);
  return 0;
}

// set(r, g, b[, a]): the VM has checked the count and that all are numbers.
template <class T>
SQInteger colorSet(HSQUIRRELVM vm)
{
  T *a = self<T>(vm);
  if (!a)
    return SQ_ERROR;
  // The trait's component count decides how many stack slots are read, so the declaration given to
  // bindColor must list exactly that many numbers.
  for (int i = 0; i < VecTraits<T>::count; ++i)
    comps(*a)[i] = readComponent<float>(vm, 2 + i);
  return 0;
}

// The members every vector and colour class has after its own.
template <class T>
void bindCommon(Vbind::Class<T> &c)
{
  c.VelornFuncDeclString(&vecIsEqual<T>, "instance.isEqual(other: any): bool")
    .VelornFuncDeclString(&vecSetState<T>, "instance.__setstate(state: array, [dummy: any]): null")
    .VelornFuncDeclString(&vecGetState<T>, "instance.__getstate([dummy: any]): array")
    .VelornFuncDeclString(&vecToString<T>, "instance._tostring(): string");
}

// Creates the class with its constructor and component fields; callers add the operators and the
// common members to the returned object.
template <class T>
Vbind::Class<T> bindVector(HSQUIRRELVM vm, const char *name, const char *mask, SQFUNCTION ctor = &vecCtor<T>)
{
  Vbind::Class<T> c(vm, name);
  c.UseInlineUserdata().VelornCtor(ctor, 0, mask);
  // Fields are bound by byte offset, which requires the components to lie contiguously from the
  // start of T in the order of the trait's names. The last argument encodes the component type: 0
  // for float, 1 for double, 2 for the rest. The third component of a double vector gets offset 16
  // and code 1.
  for (int i = 0; i < VecTraits<T>::count; ++i)
    c.NativeVar(VecTraits<T>::names[i], sizeof(CompOf<T>) * size_t(i),
      std::is_same_v<CompOf<T>, float> ? 0 : std::is_same_v<CompOf<T>, double> ? 1 : 2);
  return c;
}

template <class T>
void bindLengths(Vbind::Class<T> &c, bool normalize)
{
  c.BindNative("lengthSq", &vecLengthSqNative<T>, 1).BindNative("length", &vecLengthNative<T>, 1);
  if (normalize)
    c.BindNative("normalize", &vecNormalize<T>, 1);
}

// MUL and MODULO have no defaults, so callers must spell out T as well. The constexpr tests keep
// vecMul and vecCross from being instantiated for types that don't ask for them.
template <class T, bool MUL, bool MODULO>
void bindArithmetic(Vbind::Class<T> &c)
{
  c.VelornFuncDeclString(&vecAdd<T>, "instance._add(other: instance): instance")
    .VelornFuncDeclString(&vecSub<T>, "instance._sub(other: instance): instance");
  if constexpr (MUL)
    c.VelornFuncDeclString(&vecMul<T, false>, "instance._mul(other: instance|number): instance");
  if constexpr (MODULO)
    c.VelornFuncDeclString(&vecCross<T>, "instance._modulo(other: instance): instance");
  c.VelornFuncDeclString(&vecUnm<T>, "instance._unm(): instance");
}

// Unlike bindArithmetic, this adds no negation, and it calls bindCommon itself, so callers must
// not do so again.
template <class T>
void bindColor(Vbind::Class<T> &c, const char *setDecl)
{
  c.VelornFuncDeclString(&vecAdd<T>, "instance._add(other: instance): instance")
    .VelornFuncDeclString(&vecSub<T>, "instance._sub(other: instance): instance")
    .VelornFuncDeclString(&vecMul<T, true>, "instance._mul(other: instance|number): instance")
    .VelornFuncDeclString(&colorSet<T>, setDecl);
  bindCommon(c);
}

void addClass(Vbind::Table &module, const char *name, const HSQOBJECT &cls)
{
  module.BindValue(name, Vbind::Object(module.GetVM(), cls));
}
} // namespace

void vbind_bind_korvel_math(SqModules *module_mgr)
{
  KVL_ASSERT_RETURN(module_mgr);
  HSQUIRRELVM vm = module_mgr->getVM();

  auto p2 = bindVector<Point2>(vm, "Point2", ".x|nn");
  bindLengths(p2, true);
  bindArithmetic<decltype(p2)::Type, true, false>(p2);
  bindCommon(p2);
  auto p3 = bindVector<Point3>(vm, "Point3", ".x|nnn");
  bindLengths(p3, true);
  bindArithmetic<decltype(p3)::Type, true, true>(p3);
  bindCommon(p3);
  // DPoint3 gets lengths and the common members but no arithmetic operators.
  auto dp3 = bindVector<DPoint3>(vm, "DPoint3", ".x|nnn");
  bindLengths(dp3, true);
  bindCommon(dp3);
  auto p4 = bindVector<Point4>(vm, "Point4", ".x|nnnn");
  bindLengths(p4, false);
  bindArithmetic<decltype(p4)::Type, true, true>(p4);
  bindCommon(p4);
  bind_math_rotation_classes(vm);
  // The integer vectors get only addition, subtraction and negation, with no lengths.
  auto ip2 = bindVector<IPoint2>(vm, "IPoint2", ".x|nn");
  bindArithmetic<decltype(ip2)::Type, false, false>(ip2);
  bindCommon(ip2);
  auto ip3 = bindVector<IPoint3>(vm, "IPoint3", ".x|nnn");
  bindArithmetic<decltype(ip3)::Type, false, false>(ip3);
  bindCommon(ip3);
  auto ip4 = bindVector<IPoint4>(vm, "IPoint4", ".x|nnnn");
  bindArithmetic<decltype(ip4)::Type, false, false>(ip4);
  bindCommon(ip4);

  // The byte offsets match the shifts in e3dcolorCtor on a little-endian machine: blue is the
  // lowest byte, alpha the highest. The property u spans the same four bytes, so writing it
  // changes every channel.
  Vbind::Class<E3DCOLOR> e3d(vm, "E3DCOLOR");
  e3d.UseInlineUserdata()
    .VelornCtor(&e3dcolorCtor, 0, ".x|nnnn")
    .Prop<uint8_t>("r", 2)
    .Prop<uint8_t>("g", 1)
    .Prop<uint8_t>("b", 0)
    .Prop<uint8_t>("a", 3)
    .Prop<uint32_t>("u", 0)
    .VelornFuncDeclString(&e3dcolorIsEqual, "instance.isEqual(other: any): bool")
    .VelornFuncDeclString(&e3dcolorSetState, "instance.__setstate(state: array, [dummy: any]): null")
    .VelornFuncDeclString(&e3dcolorGetState, "instance.__getstate([dummy: any]): array");
  auto c3 = bindVector<Color3>(vm, "Color3", ".x|nnnn");
  bindColor(c3, "instance.set(r: number, g: number, b: number): any");
  auto c4 = bindVector<Color4>(vm, "Color4", ".x|nnnn", &color4Ctor);
  bindColor(c4, "instance.set(r: number, g: number, b: number, a: number): any");

  bind_math_spline_class(vm);

  Vbind::Table module(vm);
  bind_math_rotation_functions(module);
  addClass(module, "Point2", p2.GetClassObject());
  addClass(module, "Point3", p3.GetClassObject());
  addClass(module, "Point4", p4.GetClassObject());
  // TMatrix, like Quat and the spline builder below, has no local class object here, so it is
  // fetched from the data kept for this VM. Those classes must be bound before this point, since
  // the result is dereferenced directly.
  addClass(module, "TMatrix", Vbind::ClassType<TMatrix>::GetClassData(vm)->classObj);
  addClass(module, "IPoint2", ip2.GetClassObject());
  addClass(module, "IPoint3", ip3.GetClassObject());
  addClass(module, "IPoint4", ip4.GetClassObject());
  addClass(module, "DPoint3", dp3.GetClassObject());
  addClass(module, "E3DCOLOR", e3d.GetClassObject());
  addClass(module, "Color3", c3.GetClassObject());
  addClass(module, "Color4", c4.GetClassObject());
  addClass(module, "Quat", Vbind::ClassType<Quat>::GetClassData(vm)->classObj);
  addClass(module, "CatmullRomSplineBuilder2D", Vbind::ClassType<CatmullRomSplineBuilder2D>::GetClassData(vm)->classObj);
  module_mgr->addNativeModule("korvel.math", module.GetObject());
}
} // namespace bindvelorn
