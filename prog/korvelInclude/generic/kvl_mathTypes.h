// Plain value types shared by the configuration tree, the typed formatter and
// the script bindings. They carry data only; math lives with its users.
#pragma once

#include <stdint.h>

struct Point2 { float x = 0, y = 0; };
struct Point3 { float x = 0, y = 0, z = 0; };
struct Point4 { float x = 0, y = 0, z = 0, w = 0; };
struct DPoint3 { double x = 0, y = 0, z = 0; };
struct IPoint2 { int32_t x = 0, y = 0; };
struct IPoint3 { int32_t x = 0, y = 0, z = 0; };
struct IPoint4 { int32_t x = 0, y = 0, z = 0, w = 0; };
struct Color3 { float r = 0, g = 0, b = 0; };
struct Color4 { float r = 0, g = 0, b = 0, a = 0; };
struct BBox2 { Point2 lim[2]; };
struct BBox3 { Point3 lim[2]; };
struct IBBox2 { IPoint2 lim[2]; };
struct IBBox3 { IPoint3 lim[2]; };

// Four rows of three floats: the three axes and the position.
struct TMatrix { float m[4][3] = {}; };

// Packed 32-bit colour: blue in bits 0-7, green 8-15, red 16-23, alpha 24-31.
struct E3DCOLOR
{
  uint32_t u = 0;
  constexpr E3DCOLOR() = default;
  constexpr explicit E3DCOLOR(uint32_t c) : u(c) {}
  constexpr E3DCOLOR(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) :
    u(((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu))
  {}
  constexpr uint32_t r() const { return (u >> 16) & 0xFF; }
  constexpr uint32_t g() const { return (u >> 8) & 0xFF; }
  constexpr uint32_t b() const { return u & 0xFF; }
  constexpr uint32_t a() const { return u >> 24; }
  constexpr bool operator==(const E3DCOLOR &) const = default;
};
