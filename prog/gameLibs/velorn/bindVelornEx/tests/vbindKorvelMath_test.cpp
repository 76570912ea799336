#include <vbindTestVm.h>

#include "vbindKorvelMath.h"

#include <sqmodules.h>
#include <sqmodulesfileaccess.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class MathVm : public TestVm
{
public:
  MathVm()
  {
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    bindvelorn::vbind_bind_korvel_math(modules.get());
    HSQOBJECT root;
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    modules->bindRequireApi(SQObjectPtr(root));
    sq_poptop(v);
    EXPECT_EQ(eval("::m <- require(\"korvel.math\")"), "null");
  }
  ~MathVm() { modules.reset(); }
  std::unique_ptr<SqModules> modules;
};

struct Case
{
  const char *script, *expected;
};

void runCases(MathVm &vm, std::initializer_list<Case> cases)
{
  for (const Case &c : cases)
    EXPECT_EQ(vm.eval(c.script), c.expected) << c.script;
}

TEST(KorvelMathVectors, ConstructOperateAndPrint)
{
  MathVm vm;
  runCases(vm, {
    {"return ::m.Point3()", "Point3(0, 0, 0)"},
    {"return ::m.Point3(1, 2.5, -3)", "Point3(1, 2.5, -3)"},
    {"return ::m.IPoint2(2.9, -2.9)", "IPoint2(2, -2)"},
    {"return ::m.DPoint3(0.1, 0, 0).x == 0.1", "true"},
    {"return ::m.DPoint3(1, 2, 3)", "DPoint3(1, 2, 3)"},
    {"return ::m.Point3(5)", "error: Invalid type passed to copy ctor"},
    {"return ::m.Point3(1, 2)", "error: Invalid arguments count: 2 provided, 0, 1 or 3 expected"},
    {"return ::m.Point2(1, 2, 3)", "error: Invalid arguments count: 3 provided, 0, 1 or 2 expected"},
    {"return ::m.Point3(::m.Point3(1, 2, 3))", "Point3(1, 2, 3)"},
    {"return ::m.Point3(1, 2, 3) * ::m.Point3(4, 5, 6)", "32"},
    {"return ::m.Point3(1, 2, 3) * 2", "Point3(2, 4, 6)"},
    {"return ::m.Point3(1, 0, 0) * ::m.IPoint3()", "error: Invalid multiplier type"},
    {"return ::m.Point3(1, 0, 0) % ::m.Point3(0, 1, 0)", "Point3(0, 0, 1)"},
    {"return ::m.Point4(1, 0, 0, 7) % ::m.Point4(0, 1, 0, 9)", "Point4(0, 0, 1, 0)"},
    {"return ::m.IPoint2(2147483647, 0) + ::m.IPoint2(1, 0)", "IPoint2(-2147483648, 0)"},
    {"return -::m.IPoint3(-2147483648, 1, 0)", "IPoint3(-2147483648, -1, 0)"},
    {"return ::m.Point2(1, 2) - ::m.Point2(0.5, 4)", "Point2(0.5, -2)"},
    {"return ::m.Point2(1, 2) + ::m.IPoint2(1, 2)", "error: Wrong argument type, expected 'Point2', got 'IPoint2'"},
    {"let p = ::m.Point3(); p.normalize(); return p", "Point3(0, 0, 0)"},
    {"let p = ::m.Point2(3, 4); let r = p.normalize(); return $\"{p} {r}\"", "Point2(0.6, 0.8) null"},
    {"return ::m.Point2(3, 4).length()", "5"},
    {"return ::m.Point4(1, 2, 3, 4).lengthSq()", "30"},
    {"return ::m.Point2(1, 1).lengthSq(1)", "error: wrong number of parameters passed to native closure 'lengthSq' (2 passed, 1 required)"},
    {"return ::m.Point2.length.call(::m.IPoint2())", "error: wrong type (Point2 expected, got IPoint2)"},
    {"return ::m.Point2(1, 2).isEqual(::m.Point2(1, 2))", "true"},
    {"return ::m.Point2(1, 2).isEqual(::m.IPoint2(1, 2)) || ::m.Point2(1, 2).isEqual(null)", "false"},
    {"let p = ::m.Point2(0, 0); p.x = (@(z) z * z * 0.0)(1e38); return p.isEqual(p)", "false"},
    {"return ::m.Point3(1, 2, 3).__getstate().map(@(v) $\"{v}{typeof v}\").reduce(@(a, b) a + b)",
      "1float2float3float"},
    {"let p = ::m.Point3(1, 2, 3); try { p.__setstate([1, 2]) } catch (e) { return $\"{e} {p}\" }",
      "raw_float_setstate: invalid data size = 8 bytes, expected 12 Point3(1, 2, 3)"},
    {"let d = ::m.DPoint3(1, 0, 0); return \",\".join(d.__getstate().map(@(v) $\"{v}\"))", "0,1072693248,0,0,0,0"},
    {"let d = ::m.DPoint3(); d.__setstate([0, 1072693248, 0, 0, 0, 0]); return d.x == 1", "true"},
    {"let p = ::m.Point3(); p.__setstate([\"s\", true, 2]); return p", "Point3(0, 1, 2)"},
    {"return ::m.Point3().__getstate(1, 2)", "error: Invalid arguments count: 2 provided, 0 or 1 expected"},
    {"return ::m.IPoint2(5, 6).__setstate([1])", "error: raw_int32_setstate: invalid data size = 4 bytes, expected 8"},
    {"return ::m.DPoint3() + ::m.DPoint3()", "error: arith op + between 'instance' and 'instance'"},
    {"return typeof ::m.Point4().normalize", "error: the index 'normalize' (type='string') does not exist"},
  });
}

TEST(KorvelMathColors, ChannelsPackingAndMessages)
{
  MathVm vm;
  runCases(vm, {
    {"return ::m.Color4(0.5, 0.5, 0.5).a", "1"},
    {"return ::m.Color4().a", "0"},
    {"return ::m.Color4(1, 2, 3, 4) * ::m.Color4(2, 2, 2, 0.5)", "Color4(2, 4, 6, 2)"},
    {"return ::m.Color3(1, 2, 3) * 2", "Color3(2, 4, 6)"},
    {"return ::m.Color3(1, 2, 3) * ::m.Point3()", "error: Invalid multiplier type"},
    {"return ::m.Color4(1, 2)", "error: Wrong ctor arguments count"},
    {"return ::m.Color4(::m.Color3())", "error: Invalid argument for copy ctor"},
    {"return ::m.Color3(1)", "error: Invalid type passed to copy ctor"},
    {"let c = ::m.E3DCOLOR(255, 128, 0); return $\"{c.u} {c.a}\"", "4294934528 255"},
    {"let c = ::m.E3DCOLOR(256, -1, 0, 7); return $\"{c.r} {c.g} {c.b} {c.a}\"", "0 255 0 7"},
    {"let c = ::m.E3DCOLOR(4294967295); return $\"{c.r} {c.g} {c.b} {c.a} {c.u} {c.__getstate()[0]}\"",
      "255 255 255 255 4294967295 -1"},
    {"let c = ::m.E3DCOLOR(); c.r = 300; c.g = 12.9; return $\"{c.r} {c.g} {c.u}\"", "44 12 2886656"},
    {"return ::m.E3DCOLOR(::m.Point3())", "error: Invalid argument for copy ctor"},
    {"return ::m.E3DCOLOR(1, 2, 3).isEqual(::m.E3DCOLOR(1, 2, 3, 255))", "true"},
    {"let c = ::m.Color3(); c.set(1, 2, 3); return c", "Color3(1, 2, 3)"},
    {"let c = ::m.E3DCOLOR(); c.__setstate([-1]); return c.u", "4294967295"},
    {"return ::m.E3DCOLOR().tostring().slice(0, 10)", "E3DCOLOR ("},
  });
}
} // namespace
