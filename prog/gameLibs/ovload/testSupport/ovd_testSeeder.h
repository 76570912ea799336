// A libtorrent seeder of a game on 127.0.0.1 for the download tests: no
// DHT, local discovery or port mapping, so nothing leaves the loopback.
#pragma once

#include <ov_file.h>

#include <gtest/gtest.h>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <memory>
#include <thread>

namespace lt = libtorrent;

// A libtorrent session seeding the game of `ovp` from `folder`, sending at
// most `rate` bytes a second (0: no limit), listening on `listen_port` (0:
// any free one).
class TestSeeder
{
public:
  TestSeeder(const OvPath &ovp, const OvPath &folder, int rate = 0, int listen_port = 0)
  {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:" + std::to_string(listen_port));
    for (int name : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
           lt::settings_pack::enable_natpmp})
      pack.set_bool(name, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::upload_rate_limit, rate);
    session = std::make_unique<lt::session>(pack);
    // Local peers are exempt from rate limits unless their class says so.
    lt::ip_filter classes;
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1u << lt::session::global_peer_class_id);
    session->set_peer_class_filter(classes);
    lt::add_torrent_params seeding;
    OvBytes bytes;
    EXPECT_TRUE(ov_read_file(ovp, bytes));
    seeding.ti = std::make_shared<lt::torrent_info>(
      lt::span<const char>((const char *)bytes.data(), std::ptrdiff_t(bytes.size())), lt::from_span);
    seeding.save_path = folder.text();
    torrent = session->add_torrent(seeding);
    for (int i = 0; i < 600 && !torrent.status().is_seeding; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(torrent.status().is_seeding);
  }
  int port() const { return session->listen_port(); }
  int64_t uploaded() const { return torrent.status().total_payload_upload; }

  std::unique_ptr<lt::session> session;
  lt::torrent_handle torrent;
};
