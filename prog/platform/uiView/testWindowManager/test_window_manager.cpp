// The least window manager a desktop test needs: it maps the windows that
// ask to be mapped (minimised ones as iconic, unmapped), places them where
// they ask, and iconifies a window that asks for it (ICCCM's
// WM_CHANGE_STATE), keeping WM_STATE as a real manager does. Without one, a
// request to minimise a window reaches nobody. Tests start it on their
// private display (test_window_manager DISPLAY) and stop it with SIGTERM;
// it prints "ready" once it manages the display and exits 1 when it cannot.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/select.h>
#include <stdio.h>

#include <set>

namespace
{
volatile sig_atomic_t stopping = 0;
bool refused = false;

int onXError(Display *, XErrorEvent *e)
{
  // BadAccess on the root's redirect: another manager is there. Other
  // errors are windows gone before their request was served.
  if (e->error_code == BadAccess)
    refused = true;
  return 0;
}

void setState(Display *dpy, Atom wmState, Window w, long state)
{
  long data[2] = {state, None};
  XChangeProperty(dpy, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char *>(data), 2);
}
} // namespace

int main(int argc, char **argv)
{
  Display *dpy = argc == 2 ? XOpenDisplay(argv[1]) : nullptr;
  if (!dpy)
    return 1;
  signal(SIGTERM, [](int) { stopping = 1; });
  const Window root = DefaultRootWindow(dpy);
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False), wmChangeState = XInternAtom(dpy, "WM_CHANGE_STATE", False);
  XSetErrorHandler(onXError);
  XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(dpy, False);
  if (refused)
    return 1;
  printf("ready\n");
  fflush(stdout);
  std::set<Window> iconified;
  const int fd = ConnectionNumber(dpy);
  while (!stopping)
  {
    if (!XPending(dpy))
    {
      fd_set in;
      FD_ZERO(&in);
      FD_SET(fd, &in);
      timeval tick{0, 50000};
      select(fd + 1, &in, nullptr, nullptr, &tick);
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
      setState(dpy, wmState, ev.xmaprequest.window, iconic ? IconicState : NormalState);
      if (iconic)
        iconified.insert(ev.xmaprequest.window);
      else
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
      setState(dpy, wmState, ev.xclient.window, IconicState);
      iconified.insert(ev.xclient.window);
      XUnmapWindow(dpy, ev.xclient.window);
    }
    else if (ev.type == DestroyNotify)
      iconified.erase(ev.xdestroywindow.window);
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return 0;
}
