#include "app_window.h"

#include "app_eh.h"
#include "page_behaviors.h"
#include "page_ops.h"
#include "sciter_cache.h"
#include "window_loop.h"
#include "window_messages.h"

#include <fileVersion.h>
#include <ui_gtk_view.h>
#include <util/kvl_log.h>

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace
{
std::atomic<AppWindow *> the_window{nullptr};

bool has_prefix_nocase(const char *s, const char *prefix) { return strncasecmp(s, prefix, strlen(prefix)) == 0; }

std::string program_folder()
{
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return ".";
  std::string p(path, size_t(n));
  return p.substr(0, p.rfind('/'));
}
} // namespace

AppWindow *app_window() { return the_window.load(); }

AppWindow::AppWindow(PageFiles *f, PageFetcher *http) : files(f), fetcher(http) { the_window.store(this); }

AppWindow::~AppWindow()
{
  pageView.reset();
  AppWindow *self = this;
  the_window.compare_exchange_strong(self, nullptr);
  if (page::current() == pageEngine.get())
    page::set_current(nullptr);
}

bool AppWindow::create(bool hidden, const char *iconFile, const char *caption, int width, int height, const char *startPage)
{
  WindowRecord &w = window_record();
  if (w.exists)
    return true;
  if (iconFile && *iconFile)
    w.icon = iconFile;
  else if (w.icon.empty())
    w.icon = program_folder() + "/launcher.png";
  w.exists = true;
  w.width = width;
  w.height = height;
  w.caption = caption && *caption ? caption : "Launcher";
  app_wnd_proc(WM_CREATE, 0, 0);
  startPageName = startPage ? startPage : "";
  if (!hidden)
  {
    if (!attachSciter())
      return false;
    // Scripts may have updated the page before the window existed.
    sciter_cache().apply();
  }
  if (WindowLoop *loop = window_loop())
  {
    loop->startTimer(SCRIPT_TICK_TIMER, SCRIPT_TICK_MS);
    loop->startTimer(WATCHDOG_TIMER, WATCHDOG_MS);
  }
  if (!create_tray_menu())
    logdbg("Could not create tray popup menu, %d", 0);
  return true;
}

bool AppWindow::initSciter()
{
  if (!pageEngine)
  {
    pageEngine = std::make_unique<ui::Engine>();
    pageEngine->setHost(this);
    pageClockAt = page_clock_ms();
    logdbg("Sciter inited");
  }
  return true;
}

bool AppWindow::attachSciter()
{
  if (uiReady)
    return true;
  if (!window_record().exists || !pageEngine)
    return false;
  if (!loadSkin(startPageName.c_str()) || !fitToContent(true))
  {
    page::set_current(nullptr);
    return false;
  }
  uiReady = true;
  logdbg("Sciter UI inited");
  if (!window_run_state().headless && GtkPageView::displayAvailable())
  {
    pageView = std::make_unique<GtkPageView>();
    const WindowRecord &w = window_record();
    if (!pageView->open(*pageEngine, w.width, w.height, w.caption.c_str()))
      pageView.reset();
    else
    {
      pageView->setActivationListener([](bool active) { post_to_app_window(WM_ACTIVATE, active ? 1 : 0, 0); });
      pageView->setCloseListener([] { post_to_app_window(WM_CLOSE, 0, 0); });
    }
  }
  return true;
}

bool AppWindow::loadSkin(const char *name)
{
  std::string text;
  if (!files || !name || !files->read(name, text))
  {
    logdbg("Couldn't get skin file %s", name ? name : "");
    return false;
  }
  pageSerial++;
  page::set_current(pageEngine.get());
  if (pageEngine->loadHtml(text.data(), text.size()))
    logdbg("Loaded skin %s", name);
  else
    logdbg("Couldn't load skin %s", name);
  pageEngine->attachEventHandler(&app_event_handler(), ui::HANDLE_MOUSE | ui::HANDLE_BEHAVIOR_EVENT);
  app_event_handler().forgetFocusSink();
  return true;
}

bool AppWindow::fitToContent(bool center)
{
  WindowRecord &w = window_record();
  int cw = pageEngine->minWidth(), ch = pageEngine->minHeight(cw);
  logdbg("Sciter content size %ux%u", cw, ch);
  if (w.width == cw && w.height == ch)
    return true;
  // The window has no frame: its size is the content's.
  int width = cw, height = ch;
  if (center)
  {
    int mw = w.monitorWidth, mh = w.monitorHeight;
    width = width < mw ? width : mw;
    height = height < mh ? height : mh;
    w.x = (mw - width) / 2;
    w.y = (mh - height) / 2;
    logdbg("Reposition window to %dx%d", w.x, w.y);
  }
  w.width = width;
  w.height = height;
  if (!loadSkin(startPageName.c_str()))
    return false;
  w.clipped = true;
  return true;
}

int AppWindow::onLoadData(ui::Engine &engine, const char *url)
{
  if (has_prefix_nocase(url, "sciter:"))
    return ui::LOAD_OK;
  if (has_prefix_nocase(url, "http://") || has_prefix_nocase(url, "https://"))
    return fetcher && fetcher->get(url, this) ? ui::LOAD_OK : ui::LOAD_DISCARD;
  const char *name = url;
  if (has_prefix_nocase(name, "file://"))
  {
    name += 7;
    if (*name == '/')
      name++;
  }
  std::string bytes;
  if (!files || !files->read(name, bytes))
  {
    logdbg("Resource %s not found", url);
    return ui::LOAD_DISCARD;
  }
  engine.dataReady(url, bytes.data(), bytes.size());
  return ui::LOAD_OK;
}

ui::EventHandler *AppWindow::onAttachBehavior(ui::Engine &, ui::Element *el, const char *name)
{
  BehaviorFactory *f = find_behavior_factory(name);
  return f ? f->create(el) : nullptr;
}

bool AppWindow::isAlive() const { return the_window.load() == this; }

void AppWindow::onAnswer(uint64_t page_serial, const char *url, const char *data, size_t size)
{
  {
    std::lock_guard<std::mutex> lock(answersLock);
    answers.push_back({page_serial, url ? url : "", std::string(data ? data : "", data ? size : 0)});
  }
  post_to_app_window(WM_PAGE_DATA, 0, 0);
}

void AppWindow::deliverAnswers()
{
  std::vector<Answer> arrived;
  {
    std::lock_guard<std::mutex> lock(answersLock);
    arrived.swap(answers);
  }
  for (const Answer &a : arrived)
    if (pageEngine && a.pageSerial == pageSerial.load() && page::current() == pageEngine.get())
      pageEngine->dataReady(a.url.c_str(), a.data.data(), a.data.size());
}

void AppWindow::runPageTimers()
{
  if (!pageEngine)
    return;
  const uint32_t now = page_clock_ms();
  const uint32_t elapsed = now - pageClockAt; // the 32-bit clock wraps every 49 days
  pageClockAt = now;
  pageEngine->advanceClock(elapsed);
}

void AppWindow::windowDestroyed()
{
  pageView.reset();
  if (pageEngine)
    pageEngine->detachEventHandler(&app_event_handler());
  // Answers still on their way find no page.
  pageSerial++;
  if (page::current() == pageEngine.get())
    page::set_current(nullptr);
}

bool create_ui()
{
  AppWindow *w = app_window();
  if (!w)
    return false;
  w->initSciter();
  bool ok = w->attachSciter();
  if (ok)
    sciter_cache().apply();
  return ok;
}

void restore_from_tray()
{
  AppWindow *w = app_window();
  if (w && !w->uiIsReady())
  {
    w->initSciter();
    if (!w->attachSciter())
    {
      logdbg("Couldn't init Sciter window");
      debug_set_autoflush(false);
      window_run_state().exitCode = EXIT_CODE_FAILED_WINDOW;
      post_to_app_window(WM_CLOSE, 0, 0);
    }
    else
      sciter_cache().apply();
  }
  remove_tray_icon();
  show_app_window(SW_SHOWNORMAL);
}

bool exit_app(int code)
{
  debug_set_autoflush(false);
  window_run_state().exitCode = code;
  return window_record().exists && post_to_app_window(WM_CLOSE, 0, 0);
}

void show_app_window(int cmd)
{
  WindowRecord &w = window_record();
  if (!w.exists)
    return;
  w.visible = cmd != SW_HIDE;
  w.minimized = cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE;
  if (AppWindow *aw = app_window(); aw && aw->view())
    aw->view()->show(w.visible && !w.minimized);
}

void pump_app_window_view()
{
  if (AppWindow *aw = app_window(); aw && aw->view())
    aw->view()->pump();
}

void invalidate_app_window()
{
  if (AppWindow *aw = app_window(); aw && aw->view())
    aw->view()->invalidate();
}

std::string get_exe_file_version()
{
  FileVersion v;
  if (file_version_read("/proc/self/exe", v) != FILE_VERSION_OK)
    return std::string();
  char buf[128];
  snprintf(buf, sizeof(buf), "%d.%d.%d.%d", int(v.major & 0xFFFF), int(v.minor & 0xFFFF), int(v.build & 0xFFFF),
    int(v.revision & 0xFFFF));
  return buf;
}
