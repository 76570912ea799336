/*
 * Decides how the process ends after a crash, a hang or a fatal error. The hooks reach the program
 * through a settings pointer and a marker path, both filled beforehand by
 * set_reporting_settings(). on_startup_fatal() requests a dump itself; after a dump
 * onCrashDumped() leaves the failure marker, saves the log and exits.
 */
#include "bootrel_crash.h"

#include "bootrel_handover.h"
#include "bootrel_stats.h"

#include <binder.h>
#include <crashProduct.h>

#include <ov_file.h>
#include <ov_watchdog.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_messageBox.h>

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace bootrel
{
namespace
{
Settings *settings = nullptr;
// Prepared while healthy: after a crash only async-signal-safe calls are made.
char failedMarkerPath[PATH_MAX] = "";

void isWatchdogHang(breakpad::CrashInfo &info)
{
  info.hang = settings && settings->watchdog && settings->watchdog->hasFired() ? 1 : 0;
}

[[noreturn]] void onCrashDumped(breakpad::CrashInfo &info)
{
  if (info.requested)
  {
    // The fatal path: an ordinary context.
    if (!settings || !create_failed_marker(*settings))
      logdbg("Could not notify gui app about failure");
    debug_flush_logs();
  }
  else
  {
    // The path was built beforehand, because building it here would allocate memory, which is not
    // async-signal-safe; open, close and _exit are. An empty path means that no settings were
    // given, and no marker is made.
    const int fd = failedMarkerPath[0] ? open(failedMarkerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (fd >= 0)
      close(fd);
    debug_write_buffered_log_raw();
  }
  _exit(EXIT_FAILED);
}
} // namespace

void set_reporting_settings(Settings *s)
{
  settings = s;
  failedMarkerPath[0] = 0;
  if (s)
  {
    // Taken from launcherFolder as it is now: a folder changed later reaches the crash path only
    // through another call.
    const OvPath marker(s->launcherFolder.empty() ? ov_exe_folder() : s->launcherFolder, FAILED_MARKER_FILE);
    snprintf(failedMarkerPath, sizeof(failedMarkerPath), "%s", marker.c_str());
  }
}

Settings *reporting_settings() { return settings; }

void init_crash_reporting()
{
  breakpad::Configuration cfg;
  cfg.productName = BOOTREL_PRODUCT;
  cfg.version = BOOTREL_VERSION;
  breakpad::Product p = program_crash_product(cfg);
  // The watchdog's expiry is a breakpoint; the hang query alone marks it.
  p.handleDebugExceptions = true;
  p.beforeDump = isWatchdogHang;
  p.afterDumpAlways = onCrashDumped;
  set_fatal_exit_code(EXIT_FAILED);
  set_crash_exit_code(EXIT_FAILED);
  breakpad::init(cfg, static_cast<breakpad::Product &&>(p));
}

void shutdown_crash_reporting() { breakpad::shutdown(); }

bool on_startup_fatal(const char *message, const char *, const char *file, int line)
{
  // The counter, the box and the end of the statistics come before the dump, because
  // onCrashDumped() does not return.
  send_stat_counter("fatal", 1);
  if (settings && !settings->backgroundMode)
    show_message_box(*settings, message, "Fatal error on startup", GUI_MB_OK | GUI_MB_ICON_ERROR);
  shutdown_stats();
  breakpad::CrashInfo info;
  info.description = message;
  info.details = file;
  info.line = line;
  breakpad::dump(info);
  // No dump was written (no crash handler): the engine's fatal path ends the process.
  if (settings && settings->watchdog)
  {
    delete settings->watchdog;
    settings->watchdog = nullptr;
  }
  return true;
}
} // namespace bootrel
