/*
 * Checks the korvel.math script module by evaluating short scripts in a VM and comparing the text
 * that comes back, error messages included. Each test builds its own MathVm, which binds the math
 * module, makes `require` available and keeps the module in the root-table slot `m`. Tables of
 * script and expected text then go through runCases, row by row, against that one VM. Globals that
 * a test sets up first, such as `r` or `S`, therefore stay visible to its later rows, while the
 * next test has to create its own.
 */
#include <velornTestVm.h>

#include "vbindKorvelMath.h"

#include <sqmodules.h>
#include <sqmodulesfileaccess.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Adds a module manager to the test VM. The manager is built on `v` from the base class, so it can
// only be created once the base part exists and has to go before the base part does.
class MathVm : public VelornTestVm
{
public:
  // The order matters: the math module is registered and the require API is bound before the
  // script at the end of the constructor asks for "korvel.math".
  MathVm()
  {
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    bindvelorn::vbind_bind_korvel_math(modules.get());
    // bindRequireApi takes a table handle, so the root table is pushed, its handle read, and the
    // push undone to leave the stack as it was. The handle stays usable after the pop because the
    // VM itself holds the root table.
    HSQOBJECT root;
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    modules->bindRequireApi(root);
    sq_poptop(v);
    // Creates the slot `m` that the scripts below reach as `::m`. A script without a return value
    // evaluates to "null", so other text here means that the require failed. The failure is
    // recorded but does not stop the constructor, and later rows would then fail as well.
    EXPECT_EQ(eval("::m <- require(\"korvel.math\")"), "null");
  }
  // Releases the manager while the base part, and with it `v`, still exists.
  ~MathVm() { modules.reset(); }
  std::unique_ptr<SqModules> modules;
};

struct MathCase
{
  // `expected` is the result as text, or "error: " followed by the message when the script throws.
  // The pointers are not owned; the tables fill them with string literals, which outlive the call.
  const char *script, *expected;
};

// Runs the rows in order on the VM it is given, so a row sees whatever globals were set before it.
// A mismatch does not end the loop, and one run reports every failing row.
void runCases(MathVm &vm, std::initializer_list<MathCase> cases)
{
  // The script is added to the failure message because the source position is the same for all
  // rows and would not tell which one failed.
  for (const MathCase &c : cases)
    EXPECT_EQ(vm.eval(c.script), c.expected) << c.script;
}

// Pins the operator rules for points. `*` between two Point3 values is the dot product, 1*4 + 2*5
// + 3*6 = 32, while a number scales each component. `%` is the cross product, and for Point4 it
// leaves the fourth component 0 whatever the inputs hold. Integer points truncate toward zero, so
// 2.9 and -2.9 become 2 and -2, and they wrap on overflow: 2147483647 + 1 gives -2147483648.
TEST(KorvelMathVectors, ConstructOperateAndPrint)
{
  MathVm vm;
  // The first row counts the entries of the module, so adding or removing a binding means updating
  // that number. The odd expression with 1e38 makes a NaN: the square overflows to infinity, and
  // infinity times 0.0 is NaN, which is not equal even to itself. A DPoint3 saves its state as six
  // 32-bit integers, low half first, so 1.0 reads as 0 and 1072693248 (0x3FF00000). A state of the
  // wrong size is refused before the value changes: two floats are 8 bytes where Point3 needs 12.
  runCases(vm, {
    {"local n = 0; foreach (k, v in ::m) n++; return n", "24"},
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

// Colors multiply channel by channel, unlike points, whose `*` is a dot product. Color4 takes
// alpha 1 when given three channels but 0 when given none. E3DCOLOR packs alpha, red, green and
// blue from the highest byte down, so (255, 128, 0) with the default alpha 255 is 0xFFFF8000, or
// 4294934528.
TEST(KorvelMathColors, ChannelsPackingAndMessages)
{
  MathVm vm;
  // E3DCOLOR channels keep only the low eight bits: 300 is stored as 300 - 256 = 44, 256 as 0 and
  // -1 as 255. With red 44, green 12 and alpha 0, `u` is 44 * 65536 + 12 * 256 = 2886656. The
  // saved state holds the same bits as a signed integer, hence -1 for 4294967295. The last row
  // compares just the first ten characters, leaving the rest of that text unchecked.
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
// Texts of rotations rounded to 4 decimals, so that results within a few
// ulp of the exact value read the same.
const char *ROUND = "::r <- @(q) \", \".join(q.__getstate().map(@(v) (v * 10000 + (v < 0 ? -0.5 : 0.5)).tointeger() / 10000.0)); ";

// Quaternions print as x, y, z, w, so the identity is (0, 0, 0, 1). Conversions are mostly checked
// by going there and back, for example Euler angles to a quaternion and back to the same angles.
// Degenerate input is covered too: normalizing a zero quaternion leaves zeros, and inverting a
// singular matrix throws.
TEST(KorvelMathRotations, QuatMatrixAndFunctions)
{
  MathVm vm;
  // Defines `::r`, which many rows below call, so it has to run first. The half is added with the
  // sign of the value because tointeger cuts toward zero: -0.39999 becomes -3999.9 - 0.5 =
  // -4000.4, then -4000, then -0.4. Adding +0.5 instead would give -0.3999.
  EXPECT_EQ(vm.eval(ROUND), "null");
  // A TMatrix lists its state column by column, twelve floats or 48 bytes, with the translation in
  // column 3. The inverse row has scale 2 and translation 2, so the result has scale 0.5 and
  // translation -2 * 0.5 = -1. cvt maps one range onto another and clamps: 5 in 0..10 becomes 150
  // in 100..200, and 12 becomes 200.
  runCases(vm, {
    {"return ::m.Quat()", "Quat(0, 0, 0, 1)"},
    {"return ::r(::m.TMatrix())", "1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0"},
    {"return ::m.Quat(::m.TMatrix())", "Quat(0, 0, 0, 1)"},
    {"let t = ::m.TMatrix(); t[2] = ::m.Point3(0, 0, -1); return ::m.Quat(t)", "Quat(0, 0, 0, 1)"},
    {"return ::m.Quat(1, 2, 3)", "error: Invalid arguments count: 3 provided, 0, 1 or 4 expected"},
    {"return ::m.Quat(::m.Point3())", "error: Expected source TMatrix or Quat as argument"},
    {"return ::m.TMatrix(::m.TMatrix(), 2)", "error: Invalid arguments count: 2 provided, 0 or 1 expected"},
    {"return ::m.TMatrix(::m.Quat())", "error: Expected source matrix to copy from as argument"},
    {"return ::r(::m.Quat(0, 0, 0.7071068, 0.7071068) * ::m.Point3(1, 0, 0))", "0, 1, 0"},
    {"return ::m.Quat() * 2", "error: parameter 1 of '_mul' has an invalid type 'integer' ; expected: 'instance'"},
    {"return ::m.Quat() * ::m.IPoint2()", "error: Invalid multiplier type"},
    {"let t = ::m.TMatrix(); t[3] = ::m.Point3(1, 2, 3); return ::r(t * 2)", "2, 0, 0, 0, 2, 0, 0, 0, 2, 2, 4, 6"},
    {"return -::m.Quat(1, 2, 3, 4)", "Quat(-1, -2, -3, -4)"},
    {"let q = ::m.Quat(0, 0, 0, 0); let n = q.normalize(); return $\"{n} {q}\"", "Quat(0, 0, 0, 0) Quat(0, 0, 0, 0)"},
    {"return ::m.Quat(0, 0, 3, 4).normalize()", "Quat(0, 0, 0.6, 0.8)"},
    {"let t = ::m.TMatrix(); return $\"{t[3]} {t.getcol(1.9)}\"", "Point3(0, 0, 0) Point3(0, 1, 0)"},
    {"let t = ::m.TMatrix(); try { t.getcol(4) } catch (e) { return e == null }", "true"},
    {"let t = ::m.TMatrix(); t.setcol(3, 1, 2, 3); let u = ::m.TMatrix(); u.setcol(3, ::m.Point3(1, 2, 3)); return t.isEqual(u) && t[3].x == 1", "true"},
    {"let t = ::m.TMatrix() * 2; t[3] = ::m.Point3(2, 0, 0); return ::r(t.inverse())", "0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, -1, 0, 0"},
    {"let t = ::m.TMatrix() * 0; return t.inverse()", "error: Singular matrix"},
    {"let t = ::m.TMatrix(); t[1] = ::m.Point3(2, 0, 0); t.orthonormalize(); return ::r(t)", "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0"},
    {"return ::r(::m.matrix_to_euler(::m.make_tm_axis(::m.Point3(0, 0, 1), 0.5)))", "0, 0.5, 0"},
    {"return ::m.euler_to_quat(::m.Point3())", "Quat(0, 0, 0, 1)"},
    {"return ::r(::m.quat_to_euler(::m.euler_to_quat(::m.Point3(0.3, -0.4, 1.1))))", "0.3, -0.4, 1.1"},
    {"return ::r(::m.matrix_to_euler(::m.quat_to_matrix(::m.euler_to_quat(::m.Point3(-1.2, 0.7, 0.25)))))", "-1.2, 0.7, 0.25"},
    {"return ::r(::m.quat_to_euler(::m.dir_to_quat(::m.Point3(0, 0, -1))))", "1.5708, 0, 0"},
    {"return ::m.quat_rotation_arc(::m.Point3(1, 0, 0), ::m.Point3(-1, 0, 0)).isEqual(::m.Quat(0, 1, 0, 0))", "true"},
    {"return ::r(::m.quat_rotation_arc(::m.Point3(1, 0, 0), ::m.Point3(0, 1, 0)))", "0, 0, 0.7071, 0.7071"},
    {"let a = ::m.Quat(); let b = ::m.euler_to_quat(::m.Point3(1, 0, 0)); "
     "return $\"{::r(::m.qinterp(a, b, 0))} {::r(::m.qinterp(a, b, 1)) == ::r(b)}\"", "0, 0, 0, 1 true"},
    {"return [::m.cvt(5, 0, 10, 100, 200), ::m.cvt(5, 10, 0, 200, 100), ::m.cvt(12, 0, 10, 100, 200)].map(@(v) $\"{v}\").reduce(@(a, b) a + \" \" + b)", "150 150 200"},
    {"return ::m.cvt(\"a\", 0, 1, 0, 1)", "error: Wrong argument type, expected 'float', got 'string'"},
    {"return ::m.make_tm_quat(::m.Point3())", "error: Wrong argument type, expected 'Quat', got 'Point3'"},
    {"return [::m.norm_s_ang(7) - (7 - 6.2831855), ::m.norm_s_ang(-4) - (-4 + 6.2831855)].map(@(v) v < 1e-6 && v > -1e-6)[0]", "true"},
    {"return ::m.TMatrix().tostring()", "TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0])"},
    {"return ::m.TMatrix().__setstate([1])", "error: raw_float_setstate: invalid data size = 4 bytes, expected 48"},
  });
}
// Points go in as a flat list of x, y pairs. An open spline clamps its parameter to 0..1, while a
// closed one wraps it, so 1.25 samples the same place as 0.25. In the final check the points span
// 6 units, so a quarter of the monotonic parameter should cover 1.5; the squared difference below
// 0.01 allows an error of 0.1.
TEST(KorvelMathSpline, BuildSampleAndRefuse)
{
  MathVm vm;
  // Short name for the builder class; the rows below depend on it.
  EXPECT_EQ(vm.eval("::S <- ::m.CatmullRomSplineBuilder2D"), "null");
  // At 0.25 between x = 0 and x = 10, a third argument of 1 gives flat ends: 10 * (3 * 0.0625 - 2
  // * 0.015625) = 1.5625. Without it the result matches end slopes of 5, which add 5 * (0.140625 -
  // 0.046875) = 0.46875 and give 2.03125. The clone row shows that a copy has its own data:
  // rebuilding the original leaves the clone's length at 10.
  runCases(vm, {
    {"let s = ::S(); return $\"{s.getRawPoint(0.5)} {s.getMonotonicPoint(0.5)} {s.getTotalSplineLength()}\"",
      "Point2(0, 0) Point2(0, 0) 0"},
    {"let s = ::S(); s.build([0, 0, 10, 0]); return $\"{s.getRawPoint(0)} {s.getRawPoint(0.5)} {s.getRawPoint(1)} {s.getTotalSplineLength()}\"",
      "Point2(0, 0) Point2(5, 0) Point2(10, 0) 10"},
    {"let s = ::S(); s.build([0, 0, 10, 0]); return s.getRawPoint(0.25)", "Point2(2.03125, 0)"},
    {"let s = ::S(); s.build([0, 0, 10, 0], false, 1); return s.getRawPoint(0.25)", "Point2(1.5625, 0)"},
    {"return ::S().build([1, 2, 3])", "error: At least 2 points are required"},
    {"return ::S().build([])", "error: Failed to parse points"},
    {"return ::S(1)", "error: Invalid arguments count: 1 provided, 0 expected"},
    {"let s = ::S(); s.build([0, 0, 4, 1, 9, 3]); return s.getRawPoint(-3).isEqual(s.getRawPoint(0)) && s.getRawPoint(7).isEqual(s.getRawPoint(1))", "true"},
    {"let s = ::S(); s.build([0, 0, 4, 1, 9, 3], true); return s.getRawPoint(1.25).isEqual(s.getRawPoint(0.25)) && s.getRawPoint(1).isEqual(s.getRawPoint(0))", "true"},
    {"let s = ::S(); s.build([0, 0, 1, 0, 1, 1, 0, 1], true); return $\"{s.getMonotonicPoint(0)} {s.getMonotonicPoint(1)}\"", "Point2(0, 0) Point2(0, 0)"},
    {"let s = ::S(); s.build([0, 0, 4, 1, 9, 3]); return s.getRawNormal(0.3).isEqual(s.getRawPoint(0.3)) && s.getMonotonicNormal(0.3).isEqual(s.getMonotonicPoint(0.3))", "true"},
    {"let s = ::S(); s.build([0, 0, \"a\", 5]); return s.getRawPoint(1)", "Point2(0, 5)"},
    {"let s = ::S(); s.build([0, 0, 4, 1], true); return $\"{s.getRawPoint((@(z) z * z * 0.0)(1e38))} {s.getRawPoint((@(z) z * z)(1e38))}\"", "Point2(0, 0) Point2(0, 0)"},
    {"let s = ::S(); s.build([0, 0, 10, 0]); let c = clone s; s.build([0, 0, 1, 0]); return $\"{c.getTotalSplineLength()} {s.getTotalSplineLength()}\"", "10 1"},
    {"return ::S().getRawPoint(\"x\")", "error: Wrong argument type, expected 'float', got 'string'"},
    {"return ::S.getRawPoint.call(::m.Point2(), 0)", "error: wrong type (CatmullRomSplineBuilder2D expected, got Point2)"},
  });
  // Equal steps of the monotonic parameter move equal distances.
  EXPECT_EQ(vm.eval("let s = ::S(); s.build([0, 0, 1, 0, 5, 0, 6, 0]); let a = s.getMonotonicPoint(0.25).x; "
                    "let b = s.getMonotonicPoint(0.5).x; return (b - a - 1.5) * (b - a - 1.5) < 0.01"),
    "true");
}
} // namespace
