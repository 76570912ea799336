// CatmullRomSplineBuilder2D: a 2D cardinal spline through control points,
// sampled by raw parameter or evenly along its arc length.
#pragma once

#include <generic/kvl_mathTypes.h>

#include <vector>

#include <velorn.h>

namespace bindvelorn
{
class CatmullRomSplineBuilder2D
{
public:
  // Samples of the arc length per segment.
  static constexpr int SAMPLES_PER_SEGMENT = 16;

  // Fills the tables from the control points; false for fewer than two.
  bool build(const std::vector<Point2> &control, bool closed, float tension);
  Point2 getRawPoint(float t) const { return pointAt(wrap(t)); }
  Point2 getMonotonicPoint(float t) const;
  float getTotalSplineLength() const { return totalLength; }

private:
  float wrap(float t) const;
  Point2 pointAt(float u) const;

  std::vector<Point2> points;
  float tension = 0;
  bool isClosed = false;
  float totalLength = 0;
  std::vector<float> arcLengths;
};

void bind_math_spline_class(HSQUIRRELVM vm);
} // namespace bindvelorn
