// Value texts of the .blk form: each reader over a table of texts.
#include "blkTextValues.h"

#include <fast_float/fast_float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <string>
#include <xmmintrin.h>

namespace
{
// Engine threads flush denormals to zero once the kernel's start-up code is
// linked in; these checks are about exact texts of every float, subnormals
// included, so they run with IEEE denormals.
struct IeeeDenormalsScope
{
  unsigned saved = _mm_getcsr();
  IeeeDenormalsScope() { _mm_setcsr(saved & ~0x8040u); }
  ~IeeeDenormalsScope() { _mm_setcsr(saved); }
};

template <class F>
bool run(const std::string &text, F reader)
{
  return reader(text.c_str(), text.c_str() + text.size());
}

struct IntCase
{
  const char *text;
  bool ok;
  int64_t value;
};

TEST(BlkTextValues, IntTexts)
{
  const IntCase cases[] = {
    {"0", true, 0},
    {"42", true, 42},
    {"-17", true, -17},
    {"+5", true, 5},
    {"0x10", true, 16},
    {"+0x10", true, 16},
    {"0xffFF", true, 65535},
    {"0xFFFFFFFF", true, -1},
    {"0x", true, 0},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, -2147483647 - 1},
    {"00000000000000000000000007", true, 7},
    {"-0x10", false, 0},
    {"0X10", false, 0},
    {"4294967296", false, 0},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"0x100000000", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {"+", false, 0},
    {"a", false, 0},
    {" 1", false, 0},
    {"1 ", false, 0},
    {"1.5", false, 0},
    {"12abc", false, 0},
    {"0x1g", false, 0},
  };
  for (const IntCase &c : cases)
  {
    int32_t v = 12345;
    EXPECT_EQ(run(c.text, [&](const char *s, const char *e) { return dblk::read_int_text(s, e, v); }), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? int32_t(c.value) : 0) << c.text;
  }
}

TEST(BlkTextValues, Int64Texts)
{
  const IntCase cases[] = {
    {"4294967296", true, 4294967296LL},
    {"9223372036854775807", true, INT64_MAX},
    {"-9223372036854775808", true, INT64_MIN},
    {"0xFFFFFFFFFFFFFFFF", true, -1},
    {"0x100000000", true, 4294967296LL},
    {"9223372036854775808", false, 0},
    {"-9223372036854775809", false, 0},
    {"18446744073709551616", false, 0},
    {"99999999999999999999", false, 0},
    {"-0000000000000000000009223372036854775808", true, INT64_MIN},
    {"0x10000000000000000", false, 0},
    {"", false, 0},
    {"x", false, 0},
  };
  for (const IntCase &c : cases)
  {
    int64_t v = 7;
    EXPECT_EQ(run(c.text, [&](const char *s, const char *e) { return dblk::read_int64_text(s, e, v); }), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(BlkTextValues, RealTexts)
{
  const struct
  {
    const char *text;
    bool ok;
    float value;
  } cases[] = {
    {"0.5", true, 0.5f},
    {"+0.5", true, 0.5f},
    {"-2", true, -2.f},
    {"1e7", true, 1e7f},
    {"1e+07", true, 1e7f},
    {".25", true, 0.25f},
    {"3.", true, 3.f},
    {"0.1", true, 0.1f},
    {"INF", true, INFINITY},
    {"-infinity", true, -INFINITY},
    {"1e-50", true, 0.f},
    // Beyond the float range a finite text rounds to infinity.
    {"1e39", true, INFINITY},
    {"-1e39", true, -INFINITY},
    {"3.5e38", true, INFINITY},
    {"", false, 0},
    {"+", false, 0},
    {"1,5", false, 0},
    {"1.5f", false, 0},
    {" 1", false, 0},
    {"0x10", false, 0},
  };
  for (const auto &c : cases)
  {
    float v = 9;
    EXPECT_EQ(run(c.text, [&](const char *s, const char *e) { return dblk::read_real_text(s, e, v); }), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  float v = 0;
  EXPECT_TRUE(run("nan", [&](const char *s, const char *e) { return dblk::read_real_text(s, e, v); }));
  EXPECT_TRUE(isnan(v));
}

TEST(BlkTextValues, BoolTexts)
{
  const struct
  {
    const char *text;
    bool ok, value;
  } cases[] = {
    {"yes", true, true}, {"YES", true, true}, {"on", true, true}, {"True", true, true}, {"1", true, true},
    {"no", true, false}, {"Off", true, false}, {"FALSE", true, false}, {"0", true, false}, {"2", false, false},
    {"", false, false}, {"yess", false, false}, {"y", false, false}, {"on ", false, false},
  };
  for (const auto &c : cases)
  {
    bool v = !c.value;
    EXPECT_EQ(run(c.text, [&](const char *s, const char *e) { return dblk::read_bool_text(s, e, v); }), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(BlkTextValues, PointTuples)
{
  const struct
  {
    const char *text;
    int count;
    bool ok;
    float v[4];
  } cases[] = {
    {"1, 2", 2, true, {1, 2}},
    {"1,2,3", 3, true, {1, 2, 3}},
    {"1  ,  2 , 3", 3, true, {1, 2, 3}},
    {"1, 2, 3, 4", 4, true, {1, 2, 3, 4}},
    {"1, 2, 3 trailing text", 3, true, {1, 2, 3}},
    {"1, 2, 3, 4", 3, true, {1, 2, 3}},
    {"1e39, -1e39", 2, true, {INFINITY, -INFINITY}},
    {"1\t, 2, 3", 3, false, {}},
    {"1,\t2, 3", 3, false, {}},
    {"1, 2", 3, false, {}},
    {"1, 2,", 3, false, {}},
    {"1 2 3", 3, false, {}},
    {"", 2, false, {}},
    {"a, b", 2, false, {}},
  };
  for (const auto &c : cases)
  {
    float v[4] = {9, 9, 9, 9};
    EXPECT_EQ(run(c.text, [&](const char *s, const char *e) { return dblk::read_point_text(s, e, v, c.count); }), c.ok)
      << c.text;
    for (int i = 0; i < c.count; i++)
      EXPECT_EQ(v[i], c.v[i]) << c.text << " component " << i;
  }
}

TEST(BlkTextValues, IPointTuples)
{
  const struct
  {
    const char *text;
    int count;
    bool ok;
    int32_t v[4];
  } cases[] = {
    {"1, -2", 2, true, {1, -2}},
    {"0x10, 2, 3", 3, true, {16, 2, 3}},
    {"1, 2, 3, 4", 4, true, {1, 2, 3, 4}},
    {"1, 2, 3x", 3, true, {1, 2, 3}},
    {"1, 2.5", 2, true, {1, 2}},
    {"1, 4294967296", 2, false, {}},
    {"1, 2", 3, false, {}},
    {" 1, 2", 2, false, {}},
    {"1; 2", 2, false, {}},
  };
  for (const auto &c : cases)
  {
    int32_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(run(c.text, [&](const char *s, const char *e) { return dblk::read_ipoint_text(s, e, v, c.count); }), c.ok)
      << c.text;
    for (int i = 0; i < c.count; i++)
      EXPECT_EQ(v[i], c.v[i]) << c.text << " component " << i;
  }
}

TEST(BlkTextValues, ColorTexts)
{
  const struct
  {
    const char *text;
    bool ok;
    uint32_t value;
  } cases[] = {
    {"255, 128, 0", true, 0xFFFF8000u},
    {"1, 2, 3, 4", true, 0x04010203u},
    {"1,2,3,0", true, 0x00010203u},
    {"1, 2, 3 ignored", true, 0xFF010203u},
    {"0, 0, 0, 255", true, 0xFF000000u},
    {"256, 0, 0", false, 0},
    {"0, 0, 0, 256", false, 0},
    {"-1, 0, 0", false, 0},
    {"0, 0, 0, -1", false, 0},
    {"1, 2", false, 0},
    {"1, 2, 3,", false, 0},
    {"1, 2, 3, x", false, 0},
  };
  for (const auto &c : cases)
  {
    E3DCOLOR v(7);
    EXPECT_EQ(run(c.text, [&](const char *s, const char *e) { return dblk::read_color_text(s, e, v); }), c.ok) << c.text;
    EXPECT_EQ(v.u, c.value) << c.text;
  }
}

TEST(BlkTextValues, MatrixTexts)
{
  const char *good[] = {
    "[[1, 2, 3] [4, 5, 6] [7, 8, 9] [10, 11, 12]]",
    "[ [1,2,3][4,5,6]  [7,8,9] [10,11,12] ]",
    "[[1, 2, 3 junk] [4, 5, 6] [7, 8, 9] [10, 11, 12]] tail",
  };
  for (const char *t : good)
  {
    TMatrix m;
    ASSERT_TRUE(run(t, [&](const char *s, const char *e) { return dblk::read_tm_text(s, e, m); })) << t;
    for (int i = 0; i < 12; i++)
      EXPECT_EQ(m.m[i / 3][i % 3], float(i + 1)) << t;
  }
  const char *bad[] = {
    "",
    "[[1, 2, 3] [4, 5, 6] [7, 8, 9]]",
    "[[1, 2, 3] [4, 5, 6] [7, 8, 9] [10, 11, 12]",
    "[[1, 2] [4, 5, 6] [7, 8, 9] [10, 11, 12]]",
    "[[1, 2, 3],[4, 5, 6] [7, 8, 9] [10, 11, 12]]",
    "[[1, 2, 3] [4, 5, 6] [7, 8, 9] [10, 11, 12",
    "[1, 2, 3] [4, 5, 6] [7, 8, 9] [10, 11, 12]",
  };
  for (const char *t : bad)
  {
    TMatrix m;
    m.m[0][0] = 5;
    EXPECT_FALSE(run(t, [&](const char *s, const char *e) { return dblk::read_tm_text(s, e, m); })) << t;
    EXPECT_EQ(m.m[0][0], 0.f) << t;
  }
}

// Short decimals take a quicker way than other reals; both must give the
// nearest float, bit for bit what the full conversion gives.
TEST(BlkTextValues, ShortDecimalsReadAsTheFullConversionDoes)
{
  IeeeDenormalsScope ieee;
  auto expect_same = [](const std::string &text) {
    float full = 0;
    const auto r = fast_float::from_chars(text.data(), text.data() + text.size(), full);
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    float v = 9;
    ASSERT_TRUE(run(text, [&](const char *s, const char *e) { return dblk::read_real_text(s, e, v); })) << text;
    ASSERT_EQ(memcmp(&v, &full, sizeof(v)), 0) << text << ": " << v << " against " << full;
  };
  // Up to nine digits (beyond seven the full conversion reads them), with
  // leading zeros or without, the point anywhere or nowhere, either sign.
  for (uint64_t m = 0; m < 1000000000; m += m / 16 + 1)
    for (const char *zeros : {"", "000"})
    {
      const std::string digits = zeros + std::to_string(m);
      for (size_t point = 0; point <= digits.size() + 1; point++)
      {
        const std::string text =
          point > digits.size() ? digits : digits.substr(0, point) + "." + digits.substr(point);
        expect_same(text);
        expect_same("-" + text);
      }
    }
}

TEST(BlkTextValues, RealTextsReadBackExactly)
{
  IeeeDenormalsScope ieee;
  const struct
  {
    float value;
    const char *text;
  } cases[] = {
    {0.5f, "0.5"},
    {1e7f, "1e+07"},
    {0.f, "0"},
    {-0.f, "-0"},
    {1.5f, "1.5"},
    {0.1f, "0.1"},
    {0.1234567f, "0.1234567"},
    {16777217.f, "16777216"},
    {3.14159265f, "3.1415927"},
    {INFINITY, "inf"},
    {-INFINITY, "-inf"},
  };
  for (const auto &c : cases)
  {
    char buf[32];
    const int n = dblk::write_real_text(c.value, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(n, int(strlen(c.text)));
  }
  // Every float of a spread of bit patterns reads back bit for bit.
  for (uint32_t bits = 1; bits < 0x7F800000u; bits += 0x00012345u)
  {
    float v;
    memcpy(&v, &bits, 4);
    char buf[32];
    const int n = dblk::write_real_text(v, buf);
    float back = 0;
    ASSERT_TRUE(dblk::read_real_text(buf, buf + n, back)) << buf;
    ASSERT_EQ(memcmp(&back, &v, 4), 0) << buf;
  }
}
} // namespace
