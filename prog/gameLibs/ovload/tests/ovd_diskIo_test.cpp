// The disk back end inside a real session on 127.0.0.1: a seeder with
// libtorrent's own storage sends a game with pad files to a session whose
// torrents land in a project storage with a cache folder; the files must
// arrive whole in the game folder, each reported once, and a later add of
// the same game must find it complete by hashing it through the back end.
#include "ovd_diskIo.h"

#include "ovd_fileUtils.h"
#include "ovd_resumeData.h"
#include <ovd_tempFolder.h>
#include "ovd_testTorrent.h"

#include <ov_file.h>

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace
{
lt::settings_pack local_settings()
{
  lt::settings_pack p;
  p.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  const int off[] = {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
    lt::settings_pack::enable_natpmp, lt::settings_pack::enable_incoming_utp, lt::settings_pack::enable_outgoing_utp};
  for (int name : off)
    p.set_bool(name, false);
  p.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  p.set_int(lt::settings_pack::alert_mask,
    int(static_cast<std::uint32_t>(lt::alert_category::status | lt::alert_category::storage |
                                   lt::alert_category::error | lt::alert_category::piece_progress)));
  return p;
}

// Pops alerts until `done` says so or 60 s pass; piece results go to the
// storage as the download loop hands them over.
template <class Done> bool pump(lt::session &session, LtStorageState &state, Done done)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until)
  {
    session.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    session.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
    {
      if (auto *finished = lt::alert_cast<lt::piece_finished_alert>(a))
        state.pieceFinished(int(static_cast<int>(finished->piece_index)));
      else if (auto *failed = lt::alert_cast<lt::hash_failed_alert>(a))
        state.pieceFailed(int(static_cast<int>(failed->piece_index)));
      if (done(a))
        return true;
    }
  }
  return false;
}
} // namespace

TEST(DiskIo, AGameDownloadsIntoTheProjectFoldersAndIsFoundCompleteOnTheNextAdd)
{
  TempFolder temp;
  SeededGame game(temp.at("seed"));
  const OvPath game_folder = temp.at("game"), cache_folder = temp.at("cache");
  bool sparse = true, fat32 = false;
  // Both projects' states outlive the session, as projects outlive the
  // loader's session's disk jobs.
  LtStorageState state(&game.record, &game_folder, &cache_folder, &sparse, &fat32);
  LtStorageState again(&game.record, &game_folder, &cache_folder, &sparse, &fat32);
  const lt::sha1_hash hash = game.info->info_hashes().v1;
  ovd_disk_io_register(hash, &state);

  // Sessions are held as the loader holds its own, by a unique_ptr: the
  // thread sanitizer knows libtorrent's own teardown of a session by that
  // frame (scripts/tsan.supp).
  const auto seeder = std::make_unique<lt::session>(local_settings());
  lt::add_torrent_params seeding;
  seeding.ti = game.info;
  seeding.save_path = game.seed.text();
  lt::torrent_handle source = seeder->add_torrent(seeding);

  lt::session_params params(local_settings());
  params.disk_io_constructor = ovd_disk_io_constructor;
  const auto loader = std::make_unique<lt::session>(std::move(params));
  lt::add_torrent_params adding;
  adding.ti = game.info;
  adding.save_path = game_folder.text();
  lt::torrent_handle handle = loader->add_torrent(adding);
  for (int i = 0; i < 600 && !source.status().is_seeding; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(source.status().is_seeding);
  handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), seeder->listen_port()));
  ASSERT_TRUE(pump(*loader, state, [](lt::alert *a) { return lt::alert_cast<lt::torrent_finished_alert>(a); }));

  std::set<int> reported;
  for (int index; state.popCompletedFile(index);)
    EXPECT_TRUE(reported.insert(index).second) << index;
  std::set<int> expected;
  for (size_t t = 0; t < state.torrentFiles().size(); ++t)
    if (state.torrentFiles()[t] >= 0)
      expected.insert(int(t));
  EXPECT_EQ(reported, expected);
  for (const OvdOvpData::FileEntry &f : game.record.files)
  {
    EXPECT_EQ(ovd_file_sha1_hex(ov_path_join(game_folder, f.path.text())),
      ovd_file_sha1_hex(ov_path_join(game.seed, "game/" + f.path.text())))
      << f.path.text();
    EXPECT_EQ(ov_file_mtime(ov_path_join(game_folder, f.path.text())), f.mtime);
    EXPECT_FALSE(ov_file_exists(ov_path_join(cache_folder, f.path.text())));
  }

  // A new project over the finished folder: its files move into the cache
  // folder, are hashed there through the back end and the torrent seeds
  // without fetching anything; its good pieces bring them back.
  loader->remove_torrent(handle);
  ASSERT_TRUE(pump(*loader, state, [](lt::alert *a) { return lt::alert_cast<lt::torrent_removed_alert>(a); }));
  ovd_disk_io_register(hash, &again);
  handle = loader->add_torrent(adding);
  ASSERT_TRUE(pump(*loader, again, [&](lt::alert *a) {
    auto *changed = lt::alert_cast<lt::state_changed_alert>(a);
    return changed && changed->state == lt::torrent_status::seeding;
  }));
  EXPECT_EQ(handle.status().total_payload_download, 0);
  for (int p = 0; p < game.info->num_pieces(); ++p)
    again.pieceFinished(p);
  for (const OvdOvpData::FileEntry &f : game.record.files)
    EXPECT_EQ(ovd_file_sha1_hex(ov_path_join(game_folder, f.path.text())),
      ovd_file_sha1_hex(ov_path_join(game.seed, "game/" + f.path.text())))
      << f.path.text();
  loader->remove_torrent(handle);
  ASSERT_TRUE(pump(*loader, again, [](lt::alert *a) { return lt::alert_cast<lt::torrent_removed_alert>(a); }));
  ovd_disk_io_unregister(hash);
}

// An installed game added with resume data: data that passes the storage's
// check is taken as it stands (the files count complete at once, nothing is
// hashed), data that fails it falls back to hashing every file, which finds
// them good.
TEST(DiskIo, ResumeDataThatPassesItsCheckIsTrustedAndOtherwiseTheFilesAreHashed)
{
  for (const bool damaged : {false, true})
  {
    SCOPED_TRACE(damaged ? "damaged resume" : "matching resume");
    TempFolder temp;
    SeededGame game(temp.at("seed"));
    const OvPath game_folder = temp.at("seed/game"), no_cache;
    for (const OvdOvpData::FileEntry &f : game.record.files)
      ASSERT_TRUE(ov_set_file_time(ov_path_join(game_folder, f.path.text()), f.mtime));
    bool sparse = true, fat32 = false;
    LtStorageState state(&game.record, &game_folder, &no_cache, &sparse, &fat32);
    state.attach(4);
    auto resume = std::make_shared<OvdResume>();
    resume->params.ti = game.info;
    resume->params.save_path = game_folder.text();
    resume->params.have_pieces.resize(game.info->num_pieces(), true);
    resume->files = state.resumeFiles();
    for (lt::file_index_t t : game.info->files().file_range())
    {
      resume->mappedFiles.push_back(game.info->files().file_path(t));
      resume->params.file_priorities.push_back(lt::default_priority);
    }
    if (damaged)
      resume->files[0].mtime += 10;
    state.setResume(resume);
    const lt::sha1_hash hash = game.info->info_hashes().v1;
    ovd_disk_io_register(hash, &state);

    lt::session_params params(local_settings());
    params.disk_io_constructor = ovd_disk_io_constructor;
    const auto loader = std::make_unique<lt::session>(std::move(params));
    lt::torrent_handle handle = loader->add_torrent(resume->params);
    bool hashed = false;
    ASSERT_TRUE(pump(*loader, state, [&](lt::alert *a) {
      auto *changed = lt::alert_cast<lt::state_changed_alert>(a);
      hashed = hashed || (changed && changed->state == lt::torrent_status::checking_files);
      return changed && changed->state == lt::torrent_status::seeding;
    }));
    EXPECT_EQ(hashed, damaged);
    for (size_t i = 0; i < game.record.files.size(); ++i)
      EXPECT_TRUE(state.isFileComplete(int(i))) << i;
    loader->remove_torrent(handle);
    ASSERT_TRUE(pump(*loader, state, [](lt::alert *a) { return lt::alert_cast<lt::torrent_removed_alert>(a); }));
    ovd_disk_io_unregister(hash);
  }
}
