// The main loop of the launcher and the shutdown after it: window messages,
// the idle work (restart request, HTTP requests, script events and timers,
// delayed actions, queued script callbacks, download-project polls), the
// periodic log flush and the background auto-exit; then the ordered
// teardown, the relaunch or the post-exit command. Main thread only.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

class MsgPeriodicTimer;
struct LauncherRunState;

// The loop's pacing.
constexpr int LOOP_WAKE_PERIOD_MS = 100;
constexpr int LOOP_MAX_WAIT_MS = 200;
// The longest wait while HTTP requests or download actions are under way.
constexpr int LOOP_BUSY_WAIT_MS = 5;
constexpr int LOOP_FLUSH_PERIOD_MS = 1000;
constexpr int LOOP_RESTART_CHECK_PERIOD_MS = 3000;
// The watchdog's limit, and its limit while the download loader stops.
constexpr uint32_t WATCHDOG_LIMIT_MS = 30000;
constexpr uint32_t LOADER_STOP_WATCHDOG_LIMIT_MS = 60000;
// Background mode ends this long after the last completion with the window inactive.
constexpr uint32_t BACKGROUND_IDLE_EXIT_S = 30;


// Runs queued script callbacks and download-project polls until neither
// has more.
void drain_async_results();
// One pass of the idle work, in its order; `restart_timer` is null when the
// self-updater's restart request is not watched.
void run_idle_work(LauncherRunState &state, MsgPeriodicTimer *restart_timer, const std::string &restart_marker);
// How long the loop may wait for input: at most LOOP_MAX_WAIT_MS, less when
// a script timer comes due sooner.
int loop_wait_ms();
// Runs until MSG_QUIT; `restart_marker` is the self-updater's marker path.
void run_main_loop(LauncherRunState &state, const std::string &restart_marker);
// The background auto-exit rule over the state's times, evaluated at every
// window timer.
void check_background_exit(const LauncherRunState &state, int32_t now);

// The new instance's argument vector: the program, this process's
// arguments (-background only in background mode) and "-nocheck" once.
std::vector<std::string> relaunch_arguments(const std::string &program, const std::vector<std::string> &args,
  bool background);
// Starts the new instance with relaunch_arguments, `background` being this
// run's mode; false when it cannot be started.
bool restart_launcher_instance(bool background);
// The state's post-exit program with its parameters, when it names one.
void run_post_exit_command(const LauncherRunState &state);
// Releases the state's download loader (its session and every project) with
// the watchdog's limit raised to `limit_ms`: a stop that hangs past it ends
// the process with exit code 100 after the logs are flushed. Logs the time
// taken.
void stop_download_loader(LauncherRunState &state, uint32_t limit_ms = LOADER_STOP_WATCHDOG_LIMIT_MS);

// The arguments as the log shows them: secrets (the Epic password, one-time
// tokens) as "***".
std::string log_safe_argument(const std::vector<std::string> &args, size_t i);
// The process's arguments (argv[0] first), kept by the process entry.
std::vector<std::string> &launcher_arguments();
