// Quat, TMatrix and the rotation functions of korvel.math. Intermediates are
// doubles; every stored component is rounded to a 32-bit float once.
#include "vbindKorvelMathRotations.h"

#include <vbind/vbindMemberMethods.h>

#include <float.h>

namespace bindvelorn
{
namespace
{
// Below this length a vector counts as zero (in single precision).
constexpr float TINY = 4e-19f;
// Rounded to single precision: the two Euler conversions return this exact value at their poles,
// and norm_s_ang compares against and shifts by the two constants that follow.
constexpr float HALF_PI = 1.5707964f;
constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI = 6.2831855f;

// Double-precision working vector. Products and lengths stay in doubles until setCol or a Point3
// or Quat initializer narrows them.
struct D3
{
  double x, y, z;
};
// TMatrix is indexed column first, m.m[column][row]. Columns 0 to 2 hold the rotation and scale
// axes and column 3 the translation, so a mathematical element (r, c) is read as m.m[c][r] all
// through these functions.
D3 col(const TMatrix &m, int c) { return {m.m[c][0], m.m[c][1], m.m[c][2]}; }
void setCol(TMatrix &m, int c, const D3 &v)
{
  m.m[c][0] = float(v.x), m.m[c][1] = float(v.y), m.m[c][2] = float(v.z);
}
D3 cross(const D3 &a, const D3 &b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const D3 &a, const D3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(const D3 &a) { return sqrt(dot(a, a)); }
D3 scaled(const D3 &a, double k) { return {a.x * k, a.y * k, a.z * k}; }
// 1/|v|, or 0 for a vector shorter than TINY.
double invLen(const D3 &a)
{
  float l = float(len(a));
  return l > TINY ? 1.0 / double(l) : 0.0;
}
// Gives the zero vector, not a NaN, when a is shorter than TINY, since invLen returns 0 for it.
D3 normalized(const D3 &a) { return scaled(a, invLen(a)); }
// The == tests also match negative zero, for which plain atan2 could return pi: atan2(0, -0) is
// pi, while this returns 0.
double atan2z(double y, double x) { return y == 0 && x == 0 ? 0.0 : atan2(y, x); }

// Writes only the diagonal. The other entries, translation included, keep what default
// construction of TMatrix gives them; matrixOf and make_tm_axis rely on the same for column 3.
TMatrix identity()
{
  TMatrix m;
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1;
  return m;
}

// The rotation of q in the 2w² form (rows r, columns c).
void quatRotation(const Quat &q, double r[3][3])
{
  double x = q.x, y = q.y, z = q.z, w = q.w;
  r[0][0] = 2 * x * x + 2 * w * w - 1, r[0][1] = 2 * (x * y - w * z), r[0][2] = 2 * (x * z + w * y);
  r[1][0] = 2 * (x * y + w * z), r[1][1] = 2 * y * y + 2 * w * w - 1, r[1][2] = 2 * (y * z - w * x);
  r[2][0] = 2 * (x * z - w * y), r[2][1] = 2 * (y * z + w * x), r[2][2] = 2 * z * z + 2 * w * w - 1;
}
TMatrix matrixOf(const double r[3][3])
{
  TMatrix m;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row)
      m.m[c][row] = float(r[row][c]);
  return m;
}

// Takes the four magnitudes from the diagonal, then finds the signs by trying all 16 combinations
// and keeping the one whose off-diagonal products fit the matrix best. For a 90 degree turn about
// Z the diagonal is 0, 0, 1, so X = Y = 0 and Z = W = 0.7071, and equal signs for z and w
// reproduce the -1 and 1 beside the diagonal.
Quat quatFromMatrix(const TMatrix &src)
{
  double M[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      M[r][c] = src.m[c][r];
  // A negative determinant means the matrix mirrors, which no quaternion can express, so the third
  // column is negated to leave a right-handed basis.
  if (dot(col(src, 0), cross(col(src, 1), col(src, 2))) < 0)
    for (int r = 0; r < 3; ++r)
      M[r][2] = -M[r][2];
  // Rounding or a scaled matrix can push the sum below zero; such a component becomes 0 instead of
  // the NaN that sqrt would give.
  auto mag = [](double v) { return v > 0 ? 0.5 * sqrt(v) : 0.0; };
  double X = mag(1 + M[0][0] - M[1][1] - M[2][2]), Y = mag(1 - M[0][0] + M[1][1] - M[2][2]),
         Z = mag(1 - M[0][0] - M[1][1] + M[2][2]), W = mag(1 + M[0][0] + M[1][1] + M[2][2]);
  // If no error is below this start value, for example because an off-diagonal element is NaN, the
  // result stays the zero quaternion.
  double best = FLT_MAX;
  Quat q{0, 0, 0, 0};
  for (int sx = 0; sx < 2; ++sx)
    for (int sy = 0; sy < 2; ++sy)
      for (int sz = 0; sz < 2; ++sz)
        for (int sw = 0; sw < 2; ++sw)
        {
          double x = sx ? -X : X, y = sy ? -Y : Y, z = sz ? -Z : Z, w = sw ? -W : W;
          auto sq = [](double v) { return v * v; };
          double err = sq(2 * (x * y - w * z) - M[0][1]) + sq(2 * (x * z + w * y) - M[0][2]) +
                       sq(2 * (x * y + w * z) - M[1][0]) + sq(2 * (y * z - w * x) - M[1][2]) +
                       sq(2 * (x * z - w * y) - M[2][0]) + sq(2 * (y * z + w * x) - M[2][1]);
          // q and -q give the same error, and the strict comparison keeps the one tried first, so
          // the result has a non-negative x.
          if (err < best)
            best = err, q = Quat{float(x), float(y), float(z), float(w)};
        }
  return q;
}

// Accepts no arguments, four numbers, or one TMatrix or Quat. Slot 1 holds the instance, so script
// arguments start at slot 2. The value is assembled in a local and stored only after all checks
// pass, so a rejected call writes nothing into the instance.
SQInteger quatCtor(HSQUIRRELVM vm)
{
  SQInteger n = scriptArgCount(vm);
  Quat q;
  if (n == 4)
  {
    for (int i = 0; i < 4; ++i)
    {
      if (!Vbind::isNumber(vm, 2 + i))
        return sq_throwerror(vm, "All components must be numbers");
      comps(q)[i] = readComponent<float>(vm, 2 + i);
    }
  }
  else if (n == 1)
  {
    if (Vbind::ClassType<TMatrix>::IsInstance(vm, 2))
      q = quatFromMatrix(*Vbind::ClassType<TMatrix>::GetInstance(vm, 2));
    else if (Vbind::ClassType<Quat>::IsInstance(vm, 2))
      q = *Vbind::ClassType<Quat>::GetInstance(vm, 2);
    else
      return sq_throwerror(vm, "Expected source TMatrix or Quat as argument");
  }
  else if (n != 0)
  {
    char buf[96];
    snprintf(buf, sizeof(buf), "Invalid arguments count: %d provided, 0, 1 or 4 expected", int(n));
    return sq_throwerror(vm, buf);
  }
  constructedValue<Quat>(vm) = q;
  return 0;
}

// Hamilton product a·b: as a rotation it applies b first, then a. Two 90 degree turns about Z,
// each (0, 0, 0.7071, 0.7071), give z = 0.5 + 0.5 = 1 and w = 0.5 - 0.5 = 0, a half turn.
Quat quatProduct(const Quat &a, const Quat &b)
{
  double x1 = a.x, y1 = a.y, z1 = a.z, w1 = a.w, x2 = b.x, y2 = b.y, z2 = b.z, w2 = b.w;
  return Quat{float(w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2), float(w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2),
    float(w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2), float(w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2)};
}

SQInteger quatMul(HSQUIRRELVM vm)
{
  Quat *a = self<Quat>(vm);
  if (!a)
    return SQ_ERROR;
  if (Vbind::ClassType<Quat>::IsInstance(vm, 2))
    return pushValue(vm, quatProduct(*a, *Vbind::ClassType<Quat>::GetInstance(vm, 2)));
  // A point is rotated through the matrix of quatRotation. That matrix does not divide by the
  // quaternion's length, so the quaternion should be of unit length for a pure rotation.
  if (Vbind::ClassType<Point3>::IsInstance(vm, 2))
  {
    const Point3 &p = *Vbind::ClassType<Point3>::GetInstance(vm, 2);
    double r[3][3];
    quatRotation(*a, r);
    return pushValue(vm, Point3{float(r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z),
                           float(r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z),
                           float(r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z)});
  }
  return sq_throwerror(vm, "Invalid multiplier type");
}

// Returns a normalized copy and leaves the instance as it is, unlike orthonormalize on TMatrix,
// which works in place. A quaternion of length zero gives the zero quaternion.
SQInteger quatNormalize(HSQUIRRELVM vm)
{
  Quat *a = methodSelf<Quat>(vm);
  if (!a)
    return SQ_ERROR;
  double l = sqrt(double(a->x) * a->x + double(a->y) * a->y + double(a->z) * a->z + double(a->w) * a->w);
  Quat r{0, 0, 0, 0};
  if (l != 0)
    r = Quat{float(a->x / l), float(a->y / l), float(a->z / l), float(a->w / l)};
  return pushValue(vm, r);
}

SQInteger tmCtor(HSQUIRRELVM vm)
{
  SQInteger n = scriptArgCount(vm);
  TMatrix m = identity();
  if (n == 1)
  {
    if (!Vbind::ClassType<TMatrix>::IsInstance(vm, 2))
      return sq_throwerror(vm, "Expected source matrix to copy from as argument");
    m = *Vbind::ClassType<TMatrix>::GetInstance(vm, 2);
  }
  else if (n != 0)
  {
    char buf[96];
    snprintf(buf, sizeof(buf), "Invalid arguments count: %d provided, 0 or 1 expected", int(n));
    return sq_throwerror(vm, buf);
  }
  constructedValue<TMatrix>(vm) = m;
  return 0;
}

// A.R·B.R, with A.R·B.t + A.t as translation when `translate`.
TMatrix compose(const TMatrix &a, const TMatrix &b, bool translate)
{
  TMatrix r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 3; ++row)
    {
      double v = 0;
      for (int k = 0; k < 3; ++k)
        v += double(a.m[k][row]) * b.m[c][k];
      if (c == 3)
        v = translate ? v + a.m[3][row] : 0.0;
      r.m[c][row] = float(v);
    }
  return r;
}

SQInteger tmMul(HSQUIRRELVM vm)
{
  TMatrix *a = self<TMatrix>(vm);
  if (!a)
    return SQ_ERROR;
  if (Vbind::ClassType<TMatrix>::IsInstance(vm, 2))
    return pushValue(vm, compose(*a, *Vbind::ClassType<TMatrix>::GetInstance(vm, 2), true));
  // The point is treated as a position: column 3 is added after the rotation and scale.
  if (Vbind::ClassType<Point3>::IsInstance(vm, 2))
  {
    const Point3 &p = *Vbind::ClassType<Point3>::GetInstance(vm, 2);
    float out[3];
    for (int row = 0; row < 3; ++row)
      out[row] = float(double(a->m[0][row]) * p.x + double(a->m[1][row]) * p.y + double(a->m[2][row]) * p.z +
                       a->m[3][row]);
    return pushValue(vm, Point3{out[0], out[1], out[2]});
  }
  // A number scales all 12 components, the translation column as well as the axes.
  if (Vbind::isNumber(vm, 2))
  {
    double k = Vbind::getAsFloat<float>::getFromStack(vm, 2);
    TMatrix r;
    for (int i = 0; i < 12; ++i)
      comps(r)[i] = float(comps(*a)[i] * k);
    return pushValue(vm, r);
  }
  return sq_throwerror(vm, "Invalid multiplier type");
}
// The % operator: composes the 3x3 parts as * does but leaves the translation at zero.
SQInteger tmModulo(HSQUIRRELVM vm)
{
  TMatrix *a = self<TMatrix>(vm);
  if (!a || !Vbind::checkInstanceArg<TMatrix>(vm, 2))
    return SQ_ERROR;
  return pushValue(vm, compose(*a, *Vbind::ClassType<TMatrix>::GetInstance(vm, 2), false));
}

// Inverts the 3x3 part by cofactors, so scale and shear are handled, not only rotations. The
// translation becomes -(inverse · t), computed from the unrounded inverse.
SQInteger tmInverse(HSQUIRRELVM vm)
{
  TMatrix *a = self<TMatrix>(vm);
  if (!a)
    return SQ_ERROR;
  double m[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[r][c] = a->m[c][r];
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Written as a negated comparison so that a NaN determinant is refused too. The limit is
  // absolute, not relative to scale: a uniform scale of 0.00005 has a determinant of about
  // 1.25e-13 and is reported as singular.
  if (!(fabs(det) > double(1e-12f)))
    return sq_throwerror(vm, "Singular matrix");
  double inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
    {
      // The cofactor of (c, r), transposed into place.
      int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      // Cyclic indices carry the cofactor's sign, so no alternating factor is needed: for r = 0, c
      // = 1 this is (m[2][1]·m[0][2] - m[2][2]·m[0][1]) / det.
      inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  TMatrix out;
  for (int r = 0; r < 3; ++r)
  {
    double t = 0;
    for (int c = 0; c < 3; ++c)
    {
      out.m[c][r] = float(inv[r][c]);
      t += inv[r][c] * a->m[3][c];
    }
    out.m[3][r] = float(-t);
  }
  return pushValue(vm, out);
}

// Changes the instance in place and returns nothing. Column 0 keeps its direction, column 1 is
// straightened against it and column 2 is rebuilt from both, whatever it held; the translation is
// untouched. Columns (2,0,0) and (1,3,0) become (1,0,0) and (0,1,0), with (0,0,1) as the third. If
// columns 0 and 1 are parallel or zero, their cross product vanishes and all three end up zero.
SQInteger tmOrthonormalize(HSQUIRRELVM vm)
{
  TMatrix *a = methodSelf<TMatrix>(vm);
  if (!a)
    return SQ_ERROR;
  // The order matters: each step reads columns the earlier steps have already replaced, so column
  // 2 must be perpendicular to column 0 before column 1 is derived from it.
  setCol(*a, 2, normalized(cross(col(*a, 0), col(*a, 1))));
  setCol(*a, 1, normalized(cross(col(*a, 2), col(*a, 0))));
  setCol(*a, 0, normalized(cross(col(*a, 1), col(*a, 2))));
  return 0;
}

// Throwing null from a _get or _set metamethod is Squirrel's way of saying the key does not exist,
// so the VM reports a missing index itself.
SQInteger throwNull(HSQUIRRELVM vm)
{
  sq_pushnull(vm);
  return sq_throwobject(vm);
}
// Returns a column from 0 to 3, with 3 the translation, or -1 for a key that is not a number or
// lies outside that range.
int columnIndex(HSQUIRRELVM vm)
{
  if (!Vbind::isNumber(vm, 2))
    return -1;
  SQInteger i = 0;
  sq_getinteger(vm, 2, &i);
  return i >= 0 && i <= 3 ? int(i) : -1;
}
// Returns a new Point3, so changing the result does not change the matrix; tmSetCol writes a
// column back.
SQInteger tmGetCol(HSQUIRRELVM vm)
{
  TMatrix *a = self<TMatrix>(vm);
  if (!a)
    return SQ_ERROR;
  int c = columnIndex(vm);
  if (c < 0)
    return throwNull(vm);
  return pushValue(vm, Point3{a->m[c][0], a->m[c][1], a->m[c][2]});
}
// Takes the column index followed by either three numbers or one Point3. The index is checked
// before anything is written.
SQInteger tmSetCol(HSQUIRRELVM vm)
{
  TMatrix *a = self<TMatrix>(vm);
  if (!a)
    return SQ_ERROR;
  int c = columnIndex(vm);
  if (c < 0)
    return throwNull(vm);
  // With the index and at least three more arguments the components come from slots 3 to 5, and
  // one that is not a number is stored as 0. With fewer arguments slot 3 must hold a Point3.
  if (scriptArgCount(vm) >= 4)
  {
    for (int i = 0; i < 3; ++i)
      a->m[c][i] = Vbind::isNumber(vm, 3 + i) ? readComponent<float>(vm, 3 + i) : 0.0f;
    return 0;
  }
  if (!Vbind::checkInstanceArg<Point3>(vm, 3))
    return SQ_ERROR;
  const Point3 &p = *Vbind::ClassType<Point3>::GetInstance(vm, 3);
  a->m[c][0] = p.x, a->m[c][1] = p.y, a->m[c][2] = p.z;
  return 0;
}

template <class T>
void bindState(Vbind::Class<T> &c)
{
  c.VelornFuncDeclString(&vecIsEqual<T>, "instance.isEqual(other: any): bool")
    .VelornFuncDeclString(&vecSetState<T>, "instance.__setstate(state: array, [dummy: any]): null")
    .VelornFuncDeclString(&vecGetState<T>, "instance.__getstate([dummy: any]): array")
    .VelornFuncDeclString(&vecToString<T>, "instance._tostring(): string");
}
} // namespace

// _get and getcol share one native, as do _set and setcol, so m[3] and m.getcol(3) treat their
// index alike.
void bind_math_rotation_classes(HSQUIRRELVM vm)
{
  Vbind::Class<TMatrix> tm(vm, "TMatrix");
  tm.UseInlineUserdata()
    .VelornCtor(&tmCtor, 0, ".x")
    .BindNative("orthonormalize", &tmOrthonormalize, 1)
    .VelornFuncDeclString(&tmMul, "instance._mul(other: instance|number): instance")
    .VelornFuncDeclString(&vecAdd<TMatrix>, "instance._add(other: instance): instance")
    .VelornFuncDeclString(&vecSub<TMatrix>, "instance._sub(other: instance): instance")
    .VelornFuncDeclString(&tmModulo, "instance._modulo(other: instance): instance")
    .VelornFuncDeclString(&tmSetCol, "instance._set(col: int, arg: instance|number, ...): null")
    .VelornFuncDeclString(&tmSetCol, "instance.setcol(col: int, arg: instance|number, ...): null")
    .VelornFuncDeclString(&vecUnm<TMatrix>, "instance._unm(): instance")
    .BindNative("inverse", &tmInverse, 1)
    .VelornFuncDeclString(&tmGetCol, "instance._get(idx: any): instance")
    .VelornFuncDeclString(&tmGetCol, "instance.getcol(idx: any): instance");
  bindState(tm);

  Vbind::Class<Quat> q(vm, "Quat");
  q.UseInlineUserdata().VelornCtor(&quatCtor, 0, ".x|nnnn");
  // The fields are bound by byte offset, one float after another, so Quat must remain four
  // contiguous floats in the order of VecTraits<Quat>::names.
  for (int i = 0; i < 4; ++i)
    q.NativeVar(VecTraits<Quat>::names[i], sizeof(float) * size_t(i), 0);
  // The second _mul replaces the first: a Quat multiplies instances only.
  q.VelornFuncDeclString(&quatMul, "instance._mul(other: instance|number): instance")
    .VelornFuncDeclString(&quatMul, "instance._mul(other: instance): instance")
    .VelornFuncDeclString(&vecUnm<Quat>, "instance._unm(): instance")
    .BindNative("normalize", &quatNormalize, 1);
  bindState(q);
}

// Returns the angles about Y, Z and X, in that order, in radians. Each element is multiplied by
// the inverse length of its own column, so positive scale does not affect the result.
Point3 matrix_to_euler(const TMatrix &m)
{
  double i0 = invLen(col(m, 0)), i1 = invLen(col(m, 1)), i2 = invLen(col(m, 2));
  float s = float(m.m[0][1] * i0);
  // At the pole the first and third angles turn about the same axis and cannot be told apart, so
  // the third is set to 0 and the first is read from column 2. The test also keeps an s rounded
  // above 1 away from asin, which would return NaN.
  if (s >= 1)
    return Point3{float(atan2z(m.m[2][0] * i2, m.m[2][2] * i2)), HALF_PI, 0};
  if (s <= -1)
    return Point3{float(-atan2z(m.m[2][0] * i2, m.m[2][2] * i2)), -HALF_PI, 0};
  return Point3{float(atan2z(-m.m[0][2] * i0, m.m[0][0] * i0)), float(asin(double(s))),
    float(atan2z(-m.m[2][1] * i2, m.m[1][1] * i1))};
}

// Combines half-angle turns so that a vector is turned about X by e.z, then about Z by e.y, then
// about Y by e.x. For e = (pi/2, 0, 0) only the terms with ca and cb remain, giving (0, 0.7071, 0,
// 0.7071).
Quat euler_to_quat(const Point3 &e)
{
  float sh = sinf(e.x * 0.5f), ch = cosf(e.x * 0.5f), sa = sinf(e.y * 0.5f), ca = cosf(e.y * 0.5f),
        sb = sinf(e.z * 0.5f), cb = cosf(e.z * 0.5f);
  return Quat{sh * sa * cb + ch * ca * sb, sh * ca * cb + ch * sa * sb, ch * sa * cb - sh * ca * sb,
    ch * ca * cb - sh * sa * sb};
}

// The rotation that takes +X to the direction of d, without roll; the length of d does not matter.
// For d = (0, 0, -1) the first angle is atan2(1, 0) = pi/2 and the second 0. A zero d gives the
// identity, because atan2z returns 0 for both angles.
Quat dir_to_quat(const Point3 &d)
{
  double r = sqrt(double(d.x) * d.x + double(d.z) * d.z);
  return euler_to_quat(Point3{float(atan2z(-d.z, d.x)), float(atan2z(d.y, r)), 0});
}

// Inverse of euler_to_quat for unit quaternions, up to the overall sign. wz + xy is half the sine
// of the second angle, so it approaches 0.5 at the poles.
Point3 quat_to_euler(const Quat &q)
{
  double x = q.x, y = q.y, z = q.z, w = q.w;
  float test = float(w * z + x * y);
  // The cutoff lies about 0.36 degrees from the pole. There the third angle is set to 0 and the
  // first takes up the whole remaining turn; below it the asin argument stays inside -1 to 1.
  if (test >= 0.49999f)
    return Point3{float(2 * atan2z(x, w)), HALF_PI, 0};
  if (test <= -0.49999f)
    return Point3{float(-2 * atan2z(x, w)), -HALF_PI, 0};
  return Point3{float(atan2z(w * y - x * z, 0.5 - y * y - z * z)), float(asin(2 * (w * z + x * y))),
    float(atan2z(w * x - y * z, 0.5 - x * x - z * z))};
}

// Takes the off-diagonal elements from quatRotation but the diagonal in the 1 - 2(...) form. The
// two agree only at unit length: for (0, 0, 0, 2) the diagonal is 1 here and 7 in make_tm_quat,
// and a zero quaternion gives the identity.
TMatrix quat_to_matrix(const Quat &q)
{
  double r[3][3];
  quatRotation(q, r);
  double x = q.x, y = q.y, z = q.z;
  r[0][0] = 1 - 2 * (y * y + z * z), r[1][1] = 1 - 2 * (x * x + z * z), r[2][2] = 1 - 2 * (x * x + y * y);
  return matrixOf(r);
}

// Shortest rotation from one direction to the other; both are normalized first. With d = cos θ, s
// is 2cos(θ/2), so the cross product divided by s has length sin(θ/2) and s/2 is w. From X to Y: d
// = 0, s = 1.4142, result (0, 0, 0.7071, 0.7071).
Quat quat_rotation_arc(const Point3 &from, const Point3 &to)
{
  D3 f = normalized({from.x, from.y, from.z}), t = normalized({to.x, to.y, to.z});
  float d = float(dot(f, t));
  // For nearly opposite directions the cross product and s both approach zero and give no usable
  // axis, so a half turn about an axis perpendicular to f is returned instead.
  if (d < -0.9999f)
  {
    // Both candidates are perpendicular to f. Choosing by f.z keeps the axis at least about 0.7
    // long, so normalizing it never hits the zero case.
    D3 axis = fabs(f.z) > 0.70710677 ? D3{0, -f.z, f.y} : D3{-f.y, f.x, 0};
    axis = normalized(axis);
    return Quat{float(axis.x), float(axis.y), float(axis.z), 0};
  }
  double s = sqrt(2.0 * d + 2.0);
  double k = float(s) > TINY ? 1.0 / s : 0.0;
  D3 c = cross(f, t);
  return Quat{float(c.x * k), float(c.y * k), float(c.z * k), float(s / 2)};
}

// Spherical interpolation along the shorter arc, for unit quaternions. t is not clamped, so values
// outside 0 to 1 extrapolate.
Quat qinterp(const Quat &a, const Quat &b, float t)
{
  double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
  Quat r;
  // Nearly equal inputs are blended linearly, since sin(theta) would be close to zero as a
  // divisor. The blend is not renormalized.
  if (float(d) >= 0.9999f)
  {
    for (int i = 0; i < 4; ++i)
      comps(r)[i] = float(comps(a)[i] + (double(comps(b)[i]) - comps(a)[i]) * t);
    return r;
  }
  // b is close to -a, which is the same rotation, so the blend runs from -a to b; t = 0 therefore
  // returns -a.
  if (float(d) <= -0.9999f)
  {
    for (int i = 0; i < 4; ++i)
      comps(r)[i] = float(-comps(a)[i] + (double(comps(b)[i]) + comps(a)[i]) * t);
    return r;
  }
  // A negative dot product flips b's sign to stay on the shorter arc. The branches above have
  // taken |d| from 0.9999 up, so acos stays in its domain and st is not zero. With d = 0 and t =
  // 0.5, theta is pi/2 and both weights are 0.7071.
  double sign = d < 0 ? -1 : 1, theta = acos(fabs(d)), st = sin(theta);
  double ka = sin((1 - double(t)) * theta) / st, kb = sign * sin(double(t) * theta) / st;
  for (int i = 0; i < 4; ++i)
    comps(r)[i] = float(comps(a)[i] * ka + comps(b)[i] * kb);
  return r;
}

// Maps v linearly from a0..a1 to b0..b1 and clamps at the ends. A reversed source range is swapped
// together with its targets: cvt(3, 10, 0, 0, 100) becomes 0..10 to 100..0 and gives 100 - 3 · 100
// / 10 = 70.
float cvt(float v, float a0, float a1, float b0, float b1)
{
  if (a0 > a1)
    std::swap(a0, a1), std::swap(b0, b1);
  if (v <= a0)
    return b0;
  if (v >= a1)
    return b1;
  // Keeps a vanishing range out of the division below. When a0 equals a1, the two tests above have
  // already settled it: b0 up to that value and b1 beyond.
  if (!(fabsf(a1 - a0) > TINY))
    return b0;
  return float(double(b0) + (double(v) - a0) * (double(b1) - b0) / (double(a1) - a0));
}

TMatrix make_tm_quat(const Quat &q)
{
  // Without this test quatRotation would turn the zero quaternion into a matrix with -1 on the
  // diagonal.
  if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0)
    return identity();
  double r[3][3];
  quatRotation(q, r);
  return matrixOf(r);
}

// Rotation by angle radians about the axis, built with Rodrigues' formula. The axis may have any
// length except zero, which gives the identity. About Z by pi/2, column 0 comes out as (0, 1, 0),
// so X turns towards Y.
TMatrix make_tm_axis(const Point3 &axis, float angle)
{
  double l = sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
  if (l == 0)
    return identity();
  double x = axis.x / l, y = axis.y / l, z = axis.z / l, c = cos(double(angle)), s = sin(double(angle)), k = 1 - c;
  TMatrix m;
  setCol(m, 0, {c + k * x * x, k * x * y + s * z, k * x * z - s * y});
  setCol(m, 1, {k * x * y - s * z, c + k * y * y, k * y * z + s * x});
  setCol(m, 2, {k * x * z + s * y, k * y * z - s * x, c + k * z * z});
  return m;
}

// Brings an angle in radians into -pi to pi, both ends included. fmodf keeps the sign and leaves
// less than a full turn, so one correction is enough: 4 becomes 4 - 6.2832 = -2.2832. An infinite
// or NaN angle gives NaN.
float norm_s_ang(float a)
{
  float r = fmodf(a, TWO_PI);
  if (r > PI_F)
    return r - TWO_PI;
  if (r < -PI_F)
    return r + TWO_PI;
  return r;
}

// The last number is the function's parameter count plus one for the environment object in slot 1,
// as with 6 for the five floats of cvt, so it has to change along with a signature.
void bind_math_rotation_functions(Vbind::Object &t)
{
  t.BindFunc("matrix_to_euler", &matrix_to_euler, Vbind::SqGlobalThunk<decltype(&matrix_to_euler)>::Func, 2)
    .BindFunc("euler_to_quat", &euler_to_quat, Vbind::SqGlobalThunk<decltype(&euler_to_quat)>::Func, 2)
    .BindFunc("dir_to_quat", &dir_to_quat, Vbind::SqGlobalThunk<decltype(&dir_to_quat)>::Func, 2)
    .BindFunc("quat_to_euler", &quat_to_euler, Vbind::SqGlobalThunk<decltype(&quat_to_euler)>::Func, 2)
    .BindFunc("quat_to_matrix", &quat_to_matrix, Vbind::SqGlobalThunk<decltype(&quat_to_matrix)>::Func, 2)
    .BindFunc("quat_rotation_arc", &quat_rotation_arc, Vbind::SqGlobalThunk<decltype(&quat_rotation_arc)>::Func, 3)
    .BindFunc("qinterp", &qinterp, Vbind::SqGlobalThunk<decltype(&qinterp)>::Func, 4)
    .BindFunc("cvt", &cvt, Vbind::SqGlobalThunk<decltype(&cvt)>::Func, 6)
    .BindFunc("make_tm_quat", &make_tm_quat, Vbind::SqGlobalThunk<decltype(&make_tm_quat)>::Func, 2)
    .BindFunc("make_tm_axis", &make_tm_axis, Vbind::SqGlobalThunk<decltype(&make_tm_axis)>::Func, 3)
    .BindFunc("norm_s_ang", &norm_s_ang, Vbind::SqGlobalThunk<decltype(&norm_s_ang)>::Func, 2);
}
} // namespace bindvelorn
