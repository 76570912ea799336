// The string library as scripts call it: format against the C runtime's
// printf on a table of conversions, its refusals, and the trimming,
// splitting, escaping and prefix functions.
#include "library_caller.h"
#include "math_script_runner.h"

#include <sqstdstring.h>
#include <tempDir.h>

#include <fcntl.h>
#include <locale.h>
#include <math.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program; posix_spawnp needs it to hand the
// environment to the child.
extern char **environ;

namespace
{
// gtest builds a new fixture for each test, so every test starts with its own LibraryCaller.
struct StringLib : ::testing::Test
{
  LibraryCaller lib{sqstd_register_stringlib};

  // A refused call comes back as text starting with "error: ", so results and refusals can be
  // compared in the same way.
  std::string format(std::initializer_list<LibArg> args) { return lib.text("format", args); }
};

// What C's printf makes of one conversion: the script's conversion text with
// the 64-bit length modifier for integers and without a precision for %c.
std::string c_printf(const std::string &flags, const std::string &width, const std::string &precision, char conv,
  const LibArg &arg)
{
  // snprintf returns the full length even when it truncates, and the return below trusts that
  // length, so a conversion must stay under 1024 bytes. The longest one used is -3.4e38 with
  // "%99.99f": sign, 39 digits, point and 99 decimals, 140 bytes.
  char buf[1024];
  std::string spec = "%" + flags + width;
  int n = -1;
  switch (conv)
  {
    case 'd':
    // Flags "-", width "42" and precision ".4" become "%-42.4lld": the script's conversion has no
    // length modifier, but C needs one for a 64-bit argument.
    case 'i': n = snprintf(buf, sizeof(buf), (spec + precision + "ll" + conv).c_str(), (long long)arg.i); break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      n = snprintf(buf, sizeof(buf), (spec + precision + "ll" + conv).c_str(), (unsigned long long)arg.i);
      break;
    // C converts the int to unsigned char, so 0x141 prints as 0x41, the letter A.
    case 'c': n = snprintf(buf, sizeof(buf), (spec + conv).c_str(), int(arg.i)); break;
    case 's': n = snprintf(buf, sizeof(buf), (spec + precision + conv).c_str(), arg.s.c_str()); break;
    // The detour through float repeats the rounding of the script's single-precision floats. With
    // 99 decimals the difference is visible: 3.14159 becomes 3.14159011...
    default: n = snprintf(buf, sizeof(buf), (spec + precision + conv).c_str(), double(float(arg.f))); break;
  }
  return std::string(buf, size_t(n));
}

TEST_F(StringLib, FormatMatchesCPrintfOnEveryAcceptedConversion)
{
  const char *flag_sets[] = {"", "-", "+", " ", "#", "0", "-0", "+ ", "#0", "- +#0"};
  const char *widths[] = {"", "1", "9", "42", "99"};
  const char *precisions[] = {"", ".", ".0", ".4", ".99"};
  struct Conversions
  {
    const char *convs;
    std::vector<LibArg> values;
  } groups[] = {
    {"di", {0, 7, -42, (long long)INT64_MIN, (long long)INT64_MAX}},
    {"ouxX", {0, 255, -1}},
    {"c", {65, 0x141}},
    {"eEfgG", {0.0, 3.14159, -2.5e-7, 3.4e38, 1e10, double(INFINITY)}},
    {"s", {"", "abc", "a longer text of words"}},
  };
  int compared = 0;
  for (const char *flags : flag_sets)
    for (const char *width : widths)
      for (const char *precision : precisions)
        for (const Conversions &g : groups)
          for (const char *c = g.convs; *c; c++)
            for (const LibArg &value : g.values)
            {
              // The angle brackets make padding at either end visible in a failure message.
              std::string fmt = std::string("<%") + flags + width + precision + *c + ">";
              std::string expected = "<";
              expected += c_printf(flags, width, precision, *c, value);
              expected += ">";
              ASSERT_EQ(format({fmt, value}), expected) << fmt;
              compared++;
            }
  // Guards against a loop that silently skips cases. The groups give 2 * 5 + 4 * 3 + 1 * 2 + 5 * 6
  // + 1 * 3 = 57 pairs of conversion and value, so 14250 comparisons in all; a new flag set,
  // width, precision or value changes this number.
  EXPECT_EQ(compared, 10 * 5 * 5 * 57);
}

TEST_F(StringLib, FormatConvertsArgumentsAndKeepsTheFormatsBytes)
{
  struct Case
  {
    // The array behind each list lives as long as `cases` does; a list copied into something that
    // outlives it would dangle.
    std::initializer_list<LibArg> args;
    std::string out;
  } cases[] = {
    {{"%d%%", 5}, "5%"},
    {{"%5.2f", 3.14159}, " 3.14"},
    {{"%x", -1}, "ffffffffffffffff"},
    {{"%d", 2.9}, "2"},
    {{"%d", -2.9}, "-2"},
    {{"%d %i", true, false}, "1 0"},
    {{"%d", 1e30}, std::to_string(INT64_MAX)}, // the VM's saturating float-to-integer
    {{"%f", 7}, "7.000000"},
    {{"%c", 65}, "A"},
    {{"%c", 0}, std::string("\0", 1)},
    {{"%-4s|", "ab"}, "ab  |"},
    {{"%s", std::string("ab\0cd", 5)}, "ab"},
    {{"%.1s", "xyz"}, "x"},
    {{std::string("a\0%d\0", 5), 5}, std::string("a\0005\0", 4)},
    {{"%s and %d", "one", 2, "left over"}, "one and 2"},
    {{"100%%"}, "100%"},
    {{"%g|%G", 1e-5, 1e20}, "1e-05|1E+20"},
    {{"%5c|%-3c|", 66, 67}, "    B|C  |"},
  };
  // Zero bytes are treated by origin. One inside a %s argument ends it, so "ab\0cd" gives "ab",
  // while those in the format are kept: "a\0%d\0" with 5 gives four bytes, written "a\0005\0"
  // because an octal escape takes at most three digits. Surplus arguments are ignored.
  for (const Case &c : cases)
    EXPECT_EQ(format(c.args), c.out) << c.args.begin()->s;
}

TEST_F(StringLib, FormatRefusesWhatItDoesNotAccept)
{
  // A null error marks a format that must be accepted, placed beside the refused one to pin the
  // limit: 20 flag bytes pass and 21 do not. A lone "%" shows the order of the checks: without an
  // argument the missing parameter is reported, with one the invalid format.
  struct Case
  {
    std::initializer_list<LibArg> args;
    const char *error;
  } cases[] = {
    {{"%s", 5}, "string expected for the specified format"},
    {{"%d", "5"}, "integer expected for the specified format"},
    {{"%c", "A"}, "integer expected for the specified format"},
    {{"%f", "1.5"}, "float expected for the specified format"},
    {{"%f", true}, "float expected for the specified format"},
    {{"%100d", 1}, "width format too long"},
    {{"%.100f", 1.0}, "precision format too long"},
    {{"%.99f", 1.0}, nullptr},
    {{"%                     d", 1}, "format too long"}, // 21 flag bytes
    {{"%                    d", 1}, nullptr},             // 20
    {{"%ld", 1}, "invalid format"},
    {{"%*d", 1}, "invalid format"},
    {{"%5-d", 1}, "invalid format"},
    {{"%", 1}, "invalid format"},
    {{"%d"}, "not enough parameters for the given format string"},
    {{"%"}, "not enough parameters for the given format string"},
    {{"%d %d", 1}, "not enough parameters for the given format string"},
    {{"%d %q %s", 1, 2, 3}, "invalid format"},
  };
  for (const Case &c : cases)
  {
    std::string out = format(c.args);
    // rfind with position 0 only looks at the start of the text, so it works as a prefix test.
    if (c.error)
      EXPECT_EQ(out, std::string("error: ") + c.error) << c.args.begin()->s;
    else
      EXPECT_EQ(out.rfind("error: ", 0), std::string::npos) << c.args.begin()->s << ": " << out;
  }
  EXPECT_EQ(lib.text("format", {}).rfind("error: wrong number of parameters", 0), 0u);
}

// The widest conversions, many of them and a long argument, in a format
// that is itself long: the text grows the scratch pad past every earlier
// size (a write past its end is what the sanitizer build would report).
TEST_F(StringLib, FormatGrowsPastEveryConversionsWidth)
{
  std::string arg(3000, 'q'), fmt, expected;
  for (int i = 0; i < 40; i++)
  {
    // Each round yields 99 + 140 + 106 + 99 bytes and four bars, 448 in all, so 40 rounds and the
    // 5000 dots make 22920 bytes. The precision cuts the 3000-byte argument to 99.
    fmt += "%-99.99s|%99.99f|%+99.99e|%099.99x|";
    expected += c_printf("-", "99", ".99", 's', arg.c_str()) + "|" + c_printf("", "99", ".99", 'f', -3.4e38) + "|" +
                c_printf("+", "99", ".99", 'e', 1.5e-30) + "|" + c_printf("0", "99", ".99", 'x', -7) + "|";
  }
  fmt += std::string(5000, '.');
  expected += std::string(5000, '.');
  // 161 arguments: pushed by hand rather than through a list of them.
  HSQUIRRELVM v = lib.vm();
  // Slot 1 holds the table in which "format" is looked up, and it is pushed again after the
  // function as the call's `this`.
  sq_settop(v, 1);
  sq_pushstring(v, "format", -1);
  ASSERT_EQ(sq_rawget(v, 1), SQ_OK);
  sq_push(v, 1);
  sq_pushstring(v, fmt.data(), SQInteger(fmt.size()));
  for (int i = 0; i < 40; i++)
  {
    sq_pushstring(v, arg.data(), SQInteger(arg.size()));
    sq_pushfloat(v, -3.4e38f);
    sq_pushfloat(v, 1.5e-30f);
    sq_pushinteger(v, -7);
  }
  // The count covers `this`, the format and 40 rounds of four values: 162.
  ASSERT_EQ(sq_call(v, 2 + 4 * 40, SQTrue, SQFalse), SQ_OK);
  const SQChar *s = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(v, -1, &s, &len);
  EXPECT_EQ(std::string(s, size_t(len)), expected);
}

// Compiles a numeric locale with a comma as its decimal mark into `dir`;
// false when the system cannot.
bool compile_comma_locale(const TempDir &dir)
{
  const std::string source = std::string(KV_TEST_DATA_DIR) + "/comma_decimal_mark.locale", target = dir.file("comma");
  const char *argv[] = {"localedef", "-c", "-i", source.c_str(), target.c_str(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The status is collected only to reap the child and is not judged. If localedef cannot be
  // started, the wait is skipped and the missing LC_NUMERIC file gives false.
  int status = -1;
  if (posix_spawnp(&pid, "localedef", &quiet, nullptr, const_cast<char **>(argv), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&quiet);
  // localedef says 1 for the warnings about the categories left out.
  return std::filesystem::exists(target + "/LC_NUMERIC");
}

TEST_F(StringLib, FormatPrintsAPointUnderACommaLocale)
{
  const TempDir locales("velorn_locale");
  if (locales.path.empty() || !compile_comma_locale(locales))
    GTEST_SKIP() << "localedef cannot compile a locale here";
  // glibc looks for compiled locales in LOCPATH, so it has to be set before setlocale asks for
  // "comma".
  setenv("LOCPATH", locales.path.c_str(), 1);
  bool switched = setlocale(LC_NUMERIC, "comma") != nullptr;
  char probe[16];
  snprintf(probe, sizeof(probe), "%.1f", 1.5);
  std::string probed = probe;
  // All results are gathered while the locale is active and checked only after it is restored. The
  // locale is process-wide, and an ASSERT that returned early would leave the comma in force for
  // later tests.
  std::string fixed = format({"%5.2f", 3.14159}), exp = format({"%e|%g|%G", 1.5, 2.25, 1e-10}),
              integer = format({"%'d", 1234567});
  setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  ASSERT_TRUE(switched);
  ASSERT_EQ(probed, "1,5"); // the locale is in force for the C runtime
  EXPECT_EQ(fixed, " 3.14");
  EXPECT_EQ(exp, "1.500000e+00|2.25|1E-10");
  EXPECT_EQ(integer, "error: invalid format"); // no grouping flag
}

TEST_F(StringLib, PrintfHandsTheTextToThePrintFunction)
{
  std::string &printed = lib.printed();
  printed.clear();
  EXPECT_EQ(lib.text("printf", {"%s=%d;", "a", 1}), "null");
  EXPECT_EQ(lib.text("printf", {"%s=%d;", "b"}), "error: not enough parameters for the given format string");
  EXPECT_EQ(lib.text("printf", {"%%%c", 37}), "null");
  // The failed call added nothing. The "%%" comes from a literal percent sign and character 37,
  // and both survive because the finished text is not read as a format again.
  EXPECT_EQ(printed, "a=1;%%");
  // Without a print function the call still returns null instead of raising an error.
  sq_setprintfunc(lib.vm(), nullptr, nullptr);
  EXPECT_EQ(lib.text("printf", {"%d", 1}), "null");
}

TEST_F(StringLib, TrimSplitEscapeAndAffixesTakeTheStringFirst)
{
  // Strings with zero bytes are built with an explicit length, since the plain constructor would
  // stop at the first one. A zero byte is not blank to strip: the five bytes " \0 x " lose only
  // their outer spaces. The parameter number in the type error does not count `this`.
  struct Case
  {
    const char *fn;
    std::initializer_list<LibArg> args;
    std::string out;
  } cases[] = {
    {"strip", {" \ta b\n"}, "a b"},
    {"strip", {"   "}, ""},
    {"strip", {std::string(" \0 x ", 5)}, std::string("\0 x", 3)},
    {"lstrip", {std::string("\v\fa\0b ", 5)}, "a"},
    {"rstrip", {""}, ""},
    {"rstrip", {std::string("a\0 \r", 4)}, std::string("a\0", 2)},
    {"escape", {"a\tb\""}, "a\\tb\\\""},
    {"escape", {std::string("\x01\xe9\0'\\\a\x7f", 7)}, "\\x01\\xe9\\0\\'\\\\\\a\\x7f"},
    {"escape", {"plain"}, "plain"},
    {"startswith", {"abc", ""}, "true"},
    {"startswith", {"abc", "ab"}, "true"},
    {"startswith", {"ab", "abc"}, "false"},
    {"endswith", {"ab", "abc"}, "false"},
    {"endswith", {"abc", "bc"}, "true"},
    {"endswith", {std::string("a\0b", 3), std::string("\0b", 2)}, "true"},
    {"split_by_chars", {"a", ""}, "error: empty separators string"},
    {"strip", {5}, "error: parameter 1 of 'strip' has an invalid type 'integer' ; expected: 'string'"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lib.text(c.fn, c.args), c.out) << c.fn;
}

TEST_F(StringLib, SplitByCharsKeepsInnerEmptyPiecesUnlessSkipped)
{
  // An empty piece is kept between or before separators but not after the last one: "a,,b," gives
  // three pieces and ",,," gives three, not four. Each character of the second argument separates
  // by itself, and a true third argument drops the empty pieces.
  struct Case
  {
    std::initializer_list<LibArg> args;
    std::vector<std::string> pieces;
  } cases[] = {
    {{"a,,b,", ","}, {"a", "", "b"}},
    {{"a,,b,", ",", true}, {"a", "b"}},
    {{",a", ","}, {"", "a"}},
    {{"a;b,c", ",;"}, {"a", "b", "c"}},
    {{std::string("a,b\0,c", 6), ","}, {"a", "b"}},
    {{",,,", ",", false}, {"", "", ""}},
    {{"", ","}, {}},
  };
  for (const Case &c : cases)
  {
    ASSERT_TRUE(lib.call("split_by_chars", c.args)) << lib.error;
    HSQUIRRELVM v = lib.vm();
    std::vector<std::string> got;
    for (SQInteger i = 0; i < sq_getsize(v, -1); i++)
    {
      // sq_rawget replaces the index with the element, and the pop after the copy puts the array
      // back on top, where sq_getsize expects it on the next round.
      sq_pushinteger(v, i);
      sq_rawget(v, -2);
      const SQChar *s = nullptr;
      SQInteger len = 0;
      sq_getstringandsize(v, -1, &s, &len);
      got.emplace_back(s, size_t(len));
      sq_pop(v, 1);
    }
    EXPECT_EQ(got, c.pieces) << c.args.begin()->s;
  }
}

} // namespace
