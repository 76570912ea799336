// The primary screen as the desktop reports it: logical dots per inch, size
// in millimetres and resolution in pixels.
#pragma once

struct ScreenInfo
{
  int horizDpi = 96, vertDpi = 96;
  int physWidth = 508, physHeight = 286; // millimetres
  int pixelsWidth = 1920, pixelsHeight = 1080;
};

// Fills `out` from the X display that DISPLAY names: the RandR primary
// monitor (else the first active one, else the whole screen) for pixels and
// millimetres, the desktop's "Xft.dpi" setting for the logical DPI (96 when
// it sets none). False, `out` untouched, without DISPLAY or when the display
// cannot be opened. Any thread; each call opens and closes its own
// connection.
bool query_primary_screen(ScreenInfo &out);
