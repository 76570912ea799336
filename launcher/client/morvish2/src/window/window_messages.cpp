/*
 * Handles the launcher window's messages and keeps the state that the window, tray and taskbar
 * functions share. app_wnd_proc does the launcher's own part of a message first, then offers the
 * ones it has not answered to the page engine. The functions write what was asked for into
 * window_record, and the desktop's tray icon and the window's view follow only when they exist, so
 * the record also works without a display. Order matters: without set_window_loop posted messages
 * are dropped, and tooltips and balloons are ignored until add_tray_icon has run for an existing
 * window.
 */
#include "window_messages.h"

#include "app_eh.h"
#include "app_window.h"
#include "page_behaviors.h"
#include "page_inspect.h"
#include "sciter_cache.h"
#include "window_loop.h"

#include <tray_indicator.h>
#include <ui_gtk_view.h>

#include <message_box_provider.h>
#include <velorn/sqEventBus.h>
#include <util/kvl_localization.h>
#include <util/kvl_log.h>

#include <memory>
#include <string.h>
#include <time.h>

namespace
{
WindowLoop *the_loop = nullptr;
// The desktop's tray icon, while the page is shown on a display.
std::unique_ptr<TrayIndicator> tray;
// True from before the UI is remounted until the scripts are reloaded in an F5 reload; script
// ticks are dropped meanwhile.
bool reloading = false;

int64_t now_seconds()
{
  WindowHooks &h = window_hooks();
  return h.now ? h.now() : int64_t(time(nullptr));
}

void send_if_listened(const char *event)
{
  if (sqeventbus::has_listeners_native(event))
    sqeventbus::send_event_no_payload(event);
}

// A DPI change lays the page out anew: what the scripts set on the old page
// is read back, the page is loaded again and the values are applied to it.
void rebuild_ui(AppWindow &w)
{
  logdbg("Recreating UI...");
  slides_clear();
  sciter_cache().replay();
  // The count tells whether fitToContent loaded the page itself. If it went from 3 to 4 the load
  // below is skipped; if it is still 3 the page is loaded here, so apply always follows a fresh
  // load.
  uint64_t loads = w.loadCount();
  w.fitToContent(false);
  if (w.loadCount() == loads)
    w.loadSkin(w.startPage().c_str()); // the size stayed: fitting did not reload it
  sciter_cache().apply();
  logdbg("Recreate complete");
}

void destroy_window()
{
  // The exit event is sent and the script events are processed at once, while the window still
  // exists in the record. Later there would be no further tick to deliver it.
  if (sqeventbus::has_listeners_native("onApplicationExit"))
  {
    sqeventbus::send_event_no_payload("onApplicationExit");
    if (window_hooks().processScriptEvents)
      window_hooks().processScriptEvents();
  }
  if (the_loop)
  {
    the_loop->stopTimer(SCRIPT_TICK_TIMER);
    the_loop->stopTimer(WATCHDOG_TIMER);
  }
  WindowRecord &w = window_record();
  remove_tray_icon();
  w.trayMenu = false;
  w.trayMenuItems.clear();
  w.taskbar = false;
  w.exists = false;
  w.visible = false;
  if (AppWindow *aw = app_window())
    aw->windowDestroyed();
}

void pause_watchdog(bool paused)
{
  window_record().watchdogSuspended = paused;
  if (window_hooks().pauseWatchdog)
    window_hooks().pauseWatchdog(paused);
}

// Blocks until the box is answered, so the watchdog is paused around it. A question has No as its
// default button (index 1), and the caller compares the answer with Yes, so any other answer
// counts as a refusal.
int ask_box(const char *message, const char *caption, int icon, bool question)
{
  static const MessageBoxButton OK[] = {MessageBoxButton::Ok};
  static const MessageBoxButton YES_NO[] = {MessageBoxButton::Yes, MessageBoxButton::No};
  WindowRecord &w = window_record();
  w.boxes.push_back(std::string(caption ? caption : "") + ": " + (message ? message : ""));
  MessageBoxQuestion q{};
  q.text = message ? message : "";
  q.caption = caption ? caption : "";
  q.buttons = question ? YES_NO : OK;
  q.buttonCount = question ? 2 : 1;
  q.defaultButton = question ? 1 : 0;
  q.icon = icon;
  pause_watchdog(true);
  int answer = ask_message_box(q);
  pause_watchdog(false);
  return answer;
}

// The page the status server's questions read; a window that is gone has none.
ui::Engine *status_page()
{
  AppWindow *aw = app_window();
  return window_record().exists && aw ? aw->engine() : nullptr;
}

// Without a ready page the message only goes to the log. quest_message_box then returns false
// without having asked.
bool boxes_allowed(const char *message)
{
  AppWindow *w = app_window();
  if (w && w->uiIsReady())
    return true;
  logdbg("MessageBox with message \"%s\" suppressed", message ? message : "");
  return false;
}
} // namespace

void set_window_loop(WindowLoop *loop) { the_loop = loop; }
WindowLoop *window_loop() { return the_loop; }

// This state, the hooks and the record below are each made on first use and live until the program
// ends, so references to them stay valid.
WindowRunState &window_run_state()
{
  static WindowRunState s;
  return s;
}

WindowHooks &window_hooks()
{
  static WindowHooks h;
  return h;
}

WindowRecord &window_record()
{
  static WindowRecord r;
  return r;
}

intptr_t app_wnd_proc(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  WindowRecord &rec = window_record();
  AppWindow *aw = app_window();
  switch (msg)
  {
    case WM_DESTROY: destroy_window(); break;
    case WM_ACTIVATE:
      // The low word is zero on deactivation. An inactiveSince of -1 means the window is active,
      // otherwise it holds the second it lost activation. Activation also ends silent download
      // mode, but deactivation does not start it.
      if (wParam & 0xFFFF)
      {
        logdbg("Launcher window activated");
        window_run_state().inactiveSince = -1;
        if (window_hooks().downloadSilentMode)
          window_hooks().downloadSilentMode(false);
      }
      else
      {
        logdbg("Launcher window deactivated");
        window_run_state().inactiveSince = int32_t(now_seconds());
      }
      break;
    case WM_KEYDOWN:
      // Works only for a plain F5 while reloading is allowed. The UI is remounted before the page
      // is loaded, and the scripts are reloaded last, when the new page is already there.
      if (wParam == VK_F5 && !(lParam & (KEY_MOD_SHIFT | KEY_MOD_CTRL | KEY_MOD_ALT)) && window_run_state().reloadAllowed && aw)
      {
        logdbg("Reloading...");
        reloading = true;
        if (window_hooks().remountUi)
          window_hooks().remountUi();
        aw->loadSkin(aw->startPage().c_str());
        if (window_hooks().reloadScript)
          window_hooks().reloadScript();
        reloading = false;
        logdbg("Reload complete");
        return 0;
      }
      break;
    case WM_COMMAND:
      if ((wParam & 0xFFFF) == TRAY_MENU_EXIT)
        exit_app(0);
      else if ((wParam & 0xFFFF) == TRAY_MENU_OPEN)
        restore_from_tray();
      break;
    case WM_TIMER:
      // Every timer message pings the watchdog and runs the page's timers, whatever its id. Only
      // the script tick ends here; other ids go on to the page engine.
      if (window_hooks().pingWatchdog)
        window_hooks().pingWatchdog();
      if (aw)
        aw->runPageTimers();
      if (wParam == SCRIPT_TICK_TIMER)
      {
        if (!reloading)
          send_if_listened("on3SecTick");
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      if (app_event_handler().dragging())
      {
        // The window moves by the cursor's step since the last move: from lastX 100 to cursorX
        // 105, a window at 40 goes to 45. The last position must then follow the cursor, or the
        // same step would be added again.
        WindowDrag &d = window_drag();
        rec.x += rec.cursorX - d.lastX;
        rec.y += rec.cursorY - d.lastY;
        d.lastX = rec.cursorX;
        d.lastY = rec.cursorY;
        place_app_window_view();
      }
      break;
    case WM_LBUTTONUP:
      window_release_capture();
      app_event_handler().stopDragging();
      break;
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMSUSPEND)
      {
        pause_watchdog(true);
        logdbg("System sleep");
      }
      else if (wParam == PBT_APMRESUMEAUTOMATIC)
      {
        pause_watchdog(false);
        logdbg("System wake up");
      }
      break;
    case WM_TRAY_ICON:
      if (wParam == 1 && lParam == WM_LBUTTONUP)
        restore_from_tray();
      else if (wParam == 1 && lParam == WM_RBUTTONUP)
      {
        if (rec.trayMenu)
          rec.menuShown++;
        else
          logdbg("Could not show context menu because it was not loaded");
      }
      break;
    case WM_PAGE_DATA:
      if (aw)
        aw->deliverAnswers();
      return 0;
    case WM_STATUS_PAGE_DUMP:
      // lParam points to the caller's own string, which must live until the message is handled.
      // With no page it is left as it was.
      if (ui::Engine *page = lParam ? status_page() : nullptr)
      {
        String &out = *reinterpret_cast<String *>(lParam);
        out.clear();
        dump_page_tree(*page, out);
      }
      return 0;
    case WM_STATUS_ELEMENT_BOXES:
      if (ui::Engine *page = lParam ? status_page() : nullptr)
        collect_element_boxes(*page, *reinterpret_cast<PageElementBoxes *>(lParam));
      return 0;
    case WM_STATUS_ELEMENT_AT:
      // wParam packs two 16-bit coordinates: 0x000A0014 gives 10 from the high half and 20 from
      // the low half.
      if (ui::Engine *page = lParam ? status_page() : nullptr)
        *reinterpret_cast<std::string *>(lParam) = element_id_at(*page, int((wParam >> 16) & 0xFFFF), int(wParam & 0xFFFF));
      return 0;
    case WM_CLOSE:
      // The default handling of a close destroys the window.
      return app_wnd_proc(WM_DESTROY, 0, 0);
    default: break;
  }
  // Messages that left the switch with a break come here, and a result the engine marks as handled
  // is returned in place of the defaults below.
  if (aw && aw->uiIsReady() && aw->engine())
  {
    bool handled = false;
    intptr_t r = aw->engine()->procND(msg, wParam, lParam, handled);
    // The engine gets the message before the page is rebuilt, and the rebuild runs whether or not
    // the engine handled it.
    if (msg == WM_DPICHANGED)
      rebuild_ui(*aw);
    if (handled)
      return r;
  }
  if (msg == WM_DESTROY)
  {
    // The exit code is read only now, so the last value stored before the window went is the one
    // the loop ends with.
    if (the_loop)
      the_loop->quit(window_run_state().exitCode);
    return 0;
  }
  return msg == WM_ERASEBKGND ? 1 : 0;
}

void error_message_box(const char *message, const char *caption)
{
  if (boxes_allowed(message))
    ask_box(message, caption, 0x10, false);
}

void info_message_box(const char *message, const char *caption)
{
  if (boxes_allowed(message))
    ask_box(message, caption, 0x30, false);
}

bool quest_message_box(const char *message, const char *caption)
{
  return boxes_allowed(message) && ask_box(message, caption, 0x24, true) == int(MessageBoxButton::Yes);
}

// Returns whether the window exists, not whether the desktop shows an icon: the record has one
// even when headless or when the desktop refuses it. An earlier tooltip is cleared and has to be
// set again.
bool add_tray_icon()
{
  WindowRecord &w = window_record();
  w.trayIcon = w.exists;
  w.tooltip.clear();
  // The menu built with the window predates the tables the scripts load
  // since; the icon shows it in the language in force now.
  create_tray_menu();
  // A background start that shows only the tray icon has no page view yet,
  // and the icon is all the desktop shows of it.
  if (w.trayIcon && !window_run_state().headless && GtkPageView::displayAvailable())
  {
    tray = std::make_unique<TrayIndicator>();
    // The callbacks only post messages, so a menu choice or a click is acted on by app_wnd_proc in
    // the loop's turn and not inside the tray's own code.
    const bool shown = tray->show(
      w.iconPng, w.trayMenuItems, [](int command) { post_to_app_window(WM_COMMAND, uintptr_t(command), 0); },
      [] { post_to_app_window(WM_TRAY_ICON, 1, WM_LBUTTONUP); });
    // Without the object, tooltips and balloons still go into the record but are no longer sent to
    // the desktop.
    if (!shown)
      tray.reset();
  }
  return w.trayIcon;
}

void remove_tray_icon()
{
  window_record().trayIcon = false;
  tray.reset();
}

bool minimize_to_tray()
{
  show_app_window(SW_HIDE);
  return add_tray_icon();
}

void minimize_app_window()
{
  if (window_record().exists)
    show_app_window(SW_SHOWMINIMIZED);
}

// Puts one space in place of each complete tag, so "<b>Hi</b>" becomes " Hi ". A '<' with no '>'
// after it is kept with the rest of the text, and null gives an empty string.
std::string strip_markup_tags(const char *text)
{
  std::string out;
  if (!text)
    return out;
  const char *p = text;
  for (;;)
  {
    const char *lt = strchr(p, '<');
    const char *gt = lt ? strchr(lt, '>') : nullptr;
    if (!lt || !gt)
      break;
    out.append(p, lt);
    out += ' ';
    p = gt + 1;
  }
  out += p;
  return out;
}

// Cuts UTF-8 text at a whole character so that it fits into `units` UTF-16 units. The first byte
// alone decides a character's length, so the text has to be valid UTF-8.
std::string cut_to_utf16_units(const std::string &text, size_t units)
{
  size_t used = 0, i = 0;
  while (i < text.size())
  {
    unsigned char c = (unsigned char)text[i];
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A four-byte character takes two UTF-16 units. With a limit of 3, "a" and one such character
    // fit (5 bytes), and a second one is left out whole. A sequence cut short at the end of the
    // text is dropped too.
    size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units || i + len > text.size())
      break;
    used += cost;
    i += len;
  }
  return text.substr(0, i);
}

void set_window_caption(const char *text)
{
  // A null or empty text keeps the old caption.
  if (!text || !*text || !window_record().exists)
    return;
  window_record().caption = strip_markup_tags(text);
  if (AppWindow *aw = app_window(); aw && aw->view())
    aw->view()->setTitle(window_record().caption.c_str());
}

void set_tray_icon_tooltip(const char *text)
{
  WindowRecord &w = window_record();
  if (!text || !*text || !w.trayIcon)
    return;
  // Tags are stripped before the cut, so they do not use up the units meant for visible text.
  w.tooltip = cut_to_utf16_units(strip_markup_tags(text), TRAY_TOOLTIP_UNITS);
  if (tray)
    tray->setTooltip(w.tooltip);
}

void display_tray_balloon(const char *title, const char *message)
{
  WindowRecord &w = window_record();
  // In a background run balloons wait until the window has been activated; outside one, an
  // inactive window does not hold them back.
  bool backgroundInactive = window_run_state().background && window_run_state().inactiveSince != -1;
  if (!title || !message || !w.trayIcon || backgroundInactive)
    return;
  w.balloonTitle = cut_to_utf16_units(title, BALLOON_TITLE_UNITS);
  w.balloonText = cut_to_utf16_units(message, BALLOON_TEXT_UNITS);
  w.balloons++;
  if (tray && !tray->notify(w.balloonTitle, w.balloonText))
    logdbg("Failed to display notification balloon");
}

const char *localized_text(const char *key)
{
  const char *text = loc_lookup_key(key);
  // A key the table lacks is shown as itself, such as "open_launcher", so the menu entry is not
  // blank.
  return text ? text : loc_intern_missing_key(key);
}

bool create_tray_menu()
{
  WindowRecord &w = window_record();
  // The whole list is replaced, so building the menu again with each icon adds no duplicate
  // entries.
  w.trayMenuItems = {{localized_text("open_launcher"), TRAY_MENU_OPEN, true}, {"-", 0, false}, {localized_text("exit"), TRAY_MENU_EXIT, false}};
  w.trayMenu = true;
  return true;
}

void on_taskbar_button_created()
{
  WindowRecord &w = window_record();
  w.taskbar = true;
  w.taskbarState = 2;
}

void set_taskbar_progress(int percent)
{
  WindowRecord &w = window_record();
  if (!w.taskbar)
    return;
  // A percent of 40 stores state 2 and value 40, also after an error. 0 only resets the state and
  // leaves the last value in place.
  if (percent)
  {
    w.taskbarState = 2;
    w.taskbarValue = percent;
  }
  else if (w.taskbarState != 0)
    w.taskbarState = 0;
}

void set_taskbar_error()
{
  // State 4 lasts until the next progress call replaces it or the taskbar button is created anew.
  if (window_record().taskbar)
    window_record().taskbarState = 4;
}

bool post_to_app_window(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  // False when no loop is set or the loop could not queue the message. It will then not be
  // handled, so whatever lParam points to stays with the caller.
  return the_loop && the_loop->post(msg, wParam, lParam);
}

intptr_t send_to_app_window(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  // Whether the window exists is the main thread's to read: the window
  // procedure answers for a window that is gone.
  return the_loop ? the_loop->send(msg, wParam, lParam) : 0;
}

void window_set_capture() { window_record().capture = true; }
void window_release_capture() { window_record().capture = false; }
void window_cursor_pos(int &x, int &y)
{
  x = window_record().cursorX;
  y = window_record().cursorY;
}
