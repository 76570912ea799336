// brannoc_downloader as a program: started by the stand-in launcher with the
// launcher's command line, against the online-service stand-in, a UDP
// socket standing in for statsd, and the stand-in's event-log endpoint.
#include "program_kit.h"

#include <passThroughTokens.h>

#include <eventually.h>
#include <missingTool.h>
#include <udp_receiver.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{
const TreeSpec V1 = {
  {"version.txt", {"1.0\n"}},
  {"launcherr.dat", {"ui 1.0"}},
  {"lib/engine.so", {"engine 1.0", 0755}},
  {"same.txt", {"unchanged"}},
  {"old.dll", {"obsolete"}},
  {"data/old/a.txt", {"old data"}},
  {"data/keep.txt", {"kept"}},
};

// The process id at the end of run_key gives each test process a key of its own, so a "once"
// record left by an earlier process can't keep the task from running.
std::string manifest()
{
  return "gui_app_path:t=\"launcher\"\nshortcut_rel_path:t=\"Vantorra\"\n"
         "executables{ e:t=\"tools/task.sh\" }\n"
         "remove{ r:t=\"/data/old\" }\n"
         "post_install_execute{ t{ name:t=\"once\"; exec_path:t=\"tools/task.sh\"; run_key:t=\"HKEY_CURRENT_USER\\Software\\"
         "BootrelProgramTest\\" +
         std::to_string(getpid()) + "\" } }\n";
}

// The files of v2 as installed, without the ones only the archive has.
TreeSpec v2Files()
{
  // old.dll and data/old are missing on purpose: comparing an updated folder with this tree is
  // what proves their removal. The task writes to ../task_runs.txt, which lands in the launcher
  // folder only when the script is started with tools as its working directory.
  return {
    {"version.txt", {"2.0\n"}},
    {"launcherr.dat", {"ui 2.0"}},
    {"lib/engine.so", {"engine 2.0", 0755}},
    {"lib/new.so", {"new library", 0755}},
    {"same.txt", {"unchanged"}},
    {"tools/task.sh", {"#!/bin/sh\necho ran >> ../task_runs.txt\n", 0755}},
    {"data/keep.txt", {"kept"}},
  };
}

TreeSpec v2Archive()
{
  TreeSpec a = v2Files();
  // The archive doesn't carry the kept file, so finding it after the update shows that the update
  // left it alone, not that it was unpacked again.
  a.erase("data/keep.txt");
  // The extra line makes the bytes differ from the launcher that ProgramFolder placed, so the
  // first test can tell by content that the program was replaced.
  a["launcher"] = {read_bytes(KV_BOOTREL_FAKE_LAUNCHER) + "\n# launcher 2.0\n", 0755};
  a["package.blk"] = {manifest()};
  a[".delete"] = {"old.dll\n"};
  return a;
}

// The signed v2 archive, made once: it holds the stand-in launcher, whose
// sanitized build is tens of megabytes to read, pack and sign. Each test
// publishes a copy of its own.
std::string signedV2Archive(const TempDir &dir)
{
  // Both statics are set up by the first call and live until the process ends. The folder has to
  // come first, as the archive is built inside it. A failed build is remembered too: each later
  // call then returns the empty string.
  static TempDir made{"bootrel_v2_archive"};
  static const std::string archive = make_update_archive(made.path, "v2.zip", v2Archive());
  if (archive.empty())
    return archive;
  // Callers may alter the file they get, as the tampering test does. Handing out the shared path
  // would spoil the archive for the tests after it.
  const std::string copy = dir.file("v2.zip");
  std::error_code error;
  std::filesystem::copy_file(archive, copy, std::filesystem::copy_options::overwrite_existing, error);
  return error ? std::string() : copy;
}

// Writes the expected tree to disk and reads it back with installed_tree, so both sides of a
// comparison come from the same reader. A different tree needs a different `name`, or files of the
// earlier one would remain in the snapshot.
TreeSnapshot snapshotOf(const TempDir &dir, const TreeSpec &tree, const std::string &name)
{
  const std::string root = dir.file(name);
  write_tree(root, tree);
  return installed_tree(root);
}

class BootrelProgram : public ProgramTest
{
protected:
  // A folder of v1 and the v2 archive published: the test build fetches it
  // from a mirror, the program as built from the override host.
  std::unique_ptr<ProgramFolder> prepared(const char *program)
  {
    // The folder is made first because its constructor writes a version.txt and places the
    // programs; V1 is then laid over it. The caller owns the result, and its destructor kills
    // whatever still runs from the folder.
    auto f = std::make_unique<ProgramFolder>(*svc, program);
    write_tree(f->folder, V1);
    const std::string archive = signedV2Archive(f->dir);
    EXPECT_FALSE(archive.empty());
    f->publish(archive, "2.0", program == std::string(KV_BOOTREL_TEST_PROGRAM) ? "127.0.0.3" : "127.0.0.1", 2);
    return f;
  }

  // Expected trees are kept outside the launcher folder, where they would otherwise show up in the
  // comparison.
  TempDir expected{"bootrel_expected"};
};
} // namespace

// One start of the launcher must give two logged runs: the first installs the files and hands over
// to a new instance, which repeats the command line with -postinstall and does the rest. A second
// start then finds nothing newer.
TEST_F(BootrelProgram, TheLaunchersCommandLineUpdatesV1ToV2AndAReRunOnlyRestoresADeletedFile)
{
  auto f = prepared(KV_BOOTREL_PROGRAM);
  // The entry goes under XDG_DATA_HOME and names launcher_old in the same folder. The update has
  // to point Exec at launcher and keep the -background argument.
  std::filesystem::create_directories(data.file("applications"));
  data.write("applications/Vantorra.desktop", "[Desktop Entry]\nType=Application\nName=Vantorra\nExec=" + f->folder +
                                                "/launcher_old -background\n");
  // The started programs inherit both values from the test's environment. Further down, the
  // restarted launcher must still see them while the logs must not hold the token.
  env.set(VIEWER_ID_ENV, "viewer-7");
  env.set(ONETIME_TOKEN_ENV, "one-time-secret");
  f->run({});

  const std::vector<LoggedRun> runs = f->runs();
  ASSERT_EQ(runs.size(), 2u) << f->allLogs();
  EXPECT_EQ(runs[0].commandLine, "-appid launcherZip -localversion 1.0 -execpath launcher -notify_user_about_failure "
                                 "-conditional_gui_app_restart");
  EXPECT_EQ(runs[0].exitCode, 0);
  EXPECT_NE(runs[0].log.find("Post install operations will be held by the new instance of bootrel"), std::string::npos);
  // The local version is still 1.0 although version.txt already says 2.0 by now, since the new
  // instance gets the first one's arguments with -postinstall added.
  EXPECT_EQ(runs[1].commandLine, "-appid launcherZip -localversion 1.0 -execpath launcher -notify_user_about_failure "
                                 "-conditional_gui_app_restart -postinstall");
  EXPECT_EQ(runs[1].exitCode, 0);
  // The task is started, not waited for.
  EXPECT_TRUE(eventually([&] { return read_file(f->folder + "/task_runs.txt") == "ran\n"; }, 5000ms));
  // The file is no part of v2, so it would upset the tree comparison below. Its absence also lets
  // the last check of this test show that the task did not run again.
  std::filesystem::remove(f->folder + "/task_runs.txt");
  EXPECT_EQ(installed_tree(f->folder), snapshotOf(expected, v2Files(), "v2"))
    << tree_difference(installed_tree(f->folder), snapshotOf(expected, v2Files(), "v2"));
  // v2Files() leaves the launcher out, so its replacement is checked on its own.
  EXPECT_EQ(read_file(f->folder + "/launcher"), v2Archive()["launcher"].content);
  EXPECT_EQ(read_file(data.file("applications/Vantorra.desktop")),
    "[Desktop Entry]\nType=Application\nName=Vantorra\nExec=" + f->folder + "/launcher -background\n");
  // The launcher that was restarted, with the tokens in its environment only.
  const std::vector<std::string> launcherRuns = f->launcherRuns();
  // One line for the start made by run() and one for the restart after the update; the restart is
  // the second.
  ASSERT_EQ(launcherRuns.size(), 2u);
  EXPECT_EQ(launcherRuns[1], "-dontrunbootrel -currentdir " + f->folder + " | viewer=viewer-7 token=one-time-secret");
  EXPECT_EQ(f->allLogs().find("one-time-secret"), std::string::npos);

  // The second run of v2: nothing to update, the deleted file comes back.
  std::filesystem::remove(f->folder + "/lib/new.so");
  env.set(ONETIME_TOKEN_ENV, "");
  f->run({});
  const std::vector<LoggedRun> rerun = f->runs();
  // runs() returns the whole history of the folder: two runs from the update and one from this
  // start. A fourth would mean that a -postinstall instance was started without an update.
  ASSERT_EQ(rerun.size(), 3u);
  EXPECT_EQ(rerun[2].exitCode, 0);
  EXPECT_NE(rerun[2].log.find("No new version available"), std::string::npos);
  EXPECT_NE(rerun[2].log.find("lib/new.so unpacked from"), std::string::npos);
  EXPECT_EQ(installed_tree(f->folder), snapshotOf(expected, v2Files(), "v2 again"))
    << tree_difference(installed_tree(f->folder), snapshotOf(expected, v2Files(), "v2 again"));
  EXPECT_EQ(f->launcherRuns().size(), 3u) << "no restart without an update";
  EXPECT_FALSE(f->has("task_runs.txt")) << "no post-install work without an update";
}

// The altered archive passes the digest check and must be refused by the signature check, before
// anything in the folder changes.
TEST_F(BootrelProgram, ATamperedArchiveEndsWithCodeOneAndChangesNothing)
{
  auto f = std::make_unique<ProgramFolder>(*svc, KV_BOOTREL_PROGRAM);
  write_tree(f->folder, V1);
  const std::string archive = signedV2Archive(f->dir);
  std::string bytes = read_bytes(archive);
  // Flips a single bit and keeps the length: a byte 0x41 would become 0x61.
  bytes[bytes.size() / 2] ^= 0x20; // after the signature was made: the digest the server hands out still matches
  write_bytes(archive, bytes);
  f->publish(archive, "2.0");
  // Taken after publishing and before the run. listing() leaves out the logs, the update folder
  // and bootrel.failed, which is why the marker and update/latest.zip have checks of their own
  // below.
  const std::string before = f->listing();
  f->run({});
  const std::vector<LoggedRun> runs = f->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].exitCode, 1);
  EXPECT_NE(runs[0].log.find("ERROR: downloaded package is not signed by the maker"), std::string::npos);
  EXPECT_TRUE(f->has("bootrel.failed"));
  EXPECT_EQ(read_file(f->folder + "/bootrel.failed"), "");
  EXPECT_EQ(f->listing(), before);
  EXPECT_FALSE(f->has("update/latest.zip")) << "nothing was saved";

  // The next start of the launcher skips the self-update once.
  f->run({});
  EXPECT_EQ(f->runs().size(), 1u);
  EXPECT_FALSE(f->has("bootrel.failed"));
}

// Runs the same update once per table row, each with one kind of server trouble. Rows with exit
// code 0 are troubles the updater must get over by a retry or a fallback host.
TEST_F(BootrelProgram, ThePackageServersFaultsEndInTheirStatuses)
{
  const struct
  {
    // Besides labelling the messages, this text picks out the row whose trouble happens only once,
    // so renaming that row means changing the comparison in the loop too.
    const char *what;
    const char *endpoint;
    const char *host;
    const char *mode;
    // Appended to the override file after the line naming the main host; only the row with the
    // main host down needs it, to name a fallback.
    const char *overrideExtra;
    // Also decides the other checks: with 1 the failure marker must exist and the folder must be
    // unchanged, with 0 there must be no marker.
    int exitCode;
    // Searched for as a part of the logs, so a row may stop before a detail that varies, as the
    // one ending in "curl error: " does.
    const char *logLine;
  } cases[] = {
    {"no such item", "/launcher/update.php", "*", "noitem", "", 1,
      "HTTP ERROR: failed to fetch launcher update URL, curl error: 78"},
    {"a wrong digest once", "/launcher/update.php", "*", "wrong_digest", "", 0, "Update complete."},
    {"a wrong digest every time", "/launcher/update.php", "*", "wrong_digest", "", 1,
      "HTTP ERROR: failed to fetch launcher update URL, curl error: "},
    {"a version with NUL bytes", "/launcher/version.php", "*", "version_nul", "", 1, "Unexpected version answer of 6 bytes"},
    {"a huge version", "/launcher/version.php", "*", "version_huge", "", 1, "Unexpected version answer of 1048576 bytes"},
    {"the main host down", "*", "127.0.0.1", "down", "fallback{ h:t=\"127.0.0.2\" }\n", 0, "Update complete."},
    {"the version service failing", "/launcher/version.php", "*", "status", "", 1,
      "HTTP ERROR: failed to check latest launcher version"},
  };
  for (const auto &c : cases)
  {
    ASSERT_TRUE(svc->reset());
    // A new folder for each row: a bootrel.failed left by the row before would make the launcher
    // skip the update, and old logs would mix with the new ones.
    auto f = prepared(KV_BOOTREL_TEST_PROGRAM);
    f->setOverride(c.overrideExtra);
    const bool once = std::string(c.what) == "a wrong digest once";
    // The last argument is how many requests are hit: 1 lets the retry succeed, -1 sets no limit.
    ASSERT_TRUE(svc->fault(c.endpoint, c.host, c.mode, once ? 1 : -1)) << c.what;
    const std::string before = f->listing();
    f->run({});
    const std::vector<LoggedRun> runs = f->runs();
    ASSERT_FALSE(runs.empty()) << c.what;
    // A successful update logs two runs, the second being the -postinstall one; the last run gives
    // the final result.
    EXPECT_EQ(runs.back().exitCode, c.exitCode) << c.what << "\n" << f->allLogs();
    EXPECT_NE(f->allLogs().find(c.logLine), std::string::npos) << c.what;
    EXPECT_EQ(f->has("bootrel.failed"), c.exitCode == 1) << c.what;
    if (c.exitCode == 1)
    {
      EXPECT_EQ(f->listing(), before) << c.what;
    }
  }
}

TEST_F(BootrelProgram, TheErrorReportAndTheCountersReachTheServices)
{
  // The recorded events are JSON and are picked apart with jq, so the test is skipped on a machine
  // without it.
  if (system("command -v jq > /dev/null") != 0)
    KV_SKIP_MISSING_TOOL("jq");
  UdpReceiver statsd;
  env.set("BOOTREL_TEST_STATSD_HOST", "127.0.0.1");
  env.set("BOOTREL_TEST_STATSD_PORT", std::to_string(statsd.port()));
  env.set("BOOTREL_TEST_EVENT_LOG_HOST", "127.0.0.1");
  env.set("BOOTREL_TEST_EVENT_LOG_HTTP_PORT", std::to_string(svc->httpsPort));
  // The event log's UDP port leads to the same receiver as statsd, so the lines collected below
  // may include more than counters.
  env.set("BOOTREL_TEST_EVENT_LOG_UDP_PORT", std::to_string(statsd.port()));
  env.set("BOOTREL_TEST_EVENT_LOG_CA", svc->ca);
  auto f = std::make_unique<ProgramFolder>(*svc, KV_BOOTREL_TEST_PROGRAM);
  write_tree(f->folder, V1);
  // A bencoded dictionary: each string has its length in front, 4 for "name" and 8 for "vantorra".
  // A changed string needs its number changed too.
  write_bytes(f->folder + "/vantorra.ovp", "d4:name8:vantorrae");
  // The contents are those of the good archive and only the signature is left out, so the refusal
  // can have no other cause.
  f->publish(make_update_archive(f->dir.path, "unsigned.zip", v2Archive(), false), "2.0", "127.0.0.3");
  // Started directly, because the launcher would choose the arguments itself and the token has to
  // be on the command line to show that the log masks it.
  EXPECT_EQ(f->run({"-appid", "launcherZip", "-localversion", "1.0", "/onetime_token=never-logged"}, true), 1);
  EXPECT_NE(f->allLogs().find("Command line: -appid launcherZip -localversion 1.0 /onetime_token=***"), std::string::npos);

  RecordingCallback cb;
  OvHttp::getClient()->getUrlAsync(svc->http("127.0.0.1", "/control/events"), &cb);
  ASSERT_TRUE(cb.waitFinished());
  const std::string events = f->dir.write("events.json", cb.answerText());
  // The filter stands between single quotes in a shell command, so it can't contain one. jq ends
  // each result with a newline, which the expected strings include.
  const auto jq = [&](const std::string &filter) {
    FILE *p = popen(("jq -r '" + filter + "' '" + events + "'").c_str(), "r");
    std::string out = p ? read_stream(p) : "";
    if (p)
      pclose(p);
    return out;
  };
  EXPECT_EQ(jq("length"), "1\n");
  EXPECT_EQ(jq(".[0].meta | [.type, .platform, .version, .error, .origin] | join(\" \")"),
    "bootrel linux64 1.0.0.55 error_corrupted_archive Bootrel\n");
  // jq sorts the keys, so the expected list is alphabetical. system_id is checked only for being
  // there, as its value isn't compared.
  EXPECT_EQ(jq(".[0].meta | keys | join(\",\")"), "error,origin,platform,system_id,type,version\n");
  EXPECT_EQ(jq(".[0].path + \" \" + .[0].user_agent[0:7]"), "/obj Bootrel\n");
  const std::string payload = jq(".[0].payload");
  EXPECT_NE(payload.find("ERROR: downloaded package is not signed by the maker"), std::string::npos);
  EXPECT_EQ(payload.find("never-logged"), std::string::npos);

  const std::vector<std::string> lines = statsd.all(300);
  const std::string tags = ",env=production,circuit=production,application=bootrel,project=vantorra,platform=linux64,"
                           "host=host_client:1|c";
  // Each line is compared whole, for example "started_download_request" followed by the tags. The
  // version has underscores for its dots. Other lines may arrive as well and are ignored.
  for (const char *counter : {"version.1_0_0_55", "started_get_version_request", "get_version_request_success",
         "started_download_request", "error_corrupted_archive"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), counter + tags), lines.end()) << counter;
}

TEST_F(BootrelProgram, WithoutAnApplicationIdTheRunEndsThroughTheFatalPath)
{
  UdpReceiver statsd;
  env.set("BOOTREL_TEST_STATSD_HOST", "127.0.0.1");
  env.set("BOOTREL_TEST_STATSD_PORT", std::to_string(statsd.port()));
  // The process id makes the text unlikely to occur in a dump by chance, so finding it would mean
  // that the environment was written out.
  const std::string secret = "a-token-of-the-environment-" + std::to_string(getpid());
  env.set("BOOTREL_TEST_SECRET", secret);
  auto f = std::make_unique<ProgramFolder>(*svc, KV_BOOTREL_TEST_PROGRAM);
  EXPECT_EQ(f->run({"-background"}, true), 1);
  EXPECT_TRUE(f->has("bootrel.failed"));
  // allLogs() joins every file in the log folder, here the dump and the fatal log too. For the
  // same reason runs().size() would not be the number of runs in this test.
  const std::string log = f->allLogs();
  EXPECT_NE(log.find("ERROR Application ID not specified"), std::string::npos);
  EXPECT_NE(log.find("Could not find application ID."), std::string::npos);
  bool fatalCounted = false;
  // The comma belongs to the match: it ends the counter's name, so a longer name starting with
  // "fatal" doesn't count.
  for (const std::string &line : statsd.all(300))
    fatalCounted = fatalCounted || line.compare(0, 6, "fatal,") == 0;
  EXPECT_TRUE(fatalCounted);
  // The dump and the fatal log are the user's alone, and the dump holds
  // nothing of the environment.
  int dumps = 0, fatalLogs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(f->folder + "/.bootrel_logs"))
  {
    const std::string name = entry.path().filename();
    const bool dump = name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0;
    const bool fatalLog = name.size() > 6 && name.compare(name.size() - 6, 6, ".fatal") == 0;
    if (!dump && !fatalLog)
      continue;
    dumps += dump;
    fatalLogs += fatalLog;
    EXPECT_EQ(int(entry.status().permissions()), 0600) << name;
    if (dump)
    {
      EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << name;
    }
  }
  // Without these counts the loop above would pass even if neither file had been written.
  EXPECT_EQ(dumps, 1);
  EXPECT_EQ(fatalLogs, 1);
}

// The server answers too slowly for the run to finish, so the updater's own limit has to end it
// with the usual failure code and marker.
TEST_F(BootrelProgram, TheOverallLimitEndsARunStuckOnTheServer)
{
  env.set("BOOTREL_TEST_OVERALL_LIMIT_MS", "600");
  auto f = prepared(KV_BOOTREL_TEST_PROGRAM);
  ASSERT_TRUE(svc->fault("/launcher/version.php", "*", "slow", -1, "20"));
  const auto start = std::chrono::steady_clock::now();
  f->run({});
  // run() returns only after the folder is idle or its wait has run out, so this time covers the
  // updater's whole shutdown, not just the launcher's.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the stop of the job is bounded";
  ASSERT_EQ(f->runs().size(), 1u);
  EXPECT_EQ(f->runs()[0].exitCode, 1);
  // The 600 ms limit is logged in whole seconds, which gives 0.
  EXPECT_NE(f->allLogs().find("Main loop was running for over 0 seconds, breaking it now."), std::string::npos);
  EXPECT_TRUE(f->has("bootrel.failed"));
}

TEST_F(BootrelProgram, ASecondInstanceLeavesTheWorkToTheFirst)
{
  auto f = prepared(KV_BOOTREL_TEST_PROGRAM);
  // Slows one request only: long enough to keep the first instance at work while the second
  // starts, after which the first can finish.
  ASSERT_TRUE(svc->fault("/launcher/version.php", "*", "slow", 1, "2"));
  const std::string program = f->folder + "/brannoc_downloader";
  // Spawned without run(), which would wait for it to end and leave no instance for the second to
  // meet.
  const pid_t first = ProgramFolder::spawnQuiet({program, "-appid", "launcherZip", "-localversion", "1.0"});
  ASSERT_GT(first, 0);
  // The logged command line shows that the first instance is under way. Starting the second
  // earlier would leave open which of the two comes first.
  ASSERT_TRUE(eventually([&] { return f->allLogs().find("Command line:") != std::string::npos; }, 5000ms));
  const int second = f->run({"-appid", "launcherZip", "-localversion", "1.0"}, true);
  EXPECT_EQ(second, 0);
  EXPECT_NE(f->allLogs().find("Will exit now to let another instance finish it's job"), std::string::npos);
  // spawnQuiet leaves the child to its caller, so the first instance is reaped here.
  waitpid(first, nullptr, 0);
}

TEST_F(BootrelProgram, AHungMainLoopEndsInAHangReportAndTheFailureMarker)
{
  // The watchdog is cut to one second so that the hang forced at turn 2 is noticed soon. The same
  // 1 returns in the report's arguments and in the log line below.
  env.set("BOOTREL_TEST_WATCHDOG_SECONDS", "1");
  env.set("BOOTREL_TEST_HANG_AT_TURN", "2");
  auto f = prepared(KV_BOOTREL_TEST_PROGRAM);
  ASSERT_TRUE(svc->fault("/launcher/version.php", "*", "slow", -1, "20"));
  // The crash-report program beside it records what it is told.
  write_bytes(f->folder + "/dumpcourier", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/report_args.txt\"\n");
  chmod((f->folder + "/dumpcourier").c_str(), 0755);
  EXPECT_EQ(f->run({"-appid", "launcherZip", "-localversion", "1.0", "-background"}, true), 1);
  EXPECT_TRUE(f->has("bootrel.failed"));
  // The script may still be writing when run() returns, so its file is polled for up to five
  // seconds.
  ASSERT_TRUE(eventually([&] { return read_file(f->folder + "/report_args.txt").find("--Hang") != std::string::npos; },
    5000ms));
  const std::string args = read_file(f->folder + "/report_args.txt");
  // The script prints one argument per line, so this matches --Hang directly followed by its value
  // 1.
  EXPECT_NE(args.find("--Hang\n1\n"), std::string::npos) << args;
  EXPECT_NE(f->allLogs().find("Watchdog hasn't been pinged for 1 seconds"), std::string::npos);
}

TEST_F(BootrelProgram, TheDownloadMustBeASignedZipArchive)
{
  const struct
  {
    const char *what;
    // A std::string, not a pointer, because the empty archive contains NUL bytes. It is 4
    // signature bytes and 18 zeros, 22 in all: the end record that alone makes up a zip without
    // entries. It is well formed and must still be refused.
    std::string bytes;
    const char *logLine;
  } cases[] = {
    {"three bytes", "PK\x03", "ERROR: downloaded package is not a valid zip archive"},
    {"an empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "ERROR: downloaded package is not a valid zip archive"},
    {"a page of text", "<html>maintenance</html>", "ERROR: downloaded package is not a valid zip archive"},
  };
  for (const auto &c : cases)
  {
    ASSERT_TRUE(svc->reset());
    // Each case needs a folder of its own, since the failure marker of the case before would make
    // the launcher skip the update.
    auto f = std::make_unique<ProgramFolder>(*svc, KV_BOOTREL_TEST_PROGRAM);
    const std::string body = f->dir.write("body.bin", c.bytes);
    f->publish(body, "2.0", "127.0.0.3");
    const std::string before = f->listing();
    f->run({});
    ASSERT_EQ(f->runs().size(), 1u) << c.what;
    EXPECT_EQ(f->runs()[0].exitCode, 1) << c.what;
    EXPECT_NE(f->allLogs().find(c.logLine), std::string::npos) << c.what;
    // The message box is checked by the text it leaves in the log. It depends on
    // -notify_user_about_failure, which the launcher passes, so this run goes through the
    // launcher.
    EXPECT_NE(f->allLogs().find("os_message_box(Couldn't update Launcher in " + f->folder + ", Launcher update error"),
      std::string::npos)
      << "the notice the launcher asked for";
    EXPECT_EQ(f->listing(), before) << c.what;
  }
}

TEST_F(BootrelProgram, AnIgnoreMarkerSkipsTheUpdateAfterTheVersionCounter)
{
  UdpReceiver statsd;
  env.set("BOOTREL_TEST_STATSD_HOST", "127.0.0.1");
  env.set("BOOTREL_TEST_STATSD_PORT", std::to_string(statsd.port()));
  auto f = prepared(KV_BOOTREL_TEST_PROGRAM);
  // The marker works by being there; it has no content.
  write_bytes(f->folder + "/ignoreLauncherUpdate", "");
  f->run({});
  ASSERT_EQ(f->runs().size(), 1u);
  EXPECT_EQ(f->runs()[0].exitCode, 0);
  EXPECT_NE(f->allLogs().find("'ignoreLauncherUpdate' file found. Launcher update will be skipped."), std::string::npos);
  const std::vector<std::string> counters = statsd.all(300);
  // Exactly one counter: one for a version request or a download would mean that the update went
  // further than it should.
  ASSERT_EQ(counters.size(), 1u);
  // 17 is the length of the expected text with its comma, so the version is compared to its end
  // and the tags are left out.
  EXPECT_EQ(counters[0].substr(0, 17), "version.1_0_0_55,");
  // A list holding one empty string counts as no requests too.
  EXPECT_TRUE(svc->requests().empty() || svc->requests() == std::vector<std::string>{""});
}

TEST_F(BootrelProgram, ALogFolderItCannotMakeGivesWayToTheStateFolder)
{
  auto f = std::make_unique<ProgramFolder>(*svc, KV_BOOTREL_TEST_PROGRAM);
  // A plain file takes the name of the log folder, so the folder can't be made and opening a log
  // below it fails with "Not a directory".
  write_bytes(f->folder + "/.bootrel_logs", "not a folder");
  // Ends the run early with code 0, so the test is about the log alone and needs no published
  // update.
  write_bytes(f->folder + "/ignoreLauncherUpdate", "");
  EXPECT_EQ(f->run({"-appid", "launcherZip", "-localversion", "1.0"}, true), 0);
  // runs() looks only in the launcher folder, so the log is searched for under XDG_STATE_HOME.
  // That folder is new for each test, hence exactly one log.
  const OvPathSet logs = ov_find_files(OvPath(state.file("brannoc_downloader")), "*.txt", false);
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = read_file(logs.begin()->text());
  EXPECT_NE(log.find("Log folder: can't write a log file in " + f->folder +
                     "/.bootrel_logs: Not a directory; the log is " + logs.begin()->text()),
    std::string::npos)
    << log;
  EXPECT_NE(log.find("Exit with code 0"), std::string::npos) << log;
}
