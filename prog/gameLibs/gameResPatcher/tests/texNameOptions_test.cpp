// The texture-name decoder: base names, option values and invalid options.
#include "../texNameOptions.h"
#include <logCapture.h>

#include <gtest/gtest.h>
#include <functional>

// Each test hands names to TexNameOptions::decode and checks the returned base name together with
// the option record or the log. Valid names are paired with a predicate on the record, invalid
// ones with the error position the decoder must report. The last test covers the call without an
// output string, where the result lives in storage shared by the calls of a thread.
TEST(TexNameOptions, DecodesOptionsIntoTheRecord)
{
  using T = TexNameOptions;
  struct Case
  {
    const char *name, *base;
    std::function<bool(const T &)> check;
  };
  // Numbers keep their low bits: L65537 gives 65537 - 65536 = 1, Q17 gives 17 & 15 = 1 and U18
  // gives 2. Q1-5-2 ends as 1, 5, 5 because a level may not be below the one before it.
  const Case cases[] = {
    {"plain", "plain", [](const T &o) { return o.flags == (T::FLAG_T | T::FLAG_Z) && o.mipKind == 1 && o.mipCount == 1; }},
    {"a?b?", "a?b", [](const T &o) { return o.levels[0] == 0 && o.levels[1] == 1 && o.levels[2] == 2; }},
    {"wall?AwFp", "wall", [](const T &o) { return o.addrU == 0 && o.addrV == 0 && o.addrW == 0 && o.filter == 4; }},
    {"t?Amc", "t", [](const T &o) { return o.addrU == 1 && o.addrV == 2 && o.addrW == 2; }},
    {"t?aobm", "t", [](const T &o) { return o.addrU == 4 && o.addrV == 3 && o.addrW == 1; }},
    {"t?Bff00ff80", "t", [](const T &o) { return o.borderColor == 0xff00ff80u; }},
    {"t?<>", "t", [](const T &o) { return o.extra == (T::EXTRA_LT | T::EXTRA_GT); }},
    {"t?DIR", "t", [](const T &o) { return o.flags == (T::FLAG_T | T::FLAG_Z | T::FLAG_D | T::FLAG_I | T::FLAG_R); }},
    {"t?P1T0Z0X1", "t", [](const T &o) { return o.flags == (T::FLAG_P | T::FLAG_X); }},
    {"t?L-2", "t", [](const T &o) { return o.bias == 0xFFFE; }},
    {"t?L65537", "t", [](const T &o) { return o.bias == 1; }},
    {"t?Md", "t", [](const T &o) { return o.mipFilter == 0; }},
    {"t?Na16", "t", [](const T &o) { return o.mipKind == 3 && o.mipCount == 16; }},
    {"t?Ni0", "t", [](const T &o) { return o.mipKind == 0 && o.mipCount == 0; }},
    {"t?Q3", "t", [](const T &o) { return o.levels[0] == 3 && o.levels[1] == 3 && o.levels[2] == 3; }},
    {"t?Q1-5-2", "t", [](const T &o) { return o.levels[0] == 1 && o.levels[1] == 5 && o.levels[2] == 5; }},
    {"t?Q17", "t", [](const T &o) { return o.levels[0] == 1; }},
    {"t?U18", "t", [](const T &o) { return o.hasU && o.uValue == 2; }},
    {"t?VBEEF", "t", [](const T &o) { return o.vValue == 0xBEEF; }},
    {"t?Af S rest?X1", "t?Af S rest", [](const T &o) { return o.sText.empty() && (o.flags & T::FLAG_X); }},
    {"t?AcSrest of it", "t", [](const T &o) { return o.addrU == 2 && o.sText == "rest of it"; }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TexNameOptions o;
    std::string base;
    const char *got = TexNameOptions::decode(o, c.name, &base);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.base);
    EXPECT_EQ(base, c.base);
    EXPECT_TRUE(c.check(o));
  }
}

TEST(TexNameOptions, InvalidOptionsGiveNullAndNameTheFailure)
{
  struct Case
  {
    const char *name;
    int at; // position reported in the option text
  };
  const Case cases[] = {
    {"t?Aq", 1},      {"t?A", 1},       {"t?Bff00ff8", 8}, {"t?Bff00fg80", 6}, {"t?Fl", 2},     {"t?Fx", 1},
    {"t?Ms", 2},      {"t?Mb", 2},      {"t?Nd0", 3},      {"t?Nm17", 4},      {"t?Nx3", 1},    {"t?N", 1},
    {"t?P2", 1},      {"t?T", 1},       {"t?Q1-", 3},      {"t?Q-1", 1},       {"t?L", 1},      {"t?U", 1},
    {"t?IU1", 3},     {"t?V12", 3},     {"t?Y", 0},        {"t?AwFpK", 4},     {"t? ", 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TexNameOptions o;
    EXPECT_EQ(TexNameOptions::decode(o, c.name), nullptr);
    const std::string opts = strrchr(c.name, '?') + 1;
    EXPECT_TRUE(log.contains("invalid file string <" + opts + "> at " + std::to_string(c.at))) << log.text();
    EXPECT_TRUE(log.contains(std::string("error while decoding string ") + c.name)) << log.text();
  }
}

TEST(TexNameOptions, WithoutOutputStringTheBaseLivesInAThreadString)
{
  TexNameOptions o;
  const char *first = TexNameOptions::decode(o, "one?AwFp");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "one");
  // This call overwrites the thread string, so `first` must not be read from here on.
  EXPECT_STREQ(TexNameOptions::decode(o, "two"), "two");
}
