// The launcher's page of the fixture (main.html, main.css) with the script
// that answers its events (main.nut), clicked through with the driver.
#include "window_fixture.h"

#include <fstream>
#include <sstream>

namespace
{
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
      EXPECT_EQ(eval("sc.exists(\"status\")"), "true");
      ASSERT_TRUE(create_ui());
    }
    EXPECT_EQ(page().getText(el("#status")), "ready");
    page().advanceClock(15000);
    EXPECT_NE(page().getHtml(el("#news"), false).find("fresh news"), std::string::npos);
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
