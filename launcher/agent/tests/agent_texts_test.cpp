// How the agent turns texts into arguments, shortens paths and writes the
// time of a check.
#include "command_line_split.h"
#include "last_check_time.h"
#include "path_ellipsis.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

TEST(AgentCommandLine, ParametersSplitAsTheTargetSystemsProgramsSplitThem)
{
  struct Case
  {
    const char *params;
    std::vector<std::string> args;
  } cases[] = {
    {"", {}},
    {"   ", {}},
    {" -background", {"-background"}},
    {"a\tb  c", {"a", "b", "c"}},
    {"\"a b\" c", {"a b", "c"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"\"", {""}},
    {"a \"\" b", {"a", "", "b"}},
    {"\\\"a", {"\"a"}},
    {"\\\\\"a b\"", {"\\a b"}},
    {"\\\\\\\"a", {"\\\"a"}},
    {"a\\\\b", {"a\\\\b"}},
    {"C:\\games\\x\\ -y", {"C:\\games\\x\\", "-y"}},
    {"\"a\"\"b\"", {"a\"b"}},
    {"\"a\"\"\"b", {"a\"b"}},
    {"\"\"\"a\"\"\"", {"\"a\""}},
    {"$(rm -rf /);`x`", {"$(rm", "-rf", "/);`x`"}},
    {"\"unclosed arg", {"unclosed arg"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(split_command_line(c.params), c.args) << c.params;
}

TEST(AgentPathEllipsis, ALongPathKeepsItsFirstFolderAndAsMuchOfItsEndAsFits)
{
  struct Case
  {
    const char *path;
    size_t chars;
    const char *shown;
  } cases[] = {
    {"/games/vantorra", 40, "/games/vantorra"},
    {"/home/player/games/very/deep/folder/of/vantorra", 30, "/home/.../folder/of/vantorra"},
    {"/home/player/games/vantorra", 12, "/home/.../vantorra"},
    {"/averyveryverylongsinglefolder", 10, "/averyveryverylongsinglefolder"},
    {"/home/игрок/игры/очень/длинная/папка", 24, "/home/.../длинная/папка"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(path_ellipsis(c.path, c.chars), c.shown) << c.path;
}

TEST(AgentLastCheckTime, TheLocalTimeCountsDaylightSaving)
{
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2026-07-01 10:30 UTC is 12:30 in Berlin's summer time, 2026-01-15 10:30
  // UTC is 11:30 in its winter time.
  EXPECT_EQ(formatLastCheckTime(1782901800, "English"), "Wednesday, 1 July 2026 12:30");
  EXPECT_EQ(formatLastCheckTime(1768473000, "English"), "Thursday, 15 January 2026 11:30");
  // A language whose locale is not installed writes the neutral form.
  const std::string other = formatLastCheckTime(1782901800, "Korean");
  EXPECT_NE(other.find("12:30"), std::string::npos) << other;
  unsetenv("TZ");
  tzset();
}
