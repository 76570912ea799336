// The launcher program on a desktop as its user meets it: without a display
// it says why and ends; a signal ends it through its shutdown; on a private
// Xvfb with a window manager and a tray it centres its window on the
// monitor, minimises, and a script-driven run types, ticks, drags, goes to
// the tray and comes back, each step seen by the script and drawn.
#include "launcher_run.h"
#include <xvfb_session.h>

#include <missingTool.h>

namespace
{
const char DESKTOP_PRELUDE[] = "let eb = require(\"eventbus\")\nlet aw = require(\"app.window\")\n"
                               "let sc = require(\"launcher.sciter\")\n"
                               "eb.subscribe(\"onApplicationExit\", @(_) print(\"application exit\\n\"))\n"
                               "::log <- {append = @(text) print($\"script: {text}\\n\")}\n";

// Waits until the window of that name shows with the geometry ("" for
// none shown).
bool wait_for_geometry(const std::string &display, const std::string &expected, int limit_ms)
{
  for (int waited = 0; waited <= limit_ms; waited += 100)
  {
    if (window_geometry(display, "Launcher") == expected)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The ICCCM state of the window ("Normal", "Iconic").
std::string window_state(const std::string &display, const std::string &id)
{
  const std::string prop = output_on_display(display, "xprop -id " + id + " WM_STATE");
  const size_t at = prop.find("window state: ");
  return at == std::string::npos ? std::string() : prop.substr(at + 14, prop.find('\n', at) - at - 14);
}

// The part of a screenshot that an element of the page covers, as a file.
std::string crop_of(LauncherFolder &folder, const std::string &shot, const char *name, int x, int y, int w, int h)
{
  const std::string out = folder.path(std::string(name) + ".png");
  char geometry[64];
  snprintf(geometry, sizeof(geometry), "%dx%d+%d+%d", w, h, x, y);
  EXPECT_EQ(system(("convert " + shot + " -crop " + geometry + " +repage " + out).c_str()), 0);
  return out;
}

// Pixels that differ by more than a tenth of the range: antialiasing and
// font hinting stay below it.
long differing_pixels(const std::string &a, const std::string &b)
{
  char line[128] = {};
  if (FILE *p = popen(("compare -metric AE -fuzz 10% " + a + " " + b + " null: 2>&1").c_str(), "r"))
  {
    (void)!fgets(line, sizeof(line), p);
    pclose(p);
  }
  return atol(line);
}
} // namespace

TEST(LauncherDesktop, WithoutADisplayTheLauncherSaysWhyAndEndsWithCodeOne)
{
  const struct
  {
    const char *name;
    std::vector<std::string> environment;
    const char *why;
  } cases[] = {
    {"no DISPLAY", {}, "no display is set"},
    {"a display nobody serves", {"DISPLAY=:9731"}, "the display \":9731\" cannot be opened"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    LauncherFolder folder;
    folder.headlessWithoutDisplay = false;
    folder.environment = c.environment;
    LauncherFiles files = launcher_fixture_files();
    files["script.nut"] = std::string(DESKTOP_PRELUDE) + "eb.subscribe(\"on3SecTick\", @(_) aw.exit(4))\n";
    folder.archive(files);
    EXPECT_EQ(folder.run({}, 20000), 1);
    const std::string log = folder.log();
    expect_in_order(log, {"Couldn't create application window", c.why, "-headless runs the launcher without a window",
                                 "Exit with code 1", "Exit handler"});
  }
}

TEST(LauncherDesktop, ABackgroundRunWithoutADisplayGoesOnWithoutAWindow)
{
  LauncherFolder folder;
  folder.headlessWithoutDisplay = false;
  LauncherFiles files = launcher_fixture_files();
  files["script.nut"] = std::string(DESKTOP_PRELUDE) + "eb.subscribe(\"on3SecTick\", @(_) aw.exit(4))\n";
  folder.archive(files);
  EXPECT_EQ(folder.run({"-background"}, 20000), 4) << folder.log();
  const std::string log = folder.log();
  expect_in_order(log, {"Running in background", "Background run without a display: no window", "Exit with code 4"});
  EXPECT_EQ(log.find("Couldn't create application window"), std::string::npos);
}

TEST(LauncherDesktop, SigtermAndSigintEndTheLauncherThroughItsShutdown)
{
  for (const int sig : {SIGTERM, SIGINT})
  {
    SCOPED_TRACE(sig);
    LauncherFolder folder;
    LauncherFiles files = launcher_fixture_files();
    files["script.nut"] = std::string(DESKTOP_PRELUDE) + "print(\"script running\\n\")\n";
    folder.archive(files);
    const pid_t launcher = folder.start({});
    ASSERT_TRUE(folder.waitForLog("Web UI disabled", 20000)) << folder.log();
    kill(launcher, sig);
    EXPECT_EQ(folder.wait(launcher, 20000), 0);
    expect_in_order(folder.log(), {std::string("Exit requested by signal ") + std::to_string(sig), "application exit",
                                          "Script shut down", "Stopping ovload...", "Exit with code 0", "Exit handler"});
  }
}

TEST(LauncherDesktop, UnderXvfbTheWindowIsCentredOnItsMonitorAndMinimizes)
{
  if (!xvfb_tools_present())
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool or imagemagick");
  Xvfb x;
  ASSERT_TRUE(x.start("1280x1024x24"));
  DisplayProgram wm;
  ASSERT_TRUE(wm.start(x.display, {KV_TEST_WINDOW_MANAGER, x.display}, "ready"));
  LauncherFolder folder;
  LauncherFiles files = launcher_fixture_files(); // settings: size 1000x600
  files["main.html"] = "<html><body style=\"width: 400px; height: 200px; margin: 0; background: white\">"
                       "<button id=\"min\" onClickEvent=\"onMin\" style=\"width: 400px; height: 200px\">_</button></body></html>";
  files["script.nut"] = std::string(DESKTOP_PRELUDE) + "eb.subscribe(\"onMin\", @(_) aw.minimize())\n";
  folder.archive(files);
  folder.environment = view_environment(x.display);
  folder.environment.push_back("LSAN_OPTIONS=suppressions=" KV_TEST_DATA_DIR "/desktop_libraries.supp");
  const pid_t launcher = folder.start({});
  // (1280 - 400) / 2, (1024 - 200) / 2.
  ASSERT_TRUE(wait_for_geometry(x.display, "440,412 400x200", 20000)) << window_geometry(x.display, "Launcher");
  EXPECT_TRUE(folder.waitForLog("Reposition window to 440x412", 5000)) << folder.log();
  const std::string id = window_id(x.display, "Launcher");
  EXPECT_EQ(window_state(x.display, id), "Normal");
  // The button takes clicks once the page is drawn, which a loaded machine
  // can put off for seconds: it is clicked until the window goes.
  bool minimized = false;
  for (int i = 0; i < 20 && !minimized; i++)
  {
    EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 640 512 click 1"), 0);
    minimized = wait_for_geometry(x.display, "", 1000);
  }
  EXPECT_TRUE(minimized);
  EXPECT_EQ(window_state(x.display, id), "Iconic");
  kill(launcher, SIGTERM);
  EXPECT_EQ(folder.wait(launcher, 20000), 0);
}

TEST(LauncherDesktop, UnderXvfbAScriptDrivenRunTypesTicksDragsGoesToTheTrayAndComesBack)
{
  if (!xvfb_tools_present() || system("command -v trayer xprop >/dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool, imagemagick, trayer or xprop");
  Xvfb x;
  ASSERT_TRUE(x.start());
  DisplayProgram wm;
  ASSERT_TRUE(wm.start(x.display, {KV_TEST_WINDOW_MANAGER, x.display}, "ready"));
  // A tray host at the bottom right, where the launcher's icon goes.
  LauncherFolder folder;
  DisplayProgram tray;
  ASSERT_TRUE(tray.start(x.display, {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                      "64", "--heighttype", "pixel", "--height", "32", "--transparent", "false", "--tint",
                                      "0x000000", "--SetDockType", "false"}));
  LauncherFiles files = launcher_fixture_files();
  files["settings.blk"] = "appId:t=\"ovtest\"\nstatProject:t=\"vantorra\"\nsize:ip2=100,100\nstatHost:t=\"127.0.0.1\"\nstatPort:i=9\n";
  files["main.html"] = read_text(KV_WINDOW_TEST_DATA_DIR "/input_kinds.html");
  files["script.nut"] = std::string(DESKTOP_PRELUDE) + read_text(KV_WINDOW_TEST_DATA_DIR "/input_kinds.nut") +
                        "eb.subscribe(\"onPlay\", @(_) aw.minimizeToTray())\n";
  folder.archive(files);
  folder.environment = view_environment(x.display);
  folder.environment.push_back("LSAN_OPTIONS=suppressions=" KV_TEST_DATA_DIR "/desktop_libraries.supp");
  const pid_t launcher = folder.start({});
  ASSERT_TRUE(wait_for_geometry(x.display, "120,90 400x300", 20000)) << window_geometry(x.display, "Launcher");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the page is drawn
  const std::string shot = folder.path("screen.png");
  auto take = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return run_on_display(x.display, "import -window root " + shot) == 0;
  };
  ASSERT_TRUE(take());
  const std::string emptyLogin = crop_of(folder, shot, "login_empty", 140, 150, 200, 24);
  const std::string unchecked = crop_of(folder, shot, "agree_off", 140, 190, 20, 20);

  // Typing: the script gets the value, the field shows it. On a loaded
  // machine the field may take its focus after the first keys went by: the
  // text is then typed again over what arrived, a few times at most.
  bool typed = false;
  for (int attempt = 0; attempt < 4 && !typed; attempt++)
  {
    EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 220 162 click 1 sleep 0.5 key ctrl+a type dave"), 0);
    EXPECT_EQ(run_on_display(x.display, "xdotool key Tab"), 0);
    typed = folder.waitForLog("script: login dave", 5000);
  }
  EXPECT_TRUE(typed) << folder.log();
  // Ticking: the script sees it checked, the box is drawn checked.
  EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 150 200 click 1"), 0);
  EXPECT_TRUE(folder.waitForLog("script: agree true", 5000)) << folder.log();
  ASSERT_TRUE(take());
  EXPECT_GT(differing_pixels(crop_of(folder, shot, "login_dave", 140, 150, 200, 24), emptyLogin), 20);
  const std::string checked = crop_of(folder, shot, "agree_on", 140, 190, 20, 20);
  EXPECT_GT(differing_pixels(checked, unchecked), 10);

  // Dragging by the caption bar: the window follows the pointer.
  EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 420 110 sleep 0.2 mousedown 1 sleep 0.2 mousemove 480 160 "
                                      "sleep 0.2 mouseup 1"),
    0);
  EXPECT_TRUE(folder.waitForLog("script: bar up", 5000)) << folder.log();
  EXPECT_TRUE(wait_for_geometry(x.display, "180,140 400x300", 5000)) << window_geometry(x.display, "Launcher");

  // To the tray: the window goes, the program's icon shows in the tray.
  EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 480 360 click 1"), 0); // "Play" at its new place
  EXPECT_TRUE(folder.waitForLog("script: play", 5000)) << folder.log();
  EXPECT_TRUE(wait_for_geometry(x.display, "", 5000)) << window_geometry(x.display, "Launcher");
  int iconX = 0, iconY = 0;
  bool iconShown = false;
  for (int i = 0; i < 20 && !iconShown; i++)
    iconShown = take() && find_colour(shot, 576, 440, 64, 40, "#E8641E", iconX, iconY);
  ASSERT_TRUE(iconShown) << "no launcher icon in the tray";

  // Back with a left click on the icon: the page as it was, where it was.
  EXPECT_EQ(run_on_display(x.display, std::string("xdotool mousemove ") + std::to_string(iconX + 2) + " " + std::to_string(iconY + 2) + " click 1"), 0);
  EXPECT_TRUE(wait_for_geometry(x.display, "180,140 400x300", 5000)) << window_geometry(x.display, "Launcher");
  ASSERT_TRUE(take());
  EXPECT_LT(differing_pixels(crop_of(folder, shot, "agree_back", 200, 240, 20, 20), checked), 10);
  EXPECT_FALSE(find_colour(shot, 576, 440, 64, 40, "#E8641E", iconX, iconY)) << "the tray icon stayed";
  kill(launcher, SIGTERM);
  EXPECT_EQ(folder.wait(launcher, 20000), 0);
  const std::string log = folder.log();
  expect_in_order(log, {"script: login dave", "script: agree true", "script: bar up", "script: play",
                               "application exit", "Exit with code 0"});
  // The tray's hiding and restoring leave the toolkit nothing to complain of.
  const std::string errors = read_text(folder.path("stderr.txt"));
  EXPECT_EQ(errors.find("CRITICAL"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("assertion"), std::string::npos) << errors;
}
