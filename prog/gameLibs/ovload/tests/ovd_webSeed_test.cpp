// Downloads from nginx web seeds that misbehave: one whose copy of a file
// has a flipped byte, alone or with a good seed to take its place, and the
// blocks libtorrent's web-seed connection loses beside pad files.
#include "ovd_project.h"
#include "ovd_testDownload.h"
#include "ovd_testWebSeed.h"

#include <ov_logCapture.h>

namespace
{
struct WebSeedDownload : DownloadFixture
{
  WebSeedDownload() { cb.queued = false; }

  // The game with a flipped byte in the middle of data/a.pak, in a copy of
  // the seed folder.
  void writeGameWithBadCopy()
  {
    writeGame(files, true);
    for (const LayoutFile &file : files)
    {
      const std::string relative = std::string("game/") + file.path;
      ASSERT_TRUE(ov_create_folders(ov_path_parent(bad.at(relative).text())));
      ASSERT_TRUE(ov_copy_file(seed.at(relative), bad.at(relative), true));
    }
    OvBytes bytes;
    ASSERT_TRUE(ov_read_file(bad.at("game/data/a.pak"), bytes));
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(ov_write_file_bytes(bad.at("game/data/a.pak"), bytes));
  }
  // Every line, for a failure's message.
  static std::string whole(const std::vector<std::string> &lines)
  {
    std::string text;
    for (const std::string &l : lines)
      text += l + "\n";
    return text;
  }
  // The index of the first log line that begins with `prefix`; -1 when none.
  static int firstLine(const std::vector<std::string> &lines, const std::string &prefix)
  {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0)
        return int(i);
    return -1;
  }

  // Starts the download with `server` as the loader's one web seed.
  void downloadFrom(const TestWebSeed &server)
  {
    ASSERT_FALSE(server.url.empty()) << "nginx did not start";
    loader->addHttpSeed(server.url.c_str(), 1);
    project = std::make_unique<OvdProject>(loader, "game", game.path, &cb);
    project->download();
  }

  const std::vector<LayoutFile> files = {{"data/a.pak", 100000}, {"data/b.pak", 60000}, {"last.pak", 9}};
  TempFolder bad;
  LogCapture log;
  std::unique_ptr<OvdProject> project;
};
} // namespace

// The bad seed is asked again as a new seed, and the good one the loader
// got meanwhile takes its place: once the bad seed is dropped at its third
// bad copy, or once libtorrent bans it.
TEST_F(WebSeedDownload, ASeedThatKeepsSendingABadCopyIsReplacedByAGoodOne)
{
  ASSERT_NO_FATAL_FAILURE(writeGameWithBadCopy());
  const TestWebSeed broken(bad.path), good(seed.path);
  ASSERT_FALSE(good.url.empty()) << "nginx did not start";
  ASSERT_NO_FATAL_FAILURE(downloadFrom(broken));
  for (int i = 0; i < 200 && log.count("Torrent resumed") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loader->addHttpSeed(good.url.c_str(), 1);
  ASSERT_TRUE(collectUntil(line("download done"), 60)) << whole(log.lines());
  const std::vector<std::string> lines = log.lines();
  const std::string trace = whole(lines);
  const int first_bad = firstLine(lines, "HTTP seed " + broken.gameUrl() + " sent a bad copy of piece " +
                                           std::to_string(50000 / DL_PIECE) + " (1 of 3), asking it again");
  EXPECT_GE(first_bad, 0) << trace;
  EXPECT_GT(firstLine(lines, "HTTP seed " + good.gameUrl() + " added"), first_bad) << trace;
  for (const LayoutFile &file : files)
    EXPECT_EQ(ovd_file_sha1_hex(game.at(file.path)), ovd_file_sha1_hex(seed.at(std::string("game/") + file.path)))
      << file.path;
}

// libtorrent connects web seeds as the torrent's files count as checked
// when the torrent runs by then, else on its next one-second tick. With the
// session's ticks eight seconds apart, a torrent still paused at the end of
// its check would take that long to ask the seed.
TEST_F(WebSeedDownload, TheSeedIsAskedAsTheCheckEndsNotOnTheNextTick)
{
  writeGame(files, true);
  const TestWebSeed good(seed.path);
  lt::session *session = loader->startSession();
  ASSERT_TRUE(session);
  lt::settings_pack slow;
  slow.set_int(lt::settings_pack::tick_interval, 8000);
  session->apply_settings(std::move(slow));
  // Past the tick the session makes as it starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(downloadFrom(good));
  ASSERT_TRUE(collectUntil(line("download done"), 60)) << whole(log.lines());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4)) << whole(log.lines());
}

// With nothing else to fetch the piece from, the download ends with the
// network error naming the file, instead of asking the bad seed for ever.
TEST_F(WebSeedDownload, ABadCopyOnTheOnlySeedEndsTheDownloadWithANetworkError)
{
  ASSERT_NO_FATAL_FAILURE(writeGameWithBadCopy());
  const TestWebSeed broken(bad.path);
  ASSERT_NO_FATAL_FAILURE(downloadFrom(broken));
  ASSERT_TRUE(collectUntil(line("error 8"), 60)) << whole(log.lines());
  EXPECT_TRUE(collectUntil(line("terminated"), 30)) << ::testing::PrintToString(seen);
  EXPECT_FALSE(saw("download done"));
  const std::string piece = std::to_string(50000 / DL_PIECE);
  EXPECT_EQ(log.count("HTTP seed " + broken.gameUrl() + " removed: 3 bad copies of piece " + piece), 1)
    << whole(log.lines());
  EXPECT_EQ(log.count("No source left for piece " + piece + " of " + game.at("data/a.pak").text() +
                      ": its copies failed the hash check"),
    1) << whole(log.lines());
  EXPECT_EQ(std::string(project->getErrorText()), game.at("data/a.pak").text());
}

// libtorrent's web-seed connection now and then loses the block it completes
// with the zeros of a pad file, and waits 20 s of inactivity before asking
// again; the balancer restarts such a connection at once. Three hundred
// small files in five folders end in as many blocks beside a pad file,
// enough for libtorrent to lose one.
TEST_F(WebSeedDownload, ABlockLostBesidePadFilesDoesNotHoldTheDownload)
{
  std::vector<LayoutFile> many;
  std::vector<std::string> names;
  names.reserve(300);
  static const char *const folders[] = {"данные", "音声", "Ölmalerei", "textures", "ψ"};
  uint32_t random = 7;
  for (int i = 0; i < 300; ++i)
  {
    random = random * 1103515245u + 12345u;
    names.push_back(std::string(folders[i % 5]) + "/файл_" + std::to_string(i) + ".bin");
    many.push_back({names.back().c_str(), 1 + int64_t(random >> 8) % 20000});
  }
  many.push_back({"last.pak", 9});
  writeGame(many, true);
  const TestWebSeed server(seed.path);
  ASSERT_NO_FATAL_FAILURE(downloadFrom(server));
  EXPECT_TRUE(collectUntil(line("download done"), 30)) << whole(log.lines());
}
