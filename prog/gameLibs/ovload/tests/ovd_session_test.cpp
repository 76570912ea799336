#include "ovd_loader.h"

#include <gtest/gtest.h>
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
