/*
 * Holds the current window, the single-instance listener and the way to close the launcher.
 * Another instance's request arrives at the listener, is posted to the message loop as the
 * activation message, and `on_activation_message` then restores the window or exits. The class
 * name ties these together, as it names both the registered message and the listener's channel.
 * `register_activation_message` therefore has to run before the listener starts, or requests would
 * be posted with message number 0.
 */
#include "launcher_window.h"

#include "run_state.h"

#include <single_instance.h>

#include <ov_file.h>
#include <ov_text.h>
#include <util/kvl_log.h>

#include <atomic>

namespace
{
LauncherWindowFactory windowFactory = nullptr;
// Atomic because `exit_app` may read it from any thread. It does not own the window, so whoever
// owns it must reset this before destroying it.
std::atomic<ILauncherWindow *> currentWindow{nullptr};
uint32_t activationMessage = 0;

// The window of a run without the window component: no page, the timers.
class LoopWindow final : public ILauncherWindow
{
public:
  ~LoopWindow() override
  {
    // The loop may have destroyed the window already, so the pointer is checked before use; the
    // same check makes `handle` return null for a window that is gone.
    if (MsgLoop::isWindow(window))
      MsgLoop::destroyWindow(window);
  }
  bool create(bool background, int, int, const std::string &start_page) override
  {
    // The size and the background flag do not affect this window; a failed creation returns before
    // any timer is set.
    window = MsgLoop::createWindow(nullptr, this);
    if (!window)
      return false;
    MsgLoop::setTimer(window, WINDOW_TIMER_SLOW, WINDOW_TIMER_SLOW_PERIOD_MS);
    MsgLoop::setTimer(window, WINDOW_TIMER_FAST, WINDOW_TIMER_FAST_PERIOD_MS);
    logdbg("Window created without a page for %s%s", start_page.c_str(), background ? " in background" : "");
    return true;
  }
  void show(int show_command) override { logdbg("Window shown (%d)", show_command); }
  void createUiAndShowMinimized() override { logdbg("Window shown minimized"); }
  void addTrayIcon() override { logdbg("Tray icon added"); }
  void restore() override { logdbg("Window restored"); }
  MsgWindow *handle() const override { return MsgLoop::isWindow(window) ? window : nullptr; }

private:
  MsgWindow *window = nullptr;
};

void onInstanceMessage(uint8_t message, void *)
{
  // Taken out of the loop's stream before dispatching, as the system's
  // registered message would be.
  MsgLoop::post(nullptr, activationMessage, message, 0);
}

SingleInstanceListener &listener()
{
  // Built on first use and shared by the start and stop functions, so both act on the same
  // listener.
  static SingleInstanceListener l(onInstanceMessage, nullptr);
  return l;
}
} // namespace

void set_launcher_window_factory(LauncherWindowFactory factory) { windowFactory = factory; }

std::unique_ptr<ILauncherWindow> make_launcher_window()
{
  return windowFactory ? windowFactory() : std::make_unique<LoopWindow>();
}

ILauncherWindow *launcher_window() { return currentWindow.load(); }
void set_launcher_window(ILauncherWindow *window) { currentWindow.store(window); }

std::string window_class_name_for_folder(const std::string &folder)
{
  // The name depends on the folder alone, so copies in different folders do not see each other as
  // running instances. It is 50 characters long: 10 of prefix and 40 of hash.
  return "LauncherIn" + ov_sha1_hex(reinterpret_cast<const uint8_t *>(folder.data()), folder.size());
}

const std::string &get_window_class_name()
{
  static const std::string name = window_class_name_for_folder(ov_exe_folder().text());
  return name;
}

bool register_activation_message()
{
  activationMessage = MsgLoop::registerMessage(get_window_class_name().c_str());
  logdbg("Registered message 0x%04X", activationMessage);
  return activationMessage != 0;
}

uint32_t get_activation_message() { return activationMessage; }

bool find_running_instance() { return single_instance_notify(get_window_class_name().c_str(), SINGLE_INSTANCE_SHOW); }
bool close_running_instance() { return single_instance_notify(get_window_class_name().c_str(), SINGLE_INSTANCE_CLOSE); }

bool start_instance_listener()
{
  // Only another instance already listening gives false; any other outcome lets the start-up go
  // on.
  return listener().listen(get_window_class_name().c_str()) != SingleInstanceListen::OtherInstance;
}

void stop_instance_listener() { listener().stop(); }

void on_activation_message(uintptr_t w_param, intptr_t)
{
  logdbg("Activation message %d from another instance", int(w_param));
  if (w_param == SINGLE_INSTANCE_SHOW)
  {
    if (ILauncherWindow *w = launcher_window())
      w->restore();
  }
  else if (w_param == SINGLE_INSTANCE_CLOSE)
    exit_app(2);
}

bool exit_app(int exit_code)
{
  debug_set_autoflush(false);
  // Stored before the close is posted, so the code is in place when the loop handles the message.
  // It stays stored even if there is no window and the result is false.
  launcher_state().exitCode = exit_code;
  ILauncherWindow *w = launcher_window();
  MsgWindow *handle = w ? w->handle() : nullptr;
  return handle && MsgLoop::post(handle, MSG_CLOSE, 0, 0);
}
