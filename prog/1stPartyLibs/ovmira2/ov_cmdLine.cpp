/*
 * Fills a table of switch names and their values from an argument array, in one of two styles, and
 * answers queries from it. Both readers classify arguments with the same switch test and merge
 * into the same table, so their order does not matter.
 */
#include "ov_cmdLine.h"

#include "ov_log.h"

#include <strings.h>

bool OvCmdLine::parse(const char *const *argv, int count, int first)
{
  // The switch still waiting for a value. In "-a -b x", the arrival of -b gives a the value "1",
  // then x goes to b.
  std::string pending;
  for (int i = first < 0 ? 0 : first; i < count; i++)
  {
    const char *arg = argv[i] ? argv[i] : "";
    if (isSwitch(arg))
    {
      if (!pending.empty())
        add(pending, "1");
      pending = arg + (arg[0] == '-' && arg[1] == '-' ? 2 : 1);
      continue;
    }
    if (pending.empty())
    {
      ov_log("Unexpected parameter %s", arg);
      return false;
    }
    add(pending, arg);
    pending.clear();
  }
  if (!pending.empty())
    add(pending, "1");
  return true;
}

void OvCmdLine::parseAssignments(const char *const *argv, int count, char separator, int first)
{
  for (int i = first < 0 ? 0 : first; i < count; i++)
  {
    const char *arg = argv[i] ? argv[i] : "";
    if (!isSwitch(arg))
    {
      ov_log("Unexpected parameter %s", arg);
      continue;
    }
    const std::string rest = arg + (arg[1] == '-' ? 2 : 1);
    // Only the first separator splits: with '=', "-a=b=c" stores "b=c" under a.
    const size_t sep = rest.find(separator);
    if (!rest.empty() && sep != std::string::npos)
      add(rest.substr(0, sep), rest.substr(sep + 1));
    else
      add(rest, "1");
  }
}

std::string OvCmdLine::getValue(const std::string &name) const
{
  auto it = switches.find(name);
  return it == switches.end() || it->second.empty() ? std::string() : *it->second.begin();
}

std::set<std::string> OvCmdLine::getValues(const std::string &name) const
{
  auto it = switches.find(name);
  return it == switches.end() ? std::set<std::string>() : it->second;
}

bool OvCmdLine::getBool(const std::string &name, bool def) const
{
  const std::string v = getValue(name);
  // An absent switch and an empty first value both give the default.
  if (v.empty())
    return def;
  const char *s = v.c_str();
  return v == "1" || strcasecmp(s, "true") == 0 || strcasecmp(s, "yes") == 0 || strcasecmp(s, "on") == 0;
}
