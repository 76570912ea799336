// Start-up checks and special modes: the developer marker, the slow-start
// guard, the lock-file mode, the Epic launch detection and the silent check
// that answers with an exit code. Main thread only.
#pragma once

#include <stdint.h>
#include <string>

class OvCmdLine;
class OvPath;
class OvWatchdog;
struct LauncherRunState;

// The marker file "brannoc.launcher.dev" in the configured folder; the
// folder must belong to root and be writable by nobody else, so that no user
// can switch developer functions on for another.
bool is_developer_mode();
bool is_developer_marker_in(const std::string &folder, bool require_root_folder);

// Start-up slower than this ends with LAUNCHER_EXIT_SLOW_START (or asks the
// user once).
constexpr uint32_t SLOW_START_LIMIT_MS = 8000;
// True when the start-up must end with LAUNCHER_EXIT_SLOW_START, timed from
// the state's start tick. Asks "Exit"/"Continue" at most once per run
// outside background mode.
bool check_slow_start(LauncherRunState &state, OvWatchdog *watchdog);

// Holds a write lock on the file for an hour, then ends the process with 0.
[[noreturn]] void run_lock_file_mode(const std::string &file, OvWatchdog *watchdog);

// Starts the Epic integration (its SDK library in `sdk_folder`) when the
// Epic launcher gave an exchange code (-AUTH_PASSWORD=, -AUTH_TYPE=exchangecode)
// and the scripts set the product name, client id and client secret.
void detect_epic_launch(int argc, const char *const *argv, const OvPath &sdk_folder);

// What the silent check asks of the launcher's services. Each call may block;
// it runs on a worker of its own and is waited for at most the step limit.
class ISilentCheckServices
{
public:
  virtual ~ISilentCheckServices() = default;
  // 0 up to date, 1 newer version, anything else a failure.
  virtual int checkLauncherVersion() = 0;
  virtual int checkGameVersion(const std::string &project, const std::string &tag) = 0;
  // 1 no damaged files, 0 damaged files, anything else a failure.
  virtual int checkProjectFiles(const std::string &project) = 0;
};
void set_silent_check_services(ISilentCheckServices *services);

// A whole game's fast check fits in it on a slow disk; past it the step
// counts as failed.
constexpr uint32_t SILENT_CHECK_STEP_LIMIT_MS = 15 * 60 * 1000;
// 0 all up to date, 1 newer launcher, 2 newer game, 3 damaged files,
// 100 a check failed or ran out of time. The watchdog stays paused.
int silent_check(const std::string &project, const std::string &tag, OvWatchdog *watchdog,
  uint32_t step_limit_ms = SILENT_CHECK_STEP_LIMIT_MS);
