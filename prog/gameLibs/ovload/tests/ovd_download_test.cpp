#include "ovd_download.h"
#include "ovd_loader.h"
#include "ovd_recordingCallback.h"
#include "ovd_tempFolder.h"
#include "ovd_testOvp.h"

#include <ov_logCapture.h>

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include "ovd_fileUtils.h"

#include <chrono>
#include <iterator>
#include <thread>

namespace
{
constexpr int PIECE = 16384;

struct LayoutFile
{
  const char *path;
  int64_t size;
};

class PostingProject final : public OvdProject
{
public:
  using OvdProject::OvdProject;
  ~PostingProject() override { endActions(); }
  void postAction(Action *action) { post(action); }
};

struct DownloadAction : ::testing::Test
{
  DownloadAction()
  {
    loader->setAllowUnsignedOvp(true);
    loader->setDht(false);
    loader->setLsd(false);
    loader->setPortMapping(false, false);
    loader->setListenPorts(0, 0);
  }
  ~DownloadAction() override { loader->release(); }

  // Writes the seed files and "game.ovp" holding a torrent of them: with
  // `pads` each unaligned file but the last is followed by a pad file, as
  // the engine's packager lays them out; without, as mktorrent does.
  void writeGame(const std::vector<LayoutFile> &files, bool pads, const std::string &project = "proj")
  {
    lt::file_storage fs;
    for (size_t i = 0; i < files.size(); ++i)
    {
      ov_create_folders(ov_path_parent(seed.at("game/" + std::string(files[i].path)).text()));
      ov_write_file(seed.at("game/" + std::string(files[i].path)), std::string(size_t(files[i].size), char('a' + i)));
      fs.add_file(std::string("game/") + files[i].path, files[i].size);
      if (pads && i + 1 < files.size() && files[i].size % PIECE)
        fs.add_file("game/.pad/" + std::to_string(PIECE - files[i].size % PIECE), PIECE - files[i].size % PIECE,
          lt::file_storage::flag_pad_file);
    }
    lt::create_torrent made(fs, PIECE, lt::create_torrent::v1_only);
    lt::set_piece_hashes(made, seed.path.text());
    lt::entry root = made.generate();
    for (lt::entry &file : root["info"]["files"].list())
    {
      file["sha1"] = std::string(20, '\x11');
      file["mtime"] = 1600000000;
    }
    const std::string tags = ovp_tags({{"pack_HD", {{"", {"hd/*"}}}}});
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), root);
    bytes.pop_back();
    bytes += "3:ovp" + ben::dict({{"ovp_version", ben::num(2)}, {"project", ben::str(project)}, {"tags", tags},
                         {"version", ben::str("1.0")}}) + "e";
    ASSERT_TRUE(ov_write_file(game.at("game.ovp"), bytes));
  }

  RecordingCallback cb;
  TempFolder store, seed, game;
  OvdLoader *loader = OvdLoader::create(store.path);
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
    EXPECT_EQ(download.handle.url_seeds().size(), 4u);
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

TEST_F(DownloadAction, RunFetchesEveryFileFromALocalSeederAndReportsThem)
{
  writeGame({{"bin/game.exe", 70000}, {"data/aligned.bin", 2 * PIECE}, {"hd/tex.dds", 5}, {"last.pak", 40001}}, true);
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  for (int name : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
         lt::settings_pack::enable_natpmp})
    pack.set_bool(name, false);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  lt::session seeder(pack);
  lt::add_torrent_params seeding;
  OvBytes ovp_bytes;
  ASSERT_TRUE(ov_read_file(game.at("game.ovp"), ovp_bytes));
  seeding.ti = std::make_shared<lt::torrent_info>(
    lt::span<const char>((const char *)ovp_bytes.data(), std::ptrdiff_t(ovp_bytes.size())), lt::from_span);
  seeding.save_path = seed.path.text();
  lt::torrent_handle source = seeder.add_torrent(seeding);
  for (int i = 0; i < 600 && !source.status().is_seeding; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(source.status().is_seeding);
  loader->forceAddPeer("127.0.0.1", seeder.listen_port());
  loader->waitForResolutions();

  cb.queued = false;
  LogCapture log;
  std::vector<std::string> seen;
  {
    PostingProject project(loader, "game", game.path, &cb);
    project.postAction(new OvdProject::Download(&project, "Files download", false));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until &&
           std::count(seen.begin(), seen.end(), "state 5 from 4") == 0)
    {
      for (std::string &line : cb.take())
        seen.push_back(std::move(line));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    project.stop();
  }
  for (std::string &line : cb.take())
    seen.push_back(std::move(line));
  // The pack is not enabled, so its file is neither fetched nor reported.
  EXPECT_FALSE(ov_file_exists(game.at("hd/tex.dds")));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "file hd/tex.dds"), 0);
  for (const char *file : {"bin/game.exe", "data/aligned.bin", "last.pak"})
  {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("file ") + file), 1) << file;
    EXPECT_EQ(ovd_file_sha1_hex(game.at(file)), ovd_file_sha1_hex(seed.at(std::string("game/") + file))) << file;
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "state 4 from 2"), seen.end())
    << ::testing::PrintToString(seen) << ::testing::PrintToString(log.lines());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "terminated"), seen.end());
}
