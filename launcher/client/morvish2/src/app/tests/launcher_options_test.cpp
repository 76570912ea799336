/*
 * Checks how the launcher's command line becomes a LauncherOptions value, without starting the
 * launcher. Each test hands a list of arguments to optionsOf, which parses them as the program's
 * own and returns the options read from them. The tests cover the plain switches, the options that
 * take a value, and the development mount, which has three states.
 */
#include "launcher_options.h"

#include <ov_cmdLine.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
LauncherOptions optionsOf(std::vector<const char *> args)
{
  // The parser is given the arguments as main gets them, with the program name in front.
  args.insert(args.begin(), "launcher");
  OvCmdLine cmd;
  cmd.parse(args.data(), int(args.size()), 1);
  return read_launcher_options(cmd);
}
} // namespace

TEST(LauncherOptions, EachSwitchSetsItsOwnFieldOnly)
{
  struct Case
  {
    const char *option;
    bool LauncherOptions::*field;
  };
  const Case cases[] = {
    {"-qx_uninstall", &LauncherOptions::legacyUninstall},
    {"-reload", &LauncherOptions::reload},
    {"-headless", &LauncherOptions::headless},
    {"-silentupdate", &LauncherOptions::silentUpdate},
    {"-dontrunbootrel", &LauncherOptions::noSelfUpdater},
    {"-background", &LauncherOptions::background},
    {"-uninstall", &LauncherOptions::uninstall},
    {"-nocheck", &LauncherOptions::noInstanceCheck},
    {"-crash_before_sciter", &LauncherOptions::crashBeforeUi},
    {"-crash_after_sciter", &LauncherOptions::crashAfterUi},
    {"-silentcheck", &LauncherOptions::silentCheck},
    {"-justupdate", &LauncherOptions::justUpdate},
  };
  for (const Case &c : cases)
  {
    const LauncherOptions options = optionsOf({c.option});
    // Each of the 12 switches is checked against all 12 fields, so a switch that sets a second
    // field, or another one's, fails too.
    for (const Case &other : cases)
      EXPECT_EQ(options.*other.field, other.field == c.field) << c.option << " and " << other.option;
  }
}

TEST(LauncherOptions, ValuesAndTheirSwitches)
{
  // "-data" is given twice, with b before a: both folders are kept, in a set, so their order on
  // the command line is lost.
  const LauncherOptions options = optionsOf({"-silentcheck", "-project", "vantorra", "-tag", "beta", "-lockfile",
    "/tmp/l.lock", "-justupdate", "-execute", "game.sh", "-data", "/ui/b", "-data", "/ui/a"});
  EXPECT_TRUE(options.silentCheck);
  EXPECT_TRUE(options.justUpdate);
  EXPECT_EQ(options.project, "vantorra");
  EXPECT_EQ(options.tag, "beta");
  EXPECT_EQ(options.lockFile, "/tmp/l.lock");
  EXPECT_EQ(options.execute, "game.sh");
  EXPECT_EQ(options.dataFolders, (std::set<std::string>{"/ui/a", "/ui/b"}));

  const LauncherOptions none = optionsOf({});
  EXPECT_TRUE(none.project.empty() && none.lockFile.empty() && none.execute.empty() && none.dataFolders.empty());
}

TEST(LauncherOptions, WithoutDevMountTheDeveloperModeDecides)
{
  struct Case
  {
    std::vector<const char *> args;
    // Empty means that the switch was not given, which has to stay distinct from an explicit
    // false.
    std::optional<bool> devMount;
  };
  // Only the value "0" turns the mount off. In the last case "-reload" is a switch of its own and
  // not the value.
  const Case cases[] = {
    {{}, std::nullopt},
    {{"-devmount"}, true},
    {{"-devmount", "1"}, true},
    {{"-devmount", "yes"}, true},
    {{"-devmount", "0"}, false},
    {{"-devmount", "-reload"}, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(optionsOf(c.args).devMount, c.devMount) << (c.args.empty() ? "" : c.args.back());
}
