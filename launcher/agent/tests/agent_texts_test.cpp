// How the agent turns texts into arguments, shortens paths, writes the
// time of a check and picks signs the fonts can draw.
#include "command_line_split.h"
#include "drawable_text.h"
#include "last_check_time.h"
#include "options_window.h"
#include "path_ellipsis.h"

#include <pango/pangocairo.h>
#include <xvfb_session.h>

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

namespace
{
// U+0378 is no character: no font has a glyph for it.
struct DrawableCase
{
  std::vector<std::string> texts;
  const char *taken;
};
const DrawableCase DRAWABLE_CASES[] = {
  {{"x", "y"}, "x"},
  {{"\u0378", "y"}, "y"},
  {{"a\u0378", "\u0378b", "\u00D7"}, "\u00D7"},
  {{"\u0378"}, "\u0378"},
};

// In a child, as the fonts' configuration stays loaded to a program's end:
// one line per case with the text taken, then the Options window's cross
// and the count of its glyphs the fonts lack.
[[noreturn]] void report_drawable_texts(int report)
{
  PangoContext *context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  std::string lines;
  for (const DrawableCase &c : DRAWABLE_CASES)
    lines += first_drawable_text(context, c.texts) + "\n";
  const std::string cross =
    first_drawable_text(context, std::vector<std::string>(std::begin(OPTIONS_CROSS_SIGNS), std::end(OPTIONS_CROSS_SIGNS)));
  PangoLayout *layout = pango_layout_new(context);
  pango_layout_set_text(layout, cross.c_str(), -1);
  lines += cross + " " + std::to_string(pango_layout_get_unknown_glyphs_count(layout)) + "\n";
  (void)!write(report, lines.data(), lines.size());
  _exit(0);
}
} // namespace

TEST(AgentDrawableText, TheFirstSignTheFontsDrawWholeIsTaken)
{
  KV_SKIP_THREADS_IN_FORKED_CHILD_UNDER_TSAN();
  ReportingChild child;
  ASSERT_TRUE(child.start(report_drawable_texts));
  for (const DrawableCase &c : DRAWABLE_CASES)
    EXPECT_EQ(child.readLine(10000), c.taken) << c.texts[0];
  // The Options window's cross, or what stands in for it, is drawn whole
  // with the fonts of this desktop, colour emoji font or not.
  const std::string cross = child.readLine(10000);
  EXPECT_EQ(cross.substr(cross.rfind(' ') + 1), "0") << cross;
  EXPECT_EQ(child.wait(), 0);
}
