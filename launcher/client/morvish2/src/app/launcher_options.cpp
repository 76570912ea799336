/*
 * Fills a LauncherOptions from the command line by walking two tables, one of boolean switches and
 * one of text options, each row pairing a switch name with the member it sets. The two options
 * that fit neither table, devmount and data, are read separately after the loops.
 */
#include "launcher_options.h"

#include <ov_cmdLine.h>

namespace
{
struct LauncherFlagOption
{
  const char *name;
  // A pointer to member, so one loop can set whichever field the row names: for "reload",
  // options.*o.field is options.reload.
  bool LauncherOptions::*field;
};

struct LauncherValueOption
{
  const char *name;
  std::string LauncherOptions::*field;
};

// A new boolean switch needs a row here and a field in LauncherOptions; the reading loop stays as
// it is.
const LauncherFlagOption LAUNCHER_FLAG_OPTIONS[] = {
  {"qx_uninstall", &LauncherOptions::legacyUninstall},
  {"reload", &LauncherOptions::reload},
  {"headless", &LauncherOptions::headless},
  {"silentupdate", &LauncherOptions::silentUpdate},
  {"dontrunbootrel", &LauncherOptions::noSelfUpdater},
  {"background", &LauncherOptions::background},
  {"uninstall", &LauncherOptions::uninstall},
  {"nocheck", &LauncherOptions::noInstanceCheck},
  {"crash_before_sciter", &LauncherOptions::crashBeforeUi},
  {"crash_after_sciter", &LauncherOptions::crashAfterUi},
  {"silentcheck", &LauncherOptions::silentCheck},
  {"justupdate", &LauncherOptions::justUpdate},
};

const LauncherValueOption LAUNCHER_VALUE_OPTIONS[] = {
  {"lockfile", &LauncherOptions::lockFile},
  {"project", &LauncherOptions::project},
  {"tag", &LauncherOptions::tag},
  {"execute", &LauncherOptions::execute},
};
} // namespace

LauncherOptions read_launcher_options(const OvCmdLine &cmd)
{
  LauncherOptions options;
  for (const LauncherFlagOption &o : LAUNCHER_FLAG_OPTIONS)
    options.*o.field = cmd.getBool(o.name, false);
  for (const LauncherValueOption &o : LAUNCHER_VALUE_OPTIONS)
    options.*o.field = cmd.getValue(o.name);
  // Without the switch the developer mode decides (the caller knows it).
  if (!cmd.getValue("devmount").empty())
    options.devMount = cmd.getBool("devmount", false);
  options.dataFolders = cmd.getValues("data");
  return options;
}
