// The launcher program with its window: the window's timers and close path
// on the message loop, the page on a private X display, and the background
// auto-exit, each run in a folder of its own.
#include "launcher_run.h"
#include <xvfb_session.h>

#include <missingTool.h>
#include <regex>

namespace
{
// Binds eb, aw and sc for the script text that the tests append, so it has to come first. Its exit
// handler prints the "application exit" line by which the tests place the script's notification in
// the log.
const char SCRIPT_PRELUDE[] = "let eb = require(\"eventbus\")\nlet aw = require(\"app.window\")\n"
                              "let sc = require(\"launcher.sciter\")\n"
                              "eb.subscribe(\"onApplicationExit\", @(_) print(\"application exit\\n\"))\n";

// The archive of the window's page fixture, its script answering the page.
LauncherFiles page_fixture_files()
{
  LauncherFiles files = launcher_fixture_files();
  // Replaces the fixture's whole settings.blk, so whatever the run needs from it must be repeated
  // here. The positions the tests probe and click, up to x 605 and y 330, lie inside the 640 by
  // 400 size.
  files["settings.blk"] = "appId:t=\"ovtest\"\nstatProject:t=\"vantorra\"\nsize:ip2=640,400\n"
                          "statHost:t=\"127.0.0.1\"\nstatPort:i=9\n" + LOOPBACK_ONLY_SETTING;
  for (const char *name : {"main.html", "main.css"})
    files[name] = read_text(std::string(KV_WINDOW_TEST_DATA_DIR "/") + name);
  files["script.nut"] = SCRIPT_PRELUDE + read_text(KV_WINDOW_TEST_DATA_DIR "/main.nut");
  return files;
}

// Screenshots of the display until the pixel shows the colour.
bool wait_for_pixel(const std::string &display, const std::string &picture, int x, int y, const char *colour,
  int limit_ms)
{
  // The limit counts the pauses but not the time the screenshots take, so the real wait can be
  // longer. A limit of 30000 allows 121 tries, and a limit of 0 still allows one.
  for (int waited = 0; waited <= limit_ms; waited += 250)
  {
    // A failed screenshot counts as "not yet" and is tried again. The colour is looked for as a
    // substring of the pixel's text, so other text around the three numbers does no harm.
    if (run_on_display(display, "import -window root " + picture) == 0 &&
        pixel_of(picture, x, y).find(colour) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}
} // namespace

// The exit code 4 comes from the script's own handler of the timer event, so getting it shows that
// the tick travelled from the window's timer to the scripts and that the script's exit request
// ended the loop.
TEST(LauncherWindowProcess, HeadlessTheWindowTimerReachesTheScriptsAndTheCloseEndsTheRun)
{
  const struct
  {
    const char *name;
    std::vector<std::string> args;
    const char *script;
    std::vector<std::string> inOrder, absent;
  } cases[] = {
    {"normal start", {}, "", {"Sciter UI inited", "application exit", "Script shut down", "Exit with code 4"}, {}},
    {"background start with its page", {"-background"}, "",
      {"Running in background", "Sciter UI inited", "application exit", "Exit with code 4"}, {}},
    {"background start with only a tray icon", {"-background"}, "require(\"launcher.system\").setRunMinimizedToTray(true)\n",
      {"Running in background", "application exit", "Exit with code 4"}, {"Sciter UI inited"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    LauncherFolder folder;
    LauncherFiles files = launcher_fixture_files();
    // The case's script runs before the handler is subscribed, so the tray setting is in place by
    // the time a tick can end the run.
    files["script.nut"] = std::string(SCRIPT_PRELUDE) + c.script + "eb.subscribe(\"on3SecTick\", @(_) aw.exit(4))\n";
    folder.archive(files);
    EXPECT_EQ(folder.run(c.args), 4);
    const std::string log = folder.log();
    expect_in_order(log, c.inOrder);
    for (const std::string &line : c.absent)
      EXPECT_EQ(log.find(line), std::string::npos) << line;
  }
}

TEST(LauncherWindowProcess, UnderXvfbThePageShowsAClickRunsTheScriptAndTheCloseButtonEndsWithZero)
{
  if (!xvfb_tools_present())
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool or imagemagick");
  Xvfb x;
  ASSERT_TRUE(x.start());
  LauncherFolder folder;
  folder.archive(page_fixture_files());
  // The environment must be complete before start(), since the launcher is to open its window on
  // the private display. The suppressions matter under the leak sanitizer, where leaks reported
  // from desktop libraries could otherwise change the exit code.
  folder.environment = view_environment(x.display);
  folder.environment.push_back("LSAN_OPTIONS=suppressions=" KV_TEST_DATA_DIR "/desktop_libraries.supp");
  const pid_t launcher = folder.start({});
  const std::string shot = folder.path("screen.png");
  // The page's white over the server's black root window.
  ASSERT_TRUE(wait_for_pixel(x.display, shot, 600, 200, "255,255,255", 30000)) << folder.log();
  // The colour must be absent before the click, or finding it afterwards would not prove that the
  // click ran the script.
  EXPECT_EQ(pixel_of(shot, 400, 330).find("0,0,200"), std::string::npos);
  EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 120 330 click 1"), 0); // "Play"
  EXPECT_TRUE(wait_for_pixel(x.display, shot, 400, 330, "0,0,200", 10000)) << pixel_of(shot, 400, 330);
  EXPECT_EQ(run_on_display(x.display, "xdotool mousemove 605 25 click 1"), 0); // "x"
  // Zero sets the close button's ending apart from the scripted exits with code 4 in the other
  // tests.
  EXPECT_EQ(folder.wait(launcher, 20000), 0);
  expect_in_order(folder.log(), {"Sciter UI inited", "Web UI disabled", "Launcher window activated", "application exit",
                                  "Waiting for all script threads...", "Script shut down", "Exit with code 0", "Exit handler"});
}

// The real delay: the shell offers no shorter clock for it.
TEST(LauncherWindowProcess, ABackgroundStartEndsAtTheWindowTimerThirtyOneSecondsAfterItsWorkCompleted)
{
  LauncherFolder folder;
  LauncherFiles files = launcher_fixture_files();
  files["script.nut"] = "require(\"launcher.system\").backgroundComplete()\nprint(\"work complete\\n\")\n";
  folder.archive(files);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(folder.run({"-background"}, 60000), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  // The bound is 30 and not 31 because the times are kept in whole seconds: work completed at
  // 100.9 is stored as 100, and a timer at 131.0 then counts 31 seconds after only 30.1.
  EXPECT_GE(took, std::chrono::seconds(30));
  const std::string log = folder.log();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Background mode, (\\d+) seconds inactive, (\\d+) second complete. Time to exit")))
    << log;
  // The exit needs more than 30 whole seconds, so 31 is the earliest count. With ticks three
  // seconds apart, the first one past the limit falls on 31, 32 or 33.
  EXPECT_GE(std::stoi(m[2]), 31);
  EXPECT_LE(std::stoi(m[2]), 33); // the first timer after the limit, not a late one
  EXPECT_GE(std::stoi(m[1]), std::stoi(m[2])); // never activated: inactive since the start
  expect_in_order(log, {"Running in background", "work complete", "Time to exit", "Exit with code 0"});
}

TEST(LauncherWindowProcess, UnderXvfbAHeadlessStartShowsNoWindow)
{
  if (!xvfb_tools_present())
    KV_SKIP_MISSING_TOOL("Xvfb, xdotool or imagemagick");
  Xvfb x;
  ASSERT_TRUE(x.start());
  LauncherFolder folder;
  LauncherFiles files = page_fixture_files();
  // The tick ends the run with code 4, as a headless start has no button to click. The pause
  // before the screenshot has to stay shorter than the time to that tick, or the picture would be
  // taken after the launcher had ended and prove nothing.
  files["script.nut"] += "eb.subscribe(\"on3SecTick\", @(_) aw.exit(4))\n";
  folder.archive(files);
  folder.environment = view_environment(x.display);
  const pid_t launcher = folder.start({"-headless"});
  // Waiting for this line makes sure that the launcher has got as far as its UI before the pause
  // begins, so a slow start is not mistaken for a hidden window.
  ASSERT_TRUE(folder.waitForLog("Web UI disabled", 20000)) << folder.log();
  // A shown page paints within a second of the loop's start (see above).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string shot = folder.path("screen.png");
  ASSERT_EQ(run_on_display(x.display, "import -window root " + shot), 0);
  // The same point turns white in the test with a visible window, so white here would mean that
  // the page was shown.
  EXPECT_EQ(pixel_of(shot, 600, 200).find("255,255,255"), std::string::npos) << pixel_of(shot, 600, 200);
  EXPECT_EQ(folder.wait(launcher, 20000), 4);
  // The page was set up all the same, so the missing white comes from the window staying hidden
  // and not from a UI that failed to start.
  EXPECT_NE(folder.log().find("Sciter UI inited"), std::string::npos);
}
