/*
 * Runs one launcher update from program start to exit code. bootrel_main sets up logging, crash
 * reporting and the watchdog, settles what an earlier deployment left behind, takes the instance
 * lock and starts a job, which run_main_loop then follows through ProgramEffects. Its returns all
 * go through exitSequence, which stops the job before it takes down the services around it. The
 * steps share one Settings object, whose postInstallMode decides the wait for the deployment lock,
 * the need for the instance lock and the kind of job.
 */
#include "bootrel_app.h"

#include "bootrel_crash.h"
#include "bootrel_handover.h"
#include "bootrel_instance.h"
#include "bootrel_main_loop.h"
#include "bootrel_stats.h"
#include "updating_job.h"

#include <logFolder.h>

#include <osApiWrappers/kvl_basePath.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_log.h>
#include <ov_watchdog.h>
#include <startup/kvl_startup.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_messageBox.h>

#include <memory>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace bootrel
{
namespace
{
// The failure marker is among them, so one left by an earlier run does not outlive a start that
// gets this far; exitSequence writes a new one if this run fails.
const char *const STALE_MARKERS[] = {"matchingDevMode", "matchingDevStableMode", FAILED_MARKER_FILE};

// The text goes in as an argument, so a percent sign in it is not taken as a format.
void routeOnlineLog(const char *text) { logdbg("%s", text); }

uint64_t nowMs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345. The monotonic clock
  // keeps time limits right when the system time is changed.
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// "version.1_0_0_55".
std::string versionCounter()
{
  std::string version = BOOTREL_VERSION;
  // Changes only the dots of the version itself; the one after the prefix is added afterwards and
  // stays.
  for (char &c : version)
    if (c == '.')
      c = '_';
  return "version." + version;
}

// Connects the main loop to the real program. It holds a reference to the job pointer, not to the
// job, so both the pointer and the settings must outlive it.
class ProgramEffects final : public ILoopEffects
{
public:
  ProgramEffects(Settings &s, std::unique_ptr<UpdatingJob> &j) : settings(s), job(j) {}
  // An empty pointer means startJob found an update to skip, which the loop sees as nothing to do.
  int32_t jobStatus() override { return job ? job->status() : STATUS_NOTHING_TO_DO; }
  bool restartWanted() override { return settings.restartLauncher; }
  bool restartLauncher() override { return restart_gui_app(settings); }
  void showRestartFailure() override
  {
    if (!settings.backgroundMode)
      show_message_box(settings, "Application was successfully updated. Please, relaunch it manually.",
        "Brannoc self updater", GUI_MB_OK | GUI_MB_ICON_INFORMATION);
  }
  void notifyFailure() override { notify_user_about_failure(settings); }
  void count(const char *name) override { send_stat_counter(name, 1); }
  void report(const char *name) override { send_bootrel_error_event(settings, name); }
  void fatal(const char *text) override { KVL_FATAL("%s", text); }
  void ping() override
  {
    // The build's hook is optional and runs before the ping on each call.
    if (settings.build->turnHook)
      settings.build->turnHook();
    settings.ping();
  }
  uint64_t nowMs() override { return bootrel::nowMs(); }
  void sleepMs(uint32_t ms) override { usleep(useconds_t(ms) * 1000); }

private:
  Settings &settings;
  std::unique_ptr<UpdatingJob> &job;
};

// False when the job or its thread could not be made; true also when no
// job is due.
bool startJob(Settings &s, std::unique_ptr<UpdatingJob> &job)
{
  // Tested before the ignore file, so that file skips an update but never the post-install work.
  if (s.postInstallMode)
    job = std::make_unique<PostInstallJob>(s);
  else if (file_exists_limited(OvPath(s.launcherFolder, IGNORE_UPDATE_FILE)))
  {
    logdbg("'ignoreLauncherUpdate' file found. Launcher update will be skipped.");
    return true;
  }
  else
    job = std::make_unique<UpdatingJob>(s);
  // A job whose body has already ended counts as started.
  return job->start() || job->isDone();
}

void stopJob(std::unique_ptr<UpdatingJob> &job)
{
  if (!job)
    return;
  // A running job is told to stop and then waited for without a limit, so the object is not
  // destroyed under its own thread. An empty pointer, as after an early exit, needs nothing.
  if (!job->isDone())
  {
    job->stopEvent.set();
    job->waitDone(OV_WAIT_INFINITE);
  }
  job.reset();
}

void deleteStaleMarkers(const Settings &s)
{
  for (const char *name : STALE_MARKERS)
  {
    const OvPath marker(s.launcherFolder, name);
    // Pings on both sides of the file work, so that each marker has its own time span before the
    // watchdog.
    s.ping();
    // Only the failure marker's removal is worth a log line; the other two fail silently.
    if (file_exists_limited(marker) && !ov_delete_file(marker) && strcmp(name, FAILED_MARKER_FILE) == 0)
      logdbg("Failed to remove file: %s", marker.c_str());
    s.ping();
  }
}

// The order matters: the job ends first, the marker and its counter come while statistics still
// work, and the watchdog goes only after the reporting is shut down. The deployment lock is held
// until nearly the end, and the log is flushed last to include all lines before it. It also serves
// the early exits, where no job was made.
int exitSequence(Settings &s, std::unique_ptr<UpdatingJob> &job, int code, uint64_t start)
{
  s.keptProcess.close();
  stopJob(job);
  s.ping();
  if (code == EXIT_FAILED && !create_failed_marker(s))
  {
    logdbg("Could not notify gui app about failure");
    send_stat_counter("failed_to_notify_failure", 1);
  }
  logdbg("Total running time: %d sec", int((nowMs() - start) / 1000));
  logdbg("Exit with code %d", code);
  shutdown_stats();
  shutdown_crash_reporting();
  delete s.watchdog;
  s.watchdog = nullptr;
  s.deployLock.release();
  debug_flush_logs();
  return code;
}

// What the start finds of an earlier deployment: true to go on; `code`
// is the exit code otherwise.
bool resolveJournal(Settings &s, int &code)
{
  // Only a post-install run waits for the lock; others pass 0.
  const uint32_t wait = s.postInstallMode ? s.build->deployLockWaitMs : 0;
  // The wait for another process's deployment is bounded, and no hang.
  s.watchdog->pause();
  const JournalResolution resolution = resolve_deploy_journal(s.launcherFolder, s.deployLock, wait);
  s.watchdog->resume();
  switch (resolution)
  {
    case JournalResolution::PostInstallDue:
      if (!s.postInstallMode)
        logdbg("The last update's post install operations are not finished yet, doing them now");
      // An ordinary start becomes a post-install run here: bootrel_main then skips the instance
      // lock and startJob makes a PostInstallJob.
      s.postInstallMode = true;
      return true;
    case JournalResolution::Busy:
      logdbg("Will exit now to let another instance finish it's job");
      code = EXIT_DONE;
      return false;
    case JournalResolution::RollbackFailed:
      logdbg("The last update could not be rolled back, nothing else is done in this run");
      code = EXIT_FAILED;
      return false;
    case JournalResolution::None:
    case JournalResolution::RolledBack:
    case JournalResolution::SetAside: return true;
  }
  return true;
}
} // namespace

int bootrel_main(int argc, char **argv, const BootrelBuild &build)
{
  // The engine sees no switches of this command line.
  char *engineArgs[] = {argv[0], nullptr};
  engine_program_entry(1, engineArgs);
  // The fatal callback shows its own box.
  fatal_message_box_hook = nullptr;
  fatal_handler_hook = on_startup_fatal;
  // Static, so the address given to set_reporting_settings stays valid after this function
  // returns.
  static Settings settings;
  settings.build = &build;
  settings.steps.observer = build.deployObserver;
  settings.launcherFolder = ov_exe_folder();
  set_reporting_settings(&settings);

  // The log folder's own lines, a refused folder among them, go to the new log.
  ov_log_set_newline(false);
  ov_log_set_sink(routeOnlineLog);
  setupLogFile(LOG_FOLDER_NAME, "txt");
  debug_set_autoflush(true);
  logdbg("BOOTREL EXECUTABLE VERSION %s", BOOTREL_VERSION);
  const uint64_t start = nowMs();
  std::unique_ptr<UpdatingJob> job;

  init_crash_reporting();
  // Made before resolveJournal, which pauses the watchdog without testing for null.
  settings.watchdog = new OvWatchdog(build.watchdogSeconds);
  settings.watchdog->start();
  set_config_reader_lenient();
  init_case_tables();
  settings.ping();

  settings.cmd = CommandLine::fromArgs(argc, argv);
  logdbg("Command line: %s", settings.cmd.forLog().c_str());
  settings.tokens = take_forwarded_tokens(settings.cmd);
  read_parent_process(settings.parent);
  // Set before resolveJournal, which reads it to choose its wait and may turn it on.
  settings.postInstallMode = settings.cmd.has(Option::PostInstall);
  if (settings.cmd.has(Option::NoGuiApp))
    settings.restartLauncher = false;

  int early = EXIT_DONE;
  if (!resolveJournal(settings, early))
    return exitSequence(settings, job, early, start);
  // The lock object is a local, so it lives until exitSequence has returned. A post-install run
  // goes on without acquiring it.
  InstanceLock instance;
  if (!settings.postInstallMode && !instance.acquire())
  {
    logdbg("Will exit now to let another instance finish it's job");
    return exitSequence(settings, job, EXIT_DONE, start);
  }
  settings.backgroundMode = settings.cmd.has(Option::Background);
  settings.ping();
  if (settings.backgroundMode)
    logdbg("Running in background mode, message boxes are suppresed");
  const int init = init_bootrel(settings);
  settings.ping();
  if (init == 0)
  {
    send_stat_counter("failed_to_init", 1);
    settings.ping();
    KVL_FATAL("Before you start please remove the following file: launcher_restart.rq");
  }
  send_stat_counter(versionCounter().c_str(), 1);
  deleteStaleMarkers(settings);
  if (!startJob(settings, job))
    KVL_FATAL("Selfupdate application was unable to perform it's task. Please consider reinstalling the application if "
              "this problem persists.");
  settings.ping();

  ProgramEffects effects(settings, job);
  LoopTimes times;
  // Counted from the start of logging, not from here, so the time spent on the journal and on
  // init_bootrel is part of what the loop is given.
  times.startMs = start;
  times.turnMs = build.turnMs;
  times.overallLimitMs = build.overallLimitMs;
  const int code = run_main_loop(effects, times);
  return exitSequence(settings, job, code, start);
}
} // namespace bootrel
