// The screen query against a private Xvfb of known geometry, checked with
// xdpyinfo (the X server's own account of its screen), and without a display.
#include <missingTool.h>
#include <screen_info.h>

#include <xvfb_session.h>

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <string.h>

namespace
{
// DISPLAY for the scope of the object, the previous value restored after.
struct DisplayVar
{
  explicit DisplayVar(const char *value)
  {
    if (const char *old = getenv("DISPLAY"))
      saved = old, had = true;
    value ? setenv("DISPLAY", value, 1) : unsetenv("DISPLAY");
  }
  ~DisplayVar() { had ? setenv("DISPLAY", saved.c_str(), 1) : unsetenv("DISPLAY"); }
  std::string saved;
  bool had = false;
};

// "WxH pixels (WxH millimeters)" as xdpyinfo reports the screen.
bool xdpyinfo_dimensions(const std::string &display, ScreenInfo &out)
{
  const std::string cmd = "DISPLAY=" + display + " xdpyinfo 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return false;
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof(line), p))
    if (const char *d = strstr(line, "dimensions:"))
      found = sscanf(d, "dimensions: %dx%d pixels (%dx%d millimeters)", &out.pixelsWidth, &out.pixelsHeight,
                &out.physWidth, &out.physHeight) == 4;
  pclose(p);
  return found;
}

// A client that sets the root window's resource database as a desktop's
// settings daemon does, and stays connected: the server forgets it when its
// last client leaves.
struct ResourceClient
{
  ResourceClient(const std::string &display, const char *resources) : dpy(XOpenDisplay(display.c_str()))
  {
    if (dpy && resources)
    {
      XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
        reinterpret_cast<const unsigned char *>(resources), int(strlen(resources)));
      XSync(dpy, False);
    }
  }
  ~ResourceClient()
  {
    if (dpy)
      XCloseDisplay(dpy);
  }
  Display *dpy;
};
} // namespace

TEST(ScreenInfo, WithoutADisplayNothingIsReported)
{
  for (const char *display : {static_cast<const char *>(nullptr), "", ":59999"})
  {
    DisplayVar d(display);
    ScreenInfo s;
    s.pixelsWidth = -7;
    EXPECT_FALSE(query_primary_screen(s)) << (display ? display : "unset");
    EXPECT_EQ(s.pixelsWidth, -7) << "left untouched";
  }
}

TEST(ScreenInfo, UnderXvfbTheServersGeometryAndTheDesktopsDpi)
{
  if (system("command -v Xvfb xdpyinfo >/dev/null 2>&1") != 0)
    KV_SKIP_MISSING_TOOL("Xvfb or xdpyinfo");
  const struct
  {
    const char *screen, *serverDpi, *resources;
    int width, height, dpi;
  } cases[] = {
    {"1280x1024x24", "120", nullptr, 1280, 1024, 96},
    {"800x600x24", "72", "Xft.antialias:\t1\nXft.dpi:\t144\n", 800, 600, 144},
    {"1024x768x24", nullptr, "Xft.dpi: 120.4\n", 1024, 768, 120},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.screen);
    Xvfb x;
    ASSERT_TRUE(x.start(c.screen, c.serverDpi));
    ResourceClient client(x.display, c.resources);
    ASSERT_TRUE(client.dpy);
    ScreenInfo server;
    ASSERT_TRUE(xdpyinfo_dimensions(x.display, server));
    DisplayVar d(x.display.c_str());
    ScreenInfo s;
    ASSERT_TRUE(query_primary_screen(s));
    EXPECT_EQ(s.pixelsWidth, c.width);
    EXPECT_EQ(s.pixelsHeight, c.height);
    EXPECT_EQ(s.pixelsWidth, server.pixelsWidth);
    EXPECT_EQ(s.pixelsHeight, server.pixelsHeight);
    EXPECT_EQ(s.physWidth, server.physWidth);
    EXPECT_EQ(s.physHeight, server.physHeight);
    EXPECT_EQ(s.horizDpi, c.dpi);
    EXPECT_EQ(s.vertDpi, c.dpi);
  }
}
