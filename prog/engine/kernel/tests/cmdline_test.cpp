#include <startup/kvl_cmdline.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The store is written once per process, so one argument list serves every
// case below.
char *test_args[] = {(char *)"prog", (char *)"-log:x", (char *)"/log=y", (char *)"--LOG", (char *)"z",
  (char *)"/c/dir/file", (char *)"/name:c/dir", (char *)"-flag", (char *)"-other", (char *)"-quietmode",
  (char *)"-empty=", (char *)"--", (char *)"-last", nullptr};

struct Store
{
  Store()
  {
    set_cmdline_args(13, test_args);
    char *again[] = {(char *)"other", nullptr};
    set_cmdline_args(1, again);
  }
} store;
} // namespace

TEST(CmdLine, LaterStoresAreIgnored)
{
  EXPECT_EQ(get_cmdline_arg_count(), 13);
  EXPECT_STREQ(get_cmdline_arg(0), "prog");
  EXPECT_EQ(get_cmdline_arg(13), nullptr);
}

TEST(CmdLine, EveryValueOfARepeatedSwitchWithItsCursor)
{
  struct Step
  {
    const char *value;
    int cursorAfter;
  } steps[] = {{"x", 2}, {"y", 3}, {"z", 5}, {"def", 13}};
  int cursor = 1;
  for (const Step &s : steps)
  {
    EXPECT_STREQ(get_cmdline_option_value("log", cursor, "def"), s.value);
    EXPECT_EQ(cursor, s.cursorAfter);
  }
  EXPECT_TRUE(is_cmdline_arg_used(1));
  EXPECT_TRUE(is_cmdline_arg_used(3));
  EXPECT_FALSE(is_cmdline_arg_used(4)) << "a value is not a matched switch";
}

TEST(CmdLine, LookupsByName)
{
  struct Case
  {
    const char *name;
    const char *expected; // null: not found
  } cases[] = {
    {"c", nullptr},          // "/c/dir/file" is a path
    {"name", "c/dir"},       // the value may hold slashes
    {"flag", ""},            // followed by another switch
    {"last", ""},            // the last argument
    {"quiet", nullptr},      // "-quietmode" is another switch
    {"QUIETMODE", ""},       // names match without regard to case
    {"empty", ""},           // an empty value after "="
    {"", nullptr},           // "--" has an empty name, no switch
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const char *v = get_cmdline_option_value(c.name, nullptr);
    if (c.expected)
      EXPECT_STREQ(v, c.expected);
    else
      EXPECT_EQ(v, nullptr);
  }
  EXPECT_TRUE(has_cmdline_switch("other"));
  EXPECT_FALSE(has_cmdline_switch("missing"));
}

TEST(CmdLine, ASwitchWithoutValueMovesTheCursorTwoPlaces)
{
  int cursor = 1;
  EXPECT_STREQ(get_cmdline_option_value("flag", cursor, nullptr), "");
  EXPECT_EQ(cursor, 9);
}
