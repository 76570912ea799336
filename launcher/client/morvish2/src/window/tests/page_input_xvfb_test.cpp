// Under a private Xvfb, each kind of input the user makes in the desktop
// window (input_kinds.html) reaches the scripts (input_kinds.nut), driven
// with xdotool: a test per kind, reading what the script received.
#include "window_fixture.h"
#include <xvfb_session.h>

#include <missingTool.h>
#include <ui_gtk_view.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace
{
std::string kinds_fixture(const char *name)
{
  std::ifstream in(std::string(KV_TEST_DATA_DIR "/") + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child serves its page until the test ends it; this bounds one whose
// test hangs. Input steps on a loaded machine (the sanitizers, two
// processors) take seconds each.
constexpr auto SERVE_LIMIT = std::chrono::minutes(2);
constexpr int STEP_LIMIT_MS = 15000;

// The 400x300 page centred on the 640x480 screen: its origin on the screen.
constexpr int PAGE_X = 120, PAGE_Y = 90;

std::string at(int x, int y) { return std::to_string(PAGE_X + x) + " " + std::to_string(PAGE_Y + y); }

struct InputKindCase
{
  const char *name;
  // xdotool commands, run in turn; each waits for the line after it.
  std::vector<std::pair<std::string, std::string>> steps;
  // The window's place after the steps, when it matters.
  const char *geometry;
};

const InputKindCase INPUT_KIND_CASES[] = {
  {"typing_then_tab", {{"mousemove " + at(100, 72) + " click 1 sleep 0.3 type dave", ""}, {"key Tab", "login dave"}}, nullptr},
  {"checkbox_click", {{"mousemove " + at(30, 110) + " click 1", "agree true"}, {"click 1", "agree false"}}, nullptr},
  {"select_by_keyboard", {{"mousemove " + at(100, 72) + " click 1 sleep 0.3 key Tab sleep 0.1 key Tab sleep 0.1 key Down", "channel beta"}}, nullptr},
  {"key_F5", {{"mousemove " + at(100, 220) + " click 1 sleep 0.3 key F5", "reloaded"}}, nullptr},
  {"press_drag_release",
    {{"mousemove " + at(300, 20) + " sleep 0.2 mousedown 1 sleep 0.2 mousemove " + at(360, 70) +
         " sleep 0.2 mouseup 1",
      "bar up"}},
    "180,140 400x300"},
  {"enter_leave_after_click",
    {{"mousemove " + at(300, 140), "enter card"}, {"click 1 sleep 0.3 mousemove 630 470", "leave card"}}, nullptr},
};
} // namespace

class PageInputKindTest : public WindowTest, public testing::WithParamInterface<InputKindCase>
{
protected:
  [[noreturn]] void serve(const std::string &display, int report);
};

// The child shows the page, runs its script and writes every line the
// script logs to `report`, after "ready".
void PageInputKindTest::serve(const std::string &display, int report)
{
  prepare_view_environment(display);
  window_run_state().headless = false;
  window_run_state().reloadAllowed = true;
  window_hooks().reloadScript = [this] { run("::log.append(\"reloaded\")"); };
  files.files = {{"main.html", kinds_fixture("input_kinds.html")}};
  window->initSciter();
  if (!window->create(false, nullptr, "Launcher", 100, 100, "main.html") || !window->view() ||
      run(kinds_fixture("input_kinds.nut")) != "")
    _exit(2);
  bool ready = false;
  for (const auto end = std::chrono::steady_clock::now() + SERVE_LIMIT; std::chrono::steady_clock::now() < end;)
  {
    pump_app_window_view();
    loop.pump();
    const std::string log = takeLog();
    if (!log.empty())
      (void)!write(report, (log + "\n").data(), log.size() + 1);
    if (!ready && window->view()->loaded())
    {
      ready = true;
      (void)!write(report, "ready\n", 6);
    }
    usleep(10000);
  }
  _exit(0);
}

TEST_P(PageInputKindTest, UnderXvfbTheScriptReceivesIt)
{
  KV_SKIP_THREADS_IN_FORKED_CHILD_UNDER_TSAN();
  if (!xvfb_tools_present())
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool or imagemagick");
  const InputKindCase &c = GetParam();
  Xvfb x;
  ASSERT_TRUE(x.start());
  ReportingChild child;
  ASSERT_TRUE(child.start([&](int report) { serve(x.display, report); }));
  ASSERT_EQ(child.readLine(20000), "ready");
  EXPECT_EQ(window_geometry(x.display, "Launcher"), std::to_string(PAGE_X) + "," + std::to_string(PAGE_Y) + " 400x300");
  for (const auto &[command, line] : c.steps)
  {
    EXPECT_EQ(run_on_display(x.display, "xdotool " + command), 0) << command;
    if (!line.empty())
    {
      EXPECT_EQ(child.readLine(STEP_LIMIT_MS), line) << command;
    }
  }
  if (c.geometry)
  {
    EXPECT_EQ(window_geometry(x.display, "Launcher"), c.geometry);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PageInputKindTest, testing::ValuesIn(INPUT_KIND_CASES),
  [](const testing::TestParamInfo<InputKindCase> &info) { return std::string(info.param.name); });

namespace
{
// What the scripts set, and the same page written with it by hand.
const char STATE_SCRIPT[] = "sc.check(\"agree\")\nsc.disable(\"play\")\nsc.setValue(\"login\", \"erin\")\n"
                            "sc.setText(\"status\", \"done\")\nsc.setAttribute(\"status\", \"class\", \"warn\")\n"
                            "sc.hide(\"card\")\n";

std::string expected_state_page()
{
  std::string page = kinds_fixture("input_kinds.html");
  auto put = [&](const char *after, const char *text) {
    const size_t at = page.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    if (at != std::string::npos)
      page.insert(at + strlen(after), text);
  };
  put("<input id=\"login\"", " value=\"erin\"");
  put("<input id=\"agree\"", " checked");
  put("<button id=\"play\"", " disabled");
  put("<div id=\"status\"", " class=\"warn\"");
  put("<div id=\"card\"", " hidden");
  const size_t idle = page.find(">idle<");
  page.replace(idle, 6, ">done<");
  return page;
}

std::string write_file(const std::string &name, const std::string &text)
{
  const std::string path = testing::TempDir() + name + "_" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Pixels of the two pictures' areas that differ by more than a tenth of the
// range (antialiasing stays below it).
long differing_pixels_in(const std::string &a, const std::string &b, int x, int y, int w, int h)
{
  char geometry[64];
  snprintf(geometry, sizeof(geometry), "%dx%d+%d+%d", w, h, x, y);
  const std::string cmd = std::string("compare -metric AE -fuzz 10% ") + a + "[" + geometry + "] " + b + "[" + geometry +
                          "] null: 2>&1";
  char line[128] = {};
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    (void)!fgets(line, sizeof(line), p);
    pclose(p);
  }
  return atol(line);
}
} // namespace

class PageStateDrawnTest : public WindowTest
{
protected:
  [[noreturn]] void serve(const std::string &display, int report, bool withState);
};

void PageStateDrawnTest::serve(const std::string &display, int report, bool withState)
{
  prepare_view_environment(display);
  window_run_state().headless = false;
  files.files = {{"main.html", kinds_fixture("input_kinds.html")}};
  window->initSciter();
  if (!window->create(false, nullptr, "Launcher", 100, 100, "main.html") || !window->view())
    _exit(2);
  bool ready = false;
  for (const auto end = std::chrono::steady_clock::now() + SERVE_LIMIT; std::chrono::steady_clock::now() < end;)
  {
    pump_app_window_view();
    loop.pump();
    if (!ready && window->view()->loaded())
    {
      ready = true;
      if (withState && run(STATE_SCRIPT) != "")
        _exit(3);
      (void)!write(report, "ready\n", 6);
    }
    usleep(10000);
  }
  _exit(0);
}

// Checked, disabled, value, text, class and visibility set by the scripts
// look as WebKit draws the page written with them.
TEST_F(PageStateDrawnTest, UnderXvfbWhatTheScriptsSetIsDrawnAsAPlainWebKitDrawsIt)
{
  KV_SKIP_THREADS_IN_FORKED_CHILD_UNDER_TSAN();
  if (!xvfb_tools_present() || system("PATH=/usr/bin:/bin python3 -c 'import gi; gi.require_version(\"WebKit2\", \"4.1\")' 2>/dev/null") != 0)
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool, imagemagick or python3-gi with WebKit2 4.1");
  Xvfb x;
  ASSERT_TRUE(x.start());
  ScreenShot before("state_before"), launcher("state_launcher"), reference("state_reference");
  for (bool withState : {false, true})
  {
    ReportingChild child;
    ASSERT_TRUE(child.start([&](int report) { serve(x.display, report, withState); }));
    ASSERT_EQ(child.readLine(20000), "ready");
    ASSERT_TRUE((withState ? launcher : before).take(x.display));
  }
  const std::string page = write_file("state_page.html", expected_state_page());
  DisplayProgram plain;
  ASSERT_TRUE(plain.start(x.display,
    {"/usr/bin/python3", KV_TEST_DATA_DIR "/plain_webkit_page.py", page, std::to_string(PAGE_X), std::to_string(PAGE_Y), "400", "300"},
    "ready", view_environment(x.display)));
  ASSERT_TRUE(reference.take(x.display));
  unlink(page.c_str());
  const struct
  {
    const char *element;
    int x, y, w, h;
  } areas[] = {
    {"login", 20, 60, 200, 24}, {"agree", 20, 100, 20, 20}, {"play", 240, 200, 140, 40},
    {"status", 20, 200, 200, 40}, {"card", 240, 100, 140, 80},
  };
  for (const auto &a : areas)
  {
    SCOPED_TRACE(a.element);
    const int sx = PAGE_X + a.x, sy = PAGE_Y + a.y;
    EXPECT_LT(differing_pixels_in(launcher.path, reference.path, sx, sy, a.w, a.h), a.w * a.h / 100);
    // The state shows at all: before the scripts set it the area differs.
    EXPECT_GT(differing_pixels_in(before.path, reference.path, sx, sy, a.w, a.h), a.w * a.h / 100);
  }
}
