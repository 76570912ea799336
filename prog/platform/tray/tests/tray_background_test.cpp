// What the tray tells of the colour behind its icon, on a private Xvfb: the
// panel of an XEmbed tray (trayer, a tray nobody here wrote) once it has
// embedded the icon, and the theme where no tray embeds it.
#include <missingTool.h>
#include <tray_indicator.h>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <xvfb_session.h>

#include <stdio.h>
#include <stdlib.h>

namespace
{
// A small opaque picture for the icon.
std::string icon_png()
{
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pb, 0x3080c0ff);
  gchar *bytes = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &bytes, &size, "png", nullptr, nullptr);
  g_object_unref(pb);
  std::string png(bytes, size);
  g_free(bytes);
  return png;
}

// The child shows the icon and reports "<source> <red> <green> <blue>" once
// the panel is known, or after `limit_ms` what is known then.
[[noreturn]] void report_background(const std::string &display, const char *theme, int limit_ms, int report)
{
  prepare_view_environment(display);
  if (theme)
    setenv("GTK_THEME", theme, 1);
  if (!gtk_init_check(nullptr, nullptr))
    _exit(2);
  TrayIndicator tray;
  if (!tray.show(icon_png(), {{"Exit", 1, false}}, nullptr, nullptr, "tray_background_test"))
    _exit(3);
  TrayIndicator::Background bg;
  for (int waited = 0; waited < limit_ms; waited += 10)
  {
    while (g_main_context_iteration(nullptr, FALSE))
    {
    }
    bg = tray.background();
    if (bg.source == TrayIndicator::Background::Panel)
      break;
    usleep(10000);
  }
  char line[64];
  const int n = snprintf(line, sizeof(line), "%d %d %d %d\n", int(bg.source), bg.red, bg.green, bg.blue);
  (void)!write(report, line, size_t(n));
  _exit(0);
}
} // namespace

TEST(TrayBackground, ThePanelOfTheTrayThatEmbedsTheIconElseTheTheme)
{
  if (system("command -v Xvfb trayer dbus-daemon >/dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("Xvfb, trayer or dbus");
  Xvfb x;
  ASSERT_TRUE(x.start());
  struct Case
  {
    std::vector<std::string> tray; // trayer's options; empty: no tray
    const char *theme;
    TrayIndicator::Background told;
  } cases[] = {
    // The light panel on which the light picture all but vanished.
    {{"--height", "32"}, nullptr, {TrayIndicator::Background::Panel, 220, 218, 213}},
    // A dark panel under the light default theme.
    {{"--height", "32", "--transparent", "true", "--alpha", "0", "--tint", "0x000000"}, nullptr,
      {TrayIndicator::Background::Panel, 0, 0, 0}},
    {{}, "Adwaita:dark", {TrayIndicator::Background::Theme, 53, 53, 53}},
  };
  for (const Case &c : cases)
  {
    DisplayProgram tray;
    if (!c.tray.empty())
    {
      std::vector<std::string> args = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request"};
      args.insert(args.end(), c.tray.begin(), c.tray.end());
      ASSERT_TRUE(tray.start(x.display, args, nullptr, view_environment(x.display)));
    }
    ReportingChild child;
    ASSERT_TRUE(child.start([&](int report) { report_background(x.display, c.theme, c.tray.empty() ? 300 : 10000, report); }));
    char expected[64];
    snprintf(expected, sizeof(expected), "%d %d %d %d", int(c.told.source), c.told.red, c.told.green, c.told.blue);
    EXPECT_EQ(child.readLine(20000), expected) << (c.theme ? c.theme : c.tray.back());
    EXPECT_EQ(child.wait(), 0);
  }
}
