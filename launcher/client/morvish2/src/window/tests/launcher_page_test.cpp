// The launcher's page of the fixture (main.html, main.css) with the script
// that answers its events (main.nut), clicked through with the driver.
#include "window_fixture.h"
#include <xvfb_session.h>

#include <missingTool.h>
#include <ui_gtk_view.h>

#include <fstream>
#include <sstream>

namespace
{
// Runs the fixture page with its script from start to close, in memory with the driver, and runs
// it on a private X display with a real click and screenshots. The in-memory steps are the same
// whether the page exists before the script runs or is created after it, so both orders must give
// the same results. A gesture's effect is read after process_events has run the script's handlers,
// and closing needs a pump of the loop as well. On the display a child process serves the page and
// reports its progress in lines, by which the parent times its screenshots.
std::string fixture(const char *name)
{
  std::ifstream in(std::string(KV_TEST_DATA_DIR "/") + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
} // namespace

class LauncherPageTest : public WindowTest
{
protected:
  void clickThrough(bool background);
  // Ends the process with _exit on each path, so the child never falls back into the test
  // framework's own teardown and reporting.
  [[noreturn]] void showOnDisplay(const std::string &display, int report);
};

TEST_F(LauncherPageTest, NormalStart) { clickThrough(false); }
TEST_F(LauncherPageTest, PageCreatedOnDemandAfterTheScriptsRan) { clickThrough(true); }

void LauncherPageTest::clickThrough(bool background)
{
  {
    files.files = {{"main.html", fixture("main.html")}, {"main.css", fixture("main.css")}};
    window->initSciter();
    ASSERT_TRUE(window->create(background, nullptr, "Launcher", 100, 100, "main.html"));
    ASSERT_EQ(run(fixture("main.nut")), "");
    if (background)
    {
      // The script asks for an element while no page has been created, and must still be told that
      // it exists.
      EXPECT_EQ(eval("sc.exists(\"status\")"), "true");
      ASSERT_TRUE(create_ui());
    }
    EXPECT_EQ(page().getText(el("#status")), "ready");
    // Moves the page's own clock by 15 seconds, so the news can change without the test waiting.
    page().advanceClock(15000);
    EXPECT_NE(page().getHtml(el("#news"), false).find("fresh news"), std::string::npos);
    // The order matters: the second click undoes the first, and "play" comes last because it
    // leaves its button disabled, as checked below.
    static const struct
    {
      const char *name;
      void (*gesture)(ui::Driver &);
      const char *status;
    } STEPS[] = {
      {"checkbox", [](ui::Driver &d) { d.click("#autostart"); }, "autostart on"},
      {"checkbox again", [](ui::Driver &d) { d.click("#autostart"); }, "autostart off"},
      {"typing", [](ui::Driver &d) { d.type(d.find("#login"), "ann"); }, "hello ann"},
      {"play", [](ui::Driver &d) { d.click("#play"); }, "playing"},
    };
    for (const auto &s : STEPS)
    {
      SCOPED_TRACE(s.name);
      ui::Driver d(page());
      s.gesture(d);
      sqeventbus::process_events(v);
      EXPECT_EQ(page().getText(el("#status")), s.status);
    }
    EXPECT_EQ(page().getState(el("#play")) & ui::STATE_DISABLED, uint32_t(ui::STATE_DISABLED));
    EXPECT_EQ(window_record().caption, " Playing ");
    ui::Driver d(page());
    d.click("option[value=beta]");
    sqeventbus::process_events(v);
    std::string channel;
    page().getAttribute(el("#status"), "data-channel", channel);
    EXPECT_EQ(channel, "beta");
    d.hover(el("#card"));
    sqeventbus::process_events(v);
    std::string color;
    page().getStyle(el("#card"), "color", color);
    EXPECT_EQ(color, "red");
    d.click("#minimize");
    sqeventbus::process_events(v);
    EXPECT_TRUE(window_record().trayIcon);
    d.click("#close");
    sqeventbus::process_events(v);
    loop.pump();
    EXPECT_EQ(loop.quitCode, 0);
  }
}

// The child shows the fixture page on the display, runs its script and
// serves the page's events; "ready" and "playing" go to `report`.
void LauncherPageTest::showOnDisplay(const std::string &display, int report)
{
  prepare_view_environment(display);
  window_run_state().headless = false;
  files.files = {{"main.html", fixture("main.html")}, {"main.css", fixture("main.css")}};
  window->initSciter();
  // A failure here ends the child before it reports anything, so the parent fails at its wait for
  // "ready".
  if (!window->create(false, nullptr, "Launcher", 640, 400, "main.html") || !window->view() || run(fixture("main.nut")) != "")
    _exit(2);
  bool ready = false, playing = false;
  int trayAt = -1;
  for (int i = 0; i < 6000; i++) // at most 60 s
  {
    // Each turn serves the view, the script's events and the posted work; a click needs them in
    // turn to get from the display to the script.
    pump_app_window_view();
    sqeventbus::process_events(v);
    loop.pump();
    // Each line is reported once, since the parent reads them in order and would take a repeat for
    // the next one.
    if (!ready && window->view()->loaded())
    {
      ready = true;
      (void)!write(report, "ready\n", 6);
    }
    if (!playing && page().getText(el("#status")) == "playing")
    {
      playing = true;
      (void)!write(report, "playing\n", 8);
      // 300 turns of at least 10 ms each make 3 seconds or more; going to the tray sooner could
      // take the window out of that picture.
      trayAt = i + 300; // after the parent's second screenshot
    }
    // trayAt is -1 until "playing", which no turn number equals. In the tooltip each tag becomes
    // one blank: "<b>Launcher</b>" is expected as " Launcher ".
    if (i == trayAt)
    {
      // The tray icon on a desktop that may have no tray host.
      if (run("aw.minimizeToTray(); aw.setTrayIconTooltip(\"<b>Launcher</b>\"); aw.displayTrayBalloon(\"t\", \"m\")") == "" &&
          window_record().trayIcon && window_record().tooltip == " Launcher ")
        (void)!write(report, "tray\n", 5);
    }
    usleep(10000);
  }
  _exit(0);
}

TEST_F(LauncherPageTest, UnderXvfbAClickOnThePageRunsTheScriptAndTheChangeShows)
{
  KV_SKIP_THREADS_IN_FORKED_CHILD_UNDER_TSAN();
  if (!xvfb_tools_present())
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool or imagemagick");
  Xvfb x;
  ASSERT_TRUE(x.start());
  ReportingChild child;
  ASSERT_TRUE(child.start([&](int report) { showOnDisplay(x.display, report); }));
  ScreenShot before("launcher_before"), after("launcher_after");
  EXPECT_EQ(child.readLine(30000), "ready");
  EXPECT_TRUE(before.take(x.display));
  // The same pixel is read in both pictures: the colour must be absent before the click, or
  // finding it afterwards would prove nothing.
  EXPECT_EQ(before.pixel(400, 330).find("0,0,200"), std::string::npos);
  EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 120 330 click 1"), 0);
  EXPECT_EQ(child.readLine(10000), "playing");
  EXPECT_TRUE(after.take(x.display));
  EXPECT_EQ(child.readLine(10000), "tray");
  EXPECT_NE(after.pixel(400, 330).find("0,0,200"), std::string::npos) << after.pixel(400, 330);
}
