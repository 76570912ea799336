/*
 * Runs the message loop and the work between messages, and starts new processes at restart and
 * exit. Each pass waits for input or a time limit taken from the script's next due time,
 * dispatches the queued messages, then does the idle work: HTTP transfers, script events, delayed
 * actions and finished asynchronous results. The watchdog is pinged between these steps, so that
 * its limit applies to a step and not to a whole pass. A restart and the relaunch after a crash
 * build their arguments with the same function.
 */
#include "main_loop.h"

#include "downloader_projects.h"
#include "launcher_watchdog.h"
#include "launcher_window.h"
#include "process_spawn.h"
#include "run_state.h"
#include "script_cb.h"
#include "script_host.h"
#include "self_updater.h"
#include "steam_integration.h"

#include <asyncHTTPClient.h>
#include <msg_loop.h>
#include <ovload/ovd_interfaces.h>
#include <page_behaviors.h>

#include <osApiWrappers/kvl_shellExecute.h>
#include <ov_file.h>
#include <ov_watchdog.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_log.h>

#include <errno.h>
#include <string.h>
#include <memory>

namespace
{
// Secrets a command line may carry, with what begins their value.
const char *const SECRET_PREFIXES[] = {"-AUTH_PASSWORD=", "-AUTH_PASSWORD:", "--AUTH_PASSWORD=", "/onetime_token="};

void flushOnTermination() { debug_flush_logs(); }

std::string joinForLog(const std::vector<std::string> &args)
{
  std::string line;
  for (size_t i = 0; i < args.size(); i++)
  {
    if (i)
      line += ' ';
    line += log_safe_argument(args, i);
  }
  return line;
}
} // namespace

void drain_async_results()
{
  ping_watchdog();
  for (bool more = true; more;)
  {
    more = ScriptCbQueue::instance().process();
    ping_watchdog();
    // The poll stands left of ||, so the projects are polled in each round even when the script
    // queue already asks for another; the loop ends after a round in which neither has more.
    more = poll_downloader_projects() || more;
    ping_watchdog();
  }
}

void run_idle_work(LauncherRunState &state, MsgPeriodicTimer *restart_timer, const std::string &restart_marker)
{
  if (restart_timer)
    check_restart_request(state, *restart_timer, restart_marker);
  ping_watchdog();
  httprequests::poll();
  ping_watchdog();
  process_script_events();
  ping_watchdog();
  perform_delayed_actions();
  drain_async_results();
  slides_tick();
}

// A negative due time counts as nothing due and gives the longest wait; 0 gives no wait at all.
// The busy limit only shortens: a due time below LOOP_BUSY_WAIT_MS stands.
int loop_wait_ms()
{
  const int due = script_next_due_msec();
  const int wait = due >= 0 && due < LOOP_MAX_WAIT_MS ? due : LOOP_MAX_WAIT_MS;
  // The script's HTTP transfers advance, and the engine's notifications
  // arrive, only in the loop's passes: while either is under way a step
  // would otherwise wait for the next wake, a connection several of them.
  const bool busy = httprequests::requests_in_flight() > 0 || !downloader_projects_idle();
  return busy && wait > LOOP_BUSY_WAIT_MS ? LOOP_BUSY_WAIT_MS : wait;
}

void check_background_exit(const LauncherRunState &s, int32_t now)
{
  const int32_t complete = s.lastCompletionTime, inactive = s.lastInactiveTime;
  if (now % 15 == 0)
  {
    if (complete != LAUNCHER_TIME_UNSET)
      logdbg("Complete %d seconds ago", int(now - complete));
    if (inactive != LAUNCHER_TIME_UNSET)
      logdbg("Inactive %d seconds ago", int(now - inactive));
  }
  if (complete == LAUNCHER_TIME_UNSET || inactive == LAUNCHER_TIME_UNSET)
    return;
  // With now 1000, complete 400 and inactive 900 these are 600 and 100; the smaller one decides,
  // since both must pass the limit.
  const uint32_t sinceComplete = uint32_t(now) - uint32_t(complete), sinceInactive = uint32_t(now) - uint32_t(inactive);
  if (sinceComplete > BACKGROUND_IDLE_EXIT_S && sinceInactive > BACKGROUND_IDLE_EXIT_S)
  {
    logdbg("Background mode, %d seconds inactive, %d second complete. Time to exit", int(sinceInactive),
      int(sinceComplete));
    exit_app(0);
  }
}

void run_main_loop(LauncherRunState &state, const std::string &restart_marker)
{
  MsgPeriodicTimer wake(LOOP_WAKE_PERIOD_MS), flush(LOOP_FLUSH_PERIOD_MS);
  std::unique_ptr<MsgPeriodicTimer> restartTimer;
  if (!state.selfUpdaterNotStarted && state.runSelfUpdater)
    restartTimer = std::make_unique<MsgPeriodicTimer>(LOOP_RESTART_CHECK_PERIOD_MS);
  const uint32_t activation = get_activation_message();
  for (bool running = true; running;)
  {
    const int wakeHandle = wake.handle();
    const bool input = MsgLoop::wait(&wakeHandle, 1, loop_wait_ms()) == MSG_WAIT_INPUT;
    wake.fired();
    if (input)
    {
      MsgRecord msg;
      while (MsgLoop::peek(msg))
      {
        // Messages still queued behind the quit message are not dispatched, and the idle work of
        // this pass is skipped; only the flush timer is still looked at.
        if (msg.message == MSG_QUIT && !msg.window)
        {
          running = false;
          break;
        }
        ping_watchdog();
        if (msg.message == activation && !msg.window)
        {
          on_activation_message(msg.wParam, msg.lParam);
          ping_watchdog();
          continue;
        }
        MsgLoop::dispatch(msg);
        ping_watchdog();
        drain_async_results();
        if (msg.message == MSG_TIMER)
        {
          if (state.steamInUse && steam_overlay_needs_present())
            invalidate_app_window();
          if (state.backgroundMode)
            check_background_exit(state, launcher_now());
        }
      }
    }
    if (running)
      run_idle_work(state, restartTimer.get(), restart_marker);
    if (flush.fired())
      debug_flush_logs();
  }
}

// Keeps the switch and hides its value: "-AUTH_PASSWORD=abc" becomes "-AUTH_PASSWORD=***". When
// switch and value are separate arguments, the value is recognised by looking at args[i - 1] and
// becomes "***".
std::string log_safe_argument(const std::vector<std::string> &args, size_t i)
{
  const std::string &a = args[i];
  for (const char *prefix : SECRET_PREFIXES)
    if (a.compare(0, strlen(prefix), prefix) == 0)
      return std::string(prefix) + "***";
  if (i > 0 && (args[i - 1] == "-AUTH_PASSWORD" || args[i - 1] == "--AUTH_PASSWORD") && !a.empty() && a[0] != '-')
    return "***";
  return a;
}

// Replaces args[0] with the program, drops -background unless asked to keep it and makes sure
// -nocheck is there, since the old instance may still be running when the new one starts. {"old",
// "-background", "-reload"} with background false gives {program, "-reload", "-nocheck"}. A true
// background only keeps the switch; it does not add one.
std::vector<std::string> relaunch_arguments(const std::string &program, const std::vector<std::string> &args,
  bool background)
{
  std::vector<std::string> argv = {program};
  bool hadNoCheck = false;
  for (size_t i = 1; i < args.size(); i++)
  {
    if (args[i] == "-nocheck")
      hadNoCheck = true;
    if (args[i] == "-background" && !background)
      continue;
    argv.push_back(args[i]);
  }
  if (!hadNoCheck)
    argv.push_back("-nocheck");
  return argv;
}

std::vector<std::string> &launcher_arguments()
{
  static std::vector<std::string> args;
  return args;
}

bool restart_launcher_instance(bool background)
{
  logdbg("Trying to run new launcher instance...");
  // argv holds the real arguments and goes to spawn_process; only the masked text in shown may be
  // logged.
  const std::vector<std::string> argv = relaunch_arguments(ov_exe_path().text(), launcher_arguments(), background);
  const std::string shown = joinForLog(argv);
  logdbg("Running: %s", shown.c_str());
  pid_t pid;
  if (!spawn_process(argv, ov_exe_folder().text(), pid))
  {
    logdbg("Couldn't run \"%s\", error %d ", shown.c_str(), errno);
    return false;
  }
  logdbg("New launcher instance was launched");
  return true;
}

void run_post_exit_command(const LauncherRunState &s)
{
  if (s.postExitProgram.empty())
    return;
  std::vector<std::string> argv = {s.postExitProgram};
  for (std::string &p : split_shell_params(s.postExitParameters.c_str()))
    argv.push_back(std::move(p));
  pid_t pid;
  if (spawn_process(argv, "", pid))
    logdbg("Started post-exit command %s", s.postExitProgram.c_str());
  else
    logdbg("Couldn't start post-exit command %s, errno %d", s.postExitProgram.c_str(), errno);
}

void stop_download_loader(LauncherRunState &s, uint32_t limit_ms)
{
  if (!s.loader)
    return;
  ping_watchdog();
  OvWatchdog *watchdog = launcher_watchdog();
  if (watchdog)
  {
    // The stop gets its own limit, and a hook that flushes the log should the watchdog end the
    // process during it; both are set back below.
    watchdog->limit = limit_ms;
    watchdog->onTerminate = flushOnTermination;
  }
  logdbg("Stopping ovload...");
  const uint32_t start = ov_boot_ticks();
  s.loader->release();
  // Set to null so that a second call returns at once and the window's silent-mode hook finds no
  // loader.
  s.loader = nullptr;
  destroy_downloader_projects();
  // The unsigned difference stays right if the tick counter wraps; 2345 ms is logged as 2.345
  // seconds.
  const uint32_t took = ov_boot_ticks() - start;
  logdbg("Stopped in %u.%03u seconds", took / 1000, took % 1000);
  debug_flush_logs();
  ping_watchdog();
  if (watchdog)
  {
    watchdog->limit = WATCHDOG_LIMIT_MS;
    watchdog->onTerminate = nullptr;
  }
}
