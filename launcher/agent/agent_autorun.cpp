/*
 * Keeps one autostart entry that several installed copies of the program share. Enabling first
 * compares the registered program with this one by path, existence and version, and writes the
 * entry only if this copy should own it. Disabling skips that comparison and removes whatever
 * entry is present.
 */
#include "agent_autorun.h"

#include "agent_settings.h"

#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_text.h>
#include <util/kvl_log.h>

#include <tuple>
#include <vector>

namespace
{
constexpr uint32_t AUTORUN_LIMIT_MS = 5000;
constexpr uint32_t VERSION_LIMIT_MS = 5000;

// The program path as one double-quoted argument of the entry's command.
std::string quoted_program(const OvPath &program)
{
  std::string text = "\"";
  for (char c : program.text())
  {
    // A quote inside the path is escaped so that it doesn't end the argument: a"b becomes "a\"b".
    if (c == '"')
      text += '\\';
    text += c;
  }
  return text + "\"";
}

bool read_version(const OvPath &path, OvAppVersion &version) { return ov_file_version_timed(path, version, VERSION_LIMIT_MS); }
} // namespace

// An entry whose program is empty counts as absent.
bool isRunValuePresent(const char *name)
{
  std::vector<std::string> command;
  return ov_autorun_read(name, command) && !command[0].empty();
}

bool checkAutorunOwner(const OvPath &program)
{
  std::vector<std::string> command;
  if (!ov_autorun_read(AUTORUN_VALUE_NAME, command) || command[0].empty())
    return false;
  const OvPath registered(command[0]);
  if (registered == program)
  {
    logdbg("Already installed to Autorun");
    return true;
  }
  if (!ov_file_exists(registered))
    return false;
  OvAppVersion theirs = {}, ours = {};
  // If either version can't be read, the answer is false, and installAutorun then writes its own
  // entry.
  if (!read_version(registered, theirs) || !read_version(program, ours))
  {
    logdbg("Couldn't get version of %s", registered.c_str());
    return false;
  }
  // Parts are compared in order as numbers, so 1.9.0 is older than 1.10.0; equal versions leave
  // the entry alone.
  if (std::make_tuple(theirs.major, theirs.minor, theirs.build) < std::make_tuple(ours.major, ours.minor, ours.build))
  {
    logdbg("%s %u.%u.%u seems older than %s %u.%u.%u, override Autorun to me", registered.c_str(), theirs.major,
      theirs.minor, theirs.build, program.c_str(), ours.major, ours.minor, ours.build);
    return false;
  }
  logdbg("Already installed to Autorun in other path %s", registered.c_str());
  return true;
}

bool installAutorun(const OvPath &program)
{
  if (checkAutorunOwner(program))
    return true;
  // The result is not checked: a failed removal doesn't keep the new entry from being written.
  if (isRunValuePresent(OLD_AUTORUN_VALUE_NAME))
    ov_autorun_remove(ov_utf8_to_wide(OLD_AUTORUN_VALUE_NAME).c_str(), AUTORUN_LIMIT_MS);
  return ov_autorun_set(ov_utf8_to_wide(AUTORUN_VALUE_NAME).c_str(), ov_utf8_to_wide(quoted_program(program)).c_str(),
    AUTORUN_LIMIT_MS);
}

bool setAutorun(bool enable, const OvPath &program)
{
  if (enable)
    return installAutorun(program);
  if (!isRunValuePresent(AUTORUN_VALUE_NAME))
    return false;
  return ov_autorun_remove(ov_utf8_to_wide(AUTORUN_VALUE_NAME).c_str(), AUTORUN_LIMIT_MS);
}

void setAutorunOff(AgentSettings &settings, bool off, const OvPath &program)
{
  settings.autorunOff = off;
  setAutorun(!off, program);
}
