// The window procedure and the services that reach the user through the
// desktop: message boxes, the tray icon with its tooltip and balloon, the
// taskbar progress, the caption. The native window, tray and taskbar are
// stand-ins whose state is recorded (see WindowRecord), so tests read what
// the user would see. Main thread only, except post_to_app_window.
#pragma once

#include <tray_indicator.h>

#include <atomic>
#include <functional>
#include <stdint.h>
#include <string>
#include <vector>

// Message numbers, as the window procedure has always known them.
enum : uint32_t
{
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_ACTIVATE = 0x0006,
  WM_CLOSE = 0x0010,
  WM_ERASEBKGND = 0x0014,
  WM_KEYDOWN = 0x0100,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONUP = 0x0202,
  WM_RBUTTONUP = 0x0205,
  WM_POWERBROADCAST = 0x0218,
  WM_DPICHANGED = 0x02E0,
  WM_APP = 0x8000,
  WM_TRAY_ICON = WM_APP + 1,
  // A resource answer from the HTTP thread, handed over on the main thread.
  WM_PAGE_DATA = WM_APP + 2,
};

// The local status web server's questions about the page, sent from its
// threads; lParam is the caller's answer object (page_inspect.h), left as it
// is while no page exists. Each answers 0.
enum : uint32_t
{
  WM_STATUS_PAGE_DUMP = 5104,     // String *: emptied, then the page's tree as text
  WM_STATUS_ELEMENT_BOXES = 5105, // PageElementBoxes *
  WM_STATUS_ELEMENT_AT = 5106,    // std::string *: the id at x (wParam bits 16-31), y (bits 0-15)
};

enum : uint32_t
{
  VK_F5 = 0x74,
  PBT_APMSUSPEND = 4,
  PBT_APMRESUMEAUTOMATIC = 18,
  // WM_KEYDOWN's lParam carries the modifiers held (our stand-in for the
  // asynchronous key state).
  KEY_MOD_SHIFT = 1,
  KEY_MOD_CTRL = 2,
  KEY_MOD_ALT = 4,
  SC_MINIMIZE = 0xF020,
};

constexpr uint32_t SCRIPT_TICK_TIMER = 100, SCRIPT_TICK_MS = 3000;
constexpr uint32_t WATCHDOG_TIMER = 110, WATCHDOG_MS = 500;
constexpr int TRAY_MENU_EXIT = 1, TRAY_MENU_OPEN = 2;
// Text limits of the tray (UTF-16 units, without the terminator).
constexpr size_t TRAY_TOOLTIP_UNITS = 127, BALLOON_TEXT_UNITS = 255, BALLOON_TITLE_UNITS = 63;

// The launcher's state the window reads and writes; the start-up fills it
// from its run state, whose exit code and inactive time are these very fields.
struct WindowRunState
{
  std::atomic<int32_t> exitCode{0}; // exit_app may store it from any thread
  bool reloadAllowed = false;       // -reload
  bool background = false;          // -background
  bool headless = false;            // -headless: no view even with a display
  int32_t inactiveSince = 0;        // seconds since 1970 cut to 32 bits; -1 while the window is active
};
WindowRunState &window_run_state();

// What other parts of the launcher do for the window procedure.
struct WindowHooks
{
  std::function<void()> processScriptEvents; // pump the bus for the scripts now
  std::function<void()> remountUi;           // F5: mount the UI sources again
  std::function<void()> reloadScript;        // F5: run the scripts again
  std::function<void(bool)> downloadSilentMode;
  std::function<int64_t()> now; // seconds
  std::function<void()> exitToApplyUpdate; // the self-updater's handshake: marker removed, quit with 0
  // The main thread's watchdog: every timer message pings it, so a modal
  // wait keeps it quiet; a message box and system sleep pause it (a resume
  // pings first, so the paused time does not count).
  std::function<void()> pingWatchdog;
  std::function<void(bool)> pauseWatchdog;
  // Before an https page resource is fetched: the launcher's CA bundle for its host.
  std::function<void(const char *url)> prepareHttpsCa;
};
WindowHooks &window_hooks();

// What the native window, the tray and the taskbar show.
struct WindowRecord
{
  bool exists = false, visible = false, minimized = false;
  std::string caption = "Launcher";
  std::string icon;    // the icon's file; empty for the program's built-in icon
  std::string iconPng; // the icon's bytes
  int x = 0, y = 0, width = 0, height = 0;
  // The monitor nearest to the window, as the desktop reports it when it
  // shows the window; this one without a desktop.
  int monitorLeft = 0, monitorTop = 0, monitorWidth = 1920, monitorHeight = 1080;
  bool clipped = false; // frame and caption cut away: the page draws the whole window
  bool capture = false;
  int cursorX = 0, cursorY = 0;
  bool trayIcon = false, trayMenu = false;
  std::vector<TrayIndicator::Item> trayMenuItems; // top to bottom, texts localized
  std::string tooltip, balloonTitle, balloonText;
  int balloons = 0;
  int taskbarState = 0; // 0 none, 2 normal, 4 error
  int taskbarValue = 0;
  bool taskbar = false; // the taskbar announced the button
  bool watchdogSuspended = false;
  int menuShown = 0;
  // Message boxes shown, as "caption: message".
  std::vector<std::string> boxes;
};
WindowRecord &window_record();

intptr_t app_wnd_proc(uint32_t msg, uintptr_t wParam, intptr_t lParam);

void error_message_box(const char *message, const char *caption);
void info_message_box(const char *message, const char *caption);
bool quest_message_box(const char *message, const char *caption);
// The text of the key in the loaded localization table; a missing key shows
// as itself (a copy that stays valid). Any thread.
const char *localized_text(const char *key);
bool add_tray_icon();
void remove_tray_icon();
bool minimize_to_tray();
void minimize_app_window();
void set_window_caption(const char *text);
void set_tray_icon_tooltip(const char *text);
void display_tray_balloon(const char *title, const char *message);
bool create_tray_menu();
void set_taskbar_progress(int percent);
void set_taskbar_error();
bool post_to_app_window(uint32_t msg, uintptr_t wParam, intptr_t lParam);
intptr_t send_to_app_window(uint32_t msg, uintptr_t wParam, intptr_t lParam);
// The taskbar announced the window's button.
void on_taskbar_button_created();

// The text with every markup tag replaced by one space; a '<' without a
// later '>' and everything after it stay.
std::string strip_markup_tags(const char *text);
// At most `units` UTF-16 units of the UTF-8 text, cut at a character.
std::string cut_to_utf16_units(const std::string &text, size_t units);

// Window capture and cursor for dragging.
void window_set_capture();
void window_release_capture();
void window_cursor_pos(int &x, int &y);
