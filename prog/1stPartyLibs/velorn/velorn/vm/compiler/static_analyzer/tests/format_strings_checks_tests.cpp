// Template texts used as plain strings, format placeholders against the
// arguments, and positional subst placeholders without an argument.
#include "analyzer_fixture.h"
#include "naming.h"

namespace SQCompilation
{
namespace
{

class FormatStringChecksTest : public AnalyzerTest
{
protected:
  // Compares the whole result for the given ids, so a row with an empty list demands that none of
  // them is reported, and a second report fails a row that expects one.
  void expectCases(std::initializer_list<AnalyzerCase> cases, std::initializer_list<int> ids)
  {
    for (const AnalyzerCase &c : cases)
      EXPECT_EQ(analyzeOnly(c.src, ids), c.expected) << c.src;
  }
};

TEST_F(FormatStringChecksTest, TemplateTextUsedAsPlainString)
{
  // Columns count from 0 and point at the literal's opening quote, not at the call around it: in
  // the print row ten characters precede the call and six more the quote, hence 16.
  const char *msg = "'{}' found inside string (forgot 'subst' or '$' ?).";
  expectCases(
    {
      {"local s = \"{name}\"", {{271, "forgot-subst", 1, 10, msg}}},
      {"local s = \"a {_x} b\"", {{271, "forgot-subst", 1, 10, msg}}},
      {"local s = print(\"{name}\")", {{271, "forgot-subst", 1, 16, msg}}},
      {"local t = {k = \"{name}\"}", {{271, "forgot-subst", 1, 15, msg}}},
      {"local s = \"{name}\".subst(t)", {}},
      {"local s = $\"{a} and {b}\"", {}},
      {"local s = (\"{name}\").subst(t)", {}},
      {"local s = text.split(\"{name}\")", {}},
      {"local s = loc(\"key\", \"{x} default\")", {}},
      {"local s = loc(\"{x} key\")", {{271, "forgot-subst", 1, 14, msg}}},
      // The subst receiver must be the literal itself.
      {"local s = other.subst(\"{name}\")", {{271, "forgot-subst", 1, 22, msg}}},
      // Only the first '{' decides.
      {"local s = \"{0}\"", {}},
      {"local s = \"{0} {name}\"", {}},
      {"local s = \"{name\"", {}},
      {"local s = \"{name:i=1}\"", {}},
    },
    {271});
}

TEST_F(FormatStringChecksTest, FormatPlaceholdersAgainstArguments)
{
  // Which functions format is a host setting; this test plays host.
  NameList saved = formatFunctions;
  formatFunctions = {"format"};
  const char *msg = "Format string: arguments count mismatch.";
  // Only values after the format string count: in the logFormat row x stands before it, so '%s'
  // has none. '%%' takes no argument, so "%d %%" is content with one.
  expectCases(
    {
      {"local s = format(\"%d %d\", 1)", {{231, "format-arguments-count", 1, 17, msg}}},
      {"local s = log.logFormat(x, \"%s\")", {{231, "format-arguments-count", 1, 27, msg}}},
      {"local s = format(\"%d %d\", 1, 2)", {}},
      {"local s = format(\"%d %%\", 1)", {}},
      {"local s = format(\"100%%\")", {}},
      {"local s = print(\"%d %d\", 1)", {}},
    },
    {231});
  // The list outlives this test, so it has to be put back for the tests that follow. Under the
  // restored list the first row's call is no longer reported.
  formatFunctions = saved;
  EXPECT_EQ(analyzeOnly("local s = format(\"%d %d\", 1)", {231}), std::vector<Diagnostic>{});
}

TEST_F(FormatStringChecksTest, PositionalPlaceholdersWithoutArgument)
{
  // Indices start at 0, so with n arguments passed the first placeholder left over is '{n}': one
  // argument serves '{0}' and leaves '{1}'.
  auto msg = [](int index, int args) {
    return "Substitution references positional placeholder '{" + std::to_string(index) + "}' but only " +
           std::to_string(args) + " argument(s) passed; it will be left as literal text.";
  };
  // In "{1}{0}{{2}}" the indices 0 to 2 are all present, whatever their order and even inside
  // doubled braces, so two arguments leave 2 unserved. A lone '{30}' has a gap below it and stays
  // unreported.
  expectCases(
    {
      {"local s = \"{0} {1}\".subst(a)", {{334, "subst-argument-index", 1, 10, msg(1, 1)}}},
      {"local s = \"{0}\".subst()", {{334, "subst-argument-index", 1, 10, msg(0, 0)}}},
      {"local s = \"{1}{0}{{2}}\".subst(a, b)", {{334, "subst-argument-index", 1, 10, msg(2, 2)}}},
      {"local s = \"{0} {1}\".subst(a, b)", {}},
      {"local s = $\"{a} and {b}\"", {}},
      // A gap says the template is filled some other way.
      {"local s = \"{0} {2}\".subst(a)", {}},
      {"local s = \"{30}\".subst()", {}},
      {"local s = \"{x1}\".subst()", {}},
      {"local s = \"{0}\".format()", {}},
    },
    {334});
}

} // namespace
} // namespace SQCompilation
