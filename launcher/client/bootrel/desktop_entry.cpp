/*
 * Reads and rewrites shortcut files at two levels. DesktopFile keeps the text as lines, and set
 * changes a single one, so text() gives the others back as they were. An Exec value from get has
 * to pass desktop_unescape_value, desktop_exec_split and then desktop_exec_argument for an
 * argument; on the way back desktop_exec_quote comes before desktop_escape_value, and set takes
 * the result.
 */
#include "desktop_entry.h"

#include <string.h>

namespace bootrel
{
namespace
{
const char MAIN_GROUP[] = "[Desktop Entry]";

bool isPlainExecChar(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("/._+-,:@%=", c);
}

std::string trimBlanks(const std::string &text)
{
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos)
    return std::string();
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}
} // namespace

std::string desktop_unescape_value(const std::string &raw)
{
  std::string value;
  for (size_t i = 0; i < raw.size(); i++)
  {
    // A backslash at the very end has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size())
    {
      value += raw[i];
      continue;
    }
    switch (raw[++i])
    {
      case 's': value += ' '; break;
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case '\\': value += '\\'; break;
      // Escapes the string level does not know belong to the level above.
      default:
        value += '\\';
        value += raw[i];
    }
  }
  return value;
}

std::string desktop_escape_value(const std::string &value)
{
  std::string raw;
  for (char c : value)
    switch (c)
    {
      case '\\': raw += "\\\\"; break;
      case '\n': raw += "\\n"; break;
      case '\t': raw += "\\t"; break;
      case '\r': raw += "\\r"; break;
      default: raw += c;
    }
  return raw;
}

// exec: { blank } [ argument { blank { blank } argument } ] { blank }
// argument: { plain_char | '"' { quoted_char | '\' ('"' | '`' | '$' | '\') } '"' }
bool desktop_exec_split(const std::string &exec, std::vector<std::string> &args, size_t *first_end)
{
  args.clear();
  std::string arg;
  bool inArg = false, quoted = false;
  // The step past the end reads as a blank, which closes the last argument; inside quotes it means
  // that the quote was never closed.
  for (size_t i = 0; i <= exec.size(); i++)
  {
    const bool end = i == exec.size();
    const char c = end ? ' ' : exec[i];
    if (quoted)
    {
      if (end)
        return false;
      if (c == '"')
        quoted = false;
      else if (c == '\\')
      {
        if (i + 1 == exec.size() || !strchr("\"`$\\", exec[i + 1]))
          return false;
        arg += exec[++i];
      }
      else
        arg += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n')
    {
      if (inArg)
      {
        args.push_back(arg);
        // For `"/a b" -x` the offset is 6, just past the closing quote. A value without arguments
        // leaves it untouched.
        if (args.size() == 1 && first_end)
          *first_end = i;
      }
      arg.clear();
      inArg = false;
      continue;
    }
    // Set for a quote too, so an empty pair of quotes gives an empty argument.
    inArg = true;
    if (c == '"')
      quoted = true;
    else
      arg += c;
  }
  return true;
}

std::string desktop_exec_quote(const std::string &arg)
{
  // A field code is read in quotes too: a literal '%' is always "%%".
  std::string text;
  for (char c : arg)
    text += c == '%' ? std::string("%%") : std::string(1, c);
  // An empty argument needs quotes, or it would vanish between the blanks. `a b%` becomes `"a
  // b%%"`.
  bool plain = !text.empty();
  for (char c : text)
    plain = plain && isPlainExecChar(c);
  if (plain)
    return text;
  std::string quoted = "\"";
  for (char c : text)
  {
    if (strchr("\"`$\\", c))
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string desktop_exec_argument(const std::string &split)
{
  std::string arg;
  for (size_t i = 0; i < split.size(); i++)
  {
    arg += split[i];
    // Skips the second of a pair; a single '%', as in a field code, stays.
    if (split[i] == '%' && i + 1 < split.size() && split[i + 1] == '%')
      i++;
  }
  return arg;
}

DesktopFile::DesktopFile(const std::string &text)
{
  size_t start = 0;
  while (start < text.size())
  {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
    {
      // Remembered so that text() adds no final line feed: "a\nb" gives two lines and no feed
      // after the second, while "a\n" gives one line with its feed.
      endsWithLineFeed = false;
      break;
    }
    start = end + 1;
  }
}

int DesktopFile::find(const std::string &key) const
{
  bool inMain = false;
  for (size_t i = 0; i < lines.size(); i++)
  {
    const std::string line = trimBlanks(lines[i]);
    if (!line.empty() && line[0] == '[')
    {
      // Another group's header ends the search range, so equal keys elsewhere in the file are not
      // found.
      inMain = line == MAIN_GROUP;
      continue;
    }
    if (!inMain || line.empty() || line[0] == '#')
      continue;
    const size_t equals = line.find('=');
    // Blanks around the key do not count, and the first of duplicate keys wins.
    if (equals != std::string::npos && trimBlanks(line.substr(0, equals)) == key)
      return int(i);
  }
  return -1;
}

bool DesktopFile::get(const std::string &key, std::string &raw) const
{
  const int at = find(key);
  if (at < 0)
    return false;
  const std::string &line = lines[size_t(at)];
  // find matched this line by its first '=', so there is one; later ones belong to the value.
  raw = trimBlanks(line.substr(line.find('=') + 1));
  return true;
}

// `raw` must be escaped already, since it goes into the line as it stands and a line feed in it
// would split the entry. An absent key is not added.
void DesktopFile::set(const std::string &key, const std::string &raw)
{
  const int at = find(key);
  if (at >= 0)
    lines[size_t(at)] = key + "=" + raw;
}

std::string DesktopFile::text() const
{
  std::string out;
  for (size_t i = 0; i < lines.size(); i++)
  {
    out += lines[i];
    if (i + 1 < lines.size() || endsWithLineFeed)
      out += '\n';
  }
  return out;
}
} // namespace bootrel
