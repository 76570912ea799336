/*
 * Keeps the launcher's window state, the HTML page shown in it and an optional GTK view of that
 * page. create fills the window record, initSciter makes the engine, and attachSciter loads the
 * page, fits the window to it and opens the view if there is a display. attachSciter refuses to
 * run without an existing window and an engine, so initSciter has to come first. Input, close
 * requests and fetched data are posted as messages instead of being handled where they arrive. The
 * free functions reach the one window through app_window() and leave the view alone when there is
 * none.
 */
#include "app_window.h"

#include "app_eh.h"
#include "page_behaviors.h"
#include "page_ops.h"
#include "sciter_cache.h"
#include "window_icon.h"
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

// The page's pointer and keys reach the window procedure as the system's
// input messages would.
void pointer_to_window(const ui::ViewPointer &p)
{
  // The messages carry no position, so it is put in the record before they are posted.
  WindowRecord &w = window_record();
  w.cursorX = p.screenX;
  w.cursorY = p.screenY;
  if (p.phase == ui::ViewPointer::MOVE)
    post_to_app_window(WM_MOUSEMOVE, p.buttons, 0);
  else if (p.phase == ui::ViewPointer::RELEASE && p.buttons == ui::MAIN_MOUSE_BUTTON)
    post_to_app_window(WM_LBUTTONUP, 0, 0);
}

void key_to_window(uint32_t key, uint32_t modifiers)
{
  post_to_app_window(WM_KEYDOWN, key, intptr_t(modifiers & (KEY_MOD_SHIFT | KEY_MOD_CTRL | KEY_MOD_ALT)));
}

// The desktop can show the window: a display and no -headless.
bool desktop_shown() { return !window_run_state().headless && GtkPageView::displayAvailable(); }
} // namespace

AppWindow *app_window() { return the_window.load(); }

AppWindow::AppWindow(PageFiles *f, PageFetcher *http) : files(f), fetcher(http) { the_window.store(this); }

AppWindow::~AppWindow()
{
  // The view was opened on the engine, so it goes while the engine still exists.
  pageView.reset();
  AppWindow *self = this;
  // Clears the pointer only if it still names this object; a window registered later stays in
  // place.
  the_window.compare_exchange_strong(self, nullptr);
  if (page::current() == pageEngine.get())
    page::set_current(nullptr);
}

bool AppWindow::create(bool hidden, const char *iconFile, const char *caption, int width, int height, const char *startPage)
{
  WindowRecord &w = window_record();
  // A second call changes nothing and reports success.
  if (w.exists)
    return true;
  const WindowIcon &icon = choose_window_icon(iconFile);
  w.icon = icon.path;
  w.iconPng = icon.png;
  // Set before the page is attached, since attachSciter gives up while no window exists.
  w.exists = true;
  w.width = width;
  w.height = height;
  w.caption = caption && *caption ? caption : "Launcher";
  app_wnd_proc(WM_CREATE, 0, 0);
  startPageName = startPage ? startPage : "";
  // A hidden window gets no page here; create_ui or restore_from_tray attaches it later.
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
  // A missing tray menu is only logged and does not stop the launcher.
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
    // The page clock starts with the engine, so the first timer step covers only the time since
    // then.
    pageClockAt = page_clock_ms();
    logdbg("Sciter inited");
  }
  return true;
}

// Once this has succeeded, further calls return at once. After a failure uiReady stays false, so a
// later call tries again.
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
  // The view is optional: without a display, or if it fails to open, the page is still loaded and
  // counts as ready.
  if (desktop_shown())
  {
    pageView = std::make_unique<GtkPageView>();
    const WindowRecord &w = window_record();
    if (!pageView->open(*pageEngine, w.x, w.y, w.width, w.height, w.caption.c_str()))
      pageView.reset();
    else
    {
      pageView->setActivationListener([](bool active) { post_to_app_window(WM_ACTIVATE, active ? 1 : 0, 0); });
      pageView->setCloseListener([] { post_to_app_window(WM_CLOSE, 0, 0); });
      pageView->setPointerListener(pointer_to_window);
      pageView->setKeyListener(key_to_window);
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
  // Answers that carry an earlier serial no longer match and are dropped in deliverAnswers, so
  // data requested by the old page does not reach the new one.
  pageSerial++;
  // Made current before loading, because the event handler and the attribute lookups work on the
  // current page.
  page::set_current(pageEngine.get());
  if (pageEngine->loadHtml(text.data(), text.size()))
    logdbg("Loaded skin %s", name);
  else
    logdbg("Couldn't load skin %s", name);
  pageEngine->attachEventHandler(&app_event_handler(), ui::HANDLE_MOUSE | ui::HANDLE_BEHAVIOR_EVENT);
  // The hidden focus element went with the old page; keeping the pointer would focus an element
  // that is gone.
  app_event_handler().forgetFocusSink();
  return true;
}

bool AppWindow::fitToContent(bool center)
{
  WindowRecord &w = window_record();
  int cw = pageEngine->minWidth(), ch = pageEngine->minHeight(cw);
  logdbg("Sciter content size %ux%u", cw, ch);
  // The size already fits, so the window stays where it is and the page is not loaded a second
  // time.
  if (w.width == cw && w.height == ch)
    return true;
  // The window has no frame: its size is the content's.
  int width = cw, height = ch;
  if (center)
  {
    // The monitor the window is on: the one that holds its centre.
    ui::Rect m;
    // Uses the window's old position and size. If no monitor is found, the monitor values already
    // in the record are used.
    if (desktop_shown() && GtkPageView::monitorAt(w.x + w.width / 2, w.y + w.height / 2, m))
    {
      w.monitorLeft = m.left;
      w.monitorTop = m.top;
      w.monitorWidth = m.right - m.left;
      w.monitorHeight = m.bottom - m.top;
    }
    int mw = w.monitorWidth, mh = w.monitorHeight;
    // Content larger than the monitor is cut to the monitor's size. On a 1920x1080 monitor at 0,0,
    // content of 800x600 is placed at x = (1920 - 800) / 2 = 560 and y = (1080 - 600) / 2 = 240.
    width = width < mw ? width : mw;
    height = height < mh ? height : mh;
    w.x = w.monitorLeft + (mw - width) / 2;
    w.y = w.monitorTop + (mh - height) / 2;
    logdbg("Reposition window to %dx%d", w.x, w.y);
  }
  w.width = width;
  w.height = height;
  place_app_window_view();
  // Loads the page again now that the new size is recorded. This raises the serial once more, so
  // answers meant for the first load are dropped.
  if (!loadSkin(startPageName.c_str()))
    return false;
  w.clipped = true;
  return true;
}

// Decides where a resource comes from by its prefix. Web addresses are only requested here, and
// their bytes come later through onAnswer; everything else is read from the launcher's files and
// handed over before returning.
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

// Copies the bytes into the queue under the lock and posts a message, so the page itself is not
// touched here. Null data is stored as an empty answer.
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
    // Swapping empties the queue in one short step, so the lock is not held while the engine takes
    // the data and new answers can still be queued.
    arrived.swap(answers);
  }
  // The serial is read again for each answer, so if one of them leads to a new page, the remaining
  // ones are dropped.
  for (const Answer &a : arrived)
    if (pageEngine && a.pageSerial == pageSerial.load() && page::current() == pageEngine.get())
      pageEngine->dataReady(a.url.c_str(), a.data.data(), a.data.size());
}

void AppWindow::runPageTimers()
{
  if (!pageEngine)
    return;
  const uint32_t now = page_clock_ms();
  // Unsigned subtraction gives the right step across the wrap: from 0xFFFFFFF0 to 0x00000010 it is
  // 32 ms.
  const uint32_t elapsed = now - pageClockAt; // the 32-bit clock wraps every 49 days
  pageClockAt = now;
  pageEngine->advanceClock(elapsed);
}

// Takes the page out of use but keeps the engine object, which goes with the AppWindow.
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

// Brings up the page of a window that was created hidden, then applies the updates that were
// stored meanwhile. Returns false if there is no window or the page cannot be attached.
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
      // The exit code is stored before the close message is posted, so it is in place when the
      // message is handled.
      window_run_state().exitCode = EXIT_CODE_FAILED_WINDOW;
      post_to_app_window(WM_CLOSE, 0, 0);
    }
    else
      sciter_cache().apply();
  }
  remove_tray_icon();
  show_app_window(SW_SHOWNORMAL);
}

// Asks for the end of the program through the window's close message. Without a window it returns
// false, though the exit code stays set.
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
  // The record is updated even when there is no view, so a headless run keeps the same state. A
  // minimized window counts as visible; only SW_HIDE clears the flag.
  w.visible = cmd != SW_HIDE;
  w.minimized = cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE;
  AppWindow *aw = app_window();
  GtkPageView *view = aw ? aw->view() : nullptr;
  if (!view)
    return;
  if (w.minimized)
    view->iconify();
  else
    view->show(w.visible);
}

void place_app_window_view()
{
  const WindowRecord &w = window_record();
  if (AppWindow *aw = app_window(); aw && aw->view())
    aw->view()->place(w.x, w.y, w.width, w.height);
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

// Reads the version from the running program's own file, found through /proc/self/exe. An
// unreadable version gives an empty string; each of the four parts is cut to its low 16 bits, so
// 65537 would print as 1.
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
