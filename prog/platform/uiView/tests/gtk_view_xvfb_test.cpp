// Under a private Xvfb: the view shows the page, a click with xdotool on
// its button reaches the engine's handler, and the page change shows.
#include <missingTool.h>
#include <ui_gtk_view.h>

#include <gtk/gtk.h>

#include <memory>

#include <gtest/gtest.h>

#include <xvfb_session.h>

#include <string.h>

namespace
{
struct ClickHandler : ui::EventHandler
{
  ui::Engine *engine = nullptr;
  int report = -1;
  bool handleEvent(ui::Element *he, ui::BehaviorEventParams &p) override
  {
    if (p.cmd != ui::BUTTON_CLICK)
      return false;
    std::vector<ui::Element *> s;
    engine->select(nullptr, "#status", s);
    engine->setText(s[0], "after");
    engine->setStyle(s[0], "background", "rgb(200, 0, 0)");
    (void)!write(report, "clicked\n", 8);
    return true;
  }
};

const char PAGE[] = "<body style='margin:0;background:white'>"
                    "<button id=go style='position:absolute;left:40px;top:40px;width:200px;height:80px'>Go</button>"
                    "<div id=status style='position:absolute;left:40px;top:200px;width:300px;height:100px'>before</div></body>";

// The child shows the page and reports "ready" and "clicked" on `report`.
[[noreturn]] void run_view(const std::string &display, int report)
{
  prepare_view_environment(display);
  ui::Engine engine;
  engine.loadHtml(PAGE, sizeof(PAGE) - 1);
  ClickHandler h;
  h.engine = &engine;
  h.report = report;
  engine.attachEventHandler(&h, ui::HANDLE_BEHAVIOR_EVENT);
  GtkPageView view;
  if (!view.open(engine, 0, 0, 640, 480, "Launcher"))
    _exit(2);
  bool ready = false;
  for (int i = 0; i < 6000; i++) // at most 60 s
  {
    view.pump();
    if (!ready && view.loaded())
    {
      ready = true;
      (void)!write(report, "ready\n", 6);
    }
    usleep(10000);
  }
  _exit(0);
}

std::string file_bytes(const std::string &path)
{
  std::string out;
  if (FILE *f = fopen(path.c_str(), "rb"))
  {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      out.append(buf, n);
    fclose(f);
  }
  return out;
}
} // namespace

TEST(GtkPageView, AClickUnderXvfbRunsTheHandlerAndTheChangeShows)
{
  if (!xvfb_tools_present())
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool or imagemagick");
  Xvfb x;
  ASSERT_TRUE(x.start());
  ReportingChild child;
  ASSERT_TRUE(child.start([&](int report) { run_view(x.display, report); }));
  ScreenShot before("view_before"), after("view_after");
  EXPECT_EQ(child.readLine(30000), "ready");
  EXPECT_TRUE(before.take(x.display));
  EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 140 80 click 1"), 0);
  EXPECT_EQ(child.readLine(10000), "clicked");
  EXPECT_TRUE(after.take(x.display));
  std::string a = file_bytes(before.path), b = file_bytes(after.path);
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b); // the status shows its new text and colour
  // Inside the status area the second shot is red.
  EXPECT_NE(after.pixel(100, 250).find("200,0,0"), std::string::npos) << after.pixel(100, 250);
}

namespace
{
// The child closes the view's window as a desktop's close button would and
// reports "close" when the view passed the request on and "kept" when the
// window outlived it; the view is destroyed after that.
[[noreturn]] void close_view(const std::string &display, int report)
{
  prepare_view_environment(display);
  ui::Engine engine;
  engine.loadHtml(PAGE, sizeof(PAGE) - 1);
  std::unique_ptr<GtkPageView> view = std::make_unique<GtkPageView>();
  view->setCloseListener([report] { (void)!write(report, "close\n", 6); });
  if (!view->open(engine, 0, 0, 320, 240, "Launcher"))
    _exit(2);
  for (int i = 0; i < 3000 && !view->loaded(); i++) // at most 30 s
  {
    view->pump();
    usleep(10000);
  }
  GList *windows = gtk_window_list_toplevels();
  for (GList *w = windows; w; w = w->next)
    gtk_window_close(GTK_WINDOW(w->data));
  g_list_free(windows);
  for (int i = 0; i < 50; i++)
  {
    view->pump();
    usleep(10000);
  }
  windows = gtk_window_list_toplevels();
  if (windows)
    (void)!write(report, "kept\n", 5);
  g_list_free(windows);
  view.reset();
  _exit(0);
}
} // namespace

TEST(GtkPageView, AClosedWindowIsAskedForAndKeptUntilTheViewGoes)
{
  if (!xvfb_tools_present())
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool or imagemagick");
  Xvfb x;
  ASSERT_TRUE(x.start());
  ReportingChild child;
  ASSERT_TRUE(child.start([&](int report) { close_view(x.display, report); }));
  EXPECT_EQ(child.readLine(40000), "close");
  EXPECT_EQ(child.readLine(10000), "kept");
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
