// The launcher's one top-level window and the page engine it hosts.
//
// AppWindow is made before the window exists and outlives it; while it
// exists app_window() points at it. The page is read through the launcher's
// file manager (PageFiles here) and its web resources through the HTTP
// client (PageFetcher), whose answers arrive on the request thread and are
// carried to the main thread before they touch the page. Main thread only,
// except isAlive and onAnswer.
#pragma once

#include <ui_engine.h>

class GtkPageView;

#include <atomic>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

// The launcher's file manager as the window reads it.
class PageFiles
{
public:
  virtual ~PageFiles() = default;
  virtual bool read(const char *name, std::string &out) = 0;
};

class AppWindow;
// The online HTTP client's GET with the window as its callback.
class PageFetcher
{
public:
  virtual ~PageFetcher() = default;
  // False when the request could not be started.
  virtual bool get(const char *url, AppWindow *callback) = 0;
};

class AppWindow : public ui::EngineHost
{
public:
  explicit AppWindow(PageFiles *files, PageFetcher *fetcher = nullptr);
  ~AppWindow() override;

  bool create(bool hidden, const char *iconFile, const char *caption, int width, int height, const char *startPage);
  bool initSciter();
  bool attachSciter();
  bool loadSkin(const char *name);
  bool fitToContent(bool center);
  // The page, once attached; null before.
  ui::Engine *engine() { return uiReady ? pageEngine.get() : nullptr; }
  const std::string &startPage() const { return startPageName; }

  int onLoadData(ui::Engine &engine, const char *url) override;
  ui::EventHandler *onAttachBehavior(ui::Engine &engine, ui::Element *el, const char *name) override;

  // Any thread (the HTTP request threads): whether the window still lives,
  // and an answer for the page of load `page_serial` (loadCount() when it was
  // asked for), queued for the main thread.
  bool isAlive() const;
  void onAnswer(uint64_t page_serial, const char *url, const char *data, size_t size);
  // Main thread (WM_PAGE_DATA): hands the answers that arrived to the page
  // that asked for them; answers for a page since replaced are dropped.
  void deliverAnswers();

  // The window procedure's part of WM_DESTROY: the page goes with the window.
  void windowDestroyed();
  bool uiIsReady() const { return uiReady; }
  // The desktop view of the page, while one is shown (a display, no -headless).
  GtkPageView *view() { return pageView.get(); }
  // Counts page loads: a load makes answers for the page before it stale.
  uint64_t loadCount() const { return pageSerial.load(); }
  // The engine's element timers (the carousel's) run on its own clock, which
  // the window brings up to the page clock at every timer message.
  void runPageTimers();

private:
  struct Answer
  {
    uint64_t pageSerial;
    std::string url, data;
  };

  PageFiles *files;
  PageFetcher *fetcher;
  std::string startPageName;
  std::unique_ptr<ui::Engine> pageEngine;
  std::unique_ptr<GtkPageView> pageView;
  bool uiReady = false;
  uint32_t pageClockAt = 0; // the page clock when the engine's clock was last brought up to it
  std::atomic<uint64_t> pageSerial{0};
  std::mutex answersLock;
  std::vector<Answer> answers;
};

AppWindow *app_window();

// Exit codes of the window's own failures.
constexpr int EXIT_CODE_FAILED_WINDOW = 1;

bool create_ui();
void restore_from_tray();
// The one way out of the launcher: turns the log's flush-after-every-record
// off, stores the exit code and posts a close to the window, whose close path
// ends the main loop with the code stored last. False without a window.
bool exit_app(int code);
enum
{
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOW = 5,
  SW_SHOWMINNOACTIVE = 7,
  SW_RESTORE = 9,
};
void show_app_window(int cmd);
// The desktop view takes the position and size the window record holds.
void place_app_window_view();
// The program's product version, "%d.%d.%d.%d"; empty without one.
std::string get_exe_file_version();
// The main loop's poll of the desktop view: handles its pending input.
void pump_app_window_view();
// Has the desktop view repaint the window (Steam's overlay draws over it).
void invalidate_app_window();
