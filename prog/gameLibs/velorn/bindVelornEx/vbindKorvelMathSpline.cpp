/*
 * Builds a 2D spline from control points and hands it to scripts as a class. Building pads the
 * points with outer neighbours, then walks the curve in equal parameter steps to fill a table of
 * accumulated lengths. Raw queries bring their parameter into range and evaluate the curve there;
 * monotonic queries first use the table to turn a share of the total length into a curve
 * parameter. The script wrapper unpacks a flat number array and must build before queries mean
 * anything; until then they give a default point and length 0.
 */
#include "vbindKorvelMathSpline.h"

#include "vbindKorvelMathVectors.h"

#include <vbind/vbindMemberMethods.h>

#include <algorithm>

namespace bindvelorn
{
// Adds one neighbour before and one after the points, and a second one after if closed, so every
// segment has four entries to read. Four open points give 6 entries, 3 segments and 48 samples;
// closed, they give 4 segments. With fewer than two points the earlier curve stays in place.
bool CatmullRomSplineBuilder2D::build(const std::vector<Point2> &p, bool closed, float t)
{
  size_t k = p.size();
  if (k < 2)
    return false;
  isClosed = closed;
  tension = t;
  std::vector<Point2> table;
  table.reserve(k + 3);
  table.push_back(closed ? p[k - 1] : p[0]);
  table.insert(table.end(), p.begin(), p.end());
  table.push_back(closed ? p[0] : p[k - 1]);
  if (closed)
    table.push_back(p[1]);
  // Must come before the sampling, because pointAt reads points and tension from the object.
  points.swap(table);
  size_t samples = SAMPLES_PER_SEGMENT * (points.size() - 3);
  arcLengths.assign(samples + 1, 0.0f);
  Point2 prev = pointAt(0);
  for (size_t i = 1; i <= samples; ++i)
  {
    Point2 cur = pointAt(float(double(i) / double(samples)));
    double dx = double(cur.x) - prev.x, dy = double(cur.y) - prev.y;
    // Each step adds a distance that is not negative, which keeps the table ascending for the
    // binary search in getMonotonicPoint.
    arcLengths[i] = float(arcLengths[i - 1] + sqrt(dx * dx + dy * dy));
    prev = cur;
  }
  totalLength = arcLengths.back();
  return true;
}

// Closed curves wrap t into [0, 1) (a NaN or infinite t gives 0); open
// curves clamp it (a NaN gives 0).
float CatmullRomSplineBuilder2D::wrap(float t) const
{
  if (!isfinite(t))
    return isClosed || isnan(t) ? 0.0f : (t > 0 ? 1.0f : 0.0f);
  if (isClosed)
    return t - floorf(t);
  return t < 0 ? 0.0f : t > 1 ? 1.0f : t;
}

// Expects u from 0 to 1, as wrap returns it, because the segment index is unsigned. With 3
// segments, u = 0.5 gives g = 1.5: segment 1, halfway along.
Point2 CatmullRomSplineBuilder2D::pointAt(float u) const
{
  size_t n = points.size();
  if (n == 0)
    return Point2{};
  if (n < 4)
    return points[0];
  size_t m = n - 3;
  float g = float(double(m) * u);
  size_t seg = size_t(floorf(g));
  float tau = 1;
  // u = 1 lands one past the last segment, so it is moved back to that segment's end, with tau
  // left at 1.
  if (seg < m)
    tau = g - float(seg);
  else
    seg = m - 1;
  // The segment runs from q[1] to q[2]; q[0] and q[3] only shape the tangents. Tension 0 gives s =
  // 0.5, the Catmull-Rom curve, and tension 1 removes the tangents, leaving straight lines.
  const Point2 *q = &points[seg];
  double s = float((1.0f - tension) / 2), t = tau, t2 = t * t, t3 = t2 * t;
  double h00 = 2 * t3 - 3 * t2 + 1, h01 = 3 * t2 - 2 * t3, h10 = t3 - 2 * t2 + t, h11 = t3 - t2;
  auto axis = [&](float Point2::*c) {
    return float(h00 * (q[1].*c) + h01 * (q[2].*c) + h10 * s * (double(q[2].*c) - q[0].*c) +
                 h11 * s * (double(q[3].*c) - q[1].*c));
  };
  return Point2{axis(&Point2::x), axis(&Point2::y)};
}

Point2 CatmullRomSplineBuilder2D::getMonotonicPoint(float t) const
{
  float u = wrap(t);
  if (arcLengths.empty() || totalLength == 0)
    return pointAt(u);
  size_t S = arcLengths.size() - 1;
  float target = u * totalLength;
  // Finds the first sample at or beyond the target length and interpolates from the one before it.
  // In a table of 0, 2, 6 a target of 3 gives i = 2 and frac = 0.25, so u = 1.25 / 2 = 0.625.
  size_t i = size_t(std::lower_bound(arcLengths.begin(), arcLengths.end(), target) - arcLengths.begin());
  i = std::min(i, S);
  if (i == 0)
    return pointAt(0);
  double span = double(arcLengths[i]) - arcLengths[i - 1];
  double frac = span > 0 ? (double(target) - arcLengths[i - 1]) / span : 0.0;
  return pointAt(float((double(i - 1) + frac) / double(S)));
}

namespace
{
using Spline = CatmullRomSplineBuilder2D;

SQInteger splineCtor(HSQUIRRELVM vm)
{
  if (scriptArgCount(vm) != 0)
  {
    char buf[96];
    snprintf(buf, sizeof(buf), "Invalid arguments count: %d provided, 0 expected", int(scriptArgCount(vm)));
    return sq_throwerror(vm, buf);
  }
  // The spline owns vectors, so it has to be constructed in the instance's storage before use, and
  // the release hook is set so that they are freed with the instance.
  new (&constructedValue<Spline>(vm)) Spline();
  sq_setreleasehook(vm, 1, &Vbind::DefaultAllocator<Spline>::DestroyInline);
  return 0;
}

SQInteger splineBuild(HSQUIRRELVM vm)
{
  SQInteger n = scriptArgCount(vm);
  if (n < 1 || n > 3)
  {
    char buf[96];
    snprintf(buf, sizeof(buf), "Invalid arguments count: %d provided, 1..3 expected", int(n));
    return sq_throwerror(vm, buf);
  }
  Spline *s = self<Spline>(vm);
  if (!s)
    return SQ_ERROR;
  SQBool closed = SQFalse;
  if (n >= 2)
    sq_getbool(vm, 3, &closed);
  float tension = n >= 3 ? Vbind::getAsFloat<float>::getFromStack(vm, 4) : 0.0f;
  Vbind::Array arr = Vbind::Var<Vbind::Array>(vm, 2).value;
  // The array is flat, x0, y0, x1, y1 and so on; an odd last number is dropped, so 5 numbers make
  // 2 points.
  std::vector<Point2> control(size_t(arr.Length() / 2));
  for (size_t i = 0; i < control.size(); ++i)
    control[i] = Point2{arr.GetValueQuiet<float>(SQInteger(2 * i)), arr.GetValueQuiet<float>(SQInteger(2 * i + 1))};
  if (control.empty())
    return sq_throwerror(vm, "Failed to parse points");
  if (control.size() == 1)
    return sq_throwerror(vm, "At least 2 points are required");
  // The result can be ignored: build fails only for fewer than two points, which was ruled out
  // above.
  s->build(control, closed != SQFalse, tension);
  sq_pushbool(vm, true);
  return 1;
}
} // namespace

void bind_math_spline_class(HSQUIRRELVM vm)
{
  using Raw = Point2 (Spline::*)(float) const;
  Vbind::Class<Spline> c(vm, "CatmullRomSplineBuilder2D");
  c.UseInlineUserdata()
    .VelornCtor(&splineCtor, 0, ".")
    .VelornFuncDeclString(&splineBuild, "instance.build(points: array, [is_closed: bool, tension: number]): bool")
    .BindFunc("getTotalSplineLength", &Spline::getTotalSplineLength,
      Vbind::MemberThunkOf<decltype(&Spline::getTotalSplineLength)>::Func, 1)
    .BindFunc("getMonotonicPoint", Raw(&Spline::getMonotonicPoint), Vbind::MemberThunkOf<Raw>::Func, 2)
    .BindFunc("getRawPoint", Raw(&Spline::getRawPoint), Vbind::MemberThunkOf<Raw>::Func, 2)
    .BindFunc("getMonotonicNormal", Raw(&Spline::getMonotonicPoint), Vbind::MemberThunkOf<Raw>::Func, 2)
    .BindFunc("getRawNormal", Raw(&Spline::getRawPoint), Vbind::MemberThunkOf<Raw>::Func, 2);
}
} // namespace bindvelorn
