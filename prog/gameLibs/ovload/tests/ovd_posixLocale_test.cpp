// Downloads in a process whose character locale is the POSIX one, as a
// program started without LANG has it. libtorrent's own storage (the
// seeder's session, the piece hashes of the seed folder) maps file names
// through that locale and fails on every name outside ASCII; the loader
// makes it UTF-8 when it is made, and names outside ASCII then arrive under
// their own bytes from a web seed and from a peer.
#include "ovd_project.h"
#include "ovd_testDownload.h"
#include "ovd_testWebSeed.h"

#include <locale.h>

namespace
{
// The POSIX character locale from before the case's loader is made; the
// locale of before the case afterwards.
struct PosixCharacterLocale
{
  PosixCharacterLocale() : before(setlocale(LC_CTYPE, nullptr)) { setlocale(LC_CTYPE, "C"); }
  ~PosixCharacterLocale() { setlocale(LC_CTYPE, before.c_str()); }
  const std::string before;
};

// The base classes are made in order: the locale is set before the loader.
struct PosixLocaleDownload : PosixCharacterLocale, DownloadFixture
{
  PosixLocaleDownload() { cb.queued = false; }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(writeGame(files, true)); }

  void downloadAndCompare()
  {
    OvdProject project(loader, "game", game.path, &cb);
    project.download();
    ASSERT_TRUE(collectUntil(line("download done"), 60)) << ::testing::PrintToString(seen);
    for (const LayoutFile &file : files)
    {
      ASSERT_TRUE(ov_file_exists(game.at(file.path))) << file.path;
      EXPECT_EQ(ovd_file_sha1_hex(game.at(file.path)), ovd_file_sha1_hex(seed.at(std::string("game/") + file.path)))
        << file.path;
    }
  }

  // Scripts of several widths, a space, and a file in the folder's root.
  const std::vector<LayoutFile> files = {{"данные/файл_1.bin", 40000}, {"音声/声 二.ogg", 20000},
    {"Ölmalerei/Bild-ä.png", 30000}, {"ψ/αβγ.dat", 5000}, {"🎮/spiel.txt", 17000}, {"last.pak", 9}};
};
} // namespace

TEST_F(PosixLocaleDownload, NamesOutsideAsciiArriveFromAWebSeed)
{
  const TestWebSeed server(seed.path);
  ASSERT_FALSE(server.url.empty()) << "nginx did not start";
  loader->addHttpSeed(server.url.c_str(), 1);
  downloadAndCompare();
}

TEST_F(PosixLocaleDownload, NamesOutsideAsciiArriveFromAPeer)
{
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  loader->forceAddPeer("127.0.0.1", seeder.port());
  loader->waitForResolutions();
  downloadAndCompare();
}
