// The window's icon, which the tray shows too, as PNG bytes: the icon file
// the window is created with, else the one chosen before, else the
// program's own: the file the build puts beside the program
// (PROGRAM_ICON_FILE), or the copy built into it when that file is gone or
// unreadable. So the desktop never gets the toolkit's missing-image picture.
#pragma once

#include <string>

constexpr const char PROGRAM_ICON_FILE[] = "launcher.png";

// `path` is the file the bytes came from, empty for the built-in copy.
struct WindowIcon
{
  std::string path, png;
};

// `icon_file` may be null. Main thread only (it keeps the last choice).
const WindowIcon &choose_window_icon(const char *icon_file);
// launcher_icon.png as the build embeds it.
const std::string &built_in_icon_png();
