/*
 * Runs the launcher's side of a self-update through marker files in the program's folder and one
 * watched child process. At start-up an interrupted deployment is resolved first; later the
 * updater is started unless a failure marker exists. While it runs, the main loop polls for the
 * restart marker, and finding it sets a flag or, in background mode, quits at once. Quitting
 * deletes the marker, which tells the updater that it may go on. Marker tests have a time limit,
 * so a hanging file system can't block the loop for long.
 */
#include "self_updater.h"

#include "process_spawn.h"
#include "run_state.h"

#include <app_window.h>
#include <msg_loop.h>

#include <deployJournal.h>
#include <passThroughTokens.h>

#include <ov_file.h>
#include <ov_hangable.h>
#include <util/kvl_log.h>

#include <stdlib.h>
#include <utility>

namespace
{
// Every marker test is time-limited: a dead share must not hold the loop.
constexpr uint32_t MARKER_TEST_LIMIT_MS = 700;
// A deployment under way takes seconds; the start-up waits that long for it.
constexpr uint32_t JOURNAL_WAIT_MS = 10000;

// One process object for the whole run, shared by the start and the running test. It is created on
// first use.
WatchedProcess &updaterProcess()
{
  static WatchedProcess p;
  return p;
}

// True when the test finished in time; `exists` is its answer.
bool markerExists(const std::string &path, bool &exists)
{
  exists = false;
  return ov_file_exists_timed(OvPath(path), exists, MARKER_TEST_LIMIT_MS);
}
} // namespace

void get_restart_marker_paths(std::string *updater, std::string *failed_marker, std::string *restart_marker)
{
  const OvPath folder = ov_exe_folder();
  if (updater)
    *updater = ov_path_join(folder, SELF_UPDATER_NAME).text();
  if (failed_marker)
    *failed_marker = ov_path_join(folder, "bootrel.failed").text();
  if (restart_marker)
    *restart_marker = ov_path_join(folder, "launcher_restart.rq").text();
}

void resolve_self_update_journal()
{
  const OvPath folder = ov_exe_folder();
  DeployLock lock;
  // The lock is given back before the updater is started, so this launcher doesn't hold it while
  // the post-install work runs.
  const JournalResolution resolution = resolve_deploy_journal(folder, lock, JOURNAL_WAIT_MS);
  lock.release();
  if (resolution != JournalResolution::PostInstallDue)
    return;
  std::string updater;
  get_restart_marker_paths(&updater, nullptr, nullptr);
  logdbg("Starting %s to finish the last update's post install operations", updater.c_str());
  // Started unwatched, so self_updater_running doesn't count it and check_restart_request doesn't
  // look for a marker on its account.
  if (!spawn_unwatched({updater, "-postinstall", "-no_gui_app"}, folder.text()))
    logdbg("Couldn't start %s, errno %d", updater.c_str(), errno);
}

std::vector<char *> arguments_with_handed_on_tokens(int argc, char **argv)
{
  // The returned vector holds raw pointers into these strings, so they are static and outlive the
  // call.
  static std::vector<std::string> tokens;
  std::vector<char *> args(argv, argv + argc);
  for (const auto &[variable, token] : {std::pair{VIEWER_ID_ENV, VIEWER_ID_TOKEN}, {ONETIME_TOKEN_ENV, ONETIME_TOKEN_TOKEN}})
    if (const char *value = getenv(variable))
    {
      // The value is copied before unsetenv, after which the pointer from getenv may no longer be
      // used.
      tokens.push_back(std::string(token) + value);
      unsetenv(variable);
    }
  // Pointers are taken only once all tokens are stored: a growing vector moves its strings, and
  // earlier pointers would dangle. With argc 2 and one token the result has four elements, the
  // last one null.
  for (std::string &t : tokens)
    args.push_back(t.data());
  args.push_back(nullptr);
  return args;
}

// ID "abc", version "1.2.3" and file "launcher" give -appid abcZip -localversion 1.2.3 -execpath
// launcher and the two closing flags, with -background in front when asked for. -execpath gets a
// bare file name, not a path.
std::vector<std::string> self_updater_arguments(bool background, const std::string &launcher_id,
  const std::string &launcher_version, const std::string &program_file_name)
{
  std::vector<std::string> args;
  if (background)
    args.push_back("-background");
  args.insert(args.end(), {"-appid", launcher_id + "Zip", "-localversion", launcher_version, "-execpath",
                            program_file_name, "-notify_user_about_failure", "-conditional_gui_app_restart"});
  return args;
}

bool start_self_updater_if_due(const LauncherRunState &state)
{
  std::string updater, failed, restart;
  get_restart_marker_paths(&updater, &failed, &restart);
  bool updaterExists = false, failedExists = false;
  markerExists(updater, updaterExists);
  markerExists(failed, failedExists);
  if (!updaterExists)
    logdbg("%s doesn't exist", updater.c_str());
  if (failedExists)
  {
    logdbg("%s seems failed last time because %s exist", updater.c_str(), failed.c_str());
    // Removing the marker limits its effect to this one start; the next start-up tries the updater
    // again. If it can't be removed, it suppresses that start too.
    if (!ov_delete_file(OvPath(failed)))
      logdbg("Couldn't remove %s", failed.c_str());
    return false;
  }
  return updaterExists && run_downloader(state, updater, restart);
}

bool run_downloader(const LauncherRunState &s, const std::string &updater, const std::string &restart_marker)
{
  // A restart marker left by an earlier run would be read as a fresh request and make the launcher
  // quit. It is removed before the start, so a marker written by the new updater is not lost.
  bool stale = false;
  if (markerExists(restart_marker, stale) && stale)
    ov_delete_file(OvPath(restart_marker));
  std::vector<std::string> argv = {updater};
  for (const std::string &a : self_updater_arguments(s.backgroundMode, s.launcherId, s.launcherVersion,
         ov_path_file_name(ov_exe_path().text()).text()))
    argv.push_back(a);
  std::string shown;
  for (size_t i = 1; i < argv.size(); i++)
    shown += (i > 1 ? " " : "") + argv[i];
  logdbg("Bootrel command line %s %s", updater.c_str(), shown.c_str());
  if (!updaterProcess().start(argv, ov_exe_folder().text()))
  {
    logdbg("Couldn't start %s, errno %d", updater.c_str(), errno);
    return false;
  }
  return true;
}

bool self_updater_running() { return updaterProcess().isRunning(); }

void check_restart_request(LauncherRunState &s, MsgPeriodicTimer &timer, const std::string &restart_marker)
{
  // The timer is asked last, so it is left alone when no updater was started or the request was
  // already found.
  if (s.selfUpdaterNotStarted || s.updateRestartFound || !timer.fired())
    return;
  if (!self_updater_running())
    return;
  bool exists = false;
  // False means that the test ran out of time. Closing the timer ends the polling for this run,
  // otherwise each tick could hold the loop for another 700 ms.
  if (!markerExists(restart_marker, exists))
  {
    timer.close();
    logdbg("launcher_restart.rq check turned off due to filesystem hang");
    return;
  }
  if (!exists)
    return;
  s.updateRestartFound = true;
  timer.close();
  logdbg("Launcher restart request found");
  // Outside background mode only the flag is set here, and the launcher keeps running.
  if (s.backgroundMode)
    exit_to_apply_update();
}

void exit_to_apply_update()
{
  std::string restart;
  get_restart_marker_paths(nullptr, nullptr, &restart);
  bool exists = false;
  // A marker that is missing, can't be tested in time or can't be deleted doesn't stop the exit;
  // only the log line is left out.
  if (markerExists(restart, exists) && exists && ov_delete_file(OvPath(restart)))
    logdbg("Removed %s to let bootrel restart Launcher after update", restart.c_str());
  logdbg("Exit to apply new Launcher update");
  exit_app(0);
}
