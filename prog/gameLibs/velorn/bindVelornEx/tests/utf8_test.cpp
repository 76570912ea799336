/*
 * Checks the Utf8 class directly and then through the utf8 script module. Validation, counting,
 * slicing, searching and encoding are compared with lines printed by a Python program. Case
 * mapping, strtr and single-character decoding have fixed tables, because their expected results
 * differ in places from full Unicode rules. The last test runs small scripts to cover
 * construction, inheritance and error messages.
 */
#include "sysmodReference.h"
#include "sysmodScriptRun.h"

#include <utf8.h>

namespace
{
using bindvelorn::Utf8;

// Passes the length along, so that a zero byte inside the text does not end it.
Utf8 make(const std::string &s) { return Utf8(s.data(), s.size()); }

// Returns a string of its own, so the result does not depend on the temporary Utf8 object.
std::string strtr(const std::string &text, const std::string &from, const std::string &to)
{
  return make(text).strtr(from.data(), from.size(), to.data(), to.size());
}

// The kept prefix against the strict decoder on good, bad and random bytes;
// counts, slices, searches and code-point encoding against Python strings.
TEST(Utf8Reference, AgreesWithPython)
{
  const std::vector<std::string> lines =
    split_lines(run_reference(std::string("python3 ") + KV_TEST_SOURCE_DIR "/utf8_reference.py"));
  // A reference program that printed little or nothing would otherwise pass, since the loop checks
  // only the lines it gets.
  ASSERT_GT(lines.size(), 600u);
  for (const std::string &line : lines)
  {
    SCOPED_TRACE(line);
    // A line holds the kind of check, its inputs and the expected result. Texts are in hexadecimal
    // with "-" for an empty one, because splitting at white space would lose an empty field.
    std::vector<std::string> f = split_fields(line);
    const std::string &kind = f[0];
    if (kind == "prefix")
    {
      const std::string bytes = unhex(f[1]);
      EXPECT_EQ(Utf8::valid_prefix_length(bytes.data(), bytes.size()), std::stoul(f[2]));
    }
    else if (kind == "count")
      EXPECT_EQ(make(unhex(f[1])).charCount(), std::stoll(f[2]));
    else if (kind == "slice")
    {
      Utf8 u = make(unhex(f[1]));
      // The flag, not the number, says whether the slice has an end. Without it the 0 passed for
      // `to` is ignored and the slice runs to the end of the text.
      bool hasTo = f[3] != "none";
      EXPECT_EQ(u.slice(std::stoi(f[2]), hasTo ? std::stoi(f[3]) : 0, hasTo), unhex(f[4]));
    }
    else if (kind == "index")
    {
      const std::string needle = unhex(f[2]);
      int64_t got = make(unhex(f[1])).indexOf(needle.data(), needle.size(), std::stoll(f[3]));
      // The reference writes "none" where indexOf returns -1 for a needle that was not found.
      EXPECT_EQ(got, f[4] == "none" ? -1 : std::stoll(f[4]));
    }
    else if (kind == "chr")
      EXPECT_EQ(Utf8::int_to_char(std::stoll(f[1])), unhex(f[2]));
    else
      ADD_FAILURE() << "unknown line";
  }
}

TEST(Utf8, CaseMaps)
{
  struct Case
  {
    const char *text, *lower, *upper;
  } cases[] = {
    {"straße", "straße", "STRAßE"},
    // Capital sigma is paired with sigma and then with final sigma; the later pair wins.
    {"\u03a3\u03c3\u03c2", "\u03c2\u03c3\u03c2", "\u03a3\u03a3\u03a3"},
    {"\u039f\u0394\u039f\u03a3 \u03a3\u03a4", "\u03bf\u03b4\u03bf\u03c2 \u03c2\u03c4", "\u039f\u0394\u039f\u03a3 \u03a3\u03a4"},
    {"\u0131I", "\u0131i", "II"},
    {"\u018e", "\u0258", "\u018e"},
    {"\u10a0\u10d0", "\u10d0\u10d0", "\u10a0\u10a0"},
    {"ÀÖØÞ àöøþ ÿŸ", "àöøþ àöøþ ÿÿ", "ÀÖØÞ ÀÖØÞ ŸŸ"},
    {"ĀāĮį", "āāįį", "ĀĀĮĮ"},
    {"ЁЏАЯ", "ёџая", "ЁЏАЯ"},
    {"Ａｚ", "ａｚ", "ＡＺ"},
    {"ⒶⓩΑΩ", "ⓐⓩαω", "ⒶⓏΑΩ"},
    {"ǅǆ", "ǅǆ", "ǅǄ"},
    {"x\u00d7\u00f7", "x\u00d7\u00f7", "X\u00d7\u00f7"},
  };
  for (const Case &c : cases)
  {
    Utf8 u = make(c.text);
    EXPECT_EQ(u.toLower(), c.lower) << c.text;
    EXPECT_EQ(u.toUpper(), c.upper) << c.text;
  }
  // A space starts a new word but a tab does not, so "world" keeps its small letter. The double
  // space is kept.
  EXPECT_EQ(make("hello  big\tworld").capitalizeWords(), "Hello  Big\tworld");
  EXPECT_EQ(make("élan vital").capitalize(), "Élan vital");
}

// strtr pairs characters by position, not bytes: ñ and € take several bytes each and still match
// the single letters n and E.
TEST(Utf8, StrtrAndCharToInt)
{
  EXPECT_EQ(strtr("añb€", "ñ€b", "nE"), "anbE") << "past the end of to, b stays";
  EXPECT_EQ(strtr("abcabc", "aa", "xy"), "xbcxbc") << "the first position wins";
  EXPECT_EQ(strtr("a\xc3\xa9", "\x80\xc3\xa9", "Z"), "a\xc3\xa9") << "an invalid from translates nothing";
  // The value is 0 unless the bytes form exactly one character. Decoding is laxer than the strict
  // check of the prefix: the overlong pair c1 81 gives 1 * 64 + 1 = 65, and the surrogate 0xd800
  // is accepted.
  struct Case
  {
    std::string bytes;
    int64_t value;
  } cases[] = {
    {"A", 65}, {"\xc1\x81", 65}, {"\xe2\x82\xac", 0x20ac}, {"ab", 0}, {"\xc3\x41", 0}, {"", 0},
    {"\xf0\x9f\x98\x80", 0x1f600}, {"\xf0\x9f\x98\x80!", 0}, {"\x80", 0}, {"\xed\xa0\x80", 0xd800},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Utf8::char_to_int(c.bytes.data(), c.bytes.size()), c.value);
  // A negative code gives its low byte, -1 being 0xff, while 0x110000, one past the last code
  // point, gives an empty string.
  EXPECT_EQ(Utf8::int_to_char(-1), "\xff");
  EXPECT_EQ(Utf8::int_to_char(0x110000), "");
  EXPECT_EQ(make("\xc3\xa9\xc3").indexOf("\xc3", 1, 0), -1) << "a match must end on a boundary";
}

TEST(Utf8Module, ScriptInterface)
{
  // Every script gets a new VM, so the cases can declare the same names again.
  SysmodScriptRun run([](SqModules *m) { bindvelorn::register_utf8(m); });
  // Invalid bytes end the text, so "ab\xff" keeps 2 bytes. A derived class has to call the base
  // constructor itself: Name does so and works, Bare does not and its first method call raises an
  // error. A second constructor call on the same instance is refused.
  struct Case
  {
    const char *script, *expected;
  } cases[] = {
    {"let U = require(\"utf8\"); let u = U(\"héllo wörld\"); println(u.charCount(), u.toUpper(), u.slice(1, 4), "
     "u.indexof(\"ö\"), u.indexof(\"x\"), u)",
      "11 HÉLLO WÖRLD éll 7 null héllo wörld\n"},
    {"let U = require(\"utf8\"); println(U.intToChar(0x20ac), U.charToInt(\"€\"), typeof U(\"\"))", "€ 8364 utf8\n"},
    {"let U = require(\"utf8\"); let u = U(\"ab\\xff\"); println(u.str().len(), (clone u).str())", "2 ab\n"},
    {"let U = require(\"utf8\"); println(U(\"abc\").strtr(\"b\", \"B\"), U(\"ab cd\").capitalizeWords())", "aBc Ab Cd\n"},
    // The declaration check rejects what slice and indexof would have to log.
    {"let U = require(\"utf8\"); U(\"abc\").slice(1.5)",
      "runtime error: parameter 1 of 'slice' has an invalid type 'float' ; expected: 'integer'\n"},
    {"let U = require(\"utf8\"); class Name(U) { constructor(s) { U.constructor.call(this, s) } }\n"
     "let n = Name(\"ünï\"); println(n.toUpper(), n instanceof U, n.tostring())",
      "ÜNÏ true ünï\n"},
    {"let U = require(\"utf8\"); class Bare(U) { constructor() {} }; Bare().charCount()",
      "runtime error: utf8 instance is not constructed\n"},
    {"let U = require(\"utf8\"); U(\"a\").constructor(\"b\")", "runtime error: utf8 instance constructed twice\n"},
    {"let U = require(\"utf8\"); U(5)", "runtime error: Wrong argument type, expected 'string', got 'integer'\n"},
    {"let U = require(\"utf8\"); U(\"a\").charCount.call({})", "runtime error: wrong type (utf8 expected, got table)\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.script), c.expected) << c.script;
}
} // namespace
