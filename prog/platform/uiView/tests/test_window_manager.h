// The least window manager a desktop test needs, on a thread of the test
// process: it maps the windows that ask to be mapped (minimised ones as
// iconic, unmapped), places them where they ask, and iconifies a window that
// asks for it (ICCCM's WM_CHANGE_STATE), keeping WM_STATE as a real manager
// does. Without one, a request to minimise a window reaches nobody.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

class TestWindowManager
{
public:
  // False when the display cannot be opened or another manager runs there.
  bool start(const std::string &display)
  {
    dpy = XOpenDisplay(display.c_str());
    if (!dpy)
      return false;
    root = DefaultRootWindow(dpy);
    wmState = XInternAtom(dpy, "WM_STATE", False);
    wmChangeState = XInternAtom(dpy, "WM_CHANGE_STATE", False);
    refused = false;
    XSetErrorHandler(onError);
    XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy, False);
    if (refused)
    {
      XCloseDisplay(dpy);
      dpy = nullptr;
      return false;
    }
    worker = std::thread([this] { run(); });
    return true;
  }
  ~TestWindowManager()
  {
    stopping = true;
    if (worker.joinable())
      worker.join();
    if (dpy)
      XCloseDisplay(dpy);
  }

private:
  static int onError(Display *, XErrorEvent *e)
  {
    // BadAccess on the root's redirect: another manager is there. Other
    // errors are windows gone before their request was served.
    if (e->error_code == BadAccess)
      refused = true;
    return 0;
  }
  void setState(Window w, long state)
  {
    long data[2] = {state, None};
    XChangeProperty(dpy, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char *>(data), 2);
  }
  void run()
  {
    while (!stopping)
    {
      if (!XPending(dpy))
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapRequest)
      {
        // The initial state counts for a window coming out of withdrawal; a
        // window this manager iconified asks to be restored.
        XWMHints *hints = XGetWMHints(dpy, ev.xmaprequest.window);
        const bool restored = iconified.erase(ev.xmaprequest.window) > 0;
        const bool iconic = !restored && hints && (hints->flags & StateHint) && hints->initial_state == IconicState;
        if (hints)
          XFree(hints);
        setState(ev.xmaprequest.window, iconic ? IconicState : NormalState);
        if (!iconic)
          XMapWindow(dpy, ev.xmaprequest.window);
      }
      else if (ev.type == ConfigureRequest)
      {
        const XConfigureRequestEvent &r = ev.xconfigurerequest;
        XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
        XConfigureWindow(dpy, r.window, (unsigned)r.value_mask, &c);
      }
      else if (ev.type == ClientMessage && ev.xclient.message_type == wmChangeState && ev.xclient.data.l[0] == IconicState)
      {
        setState(ev.xclient.window, IconicState);
        iconified.insert(ev.xclient.window);
        XUnmapWindow(dpy, ev.xclient.window);
      }
      else if (ev.type == DestroyNotify)
        iconified.erase(ev.xdestroywindow.window);
      XFlush(dpy);
    }
  }

  Display *dpy = nullptr;
  Window root = 0;
  Atom wmState = 0, wmChangeState = 0;
  std::set<Window> iconified;
  std::atomic<bool> stopping{false};
  std::thread worker;
  static inline bool refused = false;
};
