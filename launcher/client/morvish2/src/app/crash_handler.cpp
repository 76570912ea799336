// After a crash the binder's hooks run in signal context: the relaunch is
// prepared beforehand as a plain argument array, so that the crash path
// only forks and executes.
//
// A relaunch carries the time of its crash in its environment. A relaunched
// launcher that crashes again within a minute of it ends without a new
// relaunch: a crash at every start gives one process a minute, not one a
// second.
#include "crash_handler.h"

#include "launcher_watchdog.h"
#include "main_loop.h"
#include "ovload_statsd.h"
#include "run_state.h"

#include <app_window.h>
#include <binder.h>
#include <machineGuid.h>

#include <ov_file.h>
#include <ov_watchdog.h>
#include <osApiWrappers/kvl_spawn.h>
#include <startup/kvl_cmdline.h>
#include <util/kvl_log.h>

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
constexpr int CRASH_EXIT_CODE = 1;
// The relaunch's environment entry: the Unix time of the crash it follows.
const char RELAUNCH_MARK[] = "LAUNCHER_CRASH_RELAUNCH_TIME";
constexpr int64_t MIN_SECONDS_BETWEEN_RELAUNCHES = 60;
// Entries of the environment passed on; a longer environment is cut.
constexpr size_t MAX_RELAUNCH_ENVIRONMENT = 4096;

// The time of the crash that relaunched this process; 0 when it was not.
int64_t relaunchedAfterCrashAt = 0;
char relaunchMarkEntry[sizeof(RELAUNCH_MARK) + 24];
char *relaunchEnvironment[MAX_RELAUNCH_ENVIRONMENT + 2];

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

// Signal-safe: the environment with "LAUNCHER_CRASH_RELAUNCH_TIME=<now>"
// after its entries (it holds no mark: that was taken out at start).
char **markedEnvironment(int64_t now)
{
  size_t len = sizeof(RELAUNCH_MARK) - 1;
  memcpy(relaunchMarkEntry, RELAUNCH_MARK, len);
  relaunchMarkEntry[len++] = '=';
  char digits[24];
  size_t n = 0;
  for (uint64_t v = uint64_t(now > 0 ? now : 0); n == 0 || v > 0; v /= 10)
    digits[n++] = char('0' + v % 10);
  while (n > 0)
    relaunchMarkEntry[len++] = digits[--n];
  relaunchMarkEntry[len] = 0;
  size_t count = 0;
  for (char **e = environ; *e && count < MAX_RELAUNCH_ENVIRONMENT; e++)
    relaunchEnvironment[count++] = *e;
  relaunchEnvironment[count++] = relaunchMarkEntry;
  relaunchEnvironment[count] = nullptr;
  return relaunchEnvironment;
}

void relaunchAfterCrash()
{
  PreparedRelaunch *r = currentRelaunch.load();
  if (!r)
    return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (relaunchedAfterCrashAt > 0 && now.tv_sec - relaunchedAfterCrashAt < MIN_SECONDS_BETWEEN_RELAUNCHES)
  {
    static const char again[] = "Crashed again within a minute of the relaunch after the last crash, not relaunching";
    debug_append_raw_record(again, sizeof(again) - 1);
    return;
  }
  char **environment = markedEnvironment(now.tv_sec);
  // _Fork: fork's handlers take locks that the crashed thread may hold.
  const pid_t pid = _Fork();
  if (pid != 0)
    return;
  // The crash signal is blocked in its handler, and a mask outlives execve;
  // so do the crashed launcher's descriptors without close-on-exec.
  os_reset_child_for_exec();
  if (chdir(r->folder.c_str()) == 0)
    execve(r->argv[0], r->argv.data(), environment);
  _exit(127);
}

// A fatal error's dump is asked for by the fatal path, which goes on to its
// message and exit; every other dump is a crash that ends here.
void onCrash(breakpad::CrashInfo &info)
{
  if (info.requested)
    return;
  // The engine's crash path wrote the buffered records before the report;
  // everything since went to the file directly.
  launcher_statsd().countCrash();
  if (restartOnCrash)
    relaunchAfterCrash();
  _exit(CRASH_EXIT_CODE);
}

// Taken out of the environment, so that nothing this launcher starts
// counts as relaunched.
void readRelaunchMark()
{
  const char *mark = getenv(RELAUNCH_MARK);
  if (!mark)
    return;
  relaunchedAfterCrashAt = strtoll(mark, nullptr, 10);
  unsetenv(RELAUNCH_MARK);
  if (relaunchedAfterCrashAt > 0)
    logdbg("Relaunched after a crash at %lld", (long long)relaunchedAfterCrashAt);
}
} // namespace

void init_crash_handler()
{
  readRelaunchMark();
  breakpad::Configuration cfg;
  cfg.productName = "Launcher";
  const std::string fileVersion = get_exe_file_version();
  if (!fileVersion.empty())
    cfg.version = fileVersion.c_str();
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
  // The crash path is reached from a signal and handed nothing: it reads the process's run state.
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
