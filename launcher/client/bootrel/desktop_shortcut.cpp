/*
 * Repairs one ".desktop" file: it finds the folder, reads the file whole, takes the program out of
 * its Exec value and compares that with the launcher's current program. The folder comes from
 * environment variables, then from user-dirs.dirs or fixed names under HOME. The text is edited in
 * memory and written back only when the program lies in the launcher folder under another name, so
 * every earlier exit leaves the file as it was. Problems are logged, not returned to the caller.
 */
#include "desktop_shortcut.h"

#include "bootrel_stats.h"
#include "desktop_entry.h"

#include <relativePath.h>

#include <ov_file.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace bootrel
{
namespace
{
// An unset variable reads as an empty one, so callers need only one test.
std::string environment(const char *name)
{
  const char *value = getenv(name);
  return value ? value : "";
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs.
std::string userDirsDesktop(const std::string &home)
{
  const std::string config = environment("XDG_CONFIG_HOME").empty() ? home + "/.config" : environment("XDG_CONFIG_HOME");
  FILE *f = fopen((config + "/user-dirs.dirs").c_str(), "r");
  if (!f)
    return std::string();
  std::string found;
  char line[4096];
  while (fgets(line, sizeof(line), f))
  {
    // The 17 characters include the opening quote, so the value starts right behind them.
    // Commented or indented lines do not match and are passed over.
    if (strncmp(line, "XDG_DESKTOP_DIR=\"", 17) != 0)
      continue;
    std::string value(line + 17);
    value = value.substr(0, value.find('"'));
    // With home "/home/u", "$HOME/Desktop" becomes "/home/u/Desktop". No other variable is
    // expanded; such a value fails the test for a leading '/' below.
    if (value.compare(0, 5, "$HOME") == 0)
      value = home + value.substr(5);
    // A later valid line replaces an earlier one, as it would if a shell read the file.
    if (!value.empty() && value[0] == '/')
      found = value;
  }
  fclose(f);
  return found;
}
} // namespace

OvPath applications_folder()
{
  const std::string data = environment("XDG_DATA_HOME");
  if (!data.empty())
    return OvPath(OvPath(data), "applications");
  const std::string home = environment("HOME");
  return home.empty() ? OvPath() : OvPath(OvPath(home), ".local/share/applications");
}

OvPath desktop_folder()
{
  if (!environment("XDG_DESKTOP_DIR").empty())
    return OvPath(environment("XDG_DESKTOP_DIR"));
  const std::string home = environment("HOME");
  if (home.empty())
    return OvPath();
  const std::string named = userDirsDesktop(home);
  return named.empty() ? OvPath(OvPath(home), "Desktop") : OvPath(named);
}

void fix_shortcut(const Settings &s, const std::string &relative, bool desktop)
{
  const char *kind = desktop ? "desktop" : "start menu";
  if (relative.empty())
  {
    logdbg("Warning: Shortcut name for %s was not provided. Can't fix shortcut.", kind);
    return;
  }
  if (s.launcherExe.empty())
  {
    logdbg("Gui app exe relative path is unknown, cannot fix shortcut.");
    return;
  }
  const OvPath folder = desktop ? desktop_folder() : applications_folder();
  if (folder.empty())
  {
    logdbg("Warning: Failed to query path to %s %s, result: %d", kind, desktop ? "" : "programs group", ENOENT);
    return;
  }
  std::string clean;
  const RelativePathError bad = clean_relative_path(relative, clean);
  if (bad != RelativePathError::None)
  {
    logdbg("Warning: Shortcut name %s for %s is %s, can't fix shortcut.", relative.c_str(), kind,
      relative_path_error_text(bad));
    return;
  }
  const OvPath shortcut(folder, clean + ".desktop");
  OvBytes bytes;
  // The size is tested before the read, so an oversized file is never loaded into memory.
  if (!path_has_no_links(folder, clean + ".desktop", false) || ov_file_size(shortcut) > int64_t(MAX_DESKTOP_FILE_BYTES) ||
      !ov_read_file(shortcut, bytes))
  {
    logdbg("Warning: failed to read file via IPersistFile interface: %s; result: %d", shortcut.c_str(), errno);
    logdbg("Perhaps there is no link to the launcher in user %s, or it is not at the %s", kind, shortcut.c_str());
    return;
  }
  DesktopFile file(std::string(bytes.begin(), bytes.end()));
  std::string rawExec;
  std::vector<std::string> args;
  size_t programEnd = 0;
  // `rawExec` is still escaped as the file stores it. The split works on the unescaped text, and
  // `programEnd` is an offset into that text, not into the raw value.
  const std::string exec = file.get("Exec", rawExec) ? desktop_unescape_value(rawExec) : std::string();
  if (!desktop_exec_split(exec, args, &programEnd) || args.empty())
  {
    logdbg("Warning: failed to read file via IPersistFile interface: %s; result: %d", shortcut.c_str(), EINVAL);
    logdbg("Perhaps there is no link to the launcher in user %s, or it is not at the %s", kind, shortcut.c_str());
    return;
  }
  const std::string target = desktop_exec_argument(args[0]);
  logdbg("Found a shortcut in %s: %s", kind, shortcut.c_str());
  logdbg("The shortcut is targeted on: %s", target.c_str());
  logdbg("Current bootrel directory is: %s", s.launcherFolder.c_str());
  // The closing slash keeps a neighbour with a longer name out: for "/opt/app" the prefix
  // "/opt/app/" does not match "/opt/app2/run".
  const std::string prefix = s.launcherFolder.text() + "/";
  if (target.compare(0, prefix.size(), prefix) != 0)
  {
    logdbg("Shortcut is targeted to another directory. Perhaps it is a different installation. Will do nothing with it.");
    return;
  }
  const std::string current = target.substr(prefix.size());
  logdbg("Currently shortcut targets %s while actual launcher executable is %s", current.c_str(), s.launcherExe.c_str());
  // Exact: two names that differ in letter case are two files here.
  if (current == s.launcherExe)
  {
    logdbg("The shortcut is fine, no need to fix it.");
    return;
  }
  send_stat_counter("found_broken_shortcut", 1);
  const OvPath newTarget = ov_path_join(s.launcherFolder, s.launcherExe);
  logdbg("Will change shortcut to target %s", newTarget.c_str());
  // Only the program word is replaced; what follows `programEnd`, such as " %U", is kept. Quoting
  // comes before escaping because reading does the reverse, unescaping first and splitting second.
  file.set("Exec", desktop_escape_value(desktop_exec_quote(newTarget.text()) + exec.substr(programEnd)));
  // These keys change only when they name exactly the old program, so an icon given by theme name
  // or by another file stays. A stale TryExec would let a desktop hide the entry as not installed.
  for (const char *key : {"TryExec", "Icon"})
  {
    std::string raw;
    if (file.get(key, raw) && desktop_unescape_value(raw) == target)
      file.set(key, desktop_escape_value(newTarget.text()));
  }
  if (!ov_write_file(shortcut, file.text()))
  {
    logdbg("Warning: failed to save file via IPersistFile interface: %s", shortcut.c_str());
    send_stat_counter("failed_to_fix_shortcut", 1);
  }
}
} // namespace bootrel
