/*
 * Pins the texts that the formatter gives, including its answers to mismatched kinds, missing
 * arguments and malformed specifications, and the way the engine string replaces and grows. Most
 * cases go through the helper fmt, which prints into a buffer and also compares the result with
 * the measured length.
 */
#include <util/kvl_safeArg.h>
#include <util/kvl_string.h>

#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <vector>

namespace
{
std::string fmt(const char *f, std::vector<KorvelSafeArg> args, int room = 1024)
{
  std::string out(size_t(room), '\0');
  int n = KorvelSafeArg::print_fmt(out.data(), room, f, args.data(), int(args.size()));
  out.resize(size_t(n));
  // Measuring ignores the room, so it may exceed what was stored but must never fall below it.
  EXPECT_EQ(KorvelSafeArg::count_len(f, args.data(), int(args.size())) >= size_t(n), true);
  return out;
}

struct Case
{
  const char *format;
  std::vector<KorvelSafeArg> args;
  const char *expected;
};

const Point3 p3{1, 2, 3};
const IPoint2 ip2{4, 5};
const char16_t wide[] = u"w\u00e9de";

TEST(SafeArgFormat, ConversionsGiveTheDocumentedTexts)
{
  // In the 3e9 row the low 32 bits are read as signed: 3000000000 - 4294967296 = -1294967296.
  const Case cases[] = {
    {"100%%", {}, "100%%"},
    {"100%%", {1}, "100%"},
    {"%d", {int64_t(4294967297)}, "1"},
    {"%lld", {int64_t(4294967297)}, "4294967297"},
    {"%5.1f", {3}, "  3.0"},
    {"%d", {2.9}, "2"},
    {"%d", {-2.9}, "-2"},
    {"%d", {3e9}, "-1294967296"},
    {"%u", {4294967297.5}, "1"},
    {"%lld", {-4294967298.0}, "-2"},
    {"%d", {1e300}, "0"},
    {"%d", {-HUGE_VAL}, "0"},
    {"%d", {"text"}, "text"},
    {"%s", {int64_t(-7)}, "-7"},
    {"%d %d", {1}, "1 ~(%d)~"},
    {"%~p3", {p3}, "(1.000,2.000,3.000)"},
    {"%~p3!", {ip2}, "%~p3!"},
    {"%@", {E3DCOLOR(0x80FF0000u)}, "(255,0,0,128)"},
    {"%*d", {5, 42}, "   42"},
    {"end%", {1}, "end"},
    {"%@ %@", {"a", 2.5}, "a 2.5"},
    {"%s", {wide}, "w\xc3\xa9" "de"},
    {"%@", {ip2}, "(4,5)"},
    {"%~zz", {1}, "%~zz"},
    {"%@", {}, "%@"},
    {"%5%", {1}, "~(%5%)~"},
    {"%nd", {1}, "~(%nd)~"},
    {"%-4d|", {7}, "7   |"},
    {"%x", {255}, "ff"},
    {"%08.3f", {3.14159}, "0003.142"},
    {"%c", {65}, "A"},
    {"%d", {E3DCOLOR(1)}, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fmt(c.format, c.args), c.expected) << "format " << c.format;
}

TEST(SafeArgFormat, OutputIsCutToTheRoomAndTerminated)
{
  char buf[4];
  // Four bytes hold three characters and the zero, and the result counts only those three.
  EXPECT_EQ(KorvelSafeArg::print_fmt(buf, sizeof(buf), "abcdef", nullptr, 0), 3);
  EXPECT_STREQ(buf, "abc");
  KorvelSafeArg a(123456);
  EXPECT_EQ(KorvelSafeArg::print_fmt(buf, sizeof(buf), "%d", &a, 1), 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(KorvelSafeArg::count_len("%d", &a, 1), 6u);
}

TEST(EngineString, ReplaceNeverOverlaps)
{
  String a("aaaa");
  a.replace("aa", "b");
  EXPECT_STREQ(a.c_str(), "bb");
  String b("aba");
  // Would never end if inserted text were searched again.
  b.replace("a", "aa");
  EXPECT_STREQ(b.c_str(), "aabaa");
}

TEST(EngineString, GrowthFollowsTheByteArrayRule)
{
  String s;
  s.printf(0, "%s", "0123456789");
  // Ten characters and the terminator need 11 bytes, which the smallest block raises to 16.
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_EQ(kvl_grown_capacity(5000, 5001), 7500u);
  EXPECT_EQ(kvl_grown_capacity(0, 1), 16u);
  EXPECT_EQ(kvl_grown_capacity(100, 101), 200u);
}
} // namespace

TEST(SafeArgFormat, FixedConversionsMatchTheCLibrary)
{
  const char *specs[] = {"%.2f", "%5.2f", "%10.3f", "%.0f", "%3.1f", "%.12f", "%-8.2f", "%08.2f", "%+.1f"};
  // The halves check ties in rounding under "%.0f", -0.0 checks that the sign is kept, and 1e300
  // gives more digits than the fast path's buffer holds.
  const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 3.14159265, -2.675, 1e15, 123456.789, -1e-7, 1e300};
  for (const char *spec : specs)
    for (double v : values)
    {
      // 1e300 has 301 digits before the point, so 512 bytes hold every result uncut.
      char ours[512], theirs[512];
      kvl_snprintf(ours, sizeof(ours), spec, v);
      snprintf(theirs, sizeof(theirs), spec, v);
      EXPECT_STREQ(ours, theirs) << spec << " " << v;
    }
}
