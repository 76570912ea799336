// After a crash the binder's hooks run in signal context: the relaunch is
// prepared beforehand as plain argument and environment arrays, so that the
// crash path only forks and executes.
#include "crash_handler.h"

#include "main_loop.h"
#include "ovload_statsd.h"
#include "run_state.h"

#include <binder.h>
#include <machineGuid.h>

#include <ov_file.h>
#include <ov_watchdog.h>
#include <startup/kvl_cmdline.h>
#include <util/kvl_log.h>

#include <atomic>
#include <signal.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
constexpr int CRASH_EXIT_CODE = 1;

// Cleared when the report program's window is left to the user.
std::atomic<bool> restartOnCrash{true};

struct PreparedRelaunch
{
  std::vector<std::string> args;
  std::vector<char *> argv;
  std::string folder;
};
PreparedRelaunch relaunch[2];
std::atomic<PreparedRelaunch *> currentRelaunch{nullptr};

void crashHangState(breakpad::CrashInfo &info)
{
  OvWatchdog *wd = launcher_watchdog();
  info.hang = wd && wd->hasFired() ? 1 : 0;
}

void disableCrashRestart(breakpad::CrashInfo &) { restartOnCrash = false; }

void relaunchAfterCrash()
{
  PreparedRelaunch *r = currentRelaunch.load();
  if (!r)
    return;
  const pid_t pid = fork();
  if (pid != 0)
    return;
  // The crash signal is blocked in its handler, and a mask outlives execve.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(r->folder.c_str()) == 0)
    execve(r->argv[0], r->argv.data(), environ);
  _exit(127);
}

// A fatal error's dump is asked for by the fatal path, which goes on to its
// message and exit; every other dump is a crash that ends here.
void onCrash(breakpad::CrashInfo &info)
{
  if (info.requested)
    return;
  launcher_statsd().countCrash();
  debug_write_buffered_log_raw();
  if (restartOnCrash)
    relaunchAfterCrash();
  debug_write_buffered_log_raw();
  _exit(CRASH_EXIT_CODE);
}
} // namespace

void init_crash_handler()
{
  breakpad::Configuration cfg;
  cfg.productName = "Launcher";
  breakpad::Product p;
  p.silent = has_cmdline_switch("quiet");
  p.fullDump = has_cmdline_switch("doublecrashdump");
  p.handleDebugExceptions = true;
  p.breakpointIsHang = true;
  p.userAgent = "VT";
  p.dumpFolder = get_log_directory();
  p.logPath = get_log_filename();
  p.senderPath = cfg.getSenderPath();
  p.systemId = get_machine_guid();
  if (p.systemId.empty())
    p.systemId = ov_machine_id().c_str();
  p.crashType = "Exception";
  p.lang = "en-US";
  p.d3dDriver = "<Unknown>";
  p.gpuVendor = "<Unknown>";
  p.beforeDump = crashHangState;
  p.afterDumpIfNotSilent = disableCrashRestart;
  p.afterDumpAlways = onCrash;
  prepare_crash_relaunch();
  breakpad::init(cfg, static_cast<breakpad::Product &&>(p));
}

void update_crash_config(const std::string &product_name, const std::string &version)
{
  breakpad::Configuration cfg(false);
  cfg.productName = product_name.c_str();
  cfg.version = version.c_str();
  breakpad::update_configuration(cfg);
}

void prepare_crash_relaunch()
{
  // Two buffers: the crash path reads one while the other is filled.
  PreparedRelaunch &r = relaunch[currentRelaunch.load() == &relaunch[0] ? 1 : 0];
  r.args = relaunch_arguments(ov_exe_path().text(), launcher_arguments(), launcher_state().backgroundMode);
  r.argv.clear();
  for (std::string &a : r.args)
    r.argv.push_back(a.data());
  r.argv.push_back(nullptr);
  r.folder = ov_exe_folder().text();
  currentRelaunch = &r;
}

void shutdown_crash_handler()
{
  currentRelaunch = nullptr;
  breakpad::shutdown();
}
