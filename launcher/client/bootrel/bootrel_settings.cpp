/*
 * Fills the shared Settings and answers small questions on them. init_bootrel works in a fixed
 * order: the program's path gives the folder, the folder gives the configuration, the build values
 * stand in for a missing host, and command-line options then set the launcher's program, app id
 * and version. A leftover restart request is dealt with last.
 */
#include "bootrel_settings.h"

#include "bootrel_handover.h"

#include <ovpmasterConfig.h>
#include <relativePath.h>

#include <ioSys/kvl_dataBlock.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_url.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>

namespace bootrel
{
void Settings::ping() const
{
  if (watchdog)
    watchdog->ping();
}

void set_config_reader_lenient()
{
  DataBlock::fatalOnLoadError = DataBlock::fatalOnBadValue = DataBlock::fatalOnMissingParam =
    DataBlock::fatalOnWrongType = DataBlock::fatalOnTypeConflict = false;
  DataBlock::allowVarTypeChange = true;
}

bool file_exists_limited(const OvPath &path)
{
  bool exists = false;
  return ov_file_exists_timed(path, exists, FILE_TEST_LIMIT_MS) && exists;
}

bool launcher_program_option(const CommandLine &cmd, std::string &program)
{
  const std::string *v = cmd.value(Option::ExecPath);
  if (!v)
    return false;
  // Cleaned into a local, so that a refused path leaves `program` as it was.
  std::string clean;
  if (const RelativePathError bad = clean_relative_path(*v, clean); bad != RelativePathError::None)
  {
    logdbg("Ignored -execpath %s: the path is %s", v->c_str(), relative_path_error_text(bad));
    return false;
  }
  program = clean;
  logdbg("Gui app executable path was forced by command line option: %s", program.c_str());
  return true;
}

// The build pointer and the command line must be set before the call, since both are read here.
int init_bootrel(Settings &s)
{
  s.ownExe = ov_exe_path();
  s.launcherFolder = ov_path_parent(s.ownExe.text());
  OvpmasterConfig config;
  loadOvpmasterConfig(config, s.launcherFolder);
  s.packageServerHost = config.host;
  s.packageServerIp = config.ip;
  s.fallbackHosts = config.fallback;
  // Host and address are replaced as a pair, so an address from the configuration is never used
  // with the build's host.
  if (s.packageServerHost.empty())
  {
    s.packageServerHost = ov_url_host(s.build->packageServerUrl);
    s.packageServerIp = s.build->packageServerIp;
  }
  s.packagePath = OvPath(s.launcherFolder, "package.blk");
  launcher_program_option(s.cmd, s.launcherExe);
  if (const std::string *v = s.cmd.value(Option::AppId))
  {
    s.appId = *v;
    logdbg("Gui app ID was forced by command line option: %s", v->c_str());
  }
  if (const std::string *v = s.cmd.value(Option::LocalVersion))
  {
    s.localVersion = *v;
    logdbg("Gui app local version was forced by command line option: %s", v->c_str());
  }
  const OvPath request(s.launcherFolder, RESTART_REQUEST_FILE);
  // A test that runs out of time counts as no file, so the deletion is skipped and the second look
  // below decides alone.
  if (file_exists_limited(request))
  {
    if (!ov_delete_file(request))
    {
      logdbg("Failed to remove file: launcher_restart.rq");
      return 0;
    }
    logdbg("Removed file: launcher_restart.rq");
  }
  return remove_restart_request(s);
}

std::string apply_package_server_host(const Settings &s, const std::string &url)
{
  std::string out = url;
  // With no host set, the copy goes back unchanged.
  if (!s.packageServerHost.empty())
    ov_url_replace_host(out, s.packageServerHost);
  return out;
}
} // namespace bootrel
