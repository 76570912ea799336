// The start-up of the launcher in its fixed order, each step logged, then
// the loop and the teardown of what was set up. Steps of services this
// platform lacks (COM, the Windows folder, a parent console) are absent;
// the order of the rest holds.
#include "app_main.h"

#include "archive_sign.h"
#include "ca_bundle.h"
#include "crash_handler.h"
#include "execute_rule.h"
#include "file_manager.h"
#include "launcher_exit_codes.h"
#include "launcher_options.h"
#include "launcher_watchdog.h"
#include "launcher_window.h"
#include "main_loop.h"
#include "native_modules.h"
#include "ovload_statsd.h"
#include "run_state.h"
#include "script_cb.h"
#include "script_host.h"
#include "self_updater.h"
#include "shutdown_signals.h"
#include "silent_check_services.h"
#include "stat_web_server.h"
#include "startup_checks.h"
#include "steam_integration.h"

#include <message_box_provider.h>
#include <msg_loop.h>

#include <ovload/ovd_engine.h>
#include <ov_session.h>

#include <ioSys/kvl_dataBlock.h>
#include <osApiWrappers/kvl_basePath.h>
#include <ov_cmdLine.h>
#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_watchdog.h>
#include <velorn/sqEventBus.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_log.h>

#include <future>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

namespace
{
constexpr uint32_t CONFIG_TEST_LIMIT_MS = 700;
constexpr int CALIBRATION_MS = 300;

OvWatchdog *watchdogForExit = nullptr;

// Why the settings or scripts ended the start-up, for the terminal.
std::string settingsFailure;

void settingsFailed(const char *why)
{
  logdbg("%s", why);
  settingsFailure = why;
}

// A start-up that ends before the window exists also says why on stderr:
// nothing else shows it, and the log is a file to be found first.
void reportStartFailure(const std::string &why)
{
  const char *log = get_log_filename();
  if (log[0])
    fprintf(stderr, "launcher: %s; the log is %s\n", why.c_str(), log);
  else
    fprintf(stderr, "launcher: %s; no log is written\n", why.c_str());
}

std::string uiArchiveFailure()
{
  const OvPath archive = ov_path_join(ov_exe_folder(), "launcherr.dat");
  return "Couldn't mount the UI archive " + archive.text() +
         (ov_file_exists(archive) ? ": it is no zip archive or has no valid signature of the configured key"
                                  : ": the file doesn't exist");
}

void flushOnExpiry()
{
  debug_set_autoflush(false);
  debug_flush_logs();
}

void exitHandler()
{
  logdbg("Exit handler");
  debug_flush_logs();
  delete watchdogForExit;
  watchdogForExit = nullptr;
}

uint64_t monotonicNs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The cycle counter against the monotonic clock over one timer period. Its
// rates serve only its log line, so it runs beside the start-up rather than
// holding it back for the period.
void calibrateTimer()
{
  MsgPeriodicTimer period(CALIBRATION_MS);
  const uint64_t t0 = monotonicNs(), c0 = __rdtsc();
  const int h = period.handle();
  pollfd p = {h, POLLIN, 0};
  poll(&p, 1, CALIBRATION_MS * 2);
  const uint64_t t1 = monotonicNs(), c1 = __rdtsc();
  const uint64_t us = (t1 - t0) / 1000;
  int perUs = us > 0 ? int((c1 - c0) / us) : 20000;
  int perMs = us >= 1000 ? int((c1 - c0) / (us / 1000)) : 20000000;
  logdbg("TIMER freq: ticks/usec=%d ticks/msec=%d", perUs < 1 ? 1 : perUs, perMs < 1 ? 1 : perMs);
}

bool readWhole(FileManager &fm, const char *name, std::string &text)
{
  MemGeneralLoadCB *s = fm.readFile(name);
  if (!s)
    return false;
  const auto rom = s->getTargetRomData();
  text.assign(static_cast<const char *>(rom.data), size_t(rom.size));
  return true;
}

// Folders given with -data replace the UI archive.
bool mountUi(FileManager &fm, const std::set<std::string> &folders)
{
  for (const std::string &folder : folders)
    fm.mountFolder("", OvPath(folder));
  // The launcher's own archive carries the maker's signature like a plugin;
  // without a valid one the user decides.
  return !folders.empty() || fm.mountZip("", OvPath("launcherr.dat"), 0);
}

void rememberDataFolders(LauncherRunState &s, const std::set<std::string> &values)
{
  for (const std::string &v : values)
  {
    bool known = false;
    for (const std::string &f : s.dataFolders)
      known = known || ov_path_iequal(OvPath(f), OvPath(v));
    if (!known)
      s.dataFolders.insert(v);
  }
}

bool sendIfListened(const char *event)
{
  if (!sqeventbus::has_listeners_native(event))
    return false;
  sqeventbus::send_event_no_payload(event);
  return true;
}

// A real access fault in every build: the sanitizers' null check would end
// the process before the crash path that this tests.
[[noreturn]] __attribute__((no_sanitize("undefined"), noinline)) void raiseTestFault()
{
  volatile int *volatile nowhere = nullptr;
  *nowhere = 1;
  abort();
}

void releaseOnlineSession(LauncherRunState &s)
{
  if (s.session)
    s.session->release();
  s.session = nullptr;
}

// What the start-up set up, released in the shutdown's order on every way out.
struct Setup
{
  explicit Setup(LauncherRunState &run_state) : state(run_state) {}

  LauncherRunState &state;
  std::unique_ptr<FileManager> fileManager;
  std::unique_ptr<ILauncherWindow> window;
  // Ready once the timer's calibration logged its line. Its thread is
  // detached: a crash ends the process with _exit at any step, where a
  // thread that ended and was never joined would be left behind; the
  // ordinary way out waits for the line instead.
  std::future<void> calibrated;
  bool scriptsRan = false;

  int finish(int code)
  {
    if (scriptsRan && script_vm())
      shutdown_script();
    scriptsRan = false;
    if (state.steamInUse)
      shutdown_steam();
    return release(code);
  }
  int release(int code)
  {
    if (calibrated.valid())
      calibrated.wait();
    releaseOnlineSession(state);
    stop_download_loader(state);
    launcher_statsd().shutdown();
    stop_instance_listener();
    set_launcher_window(nullptr);
    window.reset();
    state.fileManager = nullptr;
    fileManager.reset();
    logdbg("Shutting down breakpad");
    debug_flush_logs();
    if (int hanging = ov_hanging_thread_count())
      logdbg("Detected %u hanged threads", unsigned(hanging));
    shutdown_crash_handler();
    debug_flush_logs();
    remove_shutdown_signals();
    MsgLoop::close();
    return code;
  }
};

int shutdownAfterLoop(Setup &setup)
{
  LauncherRunState &s = setup.state;
  ping_watchdog();
  perform_delayed_actions();
  if (s.statusServerEnabled)
    StatWebServer::stop();
  ping_watchdog();
  shutdown_script();
  setup.scriptsRan = false;
  ping_watchdog();
  if (s.steamInUse)
    shutdown_steam();
  if (s.justUpdateMode && s.exitCode != 0)
  {
    s.postExitProgram.clear();
    s.postExitParameters.clear();
  }
  releaseOnlineSession(s);
  debug_flush_logs();
  ping_watchdog();
  if (!s.restartRequested)
    run_post_exit_command(s);
  else if (!s.justUpdateMode && !restart_launcher_instance(s.backgroundMode))
    s.exitCode = LAUNCHER_EXIT_FAILED;
  stop_download_loader(s);
  launcher_statsd().shutdown();
  logdbg("Exit with code %d", int(s.exitCode));
  return setup.release(s.exitCode);
}
} // namespace

void remount_ui(const LauncherRunState &s)
{
  FileManager *fm = s.fileManager;
  if (!fm)
    return;
  fm->unmountAll();
  mountUi(*fm, s.dataFolders);
}

bool read_launcher_settings(LauncherRunState &s)
{
  FileManager &fm = *s.fileManager;
  std::string text;
  if (!readWhole(fm, "settings.blk", text))
  {
    settingsFailed("settings.blk not found");
    return false;
  }
  DataBlock settings;
  if (!settings.loadText(text.c_str(), int(text.size()), "settings.blk"))
  {
    settingsFailed("Couldn't load settings.blk");
    return false;
  }
  const IPoint2 size = settings.getIPoint2("size", IPoint2{-1, -1});
  s.windowWidth = size.x;
  s.windowHeight = size.y;
  s.startPage = "main.html";
  s.launcherId = settings.getStr("appId", "-");
  logdbg("Launcher ID: %s", s.launcherId.c_str());
  const char *config = settings.getStr("config", nullptr);
  const char *suffix = settings.getStr("releaseSuffix", nullptr);
  s.releaseSuffix = suffix ? suffix : "";
  if (config)
  {
    const OvPath path = ov_path_join(ov_exe_folder(), config);
    bool exists = false;
    ov_file_exists_timed(path, exists, CONFIG_TEST_LIMIT_MS);
    DataBlock cfg;
    if (!exists)
      logdbg("%s doesn't exist", path.c_str());
    else if (!cfg.load(path.c_str()))
      logdbg("Couldn't parse %s", path.c_str());
    else
    {
      if (const DataBlock *net = cfg.getBlockByNameIdConst(cfg.getNameId("ovnetwork")))
      {
        s.statusServerPort = net->getInt("webStatusPort", 55444);
        s.statusServerEnabled = net->getBool("enableWebStatus", false);
        s.statusServerLocalOnly = net->getBool("webStatusLocalhostOnly", true);
      }
      const char *value = suffix ? cfg.getStr(suffix, "") : "";
      if (value && *value)
      {
        s.launcherId += value;
        logdbg("Launcher ID changed to %s due to %s in %s", s.launcherId.c_str(), suffix, path.c_str());
      }
    }
  }
  std::string version;
  if (readWhole(fm, "version.txt", version))
  {
    const size_t end = version.find_first_of(" \t\r\n\v\f");
    version = version.substr(0, end);
  }
  s.launcherVersion = version;
  logdbg("Launcher version: %s", s.launcherVersion.c_str());
  s.statProject = settings.getStr("statProject", "");
  s.statHost = settings.getStr("statHost", LAUNCHER_STATS_HOST);
  s.statPort = settings.getInt("statPort", LAUNCHER_STATS_PORT);
  // The download loader keeps the deployment's network defaults (DHT with
  // its bootstrap router, local service discovery, UPnP and NAT-PMP,
  // listening on every interface) unless the archive keeps it to this
  // machine, as the archives of the tests, demos and benchmarks do.
  if (settings.getBool("loopbackOnly", false))
  {
    if (IOvdLoader *loader = dynamic_cast<IOvdLoader *>(s.loader))
      loader->setLoopbackOnly();
    logdbg("Downloads keep to the loopback: no DHT, local discovery or port mapping, listening on 127.0.0.1");
  }
  if (s.launcherId != "-")
    update_crash_config(s.launcherId, s.launcherVersion);
  return true;
}

bool load_launcher_settings(LauncherRunState &s)
{
  if (!read_launcher_settings(s))
    return false;
  if (s.runSelfUpdater)
  {
    if (s.uninstallMode)
      logdbg("No bootrel during uninstall");
    else if (!start_self_updater_if_due(s))
      s.selfUpdaterNotStarted = s.selfUpdaterFailed = true;
    if (s.uninstallMode || s.selfUpdaterNotStarted)
    {
      s.selfUpdaterNotStarted = true;
      s.runSelfUpdater = false;
      logdbg("Running with no bootrel");
    }
  }
  else
    s.selfUpdaterNotStarted = true;
  set_script_host_services(launcher_script_host_services(*s.fileManager, s));
  if (init_script())
    return true;
  settingsFailure = "script.nut is missing or failed";
  return false;
}

int app_main(int show_command, LauncherRunState &s)
{
  Setup setup(s);
  const std::vector<std::string> &args = launcher_arguments();
  std::vector<const char *> argv;
  for (const std::string &a : args)
    argv.push_back(a.c_str());
  const int argc = int(argv.size());

  ov_set_current_folder(ov_exe_folder());
  MsgLoop::open();
  install_shutdown_signals();
  std::promise<void> calibration;
  setup.calibrated = calibration.get_future();
  std::thread([done = std::move(calibration)]() mutable {
    calibrateTimer();
    done.set_value();
  }).detach();
  init_crash_handler();

  watchdogForExit = new OvWatchdog(WATCHDOG_LIMIT_MS / 1000);
  watchdogForExit->onExpire = flushOnExpiry;
  set_launcher_watchdog(watchdogForExit);
  watchdogForExit->start();
  // After the start, which has the worker pool register its shutdown: exit
  // runs the handlers in reverse, so the watchdog ends before the pool joins
  // its workers.
  atexit(exitHandler);
  OvWatchdog *wd = watchdogForExit;
  if (check_slow_start(s, wd))
    return setup.release(LAUNCHER_EXIT_SLOW_START);

  register_activation_message();
  DataBlock::fatalOnLoadError = DataBlock::fatalOnBadValue = DataBlock::fatalOnMissingParam =
    DataBlock::fatalOnWrongType = false;
  add_base_path("");

  OvCmdLine cmd;
  cmd.parse(argv.data(), argc, 1);
  for (int i = 1; i < argc; i++)
    logdbg("Command line argument: %s", log_safe_argument(args, size_t(i)).c_str());
  const LauncherOptions options = read_launcher_options(cmd);

  if (options.legacyUninstall)
  {
    logdbg("Legacy option '-qx_uninstall' found, will do nothing in this run");
    return setup.release(LAUNCHER_EXIT_OK);
  }
  const bool developer = is_developer_mode();
  if (developer)
    logdbg("Developer functions enabled");
  s.folderMountingAllowed = options.devMount.value_or(developer);
  rememberDataFolders(s, options.dataFolders);
  // A run without windows shows no question as one either, display or not:
  // it asks on its terminal or takes the default answer.
  if (options.headless)
    set_message_box_window_program("");

  setup.fileManager = std::make_unique<FileManager>(!developer, developer);
  setup.fileManager->watchdog = wd;
  s.fileManager = setup.fileManager.get();
  if (!mountUi(*setup.fileManager, options.dataFolders))
  {
    reportStartFailure(uiArchiveFailure());
    return setup.release(LAUNCHER_EXIT_FAILED);
  }
  if (check_slow_start(s, wd))
    return setup.release(LAUNCHER_EXIT_SLOW_START);

  if (!options.lockFile.empty())
    run_lock_file_mode(options.lockFile, wd);

  s.reloadAllowed = options.reload;
  s.headless = options.headless;
  s.session = OvSession::create(nullptr);
  IOvdLoader *loader = IOvdLoader::create();
  // Package descriptions carry the maker's signature, made with the key the
  // UI archive is signed with; in developer mode unsigned ones are used too,
  // as unsigned archives are.
  loader->setOvpSignKey(archive_sign_key());
  loader->setAllowUnsignedOvp(developer);
  s.loader = loader;
  find_ca_bundle(nullptr, 0, CA_BUNDLE_FILE);
  if (options.silentUpdate)
    logdbg("Silent update mode on");
  if (options.noSelfUpdater)
  {
    logdbg("Running with no bootrel due to -dontrunbootrel command line option");
    s.runSelfUpdater = false;
  }
  if (options.background)
  {
    s.backgroundMode = true;
    logdbg("Running in background");
    s.loader->setSilentMode(true);
  }
  s.uninstallMode = options.uninstall;
  if (s.uninstallMode)
    close_running_instance();
  prepare_crash_relaunch();

  setup.scriptsRan = true;
  if (!load_launcher_settings(s))
  {
    logdbg("Couldn't init Launcher");
    logdbg("Exit with code %d", int(LAUNCHER_EXIT_FAILED));
    reportStartFailure("Couldn't init Launcher: " + settingsFailure);
    return setup.finish(LAUNCHER_EXIT_FAILED);
  }
  const char *statProject = launcher_stats_project(s.statProject);
  if (statProject != s.statProject.c_str())
    logdbg("No statProject set in settings.blk");
  const uint32_t statsdStart = ov_boot_ticks();
  const bool statsConnected = launcher_statsd().init("launcher", statProject, s.statHost.c_str(), s.statPort);
  s.statsdConnectTime = ov_boot_ticks() - statsdStart;
  if (statsConnected)
  {
    s.loader->setStats(&launcher_statsd());
    launcher_statsd().count("start", 1, nullptr, 0);
    if (!s.backgroundMode)
      launcher_statsd().count("start_foreground", 1, nullptr, 0);
  }
  ping_watchdog();

  const bool checkInstance = !options.noInstanceCheck && !s.uninstallMode;
  if (checkInstance)
  {
    logdbg("Checking for running instance...");
    if (find_running_instance())
    {
      logdbg("Already running instance found");
      logdbg("Exit with code %d", int(LAUNCHER_EXIT_OK));
      return setup.finish(LAUNCHER_EXIT_OK);
    }
  }

  ping_watchdog();
  std::string restartMarker;
  get_restart_marker_paths(nullptr, nullptr, &restartMarker);
  if (options.crashBeforeUi)
    raiseTestFault();
  s.steamInUse = init_steam(ov_exe_folder());
  detect_epic_launch(argc, argv.data(), ov_exe_folder());
  if (check_slow_start(s, wd))
    return setup.finish(LAUNCHER_EXIT_SLOW_START);

  setup.window = make_launcher_window(s);
  set_launcher_window(setup.window.get());
  if (!setup.window->create(s.backgroundMode, s.windowWidth, s.windowHeight, s.startPage))
  {
    reportStartFailure("Couldn't create the launcher window");
    logdbg("Exit with code %d", int(LAUNCHER_EXIT_FAILED));
    return setup.finish(LAUNCHER_EXIT_FAILED);
  }
  // Two instances that passed the check together: the later one yields.
  if (!start_instance_listener() && checkInstance && find_running_instance())
  {
    logdbg("Already running instance found");
    logdbg("Exit with code %d", int(LAUNCHER_EXIT_OK));
    return setup.finish(LAUNCHER_EXIT_OK);
  }

  ping_watchdog();
  if (options.silentCheck)
  {
    const std::string &project = options.project, &tag = options.tag;
    if (!project.empty())
    {
      if (tag.empty())
        logdbg("Silent check mode on for project %s", project.c_str());
      else
        logdbg("Silent check mode on for project %s with tag %s", project.c_str(), tag.c_str());
      static LauncherSilentChecks services(s);
      set_silent_check_services(&services);
      const int code = silent_check(project, tag, wd);
      logdbg("Exit with code %d", code);
      return setup.finish(code);
    }
    logdbg("Silent check mode switch found with no project, so silent actions skipped");
  }
  if (options.justUpdate)
  {
    logdbg("Just update mode on");
    s.justUpdateMode = true;
    s.exitCode = LAUNCHER_EXIT_UPDATE_UNFINISHED;
    std::string program, parameters;
    if (accept_execute_command(options.execute, ov_exe_folder().text(), program, parameters))
    {
      s.postExitProgram = program;
      s.postExitParameters = parameters;
    }
  }

  ping_watchdog();
  if (sendIfListened("onWindowCreated"))
    process_script_events();
  if (s.steamInUse)
    steam_set_notification_position();
  if (!s.backgroundMode)
    setup.window->show(show_command);
  else if (s.trayIconOnlyInBackground)
    setup.window->addTrayIcon();
  else
    setup.window->createUiAndShowMinimized();

  ping_watchdog();
  if (!s.restartRequested)
  {
    if (sendIfListened("onInitComplete"))
    {
      logdbg("event onInitComplete send");
      process_script_events();
    }
    ping_watchdog();
    if (options.crashAfterUi)
      raiseTestFault();
    if (s.statusServerEnabled)
    {
      logdbg("Web UI enabled");
      StatWebServerOptions options;
      options.privateFolder = get_log_directory();
      start_stat_web_server(s.fileManager, s.statusServerPort, s.statusServerLocalOnly, options);
    }
    else
      logdbg("Web UI disabled");
    // The start-up is complete; its log reaches the disk before the first pass.
    debug_flush_logs();
    ping_watchdog();
    run_main_loop(s, restartMarker);
  }
  return shutdownAfterLoop(setup);
}
