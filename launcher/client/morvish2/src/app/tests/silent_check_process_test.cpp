// The launcher program end to end in its silent check and in a background
// run: a game installed in the launcher's folder, its description signed
// with the development key, and the package server played by the
// online-service stand-in.
#include "dev_sign_key.h"
#include "launcher_run.h"

#include <ov_httpTestKit.h>
#include <ovd_testGame.h>

#include <chrono>
#include <regex>

namespace
{
const char *const GAME = "game";
// version.txt of the fixture archive and the installed description.
const char *const CURRENT = "1.2.3";

struct Fault
{
  const char *endpoint, *mode, *arg;
};

struct SilentCheckCase
{
  const char *name;
  const char *tag;
  // What the package server hands out for the launcher and for the game.
  const char *launcherVersion, *gameVersion;
  std::vector<Fault> faults;
  std::vector<std::string> markers;
  // A change to the installed game before the run.
  void (*alter)(LauncherFolder &);
  int code;
  // Logged in this order; never logged.
  std::vector<std::string> logged, notLogged;
  // The package-server paths asked, in order, repeats folded.
  std::vector<std::string> asked;
};

void intact(LauncherFolder &) {}

void longer_readme(LauncherFolder &f) { write_text(f.path("data/readme.txt"), "longer text"); }

// The installed description, signed with a key the launcher does not know.
void resigned(LauncherFolder &f)
{
  TestKey other = make_key();
  TestGame game(other.get(), GAME);
  ASSERT_EQ(system(("cp " + std::string(game.ovp().text()) + " " + f.path("game.ovp")).c_str()), 0);
}

// The package-server paths of the stand-in's recorded requests, repeats
// folded.
std::vector<std::string> asked_paths(const OvService &svc)
{
  std::vector<std::string> paths;
  for (const std::string &r : svc.requests())
  {
    const size_t target = r.rfind(' ') + 1;
    const std::string path = r.substr(target, r.find('?', target) - target);
    if (path != "/echo" && (paths.empty() || paths.back() != path))
      paths.push_back(path);
  }
  return paths;
}

// The launcher's folder: the UI archive whose script points the package
// server at the stand-in, the stand-in's CA as the bundle beside the
// program, and the game installed there.
void install_fixture(LauncherFolder &folder, const OvService &svc, EVP_PKEY *key, const std::string &script = "")
{
  LauncherFiles files = launcher_fixture_files();
  // The news fetch makes the launcher trust the bundle beside it for the
  // stand-in's host, as it does for every host its scripts fetch from.
  files["script.nut"] = "require(\"launcher.net\").getGameNews(\"" + svc.https("127.0.0.1", "/echo") +
                        "\", function(...) {})\nrequire(\"launcher.ovdownload\").overrideOvpmaster(\"" +
                        svc.https("127.0.0.1", "") + "\")\n" + script;
  folder.archive(files);
  ASSERT_EQ(system(("cp " + svc.ca + " " + folder.path("ca-bundle.crt")).c_str()), 0);
  TestGame game(key, GAME);
  ASSERT_EQ(system(("cp -a " + std::string(game.dir.path.text()) + "/. " + folder.dir).c_str()), 0);
}

} // namespace

TEST(LauncherSilentCheck, AnswersWithTheExitCodeWhetherLauncherGameAndFilesAreCurrent)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  TestKey key = dev_sign_key();
  ASSERT_NE(key, nullptr);
  const std::string launcherUpToDate = "Launcher is up to date", gameUpToDate = "Game is up to date",
                    filesIntact = "Fast check passed, no corrupted files found",
                    versionPhp = "/launcher/version.php", gameVersionPhp = "/ovitem/get_version.php";
  const SilentCheckCase cases[] = {
    {"everything current", "", CURRENT, CURRENT, {}, {}, intact, 0,
      {"Silent check mode on for project game", launcherUpToDate, gameUpToDate, filesIntact, "Exit with code 0"}, {},
      {versionPhp, gameVersionPhp}},
    {"a tagged game asks with its tag", "beta", CURRENT, CURRENT, {}, {}, intact, 0,
      {"Silent check mode on for project game with tag beta", launcherUpToDate, gameUpToDate, filesIntact,
        "Exit with code 0"},
      {}, {versionPhp, gameVersionPhp}},
    {"a newer launcher", "", "1.2.4", CURRENT, {}, {}, intact, 1, {"Newer launcher found", "Exit with code 1"},
      {launcherUpToDate, gameUpToDate}, {versionPhp}},
    {"an older launcher on the server differs too", "", "1.2.2", CURRENT, {}, {}, intact, 1,
      {"Newer launcher found", "Exit with code 1"}, {}, {versionPhp}},
    {"a newer game", "", CURRENT, "1.2.4", {}, {}, intact, 2,
      {launcherUpToDate, "Newer game found", "Exit with code 2"}, {gameUpToDate, "Fast check"},
      {versionPhp, gameVersionPhp}},
    {"no package description counts as a newer game", "", CURRENT, CURRENT, {}, {},
      [](LauncherFolder &f) { ASSERT_EQ(remove(f.path("game.ovp").c_str()), 0); }, 2,
      {launcherUpToDate, "game.ovp not found", "Newer game found", "Exit with code 2"}, {"Fast check"},
      {versionPhp}},
    {"a damaged installed file", "", CURRENT, CURRENT, {}, {},
      longer_readme, 3,
      {launcherUpToDate, gameUpToDate, "Some files seems corrupted", "Exit with code 3"}, {filesIntact},
      {versionPhp, gameVersionPhp}},
    {"a missing installed file", "", CURRENT, CURRENT, {}, {},
      [](LauncherFolder &f) { ASSERT_EQ(remove(f.path("data/a.bin").c_str()), 0); }, 3,
      {gameUpToDate, "Some files seems corrupted", "Exit with code 3"}, {filesIntact}, {versionPhp, gameVersionPhp}},
    {"a description signed with another key", "", CURRENT, CURRENT, {}, {}, resigned, 100,
      {gameUpToDate, "is not signed by the maker and is not used", "Exit with code 100"},
      {filesIntact, "Some files seems corrupted"}, {versionPhp, gameVersionPhp}},
    {"the server knows no such game", "", CURRENT, CURRENT, {{"/ovitem/get_version.php", "noitem", ""}}, {}, intact,
      100, {launcherUpToDate, "Version check failed", "Exit with code 100"}, {gameUpToDate, "Fast check"},
      {versionPhp, gameVersionPhp}},
    {"the game version endpoint down", "", CURRENT, CURRENT, {{"/ovitem/get_version.php", "down", ""}}, {}, intact,
      100, {launcherUpToDate, "Version check failed", "Exit with code 100"}, {gameUpToDate, "Fast check"},
      {versionPhp, gameVersionPhp}},
    {"the launcher version endpoint down", "", CURRENT, CURRENT, {{"/launcher/version.php", "down", ""}}, {}, intact,
      100, {"doing failback call", "Exit with code 100"}, {launcherUpToDate, "Newer launcher found", gameUpToDate},
      {versionPhp}},
    {"the launcher version endpoint failing with 503", "", CURRENT, CURRENT,
      {{"/launcher/version.php", "status", "503"}}, {}, intact, 100, {"doing failback call", "Exit with code 100"},
      {launcherUpToDate, "Newer launcher found", gameUpToDate}, {versionPhp}},
    {"the game version endpoint failing with 503", "", CURRENT, CURRENT,
      {{"/ovitem/get_version.php", "status", "503"}}, {}, intact, 100,
      {launcherUpToDate, "Version check failed", "Exit with code 100"},
      {gameUpToDate, "Newer game found", "Fast check"}, {versionPhp, gameVersionPhp}},
    {"ignoreLauncherUpdate skips a newer launcher", "", "1.2.4", CURRENT, {}, {"ignoreLauncherUpdate"}, intact, 0,
      {"ignoreLauncherUpdate found, so launcher version check skipped", gameUpToDate, filesIntact,
        "Exit with code 0"},
      {launcherUpToDate, "Newer launcher found"}, {gameVersionPhp}},
    {"ignoreGameUpdate skips a newer game", "", CURRENT, "1.2.4", {}, {"ignoreGameUpdate"}, intact, 0,
      {launcherUpToDate, "ignoreGameUpdate found, so game version check skipped", filesIntact, "Exit with code 0"},
      {gameUpToDate, "Newer game found"}, {versionPhp}},
    {"with both markers only the files are checked", "", "1.2.4", "1.2.4", {},
      {"ignoreLauncherUpdate", "ignoreGameUpdate"}, longer_readme, 3,
      {"ignoreLauncherUpdate found, so launcher version check skipped",
        "ignoreGameUpdate found, so game version check skipped", "Some files seems corrupted", "Exit with code 3"},
      {"Newer"}, {}},
  };
  for (const SilentCheckCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc->reset());
    ASSERT_TRUE(
      svc->control("item", std::string("{\"proj\": \"ovtest\", \"version\": \"") + c.launcherVersion + "\"}"));
    ASSERT_TRUE(svc->control("item", std::string("{\"proj\": \"") + GAME + "\", \"tag\": \"" + c.tag +
                                       "\", \"version\": \"" + c.gameVersion + "\"}"));
    for (const Fault &f : c.faults)
      ASSERT_TRUE(svc->fault(f.endpoint, "*", f.mode, -1, f.arg));

    LauncherFolder folder;
    install_fixture(folder, *svc, key.get());
    for (const std::string &marker : c.markers)
      write_text(folder.path(marker), "");
    c.alter(folder);

    std::vector<std::string> args = {"-background", "-silentcheck", "-project", GAME};
    if (*c.tag)
      args.insert(args.end(), {"-tag", c.tag});
    // A run takes about a second (a few under the sanitizers on a small
    // machine); one that hangs is killed and fails here.
    EXPECT_EQ(folder.run(args, 30000), c.code);
    const std::string log = folder.log();
    expect_in_order(log, c.logged);
    for (const std::string &line : c.notLogged)
      EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(asked_paths(*svc), c.asked);
    // Each asks about the launcher or the game it is about.
    for (const std::string &r : svc->requests())
    {
      if (r.find(versionPhp + "?") != std::string::npos)
      {
        EXPECT_TRUE(r.ends_with("?app_id=ovtest&ver=1%2e2%2e3")) << r;
      }
      else if (r.find(gameVersionPhp + "?") != std::string::npos)
      {
        EXPECT_TRUE(r.ends_with(std::string("?proj=game&tag=") + c.tag)) << r;
      }
    }
  }
}

// The scripts of a background start check the game's version and files on
// the service and then report their work complete; the launcher ends at the
// first window timer 31 seconds after that.
TEST(LauncherBackgroundRun, ChecksItsGameOnTheServiceThenEndsThirtyOneSecondsAfterItsWorkCompleted)
{
  const OvService *svc = ov_service();
  ASSERT_NE(svc, nullptr);
  TestKey key = dev_sign_key();
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(svc->reset());
  ASSERT_TRUE(svc->control("item", std::string("{\"proj\": \"") + GAME + "\", \"tag\": \"\", \"version\": \"" +
                                     CURRENT + "\"}"));
  LauncherFolder folder;
  const std::string script = "let dl = require(\"launcher.ovdownload\")\n"
                             "let sys = require(\"launcher.system\")\n"
                             "let folder = \"" + folder.dir + "\"\n"
                             "dl.checkGameVersion(folder, \"game\", \"\", function(newer) {\n"
                             "  print($\"game newer {newer}\\n\")\n"
                             "  dl.checkFilesFast(folder, \"game\", null, function(intact) {\n"
                             "    print($\"files intact {intact}\\n\")\n"
                             "    sys.backgroundComplete()\n"
                             "  }, null)\n"
                             "}, 0)\n";
  install_fixture(folder, *svc, key.get(), script);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(folder.run({"-background"}, 60000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const std::string log = folder.log();
  expect_in_order(log, {"Running in background", "game newer false", "files intact true", "Time to exit",
                         "Exit with code 0"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("(\\d+) second complete. Time to exit"))) << log;
  EXPECT_GE(std::stoi(m[1]), 31);
  EXPECT_LE(std::stoi(m[1]), 33);
  EXPECT_EQ(asked_paths(*svc), std::vector<std::string>{"/ovitem/get_version.php"});
}
