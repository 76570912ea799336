// The X11 side of the screen query: one short-lived connection per call, so
// that a display that goes away between calls costs nothing but a failure.
#include "screen_info.h"

#include <util/kvl_log.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// What desktops assume when no scale is configured.
constexpr int DEFAULT_LOGICAL_DPI = 96;

// The "Xft.dpi" resource of the screen's resource database, or 0.
int xft_dpi(Display *dpy)
{
  const char *resources = XResourceManagerString(dpy);
  if (!resources)
    return 0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (!db)
    return 0;
  char *type = nullptr;
  XrmValue value{};
  int dpi = 0;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
  {
    const double d = strtod(value.addr, nullptr);
    if (d >= 1 && d <= 10000)
      dpi = int(lround(d));
  }
  XrmDestroyDatabase(db);
  return dpi;
}

// The monitor's pixels and millimetres from the RandR output; false when
// the output drives no monitor. An output that does not know its size (a
// virtual one) gets its share of the screen's size.
bool output_geometry(Display *dpy, XRRScreenResources *res, RROutput output, ScreenInfo &out)
{
  const int screen = DefaultScreen(dpy);
  XRROutputInfo *info = XRRGetOutputInfo(dpy, res, output);
  if (!info)
    return false;
  bool ok = false;
  if (info->connection == RR_Connected && info->crtc)
    if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(dpy, res, info->crtc))
    {
      if (crtc->width && crtc->height)
      {
        out.pixelsWidth = int(crtc->width);
        out.pixelsHeight = int(crtc->height);
        out.physWidth = info->mm_width ? int(info->mm_width)
                                       : int(int64_t(DisplayWidthMM(dpy, screen)) * crtc->width / DisplayWidth(dpy, screen));
        out.physHeight = info->mm_height
                           ? int(info->mm_height)
                           : int(int64_t(DisplayHeightMM(dpy, screen)) * crtc->height / DisplayHeight(dpy, screen));
        ok = true;
      }
      XRRFreeCrtcInfo(crtc);
    }
  XRRFreeOutputInfo(info);
  return ok;
}

bool primary_monitor_geometry(Display *dpy, Window root, ScreenInfo &out)
{
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base))
    return false;
  XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res)
    return false;
  bool ok = false;
  if (const RROutput primary = XRRGetOutputPrimary(dpy, root))
    ok = output_geometry(dpy, res, primary, out);
  for (int i = 0; !ok && i < res->noutput; i++)
    ok = output_geometry(dpy, res, res->outputs[i], out);
  XRRFreeScreenResources(res);
  return ok;
}
} // namespace

bool query_primary_screen(ScreenInfo &out)
{
  const char *name = getenv("DISPLAY");
  if (!name || !*name)
    return false;
  Display *dpy = XOpenDisplay(name);
  if (!dpy)
  {
    logwarn("cannot open the X display %s for the screen's size", name);
    return false;
  }
  const int screen = DefaultScreen(dpy);
  ScreenInfo s;
  if (!primary_monitor_geometry(dpy, RootWindow(dpy, screen), s))
  {
    s.pixelsWidth = DisplayWidth(dpy, screen);
    s.pixelsHeight = DisplayHeight(dpy, screen);
    s.physWidth = DisplayWidthMM(dpy, screen);
    s.physHeight = DisplayHeightMM(dpy, screen);
  }
  const int dpi = xft_dpi(dpy);
  s.horizDpi = s.vertDpi = dpi ? dpi : DEFAULT_LOGICAL_DPI;
  XCloseDisplay(dpy);
  out = s;
  return true;
}
