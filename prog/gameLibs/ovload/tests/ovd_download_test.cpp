#include "ovd_download.h"
#include "ovd_testDownload.h"

#include <eventually.h>
#include <ov_logCapture.h>

#include <libtorrent/announce_entry.hpp>

namespace
{
constexpr int PIECE = DL_PIECE;

struct DownloadAction : DownloadFixture
{
};
} // namespace

TEST_F(DownloadAction, MapsPackageFilesOntoTheTorrentAndItsPacks)
{
  writeGame({{"bin/game.exe", 70000}, {"hd/tex.dds", 2 * PIECE}, {"hd/more.dds", 5}, {"last.pak", 9}}, true);
  OvdProject project(loader, "game", game.path, &cb);
  OvdProject::Download download(&project, "Files download", false);
  LogCapture log;
  const bool prepared = download.prepare();
  ASSERT_TRUE(prepared) << ::testing::PrintToString(log.lines());
  // Torrent files: exe, pad, tex, more, pad, last.
  const int expected[] = {0, 2, 3, 5};
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(download.torrentFileIndex(i), expected[i]) << i;
  EXPECT_EQ(download.torrentFileIndex(4), -1);
  // Pack names ignore case; files outside packs are under "-".
  EXPECT_EQ(download.packFiles["hd"], (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(download.packFiles["-"], (std::vector<uint32_t>{0, 3}));
  EXPECT_TRUE(download.confirmEvent.isSet());
  // The project's storage serves the same layout.
  project.storageState->attach(1);
  EXPECT_EQ(project.storageState->torrentFiles().size(), 6u);
}

TEST_F(DownloadAction, RefusesDescriptionsTheStorageCannotServe)
{
  const struct
  {
    const char *name;
    std::vector<LayoutFile> files;
    bool pads;
    std::string project;
    std::string line;
  } cases[] = {
    {"files not starting pieces", {{"a.bin", 100}, {"b.bin", 100}}, false, "proj", "Torrent file game/b.bin is not where"},
    {"no project name", {{"a.bin", 100}}, true, "", "Couldn't get project or version from"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    writeGame(c.files, c.pads, c.project);
    OvdProject project(loader, "game", game.path, &cb);
    OvdProject::Download download(&project, "Files download", true);
    LogCapture log;
    EXPECT_FALSE(download.prepare());
    EXPECT_EQ(download.torrentInfo, nullptr);
    bool logged = false;
    for (const std::string &l : log.lines())
      logged = logged || l.find(c.line) != std::string::npos;
    EXPECT_TRUE(logged) << c.line;
    EXPECT_FALSE(download.confirmEvent.isSet());
  }
}

TEST_F(DownloadAction, StartAddsTheTorrentWithFourSeedsItsTrackersAndForcedPeers)
{
  writeGame({{"bin/game.exe", 70000}, {"last.pak", 9}}, true);
  for (int i = 0; i < 5; ++i)
    loader->addHttpSeed(("http://127.0.0.1:9/s" + std::to_string(i)).c_str(), 1);
  const char *global[] = {"http://127.0.0.1:9/announce"};
  loader->setTrackers(global, 1);
  loader->forceAddPeer("127.0.0.1", 9);
  loader->waitForResolutions();
  OvdProject project(loader, "game", game.path, &cb);
  project.packPriorities["-"] = 9;
  LogCapture log;
  {
    OvdProject::Download download(&project, "Files download", false);
    ASSERT_TRUE(download.prepare());
    ASSERT_TRUE(download.startTorrent());
    ASSERT_TRUE(download.handle.is_valid());
    // The seeds are handed over as the torrent's files count as checked.
    EXPECT_TRUE(eventually([&] { return download.handle.url_seeds().size() == 4u; }, std::chrono::seconds(20)))
      << download.handle.url_seeds().size();
    // No local trackers: the global ones come at once and are not held back.
    EXPECT_TRUE(download.globalTrackersAdded);
    const std::vector<lt::announce_entry> trackers = download.handle.trackers();
    ASSERT_EQ(trackers.size(), 1u);
    EXPECT_EQ(trackers[0].url, global[0]);
    EXPECT_EQ(log.count("Forced peer 127.0.0.1:9"), 1);
    // Pad files are never fetched; the clamped pack priority reached the files.
    EXPECT_EQ(download.handle.file_priority(lt::file_index_t(1)), lt::dont_download);
    EXPECT_EQ(download.handle.file_priority(lt::file_index_t(0)), lt::top_priority);
    EXPECT_TRUE(download.handle.flags() & lt::torrent_flags::sequential_download);

    // The same torrent once more fails as an add error, leaving the first.
    OvdProject::Download twin(&project, "Files download", false);
    ASSERT_TRUE(twin.prepare());
    EXPECT_FALSE(twin.startTorrent());
    EXPECT_FALSE(twin.handle.is_valid());
    EXPECT_EQ(log.count("LT error: torrent already exists in session"), 1) << ::testing::PrintToString(log.lines());
  }
}

// The seed set gives its seeds out again once all are taken; the start
// takes each once, at most four, with one line each.
TEST_F(DownloadAction, StartAddsEachHttpSeedOnceAtMostFour)
{
  writeGame({{"bin/game.exe", 70000}, {"last.pak", 9}}, true);
  for (const int seeds : {1, 2, 5})
  {
    SCOPED_TRACE(seeds);
    OvdLoader *own = ovd_test_loader<OvdLoader>(store.path);
    own->setAllowUnsignedOvp(true);
    for (int i = 0; i < seeds; ++i)
      own->addHttpSeed(("http://127.0.0.1:9/s" + std::to_string(i)).c_str(), 1);
    {
      OvdProject project(own, "game", game.path, &cb);
      OvdProject::Download download(&project, "Files download", false);
      LogCapture log;
      ASSERT_TRUE(download.prepare());
      ASSERT_TRUE(download.startTorrent());
      std::vector<std::string> added;
      for (const std::string &l : log.lines())
        if (l.rfind("HTTP seed ", 0) == 0 && l.size() > 16 && l.compare(l.size() - 6, 6, " added") == 0)
          added.push_back(l);
      const size_t expected = size_t(std::min(seeds, 4));
      EXPECT_EQ(added.size(), expected) << ::testing::PrintToString(added);
      EXPECT_EQ(std::set<std::string>(added.begin(), added.end()).size(), added.size())
        << ::testing::PrintToString(added);
      EXPECT_TRUE(eventually([&] { return download.handle.url_seeds().size() == expected; }, std::chrono::seconds(20)))
        << download.handle.url_seeds().size();
    }
    own->release();
  }
}

TEST_F(DownloadAction, RunFetchesEveryFileFromALocalSeederAndDoesTheFinalSteps)
{
  writeGame({{"bin/game.exe", 70000}, {"data/aligned.bin", 2 * PIECE}, {"hd/tex.dds", 5}, {"last.pak", 40001}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  loader->forceAddPeer("127.0.0.1", seeder.port());
  loader->waitForResolutions();

  cb.queued = false;
  LogCapture log;
  {
    OvdProject project(loader, "game", game.path, &cb);
    project.download();
    EXPECT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(collectUntil(line("state 6 from 5")));
    project.stop();
  }
  collectUntil(line("terminated"), 10);
  // The pack is not enabled, so its file is neither fetched nor reported.
  EXPECT_FALSE(ov_file_exists(game.at("hd/tex.dds")));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "file hd/tex.dds"), 0);
  for (const char *file : {"bin/game.exe", "data/aligned.bin", "last.pak"})
  {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("file ") + file), 1) << file;
    EXPECT_EQ(ovd_file_sha1_hex(game.at(file)), ovd_file_sha1_hex(seed.at(std::string("game/") + file))) << file;
  }
  // Without confirmation mode the list still reaches the launcher, with the
  // wanted size and the bytes the missing files lack, neither counting pads.
  EXPECT_TRUE(saw("to download bin/game.exe data/aligned.bin last.pak")) << ::testing::PrintToString(seen);
  const std::string wanted = std::to_string(70000 + 2 * PIECE + 40001);
  EXPECT_TRUE(saw("size " + wanted + " " + wanted)) << ::testing::PrintToString(seen);
  EXPECT_EQ(log.count("Waiting for download confirmation..."), 0);
  EXPECT_TRUE(saw("pack -"));
  EXPECT_TRUE(saw("state 4 from 2"));
  EXPECT_TRUE(saw("terminated"));
  // The final steps leave no marker of an unfinished download behind.
  EXPECT_FALSE(ov_file_exists(game.at("game.ovp.update")));
  EXPECT_FALSE(ov_file_exists(game.at("game.ovp.resume")));
}

// The torrent's first report of downloading has the files still to come
// listed; a pack found complete meanwhile has its final steps done at once,
// and the events they wait through may finish the whole torrent. The list
// taken before must not be kept then: the finish removed the marker of an
// unfinished download, and the next fast check would find it again.
TEST_F(DownloadAction, AFinishWhileTheFilesToComeAreListedLeavesNoListBehind)
{
  writeGame({{"data/a.pak", 3 * PIECE}, {"hd/tex.dds", 100}}, true, "proj", ovp_tags({{"pack_hd", {{"", {"hd/*"}}}}}));
  ASSERT_TRUE(ov_create_folders(game.at("hd")));
  ASSERT_TRUE(ov_copy_file(seed.at("game/hd/tex.dds"), game.at("hd/tex.dds"), true));
  TempFolder packs;
  cb.queued = false;
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.enableContentPacks(packs.path.c_str());
  project.enablePack("hd");
  OvdProject::Download download(&project, "Files download", false);
  ASSERT_TRUE(download.prepare());
  // libtorrent's reports as they came in that order: downloading, and the
  // finish right behind it.
  using lt::torrent_status;
  for (const auto &[state, previous] : {std::pair{torrent_status::downloading, torrent_status::checking_resume_data},
         std::pair{torrent_status::finished, torrent_status::downloading}})
  {
    OvdTorrentEvent report;
    report.kind = OvdTorrentEvent::STATE_CHANGED;
    report.state = state;
    report.previous = previous;
    download.events.push(report);
  }
  std::thread loop([&] { download.run(); });
  const bool done = collectUntil(line("download done"), 20);
  download.stopEvent.set();
  loop.join();
  ASSERT_TRUE(done) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("Update file data/a.pak"), 1) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(ov_file_exists(game.at("game.ovp.update"))) << ::testing::PrintToString(log.lines());
}

// libtorrent reports every block that failed as a file error of its own,
// hundreds of them when a disk fills up: each file's error is logged once,
// and the first ends the download with its code.
TEST_F(DownloadAction, TheFileErrorsOfOneFileAreLoggedOnce)
{
  writeGame({{"a.pak", 3 * PIECE}, {"b.pak", 3 * PIECE}}, true);
  cb.queued = false;
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  OvdProject::Download download(&project, "Files download", false);
  ASSERT_TRUE(download.prepare());
  const auto message = [&](const char *file) {
    return "game partfile_write (" + game.at(file).text() + ") error: No space left on device";
  };
  for (int block = 0; block < 3; ++block)
    for (const char *file : {"a.pak", "b.pak"})
    {
      OvdTorrentEvent report;
      report.kind = OvdTorrentEvent::FILE_ERROR;
      report.file = game.at(file).text();
      report.error = lt::error_code(ENOSPC, lt::system_category());
      report.message = message(file);
      download.events.push(report);
    }
  std::thread loop([&] { download.run(); });
  const bool ended = collectUntil(line("terminated"), 20);
  download.stopEvent.set();
  loop.join();
  ASSERT_TRUE(ended) << ::testing::PrintToString(log.lines());
  for (const char *file : {"a.pak", "b.pak"})
    EXPECT_EQ(log.count("LT: " + message(file)), 1) << file;
  EXPECT_EQ(log.count("File system error 28"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "error 2"), 1) << ::testing::PrintToString(seen);
}
