// The launcher's command-line options, read in one place: each option's
// switch and the field it sets stand in a table (launcher_options.cpp).
#pragma once

#include <optional>
#include <set>
#include <string>

class OvCmdLine;

struct LauncherOptions
{
  bool legacyUninstall = false; // -qx_uninstall: this run does nothing
  // -devmount; without it the developer mode decides.
  std::optional<bool> devMount;
  std::set<std::string> dataFolders; // -data, each replacing the UI archive
  std::string lockFile;              // -lockfile: the lock-file mode
  bool reload = false;               // -reload: scripts may reload themselves
  bool headless = false;             // -headless: no desktop view even with a display
  bool silentUpdate = false;
  bool noSelfUpdater = false; // -dontrunbootrel
  bool background = false;
  bool uninstall = false;
  bool noInstanceCheck = false; // -nocheck
  bool crashBeforeUi = false;   // -crash_before_sciter: the crash path's test
  bool crashAfterUi = false;    // -crash_after_sciter
  bool silentCheck = false;     // with -project and -tag
  std::string project, tag;
  bool justUpdate = false; // with -execute: the program run after the update
  std::string execute;
};

LauncherOptions read_launcher_options(const OvCmdLine &cmd);
