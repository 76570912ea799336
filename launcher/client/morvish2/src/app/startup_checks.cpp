/*
 * Decides how a start may go on: whether developer mode is on, whether the start took too long and
 * whether the Epic integration begins. Two further modes replace a normal start, the lock-file
 * hold and the silent check. The silent check puts its questions to the services set beforehand,
 * each on a detached thread with a time limit, and turns the answers into an exit code. Where the
 * code waits for the user or for long work it pauses the watchdog, and only the slow-start
 * question resumes it.
 */
#include "startup_checks.h"

#include "epic_integration.h"
#include "run_state.h"

#include <message_box_provider.h>

#include <ov_cmdLine.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_text.h>
#include <ov_watchdog.h>
#include <util/kvl_log.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr uint32_t STARTUP_MARKER_TEST_LIMIT_MS = 700;
constexpr uint32_t LOCK_FILE_HOLD_MS = 3600000;
ISilentCheckServices *silentServices = nullptr;

// A marker counts only when the timed test both succeeds and finds the file; otherwise the version
// check it would skip is run.
bool markerPresent(const char *name)
{
  bool exists = false;
  return ov_file_exists_timed(ov_path_join(ov_current_folder(), name), exists, STARTUP_MARKER_TEST_LIMIT_MS) && exists;
}

// Runs one service call on a worker; a worker past the limit is left behind
// and its answer dropped.
int runStep(int (*step)(ISilentCheckServices *, const std::string &, const std::string &), const std::string &project,
  const std::string &tag, uint32_t limit_ms)
{
  struct Shared
  {
    OvEvent done;
    int result = 100;
  };
  // The worker holds its own share, so a late answer still has valid memory to write to after the
  // caller has given up and returned.
  auto shared = std::make_shared<Shared>();
  ISilentCheckServices *services = silentServices;
  std::thread([shared, services, step, project, tag] {
    // The result is stored before the event is set, so a waiter woken by the event reads the
    // finished value.
    shared->result = step(services, project, tag);
    shared->done.set();
  }).detach();
  if (!shared->done.wait(limit_ms))
  {
    logdbg("Silent check step gave no answer in %u seconds", limit_ms / 1000);
    return 100;
  }
  return shared->result;
}
} // namespace

bool is_developer_marker_in(const std::string &folder, bool require_root_folder)
{
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  // A root-owned folder with mode 0755 passes; 0775 or 0757 fails, as does any other owner.
  if (require_root_folder && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))))
    return false;
  const std::string marker = folder + "/brannoc.launcher.dev";
  // lstat does not follow links, so a symbolic link with the marker's name does not count, even
  // when it leads to a regular file.
  return lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_developer_mode() { return is_developer_marker_in(KV_DEVELOPER_MARKER_DIR, true); }

bool check_slow_start(LauncherRunState &s, OvWatchdog *watchdog)
{
  if (s.slowStartAsked)
    return false;
  // The statsd connect time is not held against the computer: 9500 ms since the start with 2000 ms
  // of connecting counts as 7500, below the limit of 8000.
  const uint32_t elapsed = ov_boot_ticks() - s.startTick - s.statsdConnectTime;
  if (elapsed < SLOW_START_LIMIT_MS)
    return false;
  logdbg("Too slow CPU. Application is already running for %s", ov_format_duration(elapsed / 1000).c_str());
  if (s.backgroundMode)
    return true;
  static const MessageBoxButton buttons[] = {MessageBoxButton::Yes, MessageBoxButton::No};
  static const char *const labels[] = {"Exit", "Continue"};
  MessageBoxQuestion q = {"This computer seems like it is too slow to run this Launcher app", "Too slow CPU", buttons, 2,
    1, 0x200, false, false, false, labels};
  if (watchdog)
    watchdog->pause();
  bool asked = true;
  const int answer = ask_message_box(q, &asked);
  if (watchdog)
    watchdog->resume();
  s.slowStartAsked = true;
  if (!asked)
    logdbg("Nobody could be asked whether to exit: continuing, the default answer");
  // The labels name the buttons by position, so "Exit" answers Yes and "Continue" answers No.
  return answer == int(MessageBoxButton::Yes);
}

void run_lock_file_mode(const std::string &file, OvWatchdog *watchdog)
{
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // A zero start and length cover the whole file. The lock belongs to the process and is lost when
  // the file is closed, so the descriptor stays open through the sleep. A failed lock is only
  // logged and the hour is waited out all the same.
  if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0)
    logdbg("Couldn't lock %s, errno %d", file.c_str(), errno);
  else
    logdbg("Locked %s for 1 hour", file.c_str());
  debug_flush_logs();
  if (watchdog)
    watchdog->pause();
  ov_sleep(LOCK_FILE_HOLD_MS);
  logdbg("Exit with code 0");
  debug_flush_logs();
  // _exit runs no exit handlers or static destructors, so the logs have to be flushed before it.
  _exit(0);
}

void detect_epic_launch(int argc, const char *const *argv, const OvPath &sdk_folder)
{
  OvCmdLine assignments;
  assignments.parseAssignments(argv, argc, '=', 1);
  const std::string password = assignments.getValue("AUTH_PASSWORD");
  if (password.empty())
  {
    logdbg("Not using Epic API because isn't running under Epic Launcher");
    return;
  }
  logdbg("Running from Epic Launcher");
  const std::string *config = epic_configuration();
  // All three values are needed; with one of them empty the start goes on without Epic, even
  // though a password was given.
  if (config[EPIC_PRODUCT_NAME].empty() || config[EPIC_CLIENT_ID].empty() || config[EPIC_CLIENT_SECRET].empty())
  {
    logdbg("Not configured to use Epic API");
    return;
  }
  const std::string type = assignments.getValue("AUTH_TYPE");
  if (type != "exchangecode")
    logdbg("Unsupported Epic authorization type %s", type.c_str());
  else
    start_epic(password, config, sdk_folder);
}

void set_silent_check_services(ISilentCheckServices *services) { silentServices = services; }

// The steps run in the order launcher, game, files, and the first that finds something newer or
// fails ends the check: a game answer of 1 returns 2 and the files are not looked at.
int silent_check(const std::string &project, const std::string &tag, OvWatchdog *watchdog, uint32_t step_limit_ms)
{
  if (watchdog)
    watchdog->pause();
  if (!silentServices)
  {
    logdbg("No version or files check services in this build");
    return 100;
  }
  if (markerPresent("ignoreLauncherUpdate"))
    logdbg("ignoreLauncherUpdate found, so launcher version check skipped");
  else
  {
    // The lambda captures nothing, so it converts to the plain function pointer that runStep
    // takes; what the step needs comes in as arguments.
    const int r = runStep([](ISilentCheckServices *s, const std::string &, const std::string &) {
      return s->checkLauncherVersion();
    }, project, tag, step_limit_ms);
    if (r == 1)
    {
      logdbg("Newer launcher found");
      return 1;
    }
    if (r != 0)
      return 100;
    logdbg("Launcher is up to date");
  }
  if (markerPresent("ignoreGameUpdate"))
    logdbg("ignoreGameUpdate found, so game version check skipped");
  else
  {
    const int r = runStep([](ISilentCheckServices *s, const std::string &p, const std::string &t) {
      return s->checkGameVersion(p, t);
    }, project, tag, step_limit_ms);
    if (r == 1)
    {
      logdbg("Newer game found");
      return 2;
    }
    if (r != 0)
      return 100;
    logdbg("Game is up to date");
  }
  const int r = runStep([](ISilentCheckServices *s, const std::string &p, const std::string &) {
    return s->checkProjectFiles(p);
  }, project, tag, step_limit_ms);
  // Here 1 is the good answer and 0 the bad one, the reverse of the version checks. A step that
  // ran out of time gives 100, matches neither and falls through to the failure code.
  if (r == 1)
  {
    logdbg("Fast check passed, no corrupted files found");
    return 0;
  }
  if (r == 0)
  {
    logdbg("Some files seems corrupted");
    return 3;
  }
  return 100;
}
