/*
 * Puts the application window on the launcher's services and lets launchers of one folder reach
 * each other. Creating the window first fills the window component's shared state and hooks from
 * the run state, then installs the message loop, then makes the window itself; destruction takes
 * the loop away and clears the hooks that hold the run state. Another instance's message travels
 * from the listener through the message loop, under a number registered for the folder's class
 * name, to on_activation_message, which restores the window or ends the launcher. The number must
 * therefore be registered before the listener starts.
 */
#include "launcher_window.h"

#include "app_main.h"
#include "ca_bundle.h"
#include "file_manager.h"
#include "launcher_exit_codes.h"
#include "launcher_watchdog.h"
#include "msg_window_loop.h"
#include "run_state.h"
#include "script_host.h"
#include "self_updater.h"

#include <single_instance.h>

#include <ov_file.h>
#include <ovload/ovd_interfaces.h>
#include <ov_text.h>
#include <ov_watchdog.h>
#include <online_page_fetcher.h>
#include <ui_gtk_view.h>
#include <util/kvl_log.h>
#include <window_messages.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>

namespace
{
// Not owned: whoever sets this must clear it before the window is destroyed, since
// on_activation_message calls through it.
std::atomic<ILauncherWindow *> currentWindow{nullptr};
uint32_t activationMessage = 0;

// The page's files are the launcher's file manager's.
class FileManagerPages final : public PageFiles
{
public:
  explicit FileManagerPages(const LauncherRunState &state) : state(state) {}
  bool read(const char *name, std::string &out) override
  {
    // Looked up at each read, since the pointer in the run state may be null or change; without a
    // manager the page file counts as not found.
    FileManager *fm = state.fileManager;
    MemGeneralLoadCB *s = fm ? fm->readFile(name) : nullptr;
    if (!s)
      return false;
    const auto rom = s->getTargetRomData();
    out.assign(static_cast<const char *>(rom.data), size_t(rom.size));
    return true;
  }

private:
  const LauncherRunState &state;
};

void pauseWatchdog(bool paused)
{
  if (OvWatchdog *w = launcher_watchdog())
    paused ? w->pause() : w->resume();
}

// What the window reads of the run state, and what it asks of the shell.
void connectWindowToShell(LauncherRunState &s)
{
  WindowRunState &w = window_run_state();
  w.background = s.backgroundMode;
  w.reloadAllowed = s.reloadAllowed;
  w.headless = s.headless;
  WindowHooks &h = window_hooks();
  h.processScriptEvents = process_script_events;
  // Holds the run state by reference, as downloadSilentMode does, which is why the window's
  // destructor clears these two hooks and leaves the others, which capture nothing.
  h.remountUi = [&s] { remount_ui(s); };
  h.reloadScript = reload_script;
  h.exitToApplyUpdate = exit_to_apply_update;
  // The loader is read at the call, not captured: stop_download_loader sets it to null, and from
  // then on the hook does nothing.
  h.downloadSilentMode = [&s](bool on) {
    if (IOvmira2Downloader *loader = s.loader)
      loader->setSilentMode(on);
  };
  h.now = [] { return int64_t(launcher_now()); };
  h.pingWatchdog = ping_watchdog;
  h.pauseWatchdog = pauseWatchdog;
  h.prepareHttpsCa = [](const char *url) { prepare_https_ca(url); };
}

// Said in the log and on the standard error, which a user who started the
// launcher from a terminal reads.
void reportNoDisplay()
{
  const char *display = getenv("DISPLAY");
  char why[512];
  if (display && *display)
    snprintf(why, sizeof(why), "the display \"%s\" cannot be opened", display);
  else
    snprintf(why, sizeof(why), "no display is set (DISPLAY is empty)");
  logdbg("Couldn't create application window");
  logdbg("No window without a display: %s; -headless runs the launcher without a window", why);
  fprintf(stderr, "launcher: couldn't create the application window: %s; -headless runs the launcher without a window\n", why);
}

class LauncherAppWindow final : public ILauncherWindow
{
public:
  explicit LauncherAppWindow(LauncherRunState &state) : state(state), pages(state), app(&pages, &fetcher) {}
  ~LauncherAppWindow() override
  {
    // Only a source that create added is taken out; viewPoll is a member, so the loop must not
    // keep its address past this object's life.
    if (viewPolled)
      MsgLoop::removePollSource(&viewPoll);
    // The window goes first, while the loop it posts to is still installed.
    loop.reset();
    set_window_loop(nullptr);
    // These hooks hold the run state this window was made with.
    WindowHooks &h = window_hooks();
    h.remountUi = nullptr;
    h.downloadSilentMode = nullptr;
  }

  bool create(bool background, int width, int height, const std::string &start_page) override
  {
    connectWindowToShell(state);
    if (!window_run_state().headless && !GtkPageView::displayAvailable())
    {
      if (!background)
      {
        reportNoDisplay();
        return false;
      }
      // The agent starts background runs wherever its user is, a session
      // without a display included; they show no page, so they need none.
      logdbg("Background run without a display: no window");
      // Only the window component's flag changes, not the run state's; below, it keeps the view's
      // poll source from being added.
      window_run_state().headless = true;
    }
    loop = std::make_unique<MsgWindowLoop>();
    if (!loop->isOpen())
      return false;
    set_window_loop(loop.get());
    if (!window_run_state().headless && GtkPageView::displayAvailable())
    {
      MsgLoop::addPollSource(&viewPoll);
      viewPolled = true;
    }
    if (!background)
      app.initSciter();
    return app.create(background, nullptr, nullptr, width, height, start_page.c_str());
  }
  void show(int show_command) override { show_app_window(show_command); }
  void createUiAndShowMinimized() override
  {
    if (!create_ui())
    {
      logdbg("Couldn't init Sciter window");
      exit_app(EXIT_CODE_FAILED_WINDOW);
      return;
    }
    show_app_window(SW_SHOWMINNOACTIVE);
  }
  void addTrayIcon() override { add_tray_icon(); }
  void restore() override { restore_from_tray(); }

private:
  LauncherRunState &state;
  FileManagerPages pages;
  AppWindow app;
  // After the window: it goes first, so no answer reaches a window being destroyed.
  OnlinePageFetcher fetcher;
  std::unique_ptr<MsgWindowLoop> loop;
  GtkViewPollSource viewPoll;
  bool viewPolled = false;
};

// Posted with a null window, which is how run_main_loop tells it from a window's message; the byte
// becomes wParam, so a close request arrives in on_activation_message as SINGLE_INSTANCE_CLOSE.
void onInstanceMessage(uint8_t message, void *)
{
  // Taken out of the loop's stream before dispatching, as the system's
  // registered message would be.
  MsgLoop::post(nullptr, activationMessage, message, 0);
}

SingleInstanceListener &listener()
{
  static SingleInstanceListener l(onInstanceMessage, nullptr);
  return l;
}
} // namespace

std::unique_ptr<ILauncherWindow> make_launcher_window(LauncherRunState &state)
{
  return std::make_unique<LauncherAppWindow>(state);
}

ILauncherWindow *launcher_window() { return currentWindow.load(); }
void set_launcher_window(ILauncherWindow *window) { currentWindow.store(window); }

// Hashing gives a name of fixed length, 10 + 40 = 50 characters, for a folder path of whatever
// length. The bytes are hashed as they are, so a trailing slash or other letter case gives another
// name, and the two launchers would not find each other.
std::string window_class_name_for_folder(const std::string &folder)
{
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

// Only OtherInstance gives false; whatever else listen returns lets the start-up go on.
bool start_instance_listener()
{
  return listener().listen(get_window_class_name().c_str()) != SingleInstanceListen::OtherInstance;
}

void stop_instance_listener() { listener().stop(); }

void on_activation_message(uintptr_t w_param, intptr_t)
{
  logdbg("Activation message %d from another instance", int(w_param));
  if (w_param == SINGLE_INSTANCE_SHOW)
  {
    // With no window set, the request to show it is dropped.
    if (ILauncherWindow *w = launcher_window())
      w->restore();
  }
  else if (w_param == SINGLE_INSTANCE_CLOSE)
    exit_app(LAUNCHER_EXIT_CLOSED_BY_INSTANCE);
}
