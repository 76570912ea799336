// The download against a local seeder, from the launcher's side: the
// confirmation, the final steps of packs and of the whole torrent, pause
// and resume, resume data across a stop, rejected resume data, and the
// error codes with their statistics names.
#include "ovd_download.h"
#include "ovd_resumeData.h"
#include "ovd_testDownload.h"
#include "ovd_testWebSeed.h"
#include "ovd_testWirePeer.h"

#include <eventually.h>
#include <testServices.h>
#include <ov_logCapture.h>
#include <ov_logLineGate.h>

#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

namespace
{
struct DownloadTransfer : DownloadFixture
{
  DownloadTransfer() { cb.queued = false; }

  template <class Seeder>
  void useSeeder(const Seeder &seeder)
  {
    loader->forceAddPeer("127.0.0.1", seeder.port());
    loader->waitForResolutions();
  }
  void expectSeedCopies(const std::vector<std::string> &files)
  {
    for (const std::string &file : files)
      EXPECT_EQ(ovd_file_sha1_hex(game.at(file)), ovd_file_sha1_hex(seed.at("game/" + file))) << file;
  }
  // Well-formed resume data of the game's torrent: every file wanted with
  // the record `file`, no piece had.
  OvdResume gameResume(const OvdResumeFile &file)
  {
    OvBytes ovp;
    EXPECT_TRUE(ov_read_file(game.at("game.ovp"), ovp));
    const lt::torrent_info info(lt::span<const char>((const char *)ovp.data(), std::ptrdiff_t(ovp.size())), lt::from_span);
    OvdResume resume;
    resume.params.info_hashes = info.info_hashes();
    resume.params.have_pieces.resize(info.num_pieces(), false);
    resume.params.file_priorities.assign(size_t(info.num_files()), lt::default_priority);
    for (const lt::file_index_t t : info.files().file_range())
    {
      resume.mappedFiles.push_back(info.files().file_path(t));
      resume.files.push_back(file);
    }
    return resume;
  }
};

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>> &entries)
{
  TempFolder scratch;
  const OvPath path = scratch.at("a.zip");
  int error = 0;
  zip_t *out = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto &[name, content] : entries)
    zip_file_add(out, name.c_str(), zip_source_buffer(out, content.data(), content.size(), 0), ZIP_FL_ENC_UTF_8);
  zip_close(out);
  OvBytes bytes;
  ov_read_file(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

class RecordingStats final : public IOvmira2DownloaderStats
{
public:
  void count(const char *name, int32_t value, const char *const *tags, int32_t tag_count) override
  {
    std::string line = std::string(name) + " " + std::to_string(value);
    for (int32_t i = 0; i < tag_count; ++i)
      line += std::string(" ") + tags[2 * i] + "=" + tags[2 * i + 1];
    lines.push_back(line);
  }
  void gauge(const char *, int32_t, const char *const *, int32_t) override {}
  void timing(const char *, float, const char *const *, int32_t) override {}
  std::vector<std::string> lines;
};
} // namespace

TEST_F(DownloadTransfer, ConfirmationModeFetchesNothingUntilTheLauncherConfirms)
{
  writeGame({{"bin/game.exe", 70000}, {"last.pak", 40001}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.requireDownloadConfirmation();
  project.download();
  ASSERT_TRUE(collectUntil(line("to download bin/game.exe last.pak"))) << ::testing::PrintToString(seen);
  // The list is kept as the marker of an unfinished update.
  OvdStringsPtr marker(ovd_read_update_list(game.at("game.ovp")));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->items, (std::vector<std::string>{"bin/game.exe", "last.pak"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(seeder.uploaded(), 0);
  EXPECT_FALSE(ov_file_exists(game.at("bin/game.exe")));
  EXPECT_EQ(log.count("Waiting for download confirmation..."), 1);
  project.confirmDownload();
  ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(seen);
  expectSeedCopies({"bin/game.exe", "last.pak"});
  EXPECT_FALSE(ov_file_exists(game.at("game.ovp.update")));
}

TEST_F(DownloadTransfer, AStopEndsTheWaitForConfirmation)
{
  writeGame({{"bin/game.exe", 70000}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  OvdProject project(loader, "game", game.path, &cb);
  project.requireDownloadConfirmation();
  project.download();
  ASSERT_TRUE(collectUntil(line("to download bin/game.exe")));
  project.stop();
  EXPECT_TRUE(collectUntil(line("terminated"), 20)) << ::testing::PrintToString(seen);
  EXPECT_FALSE(saw("download done"));
}

TEST_F(DownloadTransfer, PacksAndTheTorrentGetTheirFinalSteps)
{
  const std::string archive = zip_bytes({{"unpacked/a.txt", "alpha"}, {"unpacked/sub/b.txt", std::string(3000, 'b')}});
  writeGame({{"bin/game.exe", 70000}, {"hd/tex.dds", 2 * DL_PIECE}, {"data/arc.zip", 0, archive}, {"last.pak", 9}}, true,
    "proj", ovp_tags({{"pack_hd", {{"", {"hd/*"}}}}, {"bin", {{"", {"data/arc.zip"}}}}}));
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  // A stale read-only copy, a stray file the cleanup masks name, one they
  // spare, and the version file of a pack the description does not have.
  ASSERT_TRUE(ov_create_folders(game.at("bin")) && ov_write_file(game.at("bin/game.exe"), "old"));
  ASSERT_EQ(chmod(game.at("bin/game.exe").c_str(), 0444), 0);
  ASSERT_TRUE(ov_write_file(game.at("junk.tmp"), "x") && ov_write_file(game.at("keep.tmp"), "y"));
  TempFolder packs;
  ASSERT_TRUE(ov_write_file(packs.at("gone.ver"), "0.9"));

  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.enableContentPacks(packs.path.c_str());
  project.enablePack("hd");
  project.enablePack("gone");
  project.addCleanupMask("*.tmp");
  project.addCleanupIgnoreMask("keep.*");
  project.download();
  ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(collectUntil(line("state 6 from 5")));
  expectSeedCopies({"bin/game.exe", "hd/tex.dds", "data/arc.zip", "last.pak"});
  struct stat st;
  ASSERT_EQ(stat(game.at("bin/game.exe").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  // Each pack once, its version file beside the request files.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "pack hd"), 1) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "pack -"), 1);
  std::string text;
  OvBytes bytes;
  ASSERT_TRUE(ov_read_file(packs.at("hd.ver"), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1.0");
  EXPECT_FALSE(ov_file_exists(packs.at("gone.ver")));
  EXPECT_EQ(log.count("Pack gone isn't presented in " + game.at("game.ovp").text()), 1);
  // The archive is unpacked beside itself; its entries are kept by the
  // cleanup, the stray file is moved aside, the spared one stays.
  ASSERT_TRUE(ov_read_file(game.at("data/unpacked/sub/b.txt"), bytes));
  EXPECT_EQ(bytes.size(), 3000u);
  EXPECT_TRUE(ov_file_exists(game.at("data/unpacked/a.txt")));
  EXPECT_FALSE(ov_file_exists(game.at("junk.tmp")));
  EXPECT_TRUE(ov_file_exists(game.at("keep.tmp")));
  EXPECT_EQ(ov_find_files(game.at(".obsolete"), "junk.tmp.*", false).size(), 1u);
  EXPECT_TRUE(ov_file_exists(game.at("game.ovp")));
}

TEST_F(DownloadTransfer, PauseHoldsTheTransferAndResumeContinuesIt)
{
  writeGame({{"a.pak", 20 * DL_PIECE}, {"b.pak", 20 * DL_PIECE}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path, 200000);
  useSeeder(seeder);
  OvdProject project(loader, "game", game.path, &cb);
  EXPECT_FALSE(project.pause());
  project.download();
  ASSERT_TRUE(collectUntil(line("state 4 from 2")));
  // The seeder is the one peer, a BitTorrent connection (TCP or uTP).
  IOvmira2DownloaderPeers *peers = nullptr;
  for (int i = 0; i < 250 && !(peers && peers->count()); ++i)
  {
    if (peers)
      peers->release();
    peers = project.getPeers();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(peers && peers->count() == 1);
  EXPECT_STREQ(peers->peer(0)->address, "127.0.0.1");
  EXPECT_EQ(peers->peer(0)->port, seeder.port());
  EXPECT_LE(peers->peer(0)->protocol, 1);
  EXPECT_EQ(peers->peer(1), nullptr);
  peers->release();
  EXPECT_TRUE(project.pause());
  ASSERT_TRUE(collectUntil(line("paused"), 20)) << ::testing::PrintToString(seen);
  EXPECT_TRUE(project.isPaused());
  OvdNetStatus status = {};
  EXPECT_TRUE(project.getNetStatus(&status));
  EXPECT_TRUE(status.paused);
  EXPECT_EQ(status.projectSize, 40 * DL_PIECE);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t held = seeder.uploaded();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(seeder.uploaded(), held);
  EXPECT_LT(held, 40 * DL_PIECE);
  EXPECT_TRUE(project.resume());
  ASSERT_TRUE(collectUntil(line("unpaused"), 20));
  ASSERT_TRUE(collectUntil(line("download done")));
  EXPECT_FALSE(project.isPaused());
  expectSeedCopies({"a.pak", "b.pak"});
}

TEST_F(DownloadTransfer, AStoppedDownloadSavesResumeDataAndTheNextFetchesOnlyTheRest)
{
  writeGame({{"a.pak", 30 * DL_PIECE}, {"b.pak", 30 * DL_PIECE}, {"c.pak", 30 * DL_PIECE}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path, 400000);
  useSeeder(seeder);
  const int64_t total = 90 * DL_PIECE;
  {
    OvdProject project(loader, "game", game.path, &cb);
    project.download();
    ASSERT_TRUE(collectUntil(line("file a.pak")));
    project.stop();
    ASSERT_TRUE(collectUntil(line("terminated"), 20));
  }
  OvBytes bytes;
  OvdResume saved;
  ASSERT_TRUE(ov_read_file(game.at("game.ovp.resume"), bytes) && ovd_parse_resume(bytes, saved));
  const int have = saved.params.have_pieces.count();
  EXPECT_GE(have, 30);
  EXPECT_LT(have, 90);
  const int64_t first = seeder.uploaded();

  LogCapture log;
  seen.clear();
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("Resume data used"), 1);
  // Nothing the saved data held came again.
  EXPECT_LE(seeder.uploaded() - first, total - int64_t(have) * DL_PIECE);
  EXPECT_EQ(log.count("File a.pak checked"), 1);
  EXPECT_EQ(log.count("File a.pak complete"), 0);
  expectSeedCopies({"a.pak", "b.pak", "c.pak"});
}

TEST_F(DownloadTransfer, RejectedResumeDataRestartsTheTorrentFromACheck)
{
  writeGame({{"a.pak", 3 * DL_PIECE}, {"b.pak", 3 * DL_PIECE}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  // Well-formed resume data of this torrent whose file sizes are wrong.
  OvdResume bad = gameResume({777, 1600000000, true});
  bad.params.have_pieces.set_all();
  ASSERT_TRUE(ov_write_file_bytes(game.at("game.ovp.resume"), ovd_write_resume(bad)));

  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("Restarting torrent due to resume info fail"), 1);
  EXPECT_EQ(log.count("Resume info with 2 manually checked files used"), 1);
  expectSeedCopies({"a.pak", "b.pak"});
}

// libtorrent checks the files itself once it refused the resume data; on a
// loaded machine that check, and the end of a torrent it found whole, wait
// in the queue behind the rejection. The download restarts the torrent
// before it takes up any of that, so the game is done once, from the
// restart's check, and the launcher's next action meets no restart.
TEST_F(DownloadTransfer, RejectedResumeDataRestartsTheTorrentBeforeAnythingItReportsLater)
{
  writeGame({{"a.pak", 3 * DL_PIECE}, {"b.pak", 3 * DL_PIECE}}, true);
  for (const char *file : {"a.pak", "b.pak"})
    ASSERT_TRUE(ov_copy_file(seed.at(std::string("game/") + file), game.at(file), true));
  ASSERT_TRUE(ov_write_file_bytes(game.at("game.ovp.resume"), ovd_write_resume(gameResume({777, 1600000000, true}))));

  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  {
    LogLineGate rejected("Resume info rejected due to");
    project.download();
    ASSERT_TRUE(rejected.reached(30000)) << ::testing::PrintToString(log.lines());
    lt::session *session = loader->startSession();
    ASSERT_TRUE(eventually(
      [session] {
        const std::vector<lt::torrent_handle> torrents = session->get_torrents();
        return torrents.size() == 1 && torrents[0].status({}).state == lt::torrent_status::seeding;
      },
      std::chrono::seconds(20)));
    loader->pumpAlerts();
  }
  ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
  project.checkFast();
  ASSERT_TRUE(collectUntil(line("check done"), 20)) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "download done"), 1) << ::testing::PrintToString(seen);
  EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const std::string &l) { return l.rfind("error ", 0) == 0; }))
    << ::testing::PrintToString(seen);
  const std::vector<std::string> lines = log.lines();
  const auto at = [&lines](const char *text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  EXPECT_LT(at("Restarting torrent due to resume info fail"), at("Download complete, doing final steps"))
    << ::testing::PrintToString(lines);
  EXPECT_EQ(log.count("Download complete, doing final steps"), 1);
  EXPECT_EQ(log.count("Resume info with 2 manually checked files used"), 1);
}

// A rejection of the resume data that reaches the download once its
// torrent finished: every piece it wants has passed libtorrent's own check
// by then and the final steps ran, so nothing starts again.
TEST_F(DownloadTransfer, ARejectionOnceTheTorrentFinishedRestartsNothing)
{
  writeGame({{"a.pak", 3 * DL_PIECE}, {"b.pak", 100}}, true);
  for (const char *file : {"a.pak", "b.pak"})
    ASSERT_TRUE(ov_copy_file(seed.at(std::string("game/") + file), game.at(file), true));
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  OvdProject::Download download(&project, "Files download", false);
  std::thread action([&download] {
    if (download.prepare())
      download.run();
  });
  EXPECT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(seen);
  OvdTorrentEvent rejected;
  rejected.kind = OvdTorrentEvent::RESUME_REJECTED;
  rejected.error = lt::errors::mismatching_file_size;
  download.events.push(rejected);
  EXPECT_TRUE(eventually(
    [&log] {
      return log.count("Restarting torrent due to resume info fail") ||
             log.count("Torrent finished after its resume info was rejected, no restart needed");
    },
    std::chrono::seconds(10)));
  download.stopEvent.set();
  action.join();
  EXPECT_EQ(log.count("Restarting torrent due to resume info fail"), 0) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("Checking 2 of 2 files..."), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "download done"), 1) << ::testing::PrintToString(seen);
}

// The launcher's next action stops the download wherever it is: what the
// stop cuts short is no failure, so wherever it finds the download closing
// the game's programs (one it spares keeps running here), the download
// ends with no error and the next action runs.
TEST_F(DownloadTransfer, AnActionAskedForWhileTheDownloadClosesTheGameEndsItWithoutAnError)
{
  writeGame({{"a.pak", 3 * DL_PIECE}, {"b.pak", 3 * DL_PIECE}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  const struct
  {
    const char *name;
    // The line the download is held at while the next action is asked for,
    // and how many of its kind go by first.
    const char *heldAt;
    int passing;
    bool refusedResume;
  } cases[] = {
    {"as the torrent starts", "is running and ignored", 0, false},
    {"as the final steps begin", "is running and ignored", 1, false},
    {"as the torrent restarts after its resume data was refused", "Restarting torrent due to resume info fail", 0,
      true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(ov_copy_file(game.at("game.ovp"), folder.at("game.ovp"), true));
    if (c.refusedResume)
    {
      ASSERT_TRUE(
        ov_write_file_bytes(folder.at("game.ovp.resume"), ovd_write_resume(gameResume({777, 1600000000, true}))));
    }
    const OvPath program = folder.at("tools/helper");
    ASSERT_TRUE(ov_create_folders(ov_path_parent(program.text())));
    ASSERT_TRUE(ov_copy_file(OvPath("/bin/sleep"), program, true));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const pid_t running = ov_spawn({program.text(), "60"}, true);
    ASSERT_GT(running, 0);
    ASSERT_TRUE(eventually([&] {
      char exe[PATH_MAX] = {};
      const std::string link = "/proc/" + std::to_string(running) + "/exe";
      return readlink(link.c_str(), exe, sizeof(exe) - 1) > 0 && OvPath(exe) == program;
    }));
    seen.clear();
    {
      OvdProject project(loader, "game", folder.path, &cb);
      project.addExtraFile(program.c_str());
      {
        LogLineGate held(c.heldAt, c.passing);
        project.download();
        ASSERT_TRUE(held.reached(30000)) << ::testing::PrintToString(seen);
        project.checkFast();
      }
      // The check reports what the stopped download left missing, if anything.
      EXPECT_TRUE(collectUntil(
        [](const std::vector<std::string> &lines) {
          return std::any_of(lines.begin(), lines.end(),
            [](const std::string &l) { return l == "check done" || l.rfind("bad ", 0) == 0; });
        },
        30))
        << ::testing::PrintToString(seen);
    }
    EXPECT_TRUE(saw("terminated")) << ::testing::PrintToString(seen);
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const std::string &l) { return l.rfind("error ", 0) == 0; }))
      << ::testing::PrintToString(seen);
    ov_stop(running);
  }
}

// A piece list that stops short leaves the rest to a check of libtorrent's
// own, which runs once the torrent runs: the download still ends.
TEST_F(DownloadTransfer, ResumeDataWithAShortPieceListStillEndsTheDownload)
{
  writeGame({{"a.pak", 3 * DL_PIECE}, {"b.pak", 3 * DL_PIECE}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  OvdResume shortList = gameResume({});
  const int pieces = shortList.params.have_pieces.size();
  shortList.params.have_pieces.resize(pieces - 1);
  ASSERT_TRUE(ov_write_file_bytes(game.at("game.ovp.resume"), ovd_write_resume(shortList)));

  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  ASSERT_TRUE(collectUntil(line("download done"), 30)) << ::testing::PrintToString(log.lines());
  expectSeedCopies({"a.pak", "b.pak"});
}

TEST_F(DownloadTransfer, ErrorsCarryTheirStatisticsNames)
{
  writeGame({{"a.pak", 100}}, true);
  RecordingStats stats;
  loader->setStats(&stats);
  OvdProject project(loader, "game", game.path, &cb);
  OvdProject::Download download(&project, "Files download", false);
  const struct
  {
    int32_t code;
    const char *name;
  } cases[] = {{0, "unknown"}, {1, "access"}, {2, "space"}, {3, "running"}, {4, "ovp"}, {5, "disk"}, {6, "unzip"},
    {7, "locked"}, {8, "network"}, {9, "metric_lost"}, {12, "metric_lost"}};
  LogCapture log;
  for (const auto &c : cases)
  {
    download.reportError(c.code);
    ASSERT_FALSE(stats.lines.empty());
    EXPECT_EQ(stats.lines.back(), std::string("error 1 error=") + c.name) << c.code;
    EXPECT_EQ(cb.take().back(), "error " + std::to_string(c.code));
  }
  EXPECT_EQ(log.count("Error code 12 is out of metrics name range"), 1);
  loader->setStats(nullptr);
}

TEST_F(DownloadTransfer, AFailingPreparationIsReportedEveryTime)
{
  writeGame({{"a.pak", 100}}, true, "");
  OvdProject project(loader, "game", game.path, &cb);
  for (int attempt = 0; attempt < 2; ++attempt)
  {
    seen.clear();
    project.download();
    ASSERT_TRUE(collectUntil(line("terminated"), 20)) << attempt;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "error 4"), 1) << attempt;
  }
}

TEST(ProtectedFolder, NoGameLivesInTheRootTheHomeOrSystemFolders)
{
  const std::string home = getenv("HOME") ? getenv("HOME") : "/root";
  const struct
  {
    std::string folder;
    bool protectedFolder;
  } cases[] = {{"/", true}, {"/usr", true}, {"/etc", true}, {home, true}, {"/usr/share", true},
    {home + "/Games/proj", false}, {"/opt/games/proj", false}, {ov_temp_folder().text() + "/game", false}};
  for (const auto &c : cases)
    EXPECT_EQ(ovd_is_protected_folder(OvPath(c.folder)), c.protectedFolder) << c.folder;
}

TEST_F(DownloadTransfer, AGameCompleteOnDiskAfterAFastCheckIsTrustedAndNothingIsFetched)
{
  writeGame({{"a.pak", 3 * DL_PIECE}, {"b.pak", 100}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  for (const char *file : {"a.pak", "b.pak"})
    ASSERT_TRUE(ov_copy_file(seed.at(std::string("game/") + file), game.at(file), true));
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  // A fast check that found nothing wrong.
  project.fastCheckResult.resize(2);
  project.download();
  ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("Resume info with 0 manually checked files used"), 1);
  EXPECT_EQ(log.count("Total 2 files to update"), 0);
  EXPECT_TRUE(saw("file a.pak"));
  EXPECT_EQ(seeder.uploaded(), 0);
  // The final steps ran at once, without a cache flush.
  EXPECT_EQ(log.count("Flushing cache..."), 0);
  // The seeding state follows the done notification.
  EXPECT_TRUE(collectUntil(
    [this](const std::vector<std::string> &) { return saw("state 6 from 1") || saw("state 6 from 2"); }, 10))
    << ::testing::PrintToString(seen);
}

// A download's percentage starts at the share of the game already in its
// folder and never falls, whatever the download checks on the way; the
// bytes it says it will fetch are what the missing files lack, without the
// pad bytes, as the total is.
TEST_F(DownloadTransfer, ProgressStartsAtWhatIsThereAndNeverFalls)
{
  const int64_t size = 10 * DL_PIECE + 1000;
  const std::vector<std::string> names = {"a.pak", "b.pak", "c.pak", "d.pak"};
  std::vector<LayoutFile> layout;
  for (const std::string &name : names)
    layout.push_back({name.c_str(), size});
  writeGame(layout, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path, 400000);
  useSeeder(seeder);
  const struct
  {
    const char *name;
    size_t present; // the first files, copied from the seed
  } cases[] = {{"nothing there", 0}, {"half of the game there", 2}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A folder of its own, gone before the next case, which so finds no
    // copy to take.
    TempFolder folder;
    ASSERT_TRUE(ov_copy_file(game.at("game.ovp"), folder.at("game.ovp"), true));
    for (size_t i = 0; i < c.present; ++i)
      ASSERT_TRUE(ov_copy_file(seed.at("game/" + names[i]), folder.at(names[i]), true));
    seen.clear();
    OvdProject project(loader, "game", folder.path, &cb);
    project.download();
    ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(seen);
    std::vector<int> percents;
    for (const std::string &l : seen)
      if (l.rfind("progress ", 0) == 0)
        percents.push_back(std::stoi(l.substr(9)));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), int(100 * c.present / names.size())) << ::testing::PrintToString(percents);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << ::testing::PrintToString(percents);
    EXPECT_EQ(percents.back(), 100);
    const int64_t total = size * int64_t(names.size()), missing = size * int64_t(names.size() - c.present);
    EXPECT_TRUE(saw("size " + std::to_string(total) + " " + std::to_string(missing))) << ::testing::PrintToString(seen);
  }
}

TEST_F(DownloadTransfer, ARunningProgramInTheWayGivesErrorSevenAndIsMovedAside)
{
  writeGame({{"bin/game.exe", 70000}, {"last.pak", 9}}, true);
  TestSeeder seeder(game.at("game.ovp"), seed.path);
  useSeeder(seeder);
  // An older copy of the game's program still runs; it is spared from
  // closing, so its file stays busy.
  const OvPath program = game.at("bin/game.exe");
  ASSERT_TRUE(ov_copy_file(OvPath("/bin/sleep"), program, true));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const pid_t running = ov_spawn({program.text(), "60"}, true);
  ASSERT_GT(running, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  OvdProject project(loader, "game", game.path, &cb);
  project.addExtraFile(program.c_str());
  project.download();
  EXPECT_TRUE(collectUntil(line("error 7"))) << ::testing::PrintToString(seen);
  EXPECT_TRUE(collectUntil(line("terminated"), 20));
  EXPECT_EQ(ov_find_files(game.at(".obsolete"), "game.exe.*", false).size(), 1u);
  EXPECT_EQ(kill(running, 0), 0) << "the spared program was closed";
  // The next start writes a fresh program beside the running one.
  seen.clear();
  project.download();
  EXPECT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(seen);
  expectSeedCopies({"bin/game.exe", "last.pak"});
  kill(running, SIGKILL);
}

TEST_F(DownloadTransfer, AWebSeedServesTheWholeGame)
{
  writeGame({{"bin/game.exe", 70000}, {"data/aligned.bin", 2 * DL_PIECE}, {"last.pak", 40001}}, true);
  const TestWebSeed server(seed.path);
  ASSERT_FALSE(server.url.empty()) << "nginx did not start";
  loader->addHttpSeed(server.url.c_str(), 1);
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  ASSERT_TRUE(collectUntil(line("download done"))) << ::testing::PrintToString(log.lines());
  EXPECT_GE(log.count("HTTP seed " + server.gameUrl() + " added"), 1) << ::testing::PrintToString(log.lines());
  expectSeedCopies({"bin/game.exe", "data/aligned.bin", "last.pak"});
}

TEST_F(DownloadTransfer, AnAria2SeederServesTheGame)
{
  writeGame({{"bin/game.exe", 70000}, {"data/aligned.bin", 2 * DL_PIECE}, {"last.pak", 40001}}, true);
  int port = 0;
  {
    // A free port for aria2c to listen on.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe, (sockaddr *)&address, sizeof(address)), 0);
    getsockname(probe, (sockaddr *)&address, &length);
    port = ntohs(address.sin_port);
    close(probe);
  }
  // aria2c knows no pad files: it reads them, zero-filled, beside the game.
  OvBytes ovp;
  ASSERT_TRUE(ov_read_file(game.at("game.ovp"), ovp));
  const lt::torrent_info info(lt::span<const char>((const char *)ovp.data(), std::ptrdiff_t(ovp.size())), lt::from_span);
  for (const lt::file_index_t t : info.files().file_range())
    if (info.files().pad_file_at(t))
    {
      const OvPath pad = seed.at(info.files().file_path(t));
      ASSERT_TRUE(ov_create_folders(ov_path_parent(pad.text())) &&
                  ov_write_file(pad, std::string(size_t(info.files().file_size(t)), '\0')));
    }
  TempFolder session;
  const pid_t aria2 = ov_spawn({"aria2c", "--interface=127.0.0.1", "--dir=" + seed.path.text(),
    "--bt-seed-unverified=true", "--seed-ratio=0.0", "--enable-dht=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--listen-port=" + std::to_string(port),
    "--check-integrity=false", "--log=" + session.at("aria2.log").text(), "--log-level=info", "--summary-interval=0",
    "--dht-file-path=" + session.at("dht.dat").text(), game.at("game.ovp").text()}, true);
  ASSERT_GT(aria2, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(kill(aria2, 0), 0) << "aria2c did not start";
  loader->forceAddPeer("127.0.0.1", port);
  loader->waitForResolutions();
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  OvBytes aria2_log;
  ASSERT_TRUE(collectUntil(line("download done"), 20))
    << (ov_read_file(session.at("aria2.log"), aria2_log) ? std::string(aria2_log.begin(), aria2_log.end()) : "");
  expectSeedCopies({"bin/game.exe", "data/aligned.bin", "last.pak"});
  kill(aria2, SIGTERM);
}

// A seeder that speaks no uTP but holds its UDP port, as transmission does
// with uTP off: the session's uTP attempt goes unanswered, and the forced
// peer's TCP connection follows it within moments, not seconds later.
TEST_F(DownloadTransfer, AForcedPeerWithoutUtpIsReachedOverTcpSoonAfterTheUtpAttempt)
{
  writeGame({{"a.pak", 8 * DL_PIECE}}, true);
  TestWirePeer::Options options;
  options.swallowUtp = true;
  TestWirePeer peer(game.at("game.ovp"), seed.path, options);
  useSeeder(peer);
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  ASSERT_TRUE(collectUntil(line("download done"), 20)) << ::testing::PrintToString(seen);
  const auto tried = peer.firstDatagram(), connected = peer.firstConnection();
  ASSERT_NE(tried, std::chrono::steady_clock::time_point()) << "no uTP attempt";
  ASSERT_NE(connected, std::chrono::steady_clock::time_point());
  // With libtorrent's own time-out TCP came over 3 s after the attempt.
  EXPECT_LT(connected - tried, std::chrono::milliseconds(2500));
  expectSeedCopies({"a.pak"});
}

namespace
{
// The session stops reporting the torrents' status (state changes, the
// finish, pauses, removals), as a libtorrent that loses those alerts would.
void drop_status_alerts(OvdLoader *loader, bool drop)
{
  lt::settings_pack pack;
  lt::alert_category_t mask = lt::alert_category_t(0x40025Bu);
  if (drop)
    mask &= ~lt::alert_category::status;
  pack.set_int(lt::settings_pack::alert_mask, int(static_cast<std::uint32_t>(mask)));
  loader->startSession()->apply_settings(pack);
}
} // namespace

TEST_F(DownloadTransfer, AFinishedTorrentStillShownAsDownloadingIsMovedOnAfterSixSeconds)
{
  writeGame({{"a.pak", 20 * DL_PIECE}, {"b.pak", 20 * DL_PIECE}}, true);
  // About two seconds for the game.
  TestSeeder seeder(game.at("game.ovp"), seed.path, 20 * DL_PIECE);
  useSeeder(seeder);
  RecordingStats stats;
  loader->setStats(&stats);
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  ASSERT_TRUE(collectUntil(line("state 4 from 2"))) << ::testing::PrintToString(seen);
  drop_status_alerts(loader, true);
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(collectUntil(line("download done"), 30)) << ::testing::PrintToString(log.lines());
  const auto waited = std::chrono::steady_clock::now() - dropped;
  drop_status_alerts(loader, false);
  EXPECT_EQ(log.count("Torrent is finished but we still treat it as downloading"), 1);
  EXPECT_GE(waited, std::chrono::seconds(6));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_EQ(std::count(stats.lines.begin(), stats.lines.end(), "error 1 error=finish"), 1)
    << ::testing::PrintToString(stats.lines);
  expectSeedCopies({"a.pak", "b.pak"});
  project.stop();
  loader->setStats(nullptr);
}

TEST_F(DownloadTransfer, AStoppingDownloadWaitsAtMostFiveSecondsForAPauseLibtorrentDoesNotConfirm)
{
  writeGame({{"a.pak", 40 * DL_PIECE}}, true);
  // Far longer than the test: the torrent is downloading at the stop.
  TestSeeder seeder(game.at("game.ovp"), seed.path, 2 * DL_PIECE);
  useSeeder(seeder);
  LogCapture log;
  OvdProject project(loader, "game", game.path, &cb);
  project.download();
  ASSERT_TRUE(collectUntil(line("state 4 from 2"))) << ::testing::PrintToString(seen);
  drop_status_alerts(loader, true);
  const auto stopped = std::chrono::steady_clock::now();
  project.stop();
  ASSERT_TRUE(collectUntil(line("terminated"), 30)) << ::testing::PrintToString(log.lines());
  const auto waited = std::chrono::steady_clock::now() - stopped;
  drop_status_alerts(loader, false);
  EXPECT_EQ(log.count("Torrent haven't become paused for reasonable time"), 1) << ::testing::PrintToString(log.lines());
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    return l.rfind("Waited 5.", 0) == 0 && l.size() > 12 && l.substr(12) == " seconds for pause";
  })) << ::testing::PrintToString(lines);
  // The resume data and the removal still came, after the bounded wait.
  EXPECT_EQ(log.count("Torrent removed"), 1);
  EXPECT_TRUE(ov_file_exists(game.at("game.ovp.resume")));
  EXPECT_GE(waited, std::chrono::seconds(5));
  EXPECT_LT(waited, std::chrono::seconds(8));
}
