// The application window as the start-up, the loop and the shutdown see it,
// and the single-instance functions around its class name.
//
// The window object itself (page, engine, tray icon, its timers 100 and 110
// and the close path that ends the loop through exit_app) belongs to the
// window component; make_launcher_window puts it on the launcher's message
// loop, file manager, scripts and watchdog. Main thread only.
#pragma once

#include <app_window.h>

#include <memory>
#include <stdint.h>
#include <string>

struct LauncherRunState;

class ILauncherWindow
{
public:
  virtual ~ILauncherWindow() = default;
  // Creates the window, with its page unless in background mode; false
  // when either cannot be made.
  virtual bool create(bool background, int width, int height, const std::string &start_page) = 0;
  // show_app_window with the process's show command.
  virtual void show(int show_command) = 0;
  // Background start without a tray icon: the page is made, then the window
  // shown minimised without activation; a page that cannot be made ends the
  // launcher with exit code 1.
  virtual void createUiAndShowMinimized() = 0;
  virtual void addTrayIcon() = 0;
  // Activation message wParam 1: restore, raise, make the page when missing.
  virtual void restore() = 0;
};

// The AppWindow of the window component on the launcher's services, its
// page read from the state's file manager and its modes the state's; the
// message loop must be open and `state` outlive the window.
std::unique_ptr<ILauncherWindow> make_launcher_window(LauncherRunState &state);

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
// 2 closes the launcher with LAUNCHER_EXIT_CLOSED_BY_INSTANCE (exit_app);
// others are ignored.
void on_activation_message(uintptr_t w_param, intptr_t l_param);
