/*
 * Checks how argument lists turn into named sets of values, and how those are read back as sets,
 * single values and flags. Two readers fill the same kind of object: parse gives a switch the
 * argument after it and stops at the first stray one, while parseAssignments splits each switch at
 * a separator and carries on past strays. Both log a stray argument, so the tests capture the log
 * along with the values.
 */
#include "ov_cmdLine.h"
#include <ov_logCapture.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Args = std::vector<const char *>;
using Values = std::set<std::string>;

bool parse(OvCmdLine &cl, Args args) { return cl.parse(args.data(), int(args.size()), 0); }
} // namespace

TEST(OvCmdLine, SwitchesTakeTheNextNonSwitchAsTheirValue)
{
  // In the third case x belongs to -a, y is stray and ends the parse, so -b is never recorded. One
  // or two dashes name the same switch, and a repeated value is kept once.
  struct Case
  {
    Args args;
    bool ok;
    std::map<std::string, Values> expected;
  } cases[] = {
    {{"-a", "-b"}, true, {{"a", {"1"}}, {"b", {"1"}}}},
    {{"-a", "x", "-b"}, true, {{"a", {"x"}}, {"b", {"1"}}}},
    {{"-a", "x", "y", "-b"}, false, {{"a", {"x"}}, {"b", {}}}},
    {{"--project", "vt", "-project", "vt", "-project", "aa"}, true, {{"project", {"aa", "vt"}}}},
    {{"-a", "-", "x"}, false, {{"a", {"1"}}}}, // a lone "-" ends a switch and names none
    {{"-dir", "/home/u/game"}, true, {{"dir", {"/home/u/game"}}}}, // a path, not a switch
    {{"x"}, false, {}},
  };
  for (const Case &c : cases)
  {
    LogCapture log;
    OvCmdLine cl;
    EXPECT_EQ(parse(cl, c.args), c.ok) << c.args[0] << " " << c.args.size();
    for (const auto &[name, values] : c.expected)
      EXPECT_EQ(cl.getValues(name), values) << name;
    EXPECT_EQ(log.lines().size(), c.ok ? 0u : 1u);
  }
  LogCapture log;
  OvCmdLine cl;
  EXPECT_FALSE(parse(cl, {"-a", "x", "y"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Unexpected parameter y"}));
  // Values read before the stray argument stay available after a failed parse.
  EXPECT_EQ(cl.getValue("a"), "x");
  EXPECT_EQ(cl.getValue("missing"), "");
}

TEST(OvCmdLine, SlashSwitchesOnlyWhereTheOwnerEnablesThem)
{
  OvCmdLine slashes(true);
  // Just the slash is taken off, so "/-x" defines a switch named "-x".
  EXPECT_TRUE(parse(slashes, {"/background", "/-x", "v"}));
  EXPECT_TRUE(slashes.has("background"));
  EXPECT_EQ(slashes.getValue("-x"), "v");

  LogCapture log;
  OvCmdLine plain;
  EXPECT_FALSE(parse(plain, {"/background"}));
  EXPECT_FALSE(plain.has("background"));
}

TEST(OvCmdLine, FlagsReadTrueWordsInAnyCaseAndNamesWithCase)
{
  // A switch without a value holds "1" and reads as true. The default counts only for an absent
  // switch: "-x 2" gives false although the default is true.
  struct Case
  {
    Args args;
    const char *name;
    bool def, expected;
  } cases[] = {
    {{"-background"}, "background", false, true},
    {{"-Background"}, "background", false, false},
    {{"-background", "0"}, "background", false, false},
    {{"-background", "yes"}, "background", false, true},
    {{"-x", "TRUE"}, "x", false, true},
    {{"-x", "On"}, "x", false, true},
    {{"-x", "2"}, "x", true, false},
    {{"-x", "off"}, "x", false, false},
    {{}, "x", true, true},
  };
  for (const Case &c : cases)
  {
    OvCmdLine cl;
    ASSERT_TRUE(parse(cl, c.args));
    EXPECT_EQ(cl.getBool(c.name, c.def), c.expected) << (c.args.empty() ? "" : c.args.back());
  }
}

TEST(OvCmdLine, AssignmentsSplitAtTheFirstSeparatorAndSkipStrayArguments)
{
  LogCapture log;
  OvCmdLine cl;
  const Args args = {"launcher", "-AUTH_TYPE=exchangecode", "-flag", "-k=", "plain", "--url=a=b", "-AUTH_TYPE=x"};
  // The last argument is the index to start from, which steps over "launcher".
  cl.parseAssignments(args.data(), int(args.size()), '=', 1);
  EXPECT_EQ(cl.getValues("AUTH_TYPE"), (Values{"exchangecode", "x"}));
  EXPECT_EQ(cl.getValues("flag"), (Values{"1"}));
  EXPECT_EQ(cl.getValues("k"), (Values{""}));
  // "-k=" stores an empty value: getValues returns it, but has reports false.
  EXPECT_FALSE(cl.has("k"));
  EXPECT_EQ(cl.getValue("url"), "a=b");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Unexpected parameter plain"}));
}
