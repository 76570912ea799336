// The command-line switch table: switch names (compared byte for byte, so
// "Background" and "background" differ) mapped to the set of values each was
// given, in byte order. A switch without a value holds "1"; a name is present
// exactly when it was passed, and its set is never empty. Several parse calls
// may fill one table; their entries merge.
//
// Switches begin with '-' or "--". A '/' begins one only when the owner
// enables it: here absolute paths begin with '/' and are values.
#pragma once

#include <map>
#include <set>
#include <string>

class OvCmdLine
{
public:
  explicit OvCmdLine(bool slash_switches = false) : slashSwitches(slash_switches) {}

  // Reads argv[first] to argv[count - 1]: a switch takes the next argument
  // that is not a switch as its value. False (logged) at a value that follows
  // no switch; what was read before it stays.
  bool parse(const char *const *argv, int count, int first);
  // Reads "-name<separator>value" arguments ("-AUTH_TYPE=exchangecode");
  // an argument without the separator is a flag. Arguments that are not
  // switches are logged and skipped.
  void parseAssignments(const char *const *argv, int count, char separator, int first);

  // The first value in byte order; empty when the switch is absent.
  std::string getValue(const std::string &name) const;
  // Empty when the switch is absent.
  std::set<std::string> getValues(const std::string &name) const;
  // `def` when absent or the first value is empty; otherwise whether that
  // value is "1" or, in any letter case, "true", "yes" or "on".
  bool getBool(const std::string &name, bool def) const;
  bool has(const std::string &name) const { return getBool(name, false); }

private:
  bool isSwitch(const char *arg) const { return arg[0] == '-' || (slashSwitches && arg[0] == '/'); }
  void add(const std::string &name, const std::string &value) { switches[name].insert(value); }

  bool slashSwitches;
  std::map<std::string, std::set<std::string>> switches;
};
