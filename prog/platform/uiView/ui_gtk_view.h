// The page shown on the desktop: an undecorated GTK 3 window sized to the
// page with a WebKitGTK view that mirrors the page engine's tree.
//
// The engine stays the authority. The view gets the page's markup once and
// then each change as a small patch (the changed element's markup at its
// path of element-child indices), applied by a bridge script of ours; the
// page's own scripts never run there (JavaScript markup is off) and it
// fetches nothing: the "ovui" URI scheme serves the bytes the engine holds.
// Patches carry the engine's state and values as attributes
// (Engine::getShownHtml) and are merged into the shown elements, so a field
// the user is typing in keeps its focus and text. The user's input comes
// back through the same bridge (ui_view_input.h): the page engine hears the
// gestures, the window its pointer and keys. Main thread only; the caller's
// loop either runs pump() or polls the toolkit's descriptors (pollPrepare
// and pollDispatch).
#pragma once

#include <ui_engine.h>
#include <ui_view_input.h>

#include <poll.h>

#include <functional>
#include <memory>
#include <string>

class GtkPageView
{
public:
  GtkPageView();
  ~GtkPageView();
  GtkPageView(const GtkPageView &) = delete;
  GtkPageView &operator=(const GtkPageView &) = delete;

  // GTK could be set up on a display.
  static bool displayAvailable();
  // Shows the engine's page in a window at x, y on the screen; false
  // without a display.
  bool open(ui::Engine &engine, int x, int y, int width, int height, const char *title);
  void setTitle(const char *title);
  // Shown (raised and no longer minimised) or hidden.
  void show(bool visible);
  // Minimised (the desktop keeps it in its task list); a window not shown
  // yet is shown minimised, without taking the focus.
  void iconify();
  void place(int x, int y, int width, int height);
  // The geometry of the monitor that holds the point on the screen (the
  // nearest one when none does); false without a display.
  static bool monitorAt(int x, int y, ui::Rect &out);
  // Handles what GTK and the view have pending, without blocking.
  void pump();
  // Asks for the whole window to be drawn again.
  void invalidate();
  // The view has drawn the page it was given last.
  bool loaded() const;
  // Called with true when the window becomes the active one (it has the
  // keyboard focus) and false when it stops being it.
  void setActivationListener(std::function<void(bool active)> listener);
  // Called when the desktop asks to close the window (its close button, a
  // key); the window stays until the view is destroyed.
  void setCloseListener(std::function<void()> listener);
  // The pointer over the page (dragging the window by it) and the keys
  // typed into it, for the window; see ViewInput.
  void setPointerListener(std::function<void(const ui::ViewPointer &)> listener);
  void setKeyListener(std::function<void(uint32_t key, uint32_t modifiers)> listener);

  // The toolkit's main context in the caller's poll(2), once GTK is set up
  // (displayAvailable): fills at most `max` entries and lowers `timeout_ms`
  // (-1: none) to the context's next due source; after the poll the same
  // entries with their revents go to pollDispatch, which runs what became
  // ready. Always in pairs, on the main thread.
  static int pollPrepare(pollfd *fds, int max, int &timeout_ms);
  static void pollDispatch(const pollfd *fds, int count);

  struct Impl;

private:
  std::unique_ptr<Impl> impl;
};
