/*
 * Finds the PNG for the window by trying one source after another, and accepts a file only when it
 * starts with the PNG signature. choose_window_icon keeps its pick in a static, so a later call
 * with a null or unusable path still has an icon to return.
 */
#include "window_icon.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
std::string program_folder()
{
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return ".";
  // readlink writes no terminating zero, so the length it returned has to bound the string.
  std::string p(path, size_t(n));
  return p.substr(0, p.rfind('/'));
}

// The file's bytes when they are a PNG image.
bool read_png(const std::string &path, std::string &out)
{
  static const char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  out = bytes.str();
  return in && out.compare(0, sizeof(SIGNATURE) - 1, SIGNATURE) == 0;
}
} // namespace

// The result refers to the static, so a later call with another valid file changes what earlier
// callers see through it.
const WindowIcon &choose_window_icon(const char *icon_file)
{
  static WindowIcon chosen;
  std::string png;
  if (icon_file && *icon_file && read_png(icon_file, png))
    chosen = {icon_file, png};
  else if (chosen.png.empty())
  {
    const std::string beside = program_folder() + "/" + PROGRAM_ICON_FILE;
    chosen = read_png(beside, png) ? WindowIcon{beside, png} : WindowIcon{std::string(), built_in_icon_png()};
  }
  return chosen;
}
