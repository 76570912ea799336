#include "ovd_diskIo.h"
#include "ovd_loader.h"
#include "ovd_tempFolder.h"
#include "ovd_testTorrent.h"

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <thread>
#include <unistd.h>

namespace lt = libtorrent;

namespace
{
// A loader whose session talks to nobody: no DHT, discovery or port mapping.
OvdLoader *quiet_loader()
{
  OvdLoader *loader = OvdLoader::create(OvPath());
  loader->setDht(false);
  loader->setLsd(false);
  loader->setPortMapping(false, false);
  loader->setListenPorts(0, 0);
  return loader;
}

int live_int(lt::session *s, int name) { return s->get_settings().get_int(name); }
} // namespace

TEST(Session, MadeOnceWithTheEngineSettingsAndCountersEachSecond)
{
  OvdLoader *loader = quiet_loader();
  OvdSessionTraffic traffic = {};
  EXPECT_FALSE(loader->getNetStatus(&traffic)); // no session yet
  loader->setUploadLimit(12345);
  lt::session *made[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&, i] { made[i] = loader->startSession(); });
  for (std::thread &t : threads)
    t.join();
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(made[i], made[0]);
  lt::session *s = made[0];
  const lt::settings_pack settings = s->get_settings();
  EXPECT_EQ(settings.get_str(lt::settings_pack::user_agent), "ovload/4.0.1.1");
  EXPECT_EQ(settings.get_int(lt::settings_pack::upload_rate_limit), 12345);
  EXPECT_EQ(settings.get_int(lt::settings_pack::alert_queue_size), 10000);
  EXPECT_EQ(settings.get_int(lt::settings_pack::connections_limit), 50);
  EXPECT_FALSE(settings.get_bool(lt::settings_pack::enable_dht));
  EXPECT_FALSE(settings.get_bool(lt::settings_pack::enable_upnp));
  EXPECT_EQ(uint32_t(settings.get_int(lt::settings_pack::alert_mask)), 0x40025Bu);
  for (int i = 0; i < 40 && !loader->getNetStatus(&traffic); ++i)
    usleep(100000);
  ASSERT_TRUE(loader->getNetStatus(&traffic));
  EXPECT_EQ(traffic.downloaded, 0);
  EXPECT_LT(traffic.uptime, 10u);
  EXPECT_FALSE(loader->getNetStatus(nullptr));
  loader->release();
}

TEST(Session, SilentModeAndLimitsApplyLive)
{
  OvdLoader *loader = quiet_loader();
  lt::session *s = loader->startSession();
  loader->setDownloadLimit(1000);
  loader->setSilentModeLimits(0, 20);
  loader->setSilentMode(true);
  EXPECT_EQ(live_int(s, lt::settings_pack::connections_limit), 20);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 1000);
  loader->setSilentModeLimits(300, 20);
  loader->setSilentMode(true);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 300);
  loader->setDownloadLimit(700);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 700);
  loader->setSilentMode(false);
  EXPECT_EQ(live_int(s, lt::settings_pack::connections_limit), 50);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 700);
  loader->setForceOutgoingEncryption(true);
  loader->setEncryptionLevel(1);
  EXPECT_EQ(live_int(s, lt::settings_pack::out_enc_policy), lt::settings_pack::pe_forced);
  EXPECT_EQ(live_int(s, lt::settings_pack::in_enc_policy), lt::settings_pack::pe_enabled);
  EXPECT_EQ(live_int(s, lt::settings_pack::allowed_enc_level), 1);
  loader->setUtp(false);
  EXPECT_FALSE(s->get_settings().get_bool(lt::settings_pack::enable_outgoing_utp));
  loader->release();
}

// Two downloads share the session while its statistics thread pops alerts
// too: each queue gets its own torrent's alerts and no other's.
TEST(Session, TorrentAlertsReachTheQueueOfTheirOwnDownloadOnly)
{
  OvdLoader *loader = quiet_loader();
  TempFolder temp;
  SeededGame alpha(temp.at("a"), "alpha"), beta(temp.at("b"), "beta");
  // alpha's files are in its game folder, so it seeds after its check;
  // beta has none and waits for peers.
  const OvPath alpha_game = temp.at("a/alpha"), beta_game = temp.at("b/empty"), no_cache;
  bool sparse = true, fat32 = false;
  LtStorageState alpha_storage(&alpha.record, &alpha_game, &no_cache, &sparse, &fat32);
  LtStorageState beta_storage(&beta.record, &beta_game, &no_cache, &sparse, &fat32);
  const lt::sha1_hash alpha_hash = alpha.info->info_hashes().v1, beta_hash = beta.info->info_hashes().v1;
  ovd_disk_io_register(alpha_hash, &alpha_storage);
  ovd_disk_io_register(beta_hash, &beta_storage);
  OvdTorrentEvents alpha_events, beta_events;
  loader->routeAlerts(alpha_hash, &alpha_events);
  loader->routeAlerts(beta_hash, &beta_events);

  lt::session *session = loader->startSession();
  lt::add_torrent_params params;
  params.ti = alpha.info;
  params.save_path = alpha_game.text();
  session->add_torrent(params);
  params.ti = beta.info;
  params.save_path = beta_game.text();
  session->add_torrent(params);

  const struct
  {
    OvdTorrentEvents *events;
    const char *own, *other;
    int awaited;
  } cases[] = {{&alpha_events, "alpha", "beta", lt::torrent_status::seeding},
    {&beta_events, "beta", "alpha", lt::torrent_status::downloading}};
  std::vector<bool> seen(std::size(cases), false);
  for (int round = 0; round < 300 && std::find(seen.begin(), seen.end(), false) != seen.end(); ++round)
  {
    loader->pumpAlerts();
    for (size_t c = 0; c < std::size(cases); ++c)
      for (OvdTorrentEvent e; cases[c].events->pop(e);)
      {
        EXPECT_NE(e.message.find(cases[c].own), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find(cases[c].other), std::string::npos) << e.message;
        if (e.kind == OvdTorrentEvent::STATE_CHANGED && e.state == cases[c].awaited)
          seen[c] = true;
      }
    usleep(100000);
  }
  EXPECT_TRUE(seen[0]) << "alpha never seeded";
  EXPECT_TRUE(seen[1]) << "beta never downloaded";
  loader->unrouteAlerts(alpha_hash);
  loader->unrouteAlerts(beta_hash);
  loader->release();
  ovd_disk_io_unregister(alpha_hash);
  ovd_disk_io_unregister(beta_hash);
}
