// Shortcut files of the desktop: ".desktop" files in the freedesktop.org
// desktop-entry format, as far as repairing a launcher shortcut needs them: the
// keys of the "[Desktop Entry]" group and its Exec line, whose first
// argument is the program the shortcut starts.
//
// Two levels of quoting apply to an Exec value: first the string escapes of
// every value (\s \n \t \r \\), then the Exec rules: arguments separated by
// blanks, a double-quoted argument may hold blanks, and inside quotes '"',
// '`', '$' and '\' are escaped with a backslash. Pure; any thread.
#pragma once

#include <stddef.h>
#include <string>
#include <vector>

namespace bootrel
{
// Longest shortcut file read.
constexpr size_t MAX_DESKTOP_FILE_BYTES = 1 << 20;

std::string desktop_unescape_value(const std::string &raw);
std::string desktop_escape_value(const std::string &value);

// The arguments of an unescaped Exec value; false for an unterminated quote
// or an escape the rules do not know. `first_end` (may be null) receives the
// offset just after the first argument.
bool desktop_exec_split(const std::string &exec, std::vector<std::string> &args, size_t *first_end);
// An argument as the Exec rules write it ('%' doubled, as field codes are
// read everywhere): as it stands when it holds only characters that need no
// quotes, else quoted. desktop_exec_argument reads one back.
std::string desktop_exec_quote(const std::string &arg);
// A split argument with its "%%" read as '%'.
std::string desktop_exec_argument(const std::string &split);

// The lines of a file, with access to the keys of its "[Desktop Entry]"
// group (localised keys such as "Name[de]" are keys of their own).
class DesktopFile
{
public:
  explicit DesktopFile(const std::string &text);
  // The raw (still escaped) value; false when the group lacks the key.
  bool get(const std::string &key, std::string &raw) const;
  // Replaces the raw value of a key the group has.
  void set(const std::string &key, const std::string &raw);
  std::string text() const;

private:
  int find(const std::string &key) const;

  std::vector<std::string> lines;
  bool endsWithLineFeed = true;
};
} // namespace bootrel
