// The self-updater's process-wide settings: what the build fixed, what the
// command line and the launcher folder's override file gave, and the state
// the job hands back to the main thread.
//
// The main thread fills everything before the job starts; the job then only
// reads, except for the restart flag, the kept launcher process and the
// launcher's program name, which it writes before it sets the status that
// makes the main thread read them (bootrel_status.h).
#pragma once

#include "bootrel_options.h"
#include "bootrel_process.h"
#include "deploy_observer.h"

#include <deployJournal.h>
#include <ov_path.h>

#include <atomic>
#include <stdint.h>
#include <string>
#include <vector>

class OvWatchdog;

namespace bootrel
{
// Values fixed when the program is built (main.cpp); the test build takes
// them from its environment.
struct BootrelBuild
{
  // The package server's base URL, without a port, so an override host may bring one.
  std::string packageServerUrl;
  std::string packageServerIp;         // its fallback address, empty: none
  std::vector<std::string> mirrorHosts; // hosts whose certificates ca-bundle.crt holds
  std::string statsdHost;
  int statsdPort = 20011;
  std::string eventLogHost;
  uint16_t eventLogHttpPort = 0; // the scheme's default
  uint16_t eventLogUdpPort = 20020;
  std::string eventLogCaBundle; // empty: the system's certificates
  // The main loop's turn and its overall limit before the launcher was asked to quit.
  uint32_t turnMs = 1000;
  uint32_t overallLimitMs = 1200000;
  // How long other processes of the launcher's program are waited for.
  uint32_t launcherQuitLimitMs = 120000;
  // How long a deployment of another process is waited for at start-up.
  uint32_t deployLockWaitMs = 60000;
  // How long the main loop may go without pinging the watchdog.
  unsigned watchdogSeconds = 20;
  // Test builds: the deployment's observer, and a call at every turn of the
  // main loop (which may hang it, for the watchdog).
  IDeployObserver *deployObserver = nullptr;
  void (*turnHook)() = nullptr;
};

struct Settings
{
  const BootrelBuild *build = nullptr;
  CommandLine cmd;
  ForwardedTokens tokens;
  bool postInstallMode = false;
  bool backgroundMode = false;
  std::atomic<bool> restartLauncher{true};
  OvPath ownExe;
  OvPath launcherFolder;
  // Relative to the launcher folder; the post-install work may rename it.
  std::string launcherExe;
  OvPath packagePath;
  std::string appId, localVersion;
  std::string packageServerHost, packageServerIp;
  std::vector<std::string> fallbackHosts;
  ParentProcess parent;
  ProcessHandle keptProcess; // the launcher this program waits for or started
  // Held from the start of a deployment (or, in post-install mode, from the
  // start-up) to the end of the post-install work.
  DeployLock deployLock;
  DeploySteps steps;
  OvWatchdog *watchdog = nullptr;

  void ping() const;
};

// The self-updater's log folder in the launcher folder.
constexpr const char LOG_FOLDER_NAME[] = ".bootrel_logs";

// The configuration reader as the self-updater uses it on outside data
// (manifests, override files): load errors and type conflicts are logged,
// never fatal, and an override may change a parameter's type.
void set_config_reader_lenient();

// The existence test of every marker: a hanging file system counts as "no"
// after 1000 ms.
constexpr uint32_t FILE_TEST_LIMIT_MS = 1000;
bool file_exists_limited(const OvPath &path);

// The launcher's program as -execpath names it, relative to the launcher
// folder and with '/' separators; false, `program` untouched and the reason
// logged, when the option is absent or names a path that would leave the
// folder.
bool launcher_program_option(const CommandLine &cmd, std::string &program);

// Fills the settings from the program path, the launcher folder's
// "ovpmaster.blk" and the command line, and clears a stale restart
// request: 0 when it could not be removed, else the outcome of the second
// look (remove_restart_request).
int init_bootrel(Settings &s);

// `url` with its host replaced by the package-server host, when one is set.
std::string apply_package_server_host(const Settings &s, const std::string &url);
} // namespace bootrel
