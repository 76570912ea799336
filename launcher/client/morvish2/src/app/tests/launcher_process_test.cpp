// The launcher program end to end: exit codes, log lines, the single
// instance and the self-updater handshake, each run in a folder of its own.
#include "launcher_window.h"
#include <foreign_listener.h>
#include "launcher_run.h"
#include "udp_receiver.h"

#include <missingTool.h>
#include <spawnProbe.h>

namespace
{
// Busy for 9 s of the monotonic clock the start-up check reads too (the wall
// clock of a virtual machine can jump while the script waits).
const char BUSY_SCRIPT[] = "let { get_time_msec } = require(\"korvel.time\")\n"
                           "local t = get_time_msec()\nwhile (get_time_msec() - t < 9000) {}\n";

// One run of the launcher in a fresh folder: what lies in the folder, the arguments, and what the
// run must leave as its exit code, in its log and on standard error.
struct ExitCase
{
  const char *name;
  std::vector<std::string> args;
  // Changes to the fixture archive: an empty text removes the file.
  LauncherFiles archive;
  // A damaged archive or none at all; with either one set, the changes above are not used.
  bool garbageArchive, noArchive;
  int code;
  // Texts that must and must not appear anywhere in the log, in no particular order.
  std::vector<std::string> logged, notLogged;
  // Files written next to the program, outside the archive.
  LauncherFiles besideProgram = {};
  // On standard error: "" for nothing at all.
  std::vector<std::string> printed = {""};
};

// Builds the fixture archive with a case's changes. New settings replace the fixture's whole file,
// so the setting that keeps a run on this machine is added to them again.
LauncherFiles patched(const LauncherFiles &changes)
{
  LauncherFiles files = launcher_fixture_files();
  for (const auto &[name, text] : changes)
    if (text.empty())
      files.erase(name);
    else
      files[name] = name == "settings.blk" ? text + LOOPBACK_ONLY_SETTING : text;
  return files;
}
} // namespace

TEST(LauncherProcess, ExitCodesAndLogLinesOfStartUpEnds)
{
  // Cases that leave out the last member expect silence on standard error. That holds for the
  // failed silent checks too: their code 100 and the log are all they leave. A start that fails
  // with code 1 must print its reason and where the log is. The first case has neither an archive
  // nor an existing data folder and still ends with 0, as the legacy switch is answered before
  // anything is mounted.
  const ExitCase cases[] = {
    {"legacy uninstall before anything is mounted", {"-qx_uninstall", "-data", "/nonexistent"}, {}, false, true, 0,
      {"Legacy option '-qx_uninstall' found, will do nothing in this run"}, {"Mounting"}},
    {"secrets are not logged", {"-qx_uninstall", "-AUTH_PASSWORD=hunter2", "/onetime_token=tok123", "-AUTH_TYPE=exchangecode"},
      {}, false, false, 0, {"Command line argument: -AUTH_PASSWORD=***", "Command line argument: /onetime_token=***"},
      {"hunter2", "tok123"}},
    {"a stray token ends parsing, start-up goes on", {"-qx_uninstall", "-nosuchswitch", "v", "stray", "-background"}, {},
      false, false, 0, {"Unexpected parameter stray"}, {}},
    {"no UI archive", {"-background"}, {}, false, true, 1, {"launcherr.dat doesn't exist"}, {"Launcher ID"}, {},
      {"launcher: Couldn't mount the UI archive /", "/launcherr.dat: the file doesn't exist; the log is /",
        "/.launcher_log/"}},
    {"a UI archive that is no zip", {"-background"}, {}, true, false, 1,
      {"Couldn't find comment position in .zip", "launcherr.dat seems invalid", "Nobody could be asked whether to mount"},
      {"Launcher ID"}, {}, {"/launcherr.dat: it is no zip archive or has no valid signature of the configured key"}},
    {"no settings", {"-background"}, {{"settings.blk", ""}}, false, false, 1,
      {"settings.blk not found", "Couldn't init Launcher", "Exit with code 1"}, {}, {},
      {"launcher: Couldn't init Launcher: settings.blk not found; the log is /"}},
    {"broken settings", {"-background"}, {{"settings.blk", "appId:t=\"x\nsize:ip2=\n{{{"}}, false, false, 1,
      {"Couldn't load settings.blk", "Couldn't init Launcher"}, {}, {},
      {"launcher: Couldn't init Launcher: Couldn't load settings.blk; the log is /"}},
    {"no script", {"-background"}, {{"script.nut", ""}}, false, false, 1, {"Couldn't init Launcher"},
      {"Failed to run script.nut"}, {}, {"launcher: Couldn't init Launcher: script.nut is missing or failed"}},
    {"a script with a syntax error", {"-background"}, {{"script.nut", "let x = = 1\n"}}, false, false, 1,
      {"Failed to run script.nut", "Couldn't init Launcher", "Exit with code 1"}, {}, {},
      {"launcher: Couldn't init Launcher: script.nut is missing or failed; the log is /"}},
    {"a script that throws", {"-background"}, {{"script.nut", "throw \"boom\"\n"}}, false, false, 1,
      {"AN ERROR HAS OCCURRED", "Failed to run script.nut"}, {}, {},
      {"launcher: Couldn't init Launcher: script.nut is missing or failed"}},
    {"a silent check whose launcher version query reaches no server fails", {"-background", "-silentcheck", "-project",
      "P", "-tag", "T"}, {}, false, false, 100, {"Silent check mode on for project P with tag T",
                                                 "Couldn't send request to https://ovpmaster.ovservice.invalid/launcher/version.php",
                               "Exit with code 100", "Launcher version: 1.2.3", "Launcher ID: ovtest"}, {}},
    {"a silent files check of a folder without the package description fails", {"-background", "-silentcheck",
      "-project", "P"}, {}, false, false, 100, {"ignoreGameUpdate found", "Created downloader project for P at /",
                                                 "An error 4 occured", "Exit with code 100"},
      {"Fast check passed"}, {{"ignoreLauncherUpdate", ""}, {"ignoreGameUpdate", ""}}},
    {"a broken configuration file is logged and the start goes on", {"-background", "-silentcheck", "-project", "P"},
      {{"settings.blk", "appId:t=\"ovtest\"\nconfig:t=\"launcher.blk\"\n"}}, false, false, 100,
      {"Couldn't parse /", "launcher.blk", "Silent check mode on for project P"}, {}, {{"launcher.blk", "ovnetwork{{{ x:i=\n"}}},
    {"the release suffix of the configuration file joins the identifier", {"-background", "-silentcheck", "-project", "P"},
      {{"settings.blk", "appId:t=\"ovtest\"\nconfig:t=\"launcher.blk\"\nreleaseSuffix:t=\"channel\"\n"}}, false, false,
      100, {"Launcher ID changed to ovtest_beta due to channel in /"}, {"Couldn't parse"},
      {{"launcher.blk", "channel:t=\"_beta\"\novnetwork{ enableWebStatus:b=yes }\n"}}},
    {"a missing configuration file", {"-background", "-silentcheck", "-project", "P"},
      {{"settings.blk", "appId:t=\"ovtest\"\nconfig:t=\"absent.blk\"\n"}}, false, false, 100,
      {"absent.blk doesn't exist", "Launcher ID: ovtest"}, {}},
    {"slow start in background", {"-background", "-nocheck"}, {{"script.nut", BUSY_SCRIPT}}, false, false, 5,
      {"Too slow CPU. Application is already running for"}, {"Listening for other instances"}},
  };
  for (const ExitCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    LauncherFolder folder;
    if (c.garbageArchive)
      write_text(folder.path("launcherr.dat"), "PK\3\4 this is not an archive");
    else if (!c.noArchive)
      folder.archive(patched(c.archive));
    for (const auto &[name, text] : c.besideProgram)
      write_text(folder.path(name), text);
    EXPECT_EQ(folder.run(c.args), c.code);
    const std::string log = folder.log();
    for (const std::string &line : c.logged)
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const std::string &line : c.notLogged)
      EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    const std::string errors = folder.errors();
    for (const std::string &text : c.printed)
    {
      // An empty text would be found in any output, so it is taken here as the demand that nothing
      // was printed.
      if (text.empty())
        EXPECT_EQ(errors, "");
      else
        EXPECT_NE(errors.find(text), std::string::npos) << text << "\n" << errors;
    }
  }
}

namespace
{
// The fixture's settings with a statistics project and, unless `host` is
// null, the statistics server on this machine.
LauncherFiles stats_fixture_files(const char *project, const char *host, int port)
{
  LauncherFiles files = launcher_fixture_files();
  files["settings.blk"] = std::string("appId:t=\"ovtest\"\nstatProject:t=\"") + project + "\"\n" + LOOPBACK_ONLY_SETTING;
  // Without these lines the launcher falls back to its built-in host.
  if (host)
    files["settings.blk"] += std::string("statHost:t=\"") + host + "\"\nstatPort:i=" + std::to_string(port) + "\n";
  return files;
}

// A datagram starts with the name of its metric and a comma before the tags, so
// "start,project=vantorra,..." gives "start".
std::vector<std::string> metric_names(const std::vector<std::string> &datagrams)
{
  std::vector<std::string> names;
  for (const std::string &d : datagrams)
    names.push_back(d.substr(0, d.find(',')));
  return names;
}
} // namespace

TEST(LauncherProcess, StartUpConnectsTheStatisticsAndCountsTheStartAndTheExit)
{
  const struct
  {
    const char *name;
    std::vector<std::string> args;
    const char *project, *host;
    // The metrics in the order of their arrival; an empty list means that no datagram may come at
    // all.
    std::vector<std::string> metrics;
    // Must be in every datagram of the case. A project of one character counts as not set and is
    // sent as "unknown".
    const char *projectTag;
    std::vector<std::string> logged, notLogged;
  } cases[] = {
    {"a foreground start", {"-silentcheck", "-project", "P"}, "vantorra", "127.0.0.1", {"start", "start_foreground", "exit"},
      ",project=vantorra,", {"Enabled statsd in ovload", "Stat start=1", "Stat start_foreground=1", "Stat exit=1"},
      {"No statProject set"}},
    {"a background start", {"-background", "-silentcheck", "-project", "P"}, "vantorra", "127.0.0.1", {"start", "exit"},
      ",project=vantorra,", {"Enabled statsd in ovload", "Stat start=1"}, {"start_foreground"}},
    {"a one-character project", {"-background", "-silentcheck", "-project", "P"}, "x", "127.0.0.1", {"start", "exit"},
      ",project=unknown,", {"No statProject set in settings.blk"}, {}},
    {"the built-in host does not resolve here", {"-background", "-silentcheck", "-project", "P"}, "vantorra", nullptr, {},
      "", {"statistics host stats.ovservice.invalid", "Exit with code 100"}, {"Enabled statsd in ovload", "Stat start"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A receiver for each case, so a datagram can't be counted for the case after it.
    UdpReceiver server;
    ASSERT_GT(server.port(), 0);
    LauncherFolder folder;
    folder.archive(stats_fixture_files(c.project, c.host, server.port()));
    // The silent check fails because its version server can't be reached, so the launcher ends by
    // itself with 100 and gets to count its exit.
    EXPECT_EQ(folder.run(c.args), 100);
    const std::vector<std::string> datagrams = server.all(300);
    EXPECT_EQ(metric_names(datagrams), c.metrics);
    for (const std::string &d : datagrams)
      EXPECT_NE(d.find(c.projectTag), std::string::npos) << d;
    const std::string log = folder.log();
    for (const std::string &line : c.logged)
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const std::string &line : c.notLogged)
      EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST(LauncherProcess, ACrashIsCountedOverTheStatisticsConnection)
{
  UdpReceiver server;
  ASSERT_GT(server.port(), 0);
  LauncherFolder folder;
  folder.archive(stats_fixture_files("vantorra", "127.0.0.1", server.port()));
  const pid_t crashing = folder.start({"-background"});
  // A signal sent before this line could hit the launcher before its statistics are connected, and
  // then no crash would be counted.
  ASSERT_TRUE(folder.waitForLog("Web UI disabled", 10000)) << folder.log();
  kill(crashing, SIGSEGV);
  EXPECT_EQ(folder.wait(crashing, 10000), 1);
  // No "exit" may follow: a crash is counted in place of a normal end. Nor is there a
  // "start_foreground", as the launcher runs in the background.
  EXPECT_EQ(metric_names(server.all(300)), (std::vector<std::string>{"start", "crash"}));
}

TEST(LauncherProcess, ASecondStartShowsTheFirstAndUninstallClosesIt)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  const pid_t first = folder.start({"-background"});
  // The second start can only find an instance that already listens, so the first must have come
  // this far.
  ASSERT_TRUE(folder.waitForLog("Web UI disabled", 10000)) << folder.log();
  EXPECT_EQ(folder.run({"-background"}), 0);
  // The second launcher may have ended before the first has logged its message, hence a wait and
  // not a plain look into the log.
  EXPECT_TRUE(folder.waitForLog("Activation message 1 from another instance", 5000)) << folder.log();
  EXPECT_NE(folder.log().find("Already running instance found"), std::string::npos);

  // Started rather than run, as the test waits for the first launcher while this one is still
  // alive and then ends it itself. Uninstalling sends message 2, on which the first launcher exits
  // with code 2; a plain second start sends message 1, which leaves it running.
  const pid_t uninstaller = folder.start({"-background", "-uninstall"});
  EXPECT_EQ(folder.wait(first, 10000), 2);
  folder.stop(uninstaller);
  EXPECT_NE(folder.log().find("Activation message 2 from another instance"), std::string::npos);
}

TEST(LauncherProcess, WithARuntimeFolderThatCannotBeUsedASecondStartStillShowsTheFirst)
{
  // Three runtime folders that the launcher can't use: none named, one that doesn't exist, and one
  // that other users may read. In each case it has to listen on a name that starts with "@"
  // instead, and a second start has to look there too.
  const struct
  {
    const char *what;
    const char *folder; // in the launcher's folder; null: XDG_RUNTIME_DIR unset
    mode_t mode;        // 0: none is made
  } cases[] = {{"unset", nullptr, 0}, {"missing", "missing", 0}, {"open to others", "open", 0755}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    LauncherFolder folder;
    folder.archive(launcher_fixture_files());
    folder.runtime = c.folder ? folder.path(c.folder) : "";
    if (c.mode)
    {
      ASSERT_EQ(mkdir(folder.runtime.c_str(), c.mode), 0);
    }
    const pid_t first = folder.start({"-background"});
    // The log line shows which name was taken; a launcher that listened in the runtime folder
    // would not match.
    ASSERT_TRUE(folder.waitForLog("Listening for other instances on @LauncherIn", 10000)) << folder.log();
    EXPECT_EQ(folder.run({"-background"}), 0);
    EXPECT_TRUE(folder.waitForLog("Activation message 1 from another instance", 5000)) << folder.log();
    folder.stop(first);
  }
}

TEST(LauncherProcess, AListenerOfAnotherUserOnTheInstanceNameIsNoRunningInstance)
{
  // Only root can start the listener under another user's identity.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a listener as another user";
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  // Without a runtime folder the launcher uses the "@" name, the one that the foreign listener
  // holds.
  folder.runtime = "";
  // The name is derived from the folder in the launcher's own way, so the two really collide.
  ForeignListener squatter("@" + window_class_name_for_folder(folder.dir));
  ASSERT_TRUE(squatter.listening());
  const pid_t first = folder.start({"-background"});
  ASSERT_TRUE(folder.waitForLog("Listening for other instances on @LauncherIn", 10000)) << folder.log();
  const std::string log = folder.log(first);
  // The owner of the listener decides: one of another user is logged and passed over, where one of
  // the same user would have been shown and this start ended.
  EXPECT_NE(log.find("is held by user 65534, not this one; ignored"), std::string::npos) << log;
  EXPECT_EQ(log.find("Already running instance found"), std::string::npos) << log;
  // The second start finds the first on the name it took instead.
  EXPECT_EQ(folder.run({"-background"}), 0);
  EXPECT_TRUE(folder.waitForLog("Activation message 1 from another instance", 5000)) << folder.log();
  folder.stop(first);
}

TEST(LauncherProcess, AKilledInstanceIsTakenOverAndNocheckRunsBeside)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  const pid_t first = folder.start({"-background"});
  ASSERT_TRUE(folder.waitForLog("Listening for other instances", 10000)) << folder.log();
  // SIGKILL gives the launcher no chance to clean up, so the next start meets what a dead instance
  // leaves behind and has to take over.
  folder.stop(first, SIGKILL);
  const pid_t second = folder.start({"-background"});
  ASSERT_TRUE(folder.waitForLog("Taking over", 10000)) << folder.log();
  // With -nocheck a third runs beside it without asking it anything.
  const pid_t third = folder.start({"-background", "-nocheck"});
  // Long enough for a launcher that does look for other instances to find the second one, send its
  // message and exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // waitpid returns 0 while the child is still running and its process number once it has ended.
  EXPECT_EQ(waitpid(third, nullptr, WNOHANG), 0);
  EXPECT_EQ(folder.log().find("Activation message"), std::string::npos);
  folder.stop(third);
  folder.stop(second);
}

namespace
{
// A stand-in updater: records its arguments one a line, whether a restart
// marker was there when it started, and then runs the given tail.
} // namespace

TEST(LauncherProcess, SelfUpdaterStartFailureMarkerAndStaleRestartMarker)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  write_fake_updater(folder, "");
  // Stands for an updater that failed at the last start. The first run must skip the updater
  // because of it and remove it, so that the run after that tries again.
  write_text(folder.path("bootrel.failed"), "");
  // A restart request left from an earlier run; it must not be taken for one of the updater
  // started below.
  write_text(folder.path("launcher_restart.rq"), "");
  const std::vector<std::string> args = {"-background", "-silentcheck", "-project", "P"};
  EXPECT_EQ(folder.run(args), 100);
  EXPECT_NE(folder.log().find("seems failed last time because"), std::string::npos);
  EXPECT_NE(folder.log().find("Running with no bootrel"), std::string::npos);
  EXPECT_EQ(access(folder.path("bootrel.failed").c_str(), F_OK), -1);
  EXPECT_EQ(access(folder.path("argv.txt").c_str(), F_OK), -1);

  // The next start runs it, after the stale restart marker is gone.
  EXPECT_EQ(folder.run(args), 100);
  // The updater runs on its own and may write its arguments after the launcher has ended; the loop
  // gives it up to 100 times 50 ms, 5 s in all.
  for (int i = 0; i < 100 && access(folder.path("argv.txt").c_str(), F_OK) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The whole list in its order, so an added, dropped or moved argument fails here.
  EXPECT_EQ(read_text(folder.path("argv.txt")), "-background\n-appid\novtestZip\n-localversion\n1.2.3\n-execpath\nlauncher\n"
                                                 "-notify_user_about_failure\n-conditional_gui_app_restart\n");
  EXPECT_EQ(access(folder.path("stale.txt").c_str(), F_OK), -1);
  EXPECT_NE(folder.log().find("Bootrel command line"), std::string::npos);
}

TEST(LauncherProcess, ARestartRequestOfTheUpdaterEndsABackgroundRun)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  // One second after its start the updater asks for the restart by making an empty file, then
  // stays alive for 20 s, as a real one would while it waits for the launcher to go.
  write_fake_updater(folder, "sleep 1\n: > launcher_restart.rq\nsleep 20\n");
  EXPECT_EQ(folder.run({"-background"}, 20000), 0);
  const std::string log = folder.log();
  EXPECT_NE(log.find("Launcher restart request found"), std::string::npos) << log;
  EXPECT_NE(log.find("to let bootrel restart Launcher after update"), std::string::npos) << log;
  EXPECT_NE(log.find("Exit with code 0"), std::string::npos) << log;
  // The launcher removes the request as it obeys it, or the next start would find it again.
  EXPECT_EQ(access(folder.path("launcher_restart.rq").c_str(), F_OK), -1);
  const pid_t updater = pid_t(atoi(read_text(folder.path("updater.pid")).c_str()));
  // A missing or unreadable file gives 0, and kill with 0 would signal the test's own process
  // group.
  ASSERT_GT(updater, 0);
  kill(updater, SIGKILL);
}

TEST(LauncherProcess, LockFileModeHoldsAWriteLock)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  const pid_t pid = folder.start({"-lockfile", folder.path("held.lock")});
  ASSERT_TRUE(folder.waitForLog("Locked " + folder.path("held.lock") + " for 1 hour", 10000)) << folder.log();
  // A second process asks for an exclusive lock on the same file without waiting. If the lock is
  // held, Python ends with an exception and a code other than 0.
  const std::string probe = "/usr/bin/python3 -c \"import fcntl,sys; f=open('" + folder.path("held.lock") +
                            "','r+'); fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\" 2>/dev/null";
  // A probe that can't run at all would pass here as well; the check after the stop, where the
  // same command must succeed, rules that out.
  EXPECT_NE(system(probe.c_str()), 0);
  folder.stop(pid);
  EXPECT_EQ(system(probe.c_str()), 0);
}

TEST(LauncherProcess, ScriptTimersFireFromTheLoopAndTheShutdownStopsEachServiceInOrder)
{
  LauncherFolder folder;
  LauncherFiles files = launcher_fixture_files();
  // A 20 ms interval counted over one second: the loop's own 100 ms wake
  // would give about ten ticks.
  files["script.nut"] = "let { setInterval, setTimeout } = require(\"korvel.workcycle\")\n"
                        "local ticks = 0\nsetInterval(0.02, function() { ticks++ })\n"
                        "setTimeout(1.0, @() print($\"ticks after a second: {ticks}\\n\"))\n";
  folder.archive(files);
  // Empty, but there: the check at the end is that its existence alone prevents the log line about
  // a missing file.
  write_text(folder.path("ca-bundle.crt"), "");
  const pid_t launcher = folder.start({"-background"});
  ASSERT_TRUE(folder.waitForLog("ticks after a second: ", 15000)) << folder.log();
  // The uninstall request makes the launcher end in its regular way, so the whole shutdown is
  // logged and the exit code is 2.
  const pid_t uninstaller = folder.start({"-background", "-uninstall"});
  EXPECT_EQ(folder.wait(launcher, 15000), 2);
  folder.stop(uninstaller);
  const std::string log = folder.log(launcher);
  const size_t at = log.find("ticks after a second: ");
  ASSERT_NE(at, std::string::npos) << log;
  // The interval would give 50 ticks in a second at best and the loop's own wake about 10; 20
  // tells the two apart and leaves room for a slow machine.
  EXPECT_GE(atoi(log.c_str() + at + strlen("ticks after a second: ")), 20) << log;
  size_t from = 0;
  // The life of one launcher, from start-up through the uninstall message to the exit. Each text
  // is searched from the previous match on, so a service that stops before its turn fails the
  // test.
  for (const char *line : {".ovp DB folder", "Running in background", "Silent mode on", "Launcher ID: ovtest",
         "Web UI disabled", "Activation message 2 from another instance", "Stop active HTTP requests...",
         "Waiting for all script threads...", "Shutdowning active projects...", "Last queued script calls...",
         "Script shut down", "Stopping ovload...", "Stopped in ", "Exit with code 2"})
  {
    const size_t found = log.find(line, from);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    from = found;
  }
  EXPECT_EQ(log.find("CA file ca-bundle.crt doesn't exist"), std::string::npos) << log;
}

TEST(LauncherProcess, ACrashEndsWithCodeOneAndRelaunchesOnlyAQuietLauncher)
{
  struct Case
  {
    std::vector<std::string> args;
    // Only "-quiet" makes the difference between the two cases.
    bool relaunches;
  } cases[] = {{{"-background", "-quiet"}, true}, {{"-background"}, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.args.size());
    LauncherFolder folder;
    folder.archive(launcher_fixture_files());
    const pid_t crashing = folder.start(c.args);
    // The crash must come after start-up, when the settings are read and the report can name their
    // launcher and version.
    ASSERT_TRUE(folder.waitForLog("Web UI disabled", 10000)) << folder.log();
    kill(crashing, SIGSEGV);
    EXPECT_EQ(folder.wait(crashing, 10000), 1);
    const std::string crashLog = folder.log(crashing);
    // The report describes the launcher of the UI archive's settings.
    EXPECT_NE(crashLog.find("--ProductName ovtest"), std::string::npos) << crashLog;
    EXPECT_NE(crashLog.find("--Version 1.2.3"), std::string::npos) << crashLog;
    if (!c.relaunches)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // The folder's log covers every process that logged there, so if it equals the crashed
      // launcher's own, no other one has started.
      EXPECT_EQ(folder.log(), crashLog) << "no new instance";
      continue;
    }
    // The crashed launcher was not given this switch, so the line can only come from the
    // relaunched one.
    ASSERT_TRUE(folder.waitForLog("Command line argument: -nocheck", 10000)) << folder.log();
    pid_t relaunched = 0;
    for (pid_t pid : folder.loggedProcesses())
      if (pid != crashing)
        relaunched = pid;
    // Without a second process the number stays 0, and the kill below would hit the test's own
    // process group.
    ASSERT_GT(relaunched, 0);
    // Not this test's child: it is ended here once its command line is known.
    const std::string cmdline = read_text("/proc/" + std::to_string(relaunched) + "/cmdline");
    kill(relaunched, SIGKILL);
    // The kernel closes each argument with a zero byte. These are added as single characters,
    // since a string literal would be cut at the first one.
    EXPECT_EQ(cmdline, folder.path("launcher") + '\0' + "-headless" + '\0' + "-background" + '\0' + "-quiet" + '\0' +
                         "-nocheck" + '\0');
  }
}

TEST(LauncherProcess, WithADisplayTheMountQuestionIsAWindowAndAHeadlessRunKeepsTheDefault)
{
  const struct
  {
    const char *name;
    std::vector<std::string> args;
    bool windowShown;
    // The folder's path is expected right behind the first text. In the display case the second
    // shows that the folder was really mounted: the settings exist nowhere else.
    const char *logged, *notLogged;
  } cases[] = {
    {"with a display", {"-data", "ui"}, true, "User chose to mount folder ", "settings.blk not found"},
    {"headless", {"-headless", "-data", "ui"}, false, "Nobody could be asked whether to mount folder ",
      "User chose not to mount folder"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    LauncherFolder folder;
    // The start files lie in a plain folder and no archive is made, so only a mount of this folder
    // can supply them.
    mkdir(folder.path("ui").c_str(), 0755);
    for (const auto &[name, text] : launcher_fixture_files())
      write_text(folder.path("ui/" + name), text);
    // The window program answers Yes (its exit code for the button "Yes:103")
    // and keeps the text it was shown.
    mkdir(folder.path("bin").c_str(), 0755);
    // Takes the place of the window program: it saves the question it gets on standard input and
    // answers with its exit code. The mode makes it executable.
    write_text(folder.path("bin/xmessage"), "#!/bin/sh\ncat > '" + folder.path("shown.txt") + "'\nexit 103\n", 0755);
    folder.environment = {"DISPLAY=:97", "PATH=" + folder.path("bin") + ":/usr/bin:/bin"};
    // No window of its own on a display nobody serves: the start ends there.
    EXPECT_EQ(folder.run(c.args), 1);
    const std::string log = folder.log();
    EXPECT_NE(log.find(c.logged + folder.path("ui")), std::string::npos) << log;
    EXPECT_EQ(log.find(c.notLogged), std::string::npos) << log;
    // The saved question has to begin with this text. In the headless run the program is never
    // called and leaves no file, so the comparison is false, as the case expects.
    EXPECT_EQ(read_text(folder.path("shown.txt")).find("You are going to include some external files from folder\n" +
                folder.path("ui")) == 0,
      c.windowShown);
  }
}

TEST(LauncherProcess, TheRelaunchAfterACrashTakesNothingOfTheCrashedLauncher)
{
  LauncherFolder folder;
  folder.archive(launcher_fixture_files());
  const pid_t crashing = folder.start({"-background", "-quiet"});
  ASSERT_TRUE(folder.waitForLog("Web UI disabled", 10000)) << folder.log();
  // The relaunch runs whatever the launcher's file is by then: the probe.
  const std::string launcher = folder.path("launcher");
  // The probe is first put beside the launcher and then renamed over it. A running program's file
  // can't be written to, but its name can be given to another file, while the running launcher
  // keeps the old one.
  ASSERT_TRUE(place_spawn_probe(folder.path("probe")));
  ASSERT_EQ(rename(folder.path("probe").c_str(), launcher.c_str()), 0);
  kill(crashing, SIGSEGV);
  // Code 1 is the crashed launcher's own; the relaunch is a separate process, whose report is
  // awaited next.
  EXPECT_EQ(folder.wait(crashing, 10000), 1);
  // The report is looked up by the launcher's path, as the probe now runs under that name. It
  // tells what the new process was started with, and nothing of the crashed launcher may be among
  // it.
  EXPECT_TRUE(started_clean(spawn_probe_report(launcher, 10000)));
}
