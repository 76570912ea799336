#include "ovd_loader.h"
#include <ovd_testLoader.h>
#include "ovd_peerBalancer.h"
#include "ovd_plugins.h"
#include "ovd_statistics.h"
#include <ovd_tempFolder.h>

#include <testServices.h>

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

// A torrent fetched from two web seeds of one nginx, throttled so that the
// plugins tick several times while it downloads: both seeds share an
// endpoint, so their connections count for the first URL only.
TEST(Plugins, WebSeedConnectionsAreMatchedToTheirSeedInARealSession)
{
  TempFolder web, target, store;
  const std::string seed_folder = "a/game/1.0";
  lt::file_storage fs;
  for (int i = 0; i < 2; ++i)
  {
    const std::string path = "game/data" + std::to_string(i) + ".bin";
    std::string content(32 << 10, char('a' + i));
    ASSERT_TRUE(ov_create_folders(web.at(seed_folder + "/game")));
    ASSERT_TRUE(ov_write_file(web.at(seed_folder + "/" + path), content));
    fs.add_file(path, int64_t(content.size()));
  }
  ASSERT_EQ(symlink("a", web.at("b").c_str()), 0);
  lt::create_torrent made(fs, 16384, lt::create_torrent::v1_only);
  lt::set_piece_hashes(made, web.at(seed_folder).text());
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), made.generate());

  NginxOptions options;
  options.root = web.path.text();
  options.limitRate = "8k";
  options.timeoutSeconds = 120;
  const NginxTestServer nginx(options);
  ASSERT_TRUE(nginx.running()) << "nginx did not start";
  const std::string base = nginx.httpUrl("");

  OvdLoader *loader = ovd_test_loader<OvdLoader>(store.path);
  auto stats = std::make_shared<OvdDownloadStatsLt>(std::set<std::string>{}, [] { return nullptr; });
  std::shared_ptr<lt::torrent_plugin> balancer;
  {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    for (int name : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
           lt::settings_pack::enable_natpmp})
      pack.set_bool(name, false);
    // Held as the loader holds its session, by a unique_ptr: the thread
    // sanitizer knows libtorrent's own teardown of a session by that frame
    // (scripts/tsan.supp).
    const auto session = std::make_unique<lt::session>(pack);
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    params.save_path = target.path.text();
    params.url_seeds = {base + "/a/game/1.0", base + "/b/game/1.0"};
    const OvdPluginFactory make_balancer = ovd_create_peer_balancer(*loader, "game", "1.0", stats);
    params.extensions.push_back(ovd_create_stats_plugin(*loader, stats));
    params.extensions.push_back([&](const lt::torrent_handle &h, lt::client_data_t data) {
      return balancer = make_balancer(h, data);
    });
    lt::torrent_handle torrent = session->add_torrent(params);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!torrent.status().is_seeding && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(torrent.status().is_seeding);
  }
  // The session is gone: the plugins' samples are ours to read.
  const auto &seeds = static_cast<OvdProject::Download::PeerBalancer &>(*balancer).seedHistories();
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds.begin()->first, base + "/a/game/1.0");
  EXPECT_GT(seeds.begin()->second.maxBySecond().second, 0u);
  EXPECT_GT(stats->history.maxBySecond().second, 0u);
  EXPECT_EQ(stats->history.maxByFirst().first, 0u);
  ASSERT_EQ(stats->hosts.size(), 1u);
  EXPECT_EQ(stats->hosts.begin()->first, "127.0.0.1");
  loader->release();
}
