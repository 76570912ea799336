/*
 * Turns a registry tree into text and back, one line for each key or value between a header and a
 * trailer. A value line belongs to the key line above it. Words are separated by spaces, so names
 * and texts are escaped to contain none. Tree and value maps are indexed by the folded name, while
 * the entries keep the spelling that is written out.
 */
#include "registryFile.h"

#include <sstream>
#include <stdio.h>
#include <stdlib.h>

namespace
{
const char HEADER[] = "korvel-registry 1";
const char TRAILER[] = "end";

std::string escape(const std::string &s)
{
  // An empty string needs a visible word, or the line would lose a field. A lone "%" cannot be
  // mistaken for a percent sign, which is written "%25".
  if (s.empty())
    return "%";
  std::string out;
  char buf[4];
  for (unsigned char c : s)
    if (c <= ' ' || c == '%' || c == 0x7F)
    {
      snprintf(buf, sizeof(buf), "%%%02X", c);
      out += buf;
    }
    else
      out.push_back(char(c));
  return out;
}

int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool unescape(const std::string &s, std::string &out)
{
  out.clear();
  if (s == "%")
    return true;
  for (size_t i = 0; i < s.size(); i++)
  {
    if (s[i] != '%')
    {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: "%4" is refused, "%41" gives "A".
    if (i + 2 >= s.size())
      return false;
    int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0)
      return false;
    out.push_back(char(hi << 4 | lo));
    i += 2;
  }
  return true;
}

} // namespace

RegistryKey &registry_add_key(RegistryTree &tree, const std::string &path)
{
  // Adds the missing parents first: "A\B\C" creates "a" and "a\b" with the paths "A" and "A\B".
  // Keys that exist keep their spelling.
  for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
  {
    RegistryKey &parent = tree[registry_fold(path.substr(0, at))];
    if (parent.path.empty())
      parent.path = path.substr(0, at);
  }
  tree[""];
  RegistryKey &key = tree[registry_fold(path)];
  if (key.path.empty())
    key.path = path;
  return key;
}

// Folds ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string registry_fold(const std::string &s)
{
  std::string out = s;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return out;
}

// Drops empty parts, so "\a\\b\" becomes "a\b".
std::string registry_clean_path(const char *path)
{
  std::string out;
  for (const char *p = path; *p;)
  {
    const char *end = p;
    while (*end && *end != '\\')
      end++;
    if (end > p)
    {
      if (!out.empty())
        out.push_back('\\');
      out.append(p, end);
    }
    p = *end ? end + 1 : end;
  }
  return out;
}

std::string registry_serialize(const RegistryTree &tree)
{
  std::string out = std::string(HEADER) + "\n";
  for (const auto &[folded, key] : tree)
  {
    out += "key " + escape(key.path) + "\n";
    for (const auto &[n, value] : key.values)
      if (value.type == RegistryValue::SZ)
        out += "sz " + escape(value.name) + " " + escape(value.text) + "\n";
      else
        out += "dword " + escape(value.name) + " " + std::to_string(value.number) + "\n";
  }
  return out + TRAILER + "\n";
}

bool registry_parse(const std::string &text, RegistryTree &tree)
{
  tree.clear();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != HEADER)
    return false;
  RegistryKey *key = nullptr;
  while (std::getline(in, line))
  {
    // The trailer must be the last line. A file cut short lacks it and is refused by the return at
    // the end.
    if (line == TRAILER)
      return in.peek() == EOF;
    std::istringstream words(line);
    std::string kind, a, b, extra;
    words >> kind >> a;
    if (kind == "key")
    {
      std::string path;
      // Paths that cleaning would change are refused, as lookups use cleaned paths and would never
      // find them.
      if (a.empty() || (words >> extra) || !unescape(a, path) || registry_clean_path(path.c_str()) != path)
        return false;
      key = &registry_add_key(tree, path);
      continue;
    }
    words >> b;
    RegistryValue value;
    if (!key || b.empty() || (words >> extra) || !unescape(a, value.name))
      return false;
    if (kind == "sz")
    {
      if (!unescape(b, value.text))
        return false;
    }
    else if (kind == "dword")
    {
      char *end = nullptr;
      unsigned long long n = strtoull(b.c_str(), &end, 10);
      // strtoull accepts signs and can wrap a negative number into range, so signs are refused
      // separately. Numbers too large for it come back as its maximum and fail the range check.
      if (*end || n > 0xFFFFFFFFull || b[0] == '-' || b[0] == '+')
        return false;
      value.type = RegistryValue::DWORD;
      value.number = uint32_t(n);
    }
    else
      return false;
    key->values[registry_fold(value.name)] = value;
  }
  return false;
}
