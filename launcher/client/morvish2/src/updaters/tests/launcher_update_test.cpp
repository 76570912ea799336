// The launcher's update installer: its command line, its signature, and the
// whole way from updateLauncher through the online-service stand-in to the
// started program, a shell script signed here that records its arguments
// and working folder.
#include "installer_sign.h"
#include "launcher_update.h"
#include "launcher_update_cb.h"
#include "launcher_run.h"
#include "launcher_script_run.h"

#include <ov_httpTestKit.h>

#include <archive_sign.h>
#include <eventually.h>
#include <testServices.h>
#include <ov_file.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <regex>
#include <thread>

namespace
{
// The payload followed by its signature line under the development key.
std::string signInstaller(const std::string &payload, const std::string &folder)
{
  const std::string part = folder + "/payload", sig = folder + "/payload.sig";
  write_bytes(part, payload);
  // base64 -A puts the whole signature on one line without a newline, so what is read back is bare
  // Base64 and fits into a single line of the installer.
  const std::string command =
    "openssl dgst -sha256 -sign '" + DEV_SIGN_KEY + "' '" + part + "' | openssl base64 -A > '" + sig + "'";
  EXPECT_EQ(system(command.c_str()), 0);
  const std::string signature = read_bytes(sig);
  remove(part.c_str());
  remove(sig.c_str());
  // The payload comes first and unchanged, so an offset found in it is valid in the result too.
  // Its own last newline stays, which leaves an empty line before the signature line.
  return payload + "\nexesign:" + signature + "\n";
}

OvBytes bytesOf(const std::string &text) { return OvBytes(text.begin(), text.end()); }

// Leaves out names that begin with a dot, which drops "." and ".." as well. A folder that cannot
// be opened gives an empty list, the same answer as an empty folder.
std::vector<std::string> filesIn(const std::string &folder)
{
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}
} // namespace

// The program is named relative to the install folder: "/opt/game/bin/run" under "/opt/game"
// becomes "bin/run", its quotes written as HTML entities. Everything after -cmd is one argument,
// the parameters included. A plain update drops the program and its parameters.
TEST(InstallerArguments, CarryTheFolderSilentModeAndTheJustUpdateCommand)
{
  const struct
  {
    const char *name;
    bool justUpdate;
    const char *program, *parameters;
    std::vector<std::string> args;
  } cases[] = {
    {"a plain update", false, "/opt/game/bin/run", "-x", {"/DIR=/opt/game", "/SILENT"}},
    {"just-update without a program", true, "", "", {"/DIR=/opt/game", "/SILENT", "-cmd", "-justupdate"}},
    {"just-update with a program", true, "/opt/game/bin/run", "",
      {"/DIR=/opt/game", "/SILENT", "-cmd", "-justupdate -execute &quot;bin/run&quot;"}},
    {"just-update with a program and its parameters", true, "/opt/game/bin/run", "-x 1",
      {"/DIR=/opt/game", "/SILENT", "-cmd", "-justupdate -execute &quot;bin/run&quot; -x 1"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer_arguments("/opt/game", c.justUpdate, c.program, c.parameters, "/opt/game"), c.args);
  }
}

TEST(InstallerSign, OnlyTheMakersSignatureOverTheWholeProgramVerifies)
{
  const std::string dir = ov_make_temp_folder("installer-sign");
  const std::string program = "#!/bin/sh\nexit 0\n";
  const std::string good = signInstaller(program, dir);
  const std::string otherKey = dir + "/other.pem";
  ASSERT_EQ(system(("openssl genrsa -out '" + otherKey + "' 2048 2>/dev/null").c_str()), 0);
  std::string changed = good;
  // One letter changes and the length does not, which leaves the signature line where it was.
  changed[program.find("exit")] = 'E';
  std::string badSignature = good;
  // The text ends in a newline, so size() - 5 is the first character of the last group of four
  // Base64 characters. It is never padding and all its six bits count, so another letter there is
  // sure to change the decoded signature.
  badSignature[good.size() - 5] = badSignature[good.size() - 5] == 'A' ? 'B' : 'A';
  const std::string otherSigner = [&]
  {
    const std::string part = dir + "/p", sig = dir + "/p.sig";
    write_bytes(part, program);
    EXPECT_EQ(
      system(
        ("openssl dgst -sha256 -sign '" + otherKey + "' '" + part + "' | openssl base64 -A > '" + sig + "'").c_str()),
      0);
    return program + "\nexesign:" + read_bytes(sig) + "\n";
  }();
  const struct
  {
    const char *name;
    std::string bytes;
    bool ok;
  } cases[] = {
    {"signed by the maker", good, true},
    {"a changed program", changed, false},
    {"a changed signature", badSignature, false},
    {"signed by someone else", otherSigner, false},
    {"no signature line", program, false},
    {"a signature line that is not the last", good + "echo more\n", false},
    {"a signature that is no Base64", program + "\nexesign:%%%\n", false},
    {"nothing", "", false},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_installer_sign(bytesOf(c.bytes), archive_sign_key()), c.ok);
  }
  (void)!system(("rm -rf " + dir).c_str());
}

TEST(UpdateLauncher, StartsOnlyASignedInstallerWithItsCommandLine)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  struct Case
  {
    const char *name;
    const char *installer;   // "signed", "tampered", "unsigned", or "none" (no item)
    bool blockInstallFolder; // "launcher_upd" cannot be made: the temporary folder is used
    bool started;
    const char *calls;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
    {"a signed installer is started silently", "signed", false, true, "done;", {"Full updater command line: "}},
    {"a tampered installer is never started", "tampered", false, false, "done;", {"refused: no valid signature"}},
    {"an unsigned installer is never started", "unsigned", false, false, "done;", {"refused: no valid signature"}},
    {"a failed download calls the error callback", "none", false, false, "error;", {"Update error 78"}},
    {"a download folder that cannot be made falls back to the temporary folder", "signed", true, true, "done;",
      {"using temp folder "}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string dir = ov_make_temp_folder("launcher-update");
    const std::string record = dir + "/argv.txt", temp = dir + "/tmp";
    ov_create_folders(OvPath(temp.c_str()));
    // The fallback folder becomes one inside the case's own tree, so its files can be listed
    // without those of other programs.
    setenv("TMPDIR", temp.c_str(), 1);
    std::string install = dir + "/game";
    if (c.blockInstallFolder)
    {
      // A plain file stands where a parent folder is needed, so making the download folder fails
      // whatever rights the user has.
      write_text(dir + "/file", "");
      install = dir + "/file/game";
    }
    else
    {
      ov_create_folders(OvPath((install + "/launcher_upd").c_str()));
      // Left over from an earlier update. The checks below expect one file after a start and none
      // after a refusal, so this one has to be deleted in both cases.
      write_text(install + "/launcher_upd/stale.exe", "old");
    }
    // The first redirection creates the record and the others append to it: the folder, then one
    // argument a line. The exit keeps the shell from running on into the signature line.
    const std::string script =
      "#!/bin/sh\npwd > '" + record + "'\nfor a in \"$@\"; do echo \"$a\" >> '" + record + "'; done\nexit 0\n";
    std::string bytes = signInstaller(script, dir);
    // Changed after signing, so the signature line is present and well formed but no longer fits
    // the program.
    if (std::string(c.installer) == "tampered")
      bytes[bytes.find("exit")] = 'E';
    if (std::string(c.installer) == "unsigned")
      bytes = script;
    // Written for "none" as well: there the file exists but no item leads to it.
    write_bytes(svc->filesDir + "/installer.bin", bytes);
    ASSERT_TRUE(svc->reset());
    if (std::string(c.installer) != "none")
    {
      ASSERT_TRUE(
        svc->control("item", "{\"proj\": \"ovtest\", \"urls\": [\"" + svc->https("127.0.0.1", "/files/installer.bin") +
                               "\"], \"file\": \"installer.bin\", \"version\": \"1.3\"}"));
    }

    LauncherScriptRun run;
    run.state.launcherId = "ovtest";
    run.state.launcherVersion = "1.2.3";
    // The callbacks append to one text, so a second call or a call of both would show, as in
    // "done;done;" or "done;error;".
    run("::calls <- \"\"\n::progress <- 0\n"
        "sys.updateLauncher(\"" +
          install + "\", @(p) ::progress = p, @() ::calls += \"done;\", @() ::calls += \"error;\")\n",
      svc->http("127.0.0.1", ""));
    EXPECT_TRUE(run.pumpUntil([&] { return run("print(::calls)") == c.calls; })) << run("print(::calls)");
    const std::string folder = c.blockInstallFolder ? temp : install + "/launcher_upd";
    if (c.started)
    {
      // The installer is a process of its own and may still be writing after the done callback.
      // /SILENT is its last argument, so the record is whole once it appears. The wait gives up
      // after 500 rounds of 10 ms, about 5 seconds.
      for (int i = 0; i < 500 && read_text(record).find("/SILENT") == std::string::npos; i++)
        usleep(10000);
      EXPECT_EQ(read_text(record), folder + "\n/DIR=" + install + "\n/SILENT\n");
      const std::vector<std::string> files = filesIn(folder);
      ASSERT_EQ(files.size(), 1u);
      // For example ovtest_1.2.3_updABCDEFGH.exe: the launcher's id and its present version, not
      // the 1.3 on offer, then eight letters from A to Y.
      EXPECT_TRUE(std::regex_match(files[0], std::regex("ovtest_1\\.2\\.3_upd[A-Y]{8}\\.exe"))) << files[0];
    }
    else
    {
      // Work still queued has to finish first, or the absence of the record would prove nothing.
      run.drain();
      EXPECT_FALSE(ov_file_exists(OvPath(record.c_str())));
      EXPECT_TRUE(filesIn(folder).empty()) << "the stale file is gone and nothing was written";
    }
    // The done callback is posted before the installer is checked: its
    // lines may follow the script's call.
    for (const std::string &line : c.logged)
      EXPECT_TRUE(eventually([&] { return TestLogFile::instance().since().find(line) != std::string::npos; },
                    std::chrono::seconds(10)))
        << line << "\n" << TestLogFile::instance().since();
    const std::vector<std::string> requests = svc->requests();
    // Expected in every case, also where the service has no item to answer with.
    EXPECT_NE(
      std::find(requests.begin(), requests.end(), "127.0.0.1 http GET /launcher/update.php?app_id=ovtest&consist=1"),
      requests.end());
    unsetenv("TMPDIR");
    (void)!system(("rm -rf " + dir).c_str());
  }
}

TEST(UpdateLauncher, AnEmptyInstallFolderStartsNothing)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  ASSERT_TRUE(svc->reset());
  LauncherScriptRun run;
  run(
    "sys.updateLauncher(\"\", @(p) print(p), @() print(\"done\"), @() print(\"error\"))\n", svc->http("127.0.0.1", ""));
  run.drain();
  size_t sent = 0;
  for (const std::string &r : svc->requests())
    sent += !r.empty();
  EXPECT_EQ(sent, 0u);
}

namespace
{
// The closure in the root table's slot, held as the natives hold it.
SqClosureHolderPtr rootClosure(HSQUIRRELVM vm, const char *name)
{
  // sq_get replaces the pushed name by the value, which leaves the root table at -2 and the
  // closure at -1. Popping both restores the stack's depth.
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  EXPECT_EQ(sq_get(vm, -2), SQ_OK) << name;
  HSQOBJECT value;
  sq_getstackobj(vm, -1, &value);
  SqClosureHolderPtr holder(new SqClosureHolder(vm, value));
  sq_pop(vm, 2);
  return holder;
}
} // namespace

TEST(LauncherUpdateCb, ReportsEachNewPercentOnceAndNothingAfterTheShutdownBegan)
{
  const std::string dir = ov_make_temp_folder("update-cb");
  LauncherScriptRun run;
  run.state.launcherId = "ovtest";
  run("::calls <- \"\"\n::p <- @(x) ::calls += $\"p{x};\"\n::d <- @() ::calls += \"done;\"\n"
      "::e <- @() ::calls += \"error;\"\n");
  // Properly signed and leaving a file when run, so in the shutdown case only the shutdown can be
  // what keeps it from starting.
  const OvBytes installer = bytesOf(signInstaller("#!/bin/sh\ntouch '" + dir + "/ran'\n", dir));
  struct Case
  {
    const char *name;
    bool shutdown;
    std::vector<int> percents;
    bool answer;
    const char *calls;
  };
  // A percent is compared with the last one only: 5, 5, 7, 7, 5 reports 5, 7 and then 5 again. The
  // comparison starts from 0, so a first 0 counts as a repeat.
  const Case cases[] = {
    {"a repeated percent is reported once", false, {5, 5, 7, 7, 5}, false, "p5;p7;p5;"},
    {"0 is where the progress starts", false, {0, 0, 1}, false, "p1;"},
    {"the done callback comes first", false, {50}, true, "p50;done;"},
    {"after the shutdown began nothing is called and nothing started", true, {10, 20}, true, ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    run("::calls = \"\"");
    auto *cb = new LauncherUpdateCb(rootClosure(run.vm(), "p"), rootClosure(run.vm(), "d"), rootClosure(run.vm(), "e"),
      OvPath((dir + "/game").c_str()), OvPath(dir.c_str()), run.state);
    if (c.shutdown)
      script_shutdown_event().set();
    // As a request thread calls it: the queue folds no duplicates posted there.
    std::thread(
      [&]
      {
        for (int percent : c.percents)
          cb->onProgress("", percent);
        if (c.answer)
          cb->onAnswer("", c.shutdown ? installer : OvBytes());
        cb->onFinish("");
      })
      .join();
    // Cleared after the join, so all the calls above saw the event set, and before the next case,
    // which needs it clear.
    script_shutdown_event().reset();
    run.drain();
    EXPECT_EQ(run("print(::calls)"), c.calls);
    EXPECT_FALSE(ov_file_exists(OvPath((dir + "/ran").c_str())));
  }
  (void)!system(("rm -rf " + dir).c_str());
}
