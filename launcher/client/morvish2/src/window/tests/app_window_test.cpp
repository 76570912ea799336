// The window object: creation, page loads, resources, on-demand pages.
#include "window_fixture.h"

#include <thread>

namespace
{
// Drives the application window with messages, script calls and page loads, and reads the outcome
// from the window record, the timers and the loop's quit code. Scripts may change elements before
// a page exists; those changes wait in a cache and are applied when the page is created. Posted
// work, such as a fetched answer or the end of the window, takes effect when a test pumps the
// loop, so where each pump stands is part of what is checked.
const char *WINDOW_PAGE = "<head><link rel=stylesheet href='file:///style.css'><img src='SCITER:logo.png'><img src='file://pic.png'>"
                   "<img src='missing.png'><img src='https://cdn.example/x.png'></head><body style='width:400px;height:300px'>"
                   "<div id=t>old</div></body>";

// Notes each address asked for and answers with `accept`; it delivers no bytes, so a test sees the
// requests alone.
struct RecordingFetcher : PageFetcher
{
  std::vector<std::string> urls;
  bool accept = true;
  bool get(const char *url, AppWindow *) override
  {
    urls.push_back(url);
    return accept;
  }
};
} // namespace

TEST_F(WindowTest, ResourcesLoadByTheirUrlScheme)
{
  RecordingFetcher http;
  window = std::make_unique<AppWindow>(&files, &http);
  openPage(WINDOW_PAGE, {{"style.css", "#t { behavior: carousel }"}, {"pic.png", "PNG"}});
  // Loaded, fitted and loaded again: each load asks.
  EXPECT_EQ(http.urls, std::vector<std::string>(2, "https://cdn.example/x.png"));
  ASSERT_NE(page().resource("file://pic.png"), nullptr);
  EXPECT_EQ(*page().resource("file://pic.png"), "PNG");
  EXPECT_EQ(page().resource("missing.png"), nullptr);
  EXPECT_EQ(el("#t")->behaviors.size(), 1u); // the style sheet arrived under its URL as written
  ui::Engine &e = page();
  EXPECT_EQ(window->onLoadData(e, "sciter:x"), ui::LOAD_OK);
  EXPECT_EQ(window->onLoadData(e, "nothere.css"), ui::LOAD_DISCARD);
  // A fetcher that refuses the address makes the load a discard, the same result as a file that is
  // not there.
  http.accept = false;
  EXPECT_EQ(window->onLoadData(e, "HTTPS://x"), ui::LOAD_DISCARD);
}

TEST_F(WindowTest, TheWindowFitsThePageCentredAndClampedToTheMonitor)
{
  // Centring halves the space left over: (1920 - 400) / 2 = 760 and (1080 - 300) / 2 = 390. A page
  // 3000 wide is cut to the monitor's 1920, which leaves x at 0, while y is still (1080 - 500) / 2
  // = 290.
  static const struct
  {
    int pageW, pageH, monW, monH;
    int x, y, w, h;
  } CASES[] = {{400, 300, 1920, 1080, 760, 390, 400, 300}, {3000, 500, 1920, 1080, 0, 290, 1920, 500}};
  for (const auto &c : CASES)
  {
    window_record() = WindowRecord();
    window_record().monitorWidth = c.monW;
    window_record().monitorHeight = c.monH;
    window = std::make_unique<AppWindow>(&files);
    openPage("<body style='width:" + std::to_string(c.pageW) + "px;height:" + std::to_string(c.pageH) + "px'>");
    const WindowRecord &w = window_record();
    EXPECT_EQ(w.x, c.x);
    EXPECT_EQ(w.y, c.y);
    EXPECT_EQ(w.width, c.w);
    EXPECT_EQ(w.height, c.h);
    EXPECT_TRUE(w.clipped);
    EXPECT_EQ(w.caption, "Launcher");
  }
  // A page of the window's size is loaded once.
  uint64_t loads = window->loadCount();
  // The record already has the size the page asks for, so fitting has nothing to change and the
  // count grows only by the load in loadSkin.
  window_record().width = 400;
  window_record().height = 300;
  files.files["main.html"] = "<body style='width:400px;height:300px'>";
  ASSERT_TRUE(window->loadSkin("main.html"));
  ASSERT_TRUE(window->fitToContent(false));
  EXPECT_EQ(window->loadCount(), loads + 1);
}

TEST_F(WindowTest, ANormalStartAppliesUpdatesMadeBeforeTheWindowExisted)
{
  // No page exists yet, so the text is held as a pending update; creating the page must apply it
  // and leave none pending.
  ASSERT_EQ(run("sc.setText(\"t\", \"early\")"), "");
  openPage(WINDOW_PAGE);
  EXPECT_EQ(page().getText(el("#t")), "early");
  EXPECT_EQ(sciter_cache().pendingCount(), 0u);
  EXPECT_EQ(loop.timers, (std::map<uint32_t, uint32_t>{{100, 3000}, {110, 500}}));
}

TEST_F(WindowTest, TrayOnlyStartCreatesThePageOnActivation)
{
  files.files["main.html"] = WINDOW_PAGE;
  // The first argument asks for a start without a page, so the text set next has to wait for the
  // click on the tray icon.
  ASSERT_TRUE(window->create(true, nullptr, "Launcher", 100, 100, "main.html"));
  ASSERT_EQ(run("sc.setText(\"t\", \"from tray\")"), "");
  ASSERT_TRUE(add_tray_icon());
  app_wnd_proc(WM_TRAY_ICON, 1, WM_LBUTTONUP);
  ASSERT_NE(window->engine(), nullptr);
  EXPECT_EQ(page().getText(el("#t")), "from tray");
  EXPECT_FALSE(window_record().trayIcon);
  EXPECT_TRUE(window_record().visible);
}

TEST_F(WindowTest, APageThatCannotBeCreatedOnDemandEndsTheLauncherWithFailure)
{
  // Creation succeeds without the file because a background start does not load the page; the
  // failure shows once the menu command needs it.
  ASSERT_TRUE(window->create(true, nullptr, "Launcher", 100, 100, "main.html")); // no main.html
  app_wnd_proc(WM_COMMAND, TRAY_MENU_OPEN, 0);
  loop.pump();
  EXPECT_EQ(loop.quitCode, EXIT_CODE_FAILED_WINDOW);
  EXPECT_FALSE(window_record().exists);
}

TEST_F(WindowTest, ClosingSendsTheExitEventAndEndsTheLoopWithTheStoredCode)
{
  openPage(WINDOW_PAGE);
  ASSERT_EQ(run("eb.subscribe(\"onApplicationExit\", @(_) ::log.append(\"bye\"));"
                "eb.subscribe(\"on3SecTick\", @(_) ::log.append(\"tick\"))"),
    "");
  // Two timer messages leave one "tick" in the log: the watchdog's message does not reach the
  // on3SecTick listeners.
  app_wnd_proc(WM_TIMER, SCRIPT_TICK_TIMER, 0);
  app_wnd_proc(WM_TIMER, WATCHDOG_TIMER, 0);
  EXPECT_EQ(takeLog(), "tick");
  ASSERT_EQ(run("aw.exit(4)"), "");
  loop.pump();
  EXPECT_EQ(takeLog(), "bye");
  EXPECT_EQ(loop.quitCode, 4);
  EXPECT_TRUE(loop.timers.empty());
  EXPECT_FALSE(exit_app(5)); // no window any more
}

TEST_F(WindowTest, AF5ReloadNeedsTheSwitchAndNoModifier)
{
  openPage(WINDOW_PAGE);
  int reloads = 0;
  window_hooks().reloadScript = [&] { reloads++; };
  static const struct
  {
    bool allowed;
    intptr_t mods;
    int reloads;
  } CASES[] = {{false, 0, 0}, {true, KEY_MOD_SHIFT, 0}, {true, KEY_MOD_CTRL, 0}, {true, KEY_MOD_ALT, 0}, {true, 0, 1}};
  for (const auto &c : CASES)
  {
    reloads = 0;
    window_run_state().reloadAllowed = c.allowed;
    app_wnd_proc(WM_KEYDOWN, VK_F5, c.mods);
    EXPECT_EQ(reloads, c.reloads) << c.allowed << " " << c.mods;
  }
}

// Answers arrive on a request thread while the main thread replaces the
// page and finally destroys the window: a bounded loop (the sanitizer
// builds see any touch of the page from that thread).
TEST_F(WindowTest, AnswersFromRequestThreadsReachOnlyThePageThatAskedForThem)
{
  openPage(WINDOW_PAGE);
  std::atomic<bool> stop{false};
  std::thread http([&] {
    // The count bounds the thread should `stop` never be set. The load count passed along tells
    // which page an answer is for.
    for (int i = 0; i < 20000 && !stop.load(); i++)
      if (window->isAlive())
        window->onAnswer(window->loadCount(), "late.png", "x", 1);
  });
  for (int round = 0; round < 200; round++)
  {
    // Answers queued so far are handled here, before the load replaces the page; later ones are
    // still queued when the new page is checked.
    loop.pump();
    window->loadSkin("main.html");
    // Nothing reaches a page without a pump of the main thread.
    EXPECT_EQ(page().resource("late.png"), nullptr);
  }
  // The window goes while the thread may still be calling it; the pump after the join handles
  // whatever was queued last, with no page left to receive it.
  app_wnd_proc(WM_CLOSE, 0, 0);
  loop.pump();
  stop = true;
  http.join();
  loop.pump();
  EXPECT_EQ(page::current(), nullptr);
  // On the main thread, an answer for the current page arrives with the next pump.
  window_record() = WindowRecord();
  window = std::make_unique<AppWindow>(&files);
  openPage(WINDOW_PAGE);
  window->onAnswer(window->loadCount(), "https://cdn.example/x.png", "IMG", 3);
  EXPECT_EQ(page().resource("https://cdn.example/x.png"), nullptr);
  loop.pump();
  ASSERT_NE(page().resource("https://cdn.example/x.png"), nullptr);
  // The load that follows raises the load count, so this answer carries the number of the replaced
  // page and is dropped at the pump.
  window->onAnswer(window->loadCount(), "https://cdn.example/y.png", "IMG", 3);
  ASSERT_TRUE(window->loadSkin("main.html"));
  loop.pump();
  EXPECT_EQ(page().resource("https://cdn.example/y.png"), nullptr);
}
