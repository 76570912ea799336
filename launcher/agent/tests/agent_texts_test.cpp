// How the agent turns texts into arguments, shortens paths, writes the
// time of a check and picks signs the fonts can draw.
#include "command_line_split.h"
#include "drawable_text.h"
#include "last_check_time.h"
#include "options_window.h"
#include "path_ellipsis.h"

#include <pango/pangocairo.h>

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

TEST(AgentDrawableText, TheFirstSignTheFontsDrawWholeIsTaken)
{
  PangoContext *context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  // U+0378 is no character: no font has a glyph for it.
  struct Case
  {
    std::vector<std::string> texts;
    const char *taken;
  } cases[] = {
    {{"x", "y"}, "x"},
    {{"\u0378", "y"}, "y"},
    {{"a\u0378", "\u0378b", "\u00D7"}, "\u00D7"},
    {{"\u0378"}, "\u0378"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(first_drawable_text(context, c.texts), c.taken) << c.texts[0];

  // The Options window's cross, or what stands in for it, is drawn whole
  // with the fonts of this desktop, colour emoji font or not.
  const std::string cross =
    first_drawable_text(context, std::vector<std::string>(std::begin(OPTIONS_CROSS_SIGNS), std::end(OPTIONS_CROSS_SIGNS)));
  PangoLayout *layout = pango_layout_new(context);
  pango_layout_set_text(layout, cross.c_str(), -1);
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << cross;
  g_object_unref(layout);
  g_object_unref(context);
}
