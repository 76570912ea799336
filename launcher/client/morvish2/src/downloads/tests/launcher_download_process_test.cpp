// The launcher program downloads a game with the loader it makes at
// start-up: the package description, signed with the development key, in
// the launcher's folder, the files from a libtorrent seeder of this test on
// 127.0.0.1 that the script names as a forced peer. The archive's
// loopbackOnly setting keeps that loader to the loopback; the CTest entry
// launcher_download_stays_on_loopback runs this test under strace and fails
// on any address outside it.
#include "dev_sign_key.h"
#include "launcher_run.h"

#include <ovd_testSeeder.h>
#include <ovd_torrentGame.h>

TEST(LauncherDownloadProcess, TheLaunchersLoaderDownloadsAGameFromAPeerOnTheLoopback)
{
  TestKey key = dev_sign_key();
  ASSERT_NE(key, nullptr);
  // The seeder's folder holds the torrent's "game/..." tree.
  TorrentGame game("game");
  TempFolder seed;
  for (const TestGameFile &f : game.files)
    install_test_file(seed.at("game"), f);
  LauncherFolder folder;
  const OvPath ovp(folder.path("game.ovp").c_str());
  ASSERT_TRUE(ov_write_file(ovp, signed_ovp(key.get(), game.description(game.files, "1.0"))));
  TestSeeder seeder(ovp, seed.path);
  ASSERT_GT(seeder.port(), 0);

  LauncherFiles files = launcher_fixture_files();
  files["script.nut"] = "let dl = require(\"launcher.ovdownload\")\n"
                        "dl.forceAddPeer(\"127.0.0.1\", " + std::to_string(seeder.port()) + ")\n"
                        "dl.downloadFiles(\"" + folder.dir + "\", \"game\", null, null,\n"
                        "  function(...) { print(\"download done\\n\") },\n"
                        "  function(code) { print($\"download error {code}\\n\") }, null, null)\n";
  folder.archive(files);
  const pid_t launcher = folder.start({"-background"});
  const bool ended = folder.waitForLog("download done", 60000) || folder.waitForLog("download error", 1);
  const std::string log = folder.log();
  folder.stop(launcher);
  ASSERT_TRUE(ended) << log;
  EXPECT_NE(log.find("Downloads keep to the loopback"), std::string::npos) << log;
  EXPECT_NE(log.find("LT session started"), std::string::npos) << log;
  ASSERT_NE(log.find("download done"), std::string::npos) << log;
  for (const char *path : {"game.exe", "data/readme.txt", "res.zip"})
  {
    OvBytes got, want;
    EXPECT_TRUE(ov_read_file(OvPath(folder.path(path).c_str()), got)) << path;
    ASSERT_TRUE(ov_read_file(seed.at(std::string("game/") + path), want));
    EXPECT_TRUE(got == want) << path;
  }
  EXPECT_GT(seeder.uploaded(), 0);
}
