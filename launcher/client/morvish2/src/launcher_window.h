// The application window as the start-up, the loop and the shutdown see it,
// and the single-instance functions around its class name.
//
// The window object itself (page, engine, tray icon) belongs to the window
// component; it plugs in by installing a factory. Without one the launcher
// runs a window of the message loop with the window's two timers and no
// page, which is all a headless run needs. Main thread only.
#pragma once

#include <msg_loop.h>

#include <memory>
#include <stdint.h>
#include <string>

class ILauncherWindow
{
public:
  virtual ~ILauncherWindow() = default;
  // Creates the window (hidden); false when it cannot.
  virtual bool create(bool background, int width, int height, const std::string &start_page) = 0;
  // show_app_window with the process's show command.
  virtual void show(int show_command) = 0;
  // Background start without a tray icon: the page is made, then the window
  // shown minimised without activation.
  virtual void createUiAndShowMinimized() = 0;
  virtual void addTrayIcon() = 0;
  // Activation message wParam 1: restore, raise, make the page when missing.
  virtual void restore() = 0;
  // The message-loop window, null before `create` and after it is gone.
  virtual MsgWindow *handle() const = 0;
};

typedef std::unique_ptr<ILauncherWindow> (*LauncherWindowFactory)();
void set_launcher_window_factory(LauncherWindowFactory factory);
std::unique_ptr<ILauncherWindow> make_launcher_window();

// The window's timers, which also drive the loop's background auto-exit.
constexpr uintptr_t WINDOW_TIMER_SLOW = 100;     // every 3 s
constexpr uintptr_t WINDOW_TIMER_FAST = 110;     // every 500 ms
constexpr int WINDOW_TIMER_SLOW_PERIOD_MS = 3000;
constexpr int WINDOW_TIMER_FAST_PERIOD_MS = 500;

// The current window object (null outside its life).
ILauncherWindow *launcher_window();
void set_launcher_window(ILauncherWindow *window);

// "LauncherIn" and the 40 lower-case hex digits of the SHA-1 of the
// program's folder (no trailing separator); computed once.
const std::string &get_window_class_name();
// For tests and the class name itself: the name for a folder.
std::string window_class_name_for_folder(const std::string &folder);
// Registers the activation message under the class name; logs
// "Registered message 0x%04X". False when no number was given.
bool register_activation_message();
uint32_t get_activation_message();
// Asks a running instance to show itself (1) or to close (2); true when one
// took the message.
bool find_running_instance();
bool close_running_instance();
// Listens for other instances while the window lives; an instance already
// listening makes it false (the caller then behaves as having found it).
bool start_instance_listener();
void stop_instance_listener();
// The activation message taken out of the loop: 1 restores the window,
// 2 closes the launcher with exit code 2; others are ignored.
void on_activation_message(uintptr_t w_param, intptr_t l_param);

// Turns the log's flush-after-every-record off, stores the exit code and
// posts a close to the window; false without a window. Any thread.
bool exit_app(int exit_code);
