// Plugins kept current from the online-service stand-in: a plugin folder of
// the test's own, archives built and signed here, the package server's item
// named by the plugin, and the reports that reach the script.
#include "launcher_plugins.h"
#include "plugin_mount.h"
#include "crafted_zip.h"
#include "launcher_run.h"
#include "launcher_script_run.h"

#include <ov_httpTestKit.h>

#include <testServices.h>
#include <ov_file.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Names the plugin in three places that must agree: the script's mountPlugin call, the local
// archive and the server's item.
const char PLUGIN[] = "skin";

// A plugin archive with its version and one page; signed unless asked not to.
std::string buildPlugin(const std::string &path, const std::string &version, const std::string &page, bool sign)
{
  EXPECT_TRUE(write_zip(path, {{"version.txt", version}, {"page.html", page}}));
  if (sign)
  {
    EXPECT_TRUE(sign_zip(path));
  }
  // Read after signing, so the returned bytes include the signature and a test can damage a signed
  // archive.
  return read_bytes(path);
}

class LauncherPlugins : public ::testing::Test
{
protected:
  void SetUp() override
  {
    svc = ov_service();
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->reset());
    set_plugin_home_folder(OvPath(home.c_str()));
  }
  void TearDown() override
  {
    // The home folder is process-wide state, so it is put back before the temporary one is
    // deleted; otherwise later tests would look for plugins in a folder that is gone.
    set_plugin_home_folder(ov_exe_folder());
    (void)!system(("rm -rf " + home).c_str());
  }
  // Spelled out by hand and not taken from plugin_archive_path, so a change of the folder or file
  // name there shows up as a failure.
  std::string localArchive() const { return home + "/launcher_plug/" + PLUGIN + ".zip"; }
  // The server's archive, served from the stand-in's files as the item "skin".
  void serve(const std::string &file, const std::string &version)
  {
    ASSERT_TRUE(svc->control("item", "{\"proj\": \"" + std::string(PLUGIN) + "\", \"urls\": [\"" +
                                       svc->https("127.0.0.1", "/files/" + file) + "\"], \"file\": \"" + file +
                                       "\", \"version\": \"" + version + "\"}"));
  }
  // The page as the file manager holds it now, or "-".
  std::string mountedPage(FileManager &fm)
  {
    // The tests mount at "ui", which turns the archive's page.html into ui/page.html.
    std::string text;
    return fm.copyFile("ui/page.html", text) ? text : "-";
  }

  const OvService *svc = nullptr;
  std::string home = ov_make_temp_folder("plugins");
};
} // namespace

// Runs without the fixture, so it sets, restores and removes its own home folder.
TEST(PluginArchivePath, NamesTheArchiveInThePluginFolderOnce)
{
  const std::string home = ov_make_temp_folder("plugin-path");
  set_plugin_home_folder(OvPath(home.c_str()));
  // The suffix test looks at the last four characters: "Skin.ZIP" is kept with its case, while
  // "skin.zip.old" ends in ".old" and gets another ".zip".
  const struct
  {
    const char *plugin, *file;
  } cases[] = {
    {"skin", "skin.zip"}, {"skin.zip", "skin.zip"}, {"Skin.ZIP", "Skin.ZIP"}, {"skin.zip.old", "skin.zip.old.zip"}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.plugin);
    EXPECT_EQ(plugin_archive_path(c.plugin).text(), home + "/launcher_plug/" + c.file);
  }
  // Asking for a path is enough to create the folder; no archive was written here.
  struct stat st;
  EXPECT_EQ(stat((home + "/launcher_plug").c_str(), &st), 0);

  // A folder that cannot be made gives no path.
  write_text(home + "/blocked", "");
  // The home is now a regular file, so no folder can be created below it.
  set_plugin_home_folder(OvPath((home + "/blocked").c_str()));
  TestLogFile::instance().mark();
  EXPECT_TRUE(plugin_archive_path("skin").empty());
  EXPECT_EQ(TestLogFile::instance().count("Couldn't create folder " + home + "/blocked/launcher_plug"), 1);
  set_plugin_home_folder(ov_exe_folder());
  (void)!system(("rm -rf " + home).c_str());
}

// Each row sets up a local archive, a server archive and perhaps a fault, calls mountPlugin once
// and compares the reports, the mounted page, the page on disk and the log.
TEST_F(LauncherPlugins, TheUpdateCheckKeepsReplacesOrFallsBackToTheLocalPlugin)
{
  struct Case
  {
    const char *name;
    bool developer;
    const char *local;      // the local archive's version, or null for none
    const char *server;     // the server's version text
    const char *serverKind; // "signed", "unsigned", "tampered" or "other-type"
    const char *fault;      // a fault of every version query, or null
    bool mountNow;
    const char *calls;  // the closure's arguments in order
    const char *page;   // the page mounted in the end
    const char *onDisk; // the local archive's page in the end, or "-"
    std::vector<std::string> logged;
  };
  // The digits are MOUNT_* values in order of arrival. "1;2;" is the local archive mounted at once
  // and then a mount after the check; "0;2;" means nothing was there to mount at once, but the
  // download worked.
  const Case cases[] = {
    {"an older local plugin is replaced and mounted", false, "1.0", "2.0", "signed", nullptr, true, "1;2;", "new",
      "new", {"Plugin skin version 1.0", "Updating plugin skin..."}},
    {"the same version is kept and reported once", false, "2.0", "2.0", "signed", nullptr, true, "1;", "old", "old",
      {"Plugin skin already mounted and have no updates"}},
    {"the same version without an immediate mount is mounted by the check", false, "2.0", "2.0", "signed", nullptr,
      false, "2;", "old", "old", {"mountcb not string"}},
    {"a server failure keeps the local plugin mounted", false, "1.0", "2.0", "signed", "status", true, "1;2;", "old",
      "old", {"Couldn't work with http://127.0.0.1:", "Couldn't check plugin skin version, error 3 "}},
    {"no local plugin: nothing mounts at once, the download does", false, nullptr, "2.0", "signed", nullptr, true,
      "0;2;", "new", "new", {"Plugin skin doesn't loaded yet"}},
    {"an unsigned download is refused and the local plugin stays", false, "1.0", "2.0", "unsigned", nullptr, true,
      "1;2;", "old", "old", {"update without a valid signature, kept the local one"}},
    {"a tampered download is refused and the local plugin stays", false, "1.0", "2.0", "tampered", nullptr, true,
      "1;2;", "old", "old", {"update without a valid signature, kept the local one"}},
    {"a developer mounts an unsigned download", true, "1.0", "2.0", "unsigned", nullptr, false, "2;", "new", "new", {}},
    {"a download of another type keeps the old archive", false, "1.0", "2.0", "other-type", nullptr, false, "2;", "old",
      "old", {"Received plugin update of unexpected type application/octet-stream"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc->reset());
    (void)!system(("rm -rf " + home + "/launcher_plug " + home + "/.obsolete").c_str());
    // The developer row is the one that passes false and true, and the one where an unsigned
    // download is expected to mount.
    FileManager fm(!c.developer, c.developer);
    if (c.local)
    {
      ov_create_folders(OvPath((home + "/launcher_plug").c_str()));
      buildPlugin(localArchive(), c.local, "old", true);
    }
    const std::string kind = c.serverKind;
    // The file's extension decides the content type it is served with: "skin.bin" arrives as
    // application/octet-stream, which onUpdate refuses before it looks at the signature.
    const std::string file = kind == "other-type" ? "skin.bin" : "skin.zip";
    std::string bytes = buildPlugin(svc->filesDir + "/skin.zip", c.server, "new", kind != "unsigned");
    if (kind == "tampered")
      bytes[bytes.find("new")] = 'N'; // stored, not deflated: the signature no longer matches
    // The archive is a valid, signed zip under another name, so the content type alone must cause
    // the refusal.
    if (kind == "other-type")
      rename((svc->filesDir + "/skin.zip").c_str(), (svc->filesDir + "/skin.bin").c_str());
    else
      write_bytes(svc->filesDir + "/skin.zip", bytes);
    serve(file, c.server);
    if (c.fault)
    {
      ASSERT_TRUE(svc->fault("/launcher/version.php", "*", c.fault, -1, "404"));
    }

    // Declared after fm, so it is destroyed first and the file manager outlives the run that was
    // given its address.
    LauncherScriptRun run(&fm);
    // The closure appends each result with a semicolon, so one string shows both the order and the
    // number of reports.
    run(std::string("::calls <- \"\"\nsys.mountPlugin(\"ui\", \"skin\", ") + (c.mountNow ? "true" : "false") +
          ", @(r) ::calls += $\"{r};\")\n",
      svc->http("127.0.0.1", ""));
    const std::string expected = c.calls;
    auto calls = [&] { return run("print(::calls)"); };
    // True for the row that expects "1;" with an immediate mount. There the string is already
    // complete when the script returns, so waiting for it would end before the version check; the
    // updater's log line is awaited instead. The "2;" rows have the same length but mount nothing
    // at once, so they can wait for the string.
    const bool once = expected.size() == 2 && c.mountNow;
    if (once)
      EXPECT_TRUE(
        run.pumpUntil([] { return TestLogFile::instance().count("already mounted and have no updates") > 0; }));
    else
      EXPECT_TRUE(run.pumpUntil([&] { return calls() == expected; })) << calls();
    run.drain();
    // Compared again after the drain to catch a report too many, which the wait above would miss.
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(mountedPage(fm), c.page);
    std::string onDisk = "-";
    if (ov_file_exists(OvPath(localArchive().c_str())))
    {
      // A second file manager reads the archive on disk, because fm shows what was mounted and
      // that may differ from what was saved. "-" stands for no file, "?" for a file whose page
      // cannot be read.
      FileManager reader(false, true);
      FileManager::NameSet names;
      reader.mountZipFile("x", OvPath(localArchive().c_str()), &names, 2);
      std::string text;
      onDisk = reader.copyFile("x/page.html", text) ? text : "?";
    }
    EXPECT_EQ(onDisk, c.onDisk);
    const std::string log = TestLogFile::instance().since();
    for (const std::string &line : c.logged)
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("Unsigned launcher plugin"), std::string::npos) << "no question is asked";
    if (!c.local)
    {
      // Without a local version the update request carries "-" in its place, which appears here
      // percent-encoded as %2d.
      const std::vector<std::string> requests = svc->requests();
      EXPECT_NE(std::find(requests.begin(), requests.end(),
                  "127.0.0.1 http GET /launcher/update.php?app_id=skin&consist=1&ver=%2d"),
        requests.end())
        << ::testing::PrintToString(requests);
    }
  }
}

// Both reports go to the event's subscriber, first with mode 1 and then with mode 2, each with the
// file names of its own mount.
TEST_F(LauncherPlugins, AStringCallbackSendsTheMountEventWithTheMountedFiles)
{
  FileManager fm(true, false);
  ov_create_folders(OvPath((home + "/launcher_plug").c_str()));
  buildPlugin(localArchive(), "1.0", "old", true);
  buildPlugin(svc->filesDir + "/skin.zip", "2.0", "new", true);
  serve("skin.zip", "2.0");
  LauncherScriptRun run(&fm);
  run("::events <- \"\"\n"
      "eventbus.subscribe(\"skin_mounted\", function(p) {\n"
      "  ::events += $\"{p.mode}:\"\n"
      "  foreach (f in p.files) ::events += $\"{f},\"\n"
      "  ::events += \";\"\n"
      "})\n"
      "sys.mountPlugin(\"ui\", \"skin\", true, \"skin_mounted\")\n",
    svc->http("127.0.0.1", ""));
  // The names carry the mount point and come in the order of the name set: page.html is first
  // although buildPlugin lists version.txt first.
  const std::string expected = "1:ui/page.html,ui/version.txt,;2:ui/page.html,ui/version.txt,;";
  EXPECT_TRUE(run.pumpUntil([&] { return run("print(::events)") == expected; })) << run("print(::events)");
  EXPECT_EQ(mountedPage(fm), "new");
  const std::string log = TestLogFile::instance().since();
  for (const char *line : {"Immediately mounted plugin skin", "mountcb is string", "send mount event skin_mounted",
         "mainthread skin_mounted"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// With no local archive and no immediate mount, the one report is the 0 that follows when the last
// query has failed.
TEST_F(LauncherPlugins, AFailingVersionQueryTriesEachFallbackHostThenTheFallbackAddressOnce)
{
  FileManager fm(true, false);
  ASSERT_TRUE(svc->fault("/launcher/version.php", "*", "status", -1, "500"));
  LauncherScriptRun run(&fm);
  run("::calls <- \"\"\n"
      "dl.ovpmasterFallbackHosts([\"127.0.0.2\", \"127.0.0.3\"])\n"
      "dl.ovpmasterFallbackIp(\"127.0.0.4\")\n"
      "sys.mountPlugin(\"ui\", \"skin\", false, @(r) ::calls += $\"{r};\")\n",
    svc->http("127.0.0.1", ""));
  EXPECT_TRUE(run.pumpUntil([&] { return run("print(::calls)") == "0;"; })) << run("print(::calls)");
  std::vector<std::string> hosts;
  // A request line starts with the host it was sent to, up to the first space, so the kept
  // prefixes give the order of the attempts.
  for (const std::string &r : svc->requests())
    if (r.find("/launcher/version.php") != std::string::npos)
      hosts.push_back(r.substr(0, r.find(' ')));
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  // Four queries but three fallbacks, since the first went to the base address. The error reaches
  // the plugin once, after the last of them.
  EXPECT_EQ(TestLogFile::instance().count("doing failback call"), 3);
  EXPECT_EQ(TestLogFile::instance().count("Couldn't check plugin skin version, error 22"), 1);
}

// The first three calls return without a report: an empty mount point, an empty plugin name, and a
// number where a closure or an event name belongs. The fourth lacks the callback and is refused by
// the argument count, which the script can catch.
TEST_F(LauncherPlugins, ArgumentsThatNameNoPluginOrNoCallbackStartNothing)
{
  FileManager fm(true, false);
  LauncherScriptRun run(&fm);
  const std::string out =
    run("sys.mountPlugin(\"\", \"skin\", true, @(r) print(r))\n"
        "sys.mountPlugin(\"ui\", \"\", true, @(r) print(r))\n"
        "sys.mountPlugin(\"ui\", \"skin\", true, 5)\n"
        "try { sys.mountPlugin(\"ui\", \"skin\", true) } catch (e) { print(\"count refused\") }\n",
      svc->http("127.0.0.1", ""));
  // The closures would print their result, so this exact text also proves that none of them was
  // called.
  EXPECT_EQ(out, "count refused");
  run.drain();
  // The worker's thread name does not appear in the log, so no updater was started.
  EXPECT_EQ(TestLogFile::instance().count("Launcher plugin updater"), 0);
  for (const std::string &r : svc->requests())
    EXPECT_TRUE(r.empty()) << r;
}

// A refused name is reported as MOUNT_FAIL straight away, and mountPlugin returns before it builds
// a path or starts an updater.
TEST_F(LauncherPlugins, ANameThatIsNoPlainFileNameFailsAtOnceAndTouchesNothingOutside)
{
  FileManager fm(true, false);
  // A signed archive beside the plugin folder, where "../outside" would lead.
  buildPlugin(home + "/outside.zip", "1.0", "outside", true);
  // As script string literals.
  for (const char *name : {"../outside", "sub/skin", "..", ".", "a\\\\b", "ski\\tn"})
  {
    // After C++ and script unescaping, the last two names hold a single backslash and a tab.
    SCOPED_TRACE(name);
    ASSERT_TRUE(svc->reset());
    TestLogFile::instance().mark();
    LauncherScriptRun run(&fm);
    run(std::string("::calls <- \"\"\nsys.mountPlugin(\"ui\", \"") + name + "\", true, @(r) ::calls += $\"{r};\")\n",
      svc->http("127.0.0.1", ""));
    run.drain();
    EXPECT_EQ(run("print(::calls)"), "0;");
    EXPECT_EQ(mountedPage(fm), "-");
    EXPECT_EQ(TestLogFile::instance().count("is not a plain file name, not mounted"), 1);
    EXPECT_EQ(TestLogFile::instance().count("Launcher plugin updater"), 0);
    for (const std::string &r : svc->requests())
      EXPECT_TRUE(r.empty()) << r;
  }
  EXPECT_TRUE(ov_file_exists(OvPath((home + "/outside.zip").c_str())));
  // The name is tested before plugin_archive_path, which would have created this folder.
  EXPECT_FALSE(ov_folder_exists(OvPath((home + "/launcher_plug").c_str())));
  EXPECT_FALSE(ov_folder_exists(OvPath((home + "/.obsolete").c_str())));
}

// The archive is signed after it was crafted, so it passes the signature check and mounts at once.
// Its version entry claims 2^60 bytes against a limit of 4096, so the read is refused and the
// version stays empty. That differs from "2.0", and the download follows as the second report.
TEST_F(LauncherPlugins, AVersionEntryWithAForgedSizeCountsAsNoVersion)
{
  FileManager fm(true, false);
  ov_create_folders(OvPath((home + "/launcher_plug").c_str()));
  ASSERT_TRUE(write_bytes(localArchive(),
    crafted_zip({{"version.txt", "1.0", uint64_t(1) << 60, true}, {"page.html", "old"}})));
  ASSERT_TRUE(sign_zip(localArchive()));
  buildPlugin(svc->filesDir + "/skin.zip", "2.0", "new", true);
  serve("skin.zip", "2.0");
  LauncherScriptRun run(&fm);
  run("::calls <- \"\"\nsys.mountPlugin(\"ui\", \"skin\", true, @(r) ::calls += $\"{r};\")\n",
    svc->http("127.0.0.1", ""));
  EXPECT_TRUE(run.pumpUntil([&] { return run("print(::calls)") == "1;2;"; })) << run("print(::calls)");
  EXPECT_EQ(TestLogFile::instance().count("Couldn't read version from " + localArchive()), 1);
  // The line break right after the space shows that the logged version is empty.
  EXPECT_EQ(TestLogFile::instance().count("Plugin skin version \n"), 1) << TestLogFile::instance().since();
  EXPECT_EQ(mountedPage(fm), "new");
}

// A fallback host is configured, so the zero count of fallback calls below comes from the abort
// and not from a lack of hosts to try.
TEST_F(LauncherPlugins, AnAbortedVersionQueryTriesNoFallback)
{
  FileManager fm(true, false);
  ASSERT_TRUE(svc->fault("/launcher/version.php", "*", "slow", 1, "20"));
  LauncherScriptRun run(&fm);
  run("::calls <- \"\"\n"
      "dl.ovpmasterFallbackHosts([\"127.0.0.2\"])\n"
      "sys.mountPlugin(\"ui\", \"skin\", false, @(r) ::calls += $\"{r};\")\n",
    svc->http("127.0.0.1", ""));
  // Waits until the server has seen the query, so that stopAll interrupts a request in flight; the
  // "slow" fault keeps it open meanwhile.
  ASSERT_TRUE(run.pumpUntil(
    [&]
    {
      for (const std::string &r : svc->requests())
        if (r.find("/launcher/version.php") != std::string::npos)
          return true;
      return false;
    }));
  OvHttp::getClient()->stopAll();
  // The abort still ends in onVersionError, and with no local archive to mount the script gets a
  // single 0.
  EXPECT_TRUE(run.pumpUntil([&] { return run("print(::calls)") == "0;"; })) << run("print(::calls)");
  EXPECT_EQ(TestLogFile::instance().count("doing failback call"), 0);
  EXPECT_EQ(TestLogFile::instance().count("Couldn't check plugin skin version, error 42"), 1);
}
