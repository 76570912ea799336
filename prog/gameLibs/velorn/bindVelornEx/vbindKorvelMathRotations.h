// The rotation side of korvel.math: the Quat and TMatrix classes and the
// module's conversion functions.
#pragma once

#include "vbindKorvelMathVectors.h"

namespace bindvelorn
{
void bind_math_rotation_classes(HSQUIRRELVM vm);
// The eleven functions into the module table.
void bind_math_rotation_functions(Vbind::Object &module);

// The natives behind them, for native callers and tests.
Point3 matrix_to_euler(const TMatrix &m);
Quat euler_to_quat(const Point3 &e);
Quat dir_to_quat(const Point3 &d);
Point3 quat_to_euler(const Quat &q);
TMatrix quat_to_matrix(const Quat &q);
Quat quat_rotation_arc(const Point3 &from, const Point3 &to);
Quat qinterp(const Quat &a, const Quat &b, float t);
float cvt(float v, float a0, float a1, float b0, float b1);
TMatrix make_tm_quat(const Quat &q);
TMatrix make_tm_axis(const Point3 &axis, float angle);
float norm_s_ang(float a);
} // namespace bindvelorn
