/*
 * Checks how localized text is filled in: choosing a plural form by index, and replacing parameter
 * patterns. Both tests walk a table of inputs and exact results, with no script VM involved.
 */
#include <localizeFormat.h>

#include <gtest/gtest.h>

TEST(LocalizeFormat, PluralPiecesTakeTheFormOfTheIndex)
{
  const struct
  {
    const char *text;
    int form;
    const char *result;
  } cases[] = {
    {"{n} {n=file/files}", 0, "{n} file"},
    {"{n=file/files}", 1, "files"},
    {"{n=a/b/c/d/e}", 4, "e"},
    {"{n=a/b/c}", 4, "c"},                        // separators run out: the last form
    {"{n=a/b/c}", -1, "c"},                       // no plural forms: the last form
    {"{n=a/b} and {n=a/b}", 0, "a and a"},        // every occurrence of the piece
    {"{n=a/b} {n=c/d}", 1, "b d"},
    {"{n=one/two", 0, "{n=one/two"},              // unclosed: left alone
    {"{n=}", 3, ""},
    {"{nn=a/b} {n=x/y}", 1, "{nn=a/b} y"},
    {"{n={n=a/b}/c}", 0, "a"},                    // a form holding the pattern still ends
  };
  for (auto &c : cases)
  {
    // The plural step edits its string in place, so each case works on a copy.
    std::string r = c.text;
    loc_apply_plural(r, "n", c.form);
    EXPECT_EQ(r, c.result) << c.text << " form " << c.form;
  }
}

TEST(LocalizeFormat, ParametersReplaceTheirPatternsAndAMissingTextShowsTheKey)
{
  // Given as b before a, yet the listing shown for a missing text has a first. The value of a
  // contains {b}, which must stay as it is: inserted text is not expanded again.
  const std::vector<LocFormatParam> params = {{"b", "2", true, 2}, {"a", "x{b}", false, 0}};
  const struct
  {
    const char *text;
    const char *key;
    const std::vector<LocFormatParam> *params;
    const char *result;
  } cases[] = {
    {"T", "k", nullptr, "T"},
    {nullptr, "k", nullptr, "k"},
    {nullptr, "k", &params, "k: a=x{b}, b=2"},
    {nullptr, "", &params, ""},
    {"{a} {b} {a}", "k", &params, "x{b} 2 x{b}"},
    {"{c}", "k", &params, "{c}"},
  };
  for (auto &c : cases)
    EXPECT_EQ(loc_format(c.text, c.key, c.params, nullptr), c.result) << (c.text ? c.text : "(null)");
}
