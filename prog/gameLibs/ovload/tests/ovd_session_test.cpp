/*
 * Starts the loader's libtorrent session and checks that it is made once, which settings it gets,
 * where it listens and how later changes reach it. The tests that start a session use a loader
 * kept to the loopback; the deployment's defaults are checked on a settings pack without one. The
 * session pointer comes from startSession() and is used until the loader's release(). For a
 * download, a storage and an event queue are registered under the torrent's info hash before the
 * torrent is added, and pumpAlerts() then fills the queues.
 */
#include "ovd_diskIo.h"
#include "ovd_loader.h"
#include "ovd_tempFolder.h"
#include "ovd_testLoader.h"
#include "ovd_testTorrent.h"

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace lt = libtorrent;

namespace
{
// A loader whose session talks to nobody off the loopback.
OvdLoader *quiet_loader() { return ovd_test_loader<OvdLoader>(); }

// Asks the running session and not the loader's own settings, so a setter that merely stored its
// value would fail. libtorrent answers from its network thread, after the changes posted before
// the question.
int live_int(lt::session *s, int name) { return s->get_settings().get_int(name); }
} // namespace

// Four threads race to start the session and must all get the same one.
TEST(Session, MadeOnceWithTheEngineSettingsAndCountersEachSecond)
{
  OvdLoader *loader = quiet_loader();
  OvdSessionTraffic traffic = {};
  EXPECT_FALSE(loader->getNetStatus(&traffic)); // no session yet
  // Set before there is a session, so it has to be kept and be among the settings the session
  // starts with.
  loader->setUploadLimit(12345);
  lt::session *made[4] = {};
  std::thread threads[4];
  // `i` is captured by value because the loop goes on changing it. Each thread writes its own
  // element of `made`, so no lock is needed, and the joins come before the reads.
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
  // Waits at most 40 times 100 ms, 4 seconds, for the first counters.
  for (int i = 0; i < 40 && !loader->getNetStatus(&traffic); ++i)
    usleep(100000);
  ASSERT_TRUE(loader->getNetStatus(&traffic));
  EXPECT_EQ(traffic.downloaded, 0);
  EXPECT_LT(traffic.uptime, 10u);
  // There are counters by now, so it is the null pointer that makes this false.
  EXPECT_FALSE(loader->getNetStatus(nullptr));
  loader->release();
}

// The defaults are the deployment's: the DHT with its bootstrap
// router, local service discovery, UPnP and NAT-PMP, listening on every
// interface. Loopback-only (every test, tool and benchmark) turns them off
// and listens on 127.0.0.1. Read from the settings a session would start
// with: no session is made for the defaults, which would reach outside.
TEST(Session, TheDeploymentDefaultsAndLoopbackOnly)
{
  // A loader is given back with release() and not with delete, so the pointer needs its own
  // deleter.
  std::unique_ptr<OvdLoader, void (*)(OvdLoader *)> plain(OvdLoader::create(OvPath()), [](OvdLoader *l) { l->release(); });
  std::unique_ptr<OvdLoader, void (*)(OvdLoader *)> local(OvdLoader::create(OvPath()), [](OvdLoader *l) { l->release(); });
  local->setLoopbackOnly();
  const struct
  {
    const char *name;
    OvdLoader *loader;
    bool discovery;
    const char *listen, *bootstrap;
  } cases[] = {
    {"the deployment's defaults", plain.get(), true, "0.0.0.0:27032,[::]:27032", "router.bittorrent.com:6881"},
    {"loopback only", local.get(), false, "127.0.0.1:27032", ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    const lt::settings_pack pack = OvdLoader::sessionSettings(c.loader->settings());
    for (int name : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
           lt::settings_pack::enable_natpmp})
      EXPECT_EQ(pack.get_bool(name), c.discovery) << lt::name_for_setting(name);
    EXPECT_EQ(pack.get_str(lt::settings_pack::listen_interfaces), c.listen);
    EXPECT_EQ(pack.get_str(lt::settings_pack::dht_bootstrap_nodes), c.bootstrap);
    EXPECT_EQ(pack.get_int(lt::settings_pack::max_retry_port_bind), 10);
  }
  // Turning the DHT on later reaches no bootstrap router.
  local->setDht(true);
  EXPECT_EQ(OvdLoader::sessionSettings(local->settings()).get_str(lt::settings_pack::dht_bootstrap_nodes), "");
}

namespace
{
// The local addresses of this machine's IPv4 and IPv6 TCP sockets listening
// on `port`, as /proc/net lists them (hexadecimal).
std::vector<std::string> listening_on(int port)
{
  // /proc/net writes a port as four uppercase hexadecimal digits: 27032 is looked up as "6998".
  char hex_port[8];
  snprintf(hex_port, sizeof(hex_port), "%04X", port);
  std::vector<std::string> found;
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"})
  {
    std::ifstream in(table);
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line))
    {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // The line has more columns, but the state is the fourth and the rest is not needed.
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.find(':');
      // 0A is the kernel's number for a listening socket; connections that merely use the port
      // have other states.
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == hex_port)
        found.push_back(local.substr(0, colon));
    }
  }
  return found;
}
} // namespace

// Asks the kernel rather than the session's settings, so a socket opened on another interface
// would show up.
TEST(Session, ALoopbackOnlySessionListensOnTheLoopbackAlone)
{
  OvdLoader *loader = quiet_loader();
  lt::session *s = loader->startSession();
  int port = 0;
  // The port is 0 until the session listens. The assignment inside the condition keeps the value
  // for the checks below; the wait ends after 100 times 20 ms, 2 seconds.
  for (int i = 0; i < 100 && !(port = s->listen_port()); ++i)
    usleep(20000);
  ASSERT_GT(port, 0);
  // The kernel prints the address as one 32-bit number, so on a little-endian machine the bytes 7F
  // 00 00 01 read 0100007F. Comparing the whole list also rules out a second socket on the port,
  // IPv6 included.
  EXPECT_EQ(listening_on(port), std::vector<std::string>{"0100007F"}) << "127.0.0.1 only";
  loader->release();
}

// Changes limits, silent mode, encryption and uTP on a running session and reads the effect back
// from it after the calls.
TEST(Session, SilentModeAndLimitsApplyLive)
{
  OvdLoader *loader = quiet_loader();
  lt::session *s = loader->startSession();
  loader->setDownloadLimit(1000);
  // A silent download limit of 0 sets no limit of its own: the ordinary 1000 stays in force, while
  // the connections drop to 20.
  loader->setSilentModeLimits(0, 20);
  loader->setSilentMode(true);
  EXPECT_EQ(live_int(s, lt::settings_pack::connections_limit), 20);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 1000);
  loader->setSilentModeLimits(300, 20);
  // Silent mode is already on; switching it on again must bring in the new limit of 300.
  loader->setSilentMode(true);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 300);
  // A limit set during silent mode takes effect at once in place of the silent 300, and it is
  // still there when the mode ends.
  loader->setDownloadLimit(700);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 700);
  loader->setSilentMode(false);
  EXPECT_EQ(live_int(s, lt::settings_pack::connections_limit), 50);
  EXPECT_EQ(live_int(s, lt::settings_pack::download_rate_limit), 700);
  loader->setForceOutgoingEncryption(true);
  // Called after forcing, to show that the level leaves the outgoing policy forced. Incoming
  // connections stay at enabled.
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
  // The two names differ so that the text of an alert tells which torrent it came from.
  SeededGame alpha(temp.at("a"), "alpha"), beta(temp.at("b"), "beta");
  // alpha's files are in its game folder, so it seeds after its check;
  // beta has none and waits for peers.
  const OvPath alpha_game = temp.at("a/alpha"), beta_game = temp.at("b/empty"), no_cache;
  bool sparse = true, fat32 = false;
  // Each storage gets the addresses of its record, paths and flags, so these have to live as long
  // as it is in use.
  LtStorageState alpha_storage(&alpha.record, &alpha_game, &no_cache, &sparse, &fat32);
  LtStorageState beta_storage(&beta.record, &beta_game, &no_cache, &sparse, &fat32);
  const lt::sha1_hash alpha_hash = alpha.info->info_hashes().v1, beta_hash = beta.info->info_hashes().v1;
  ovd_disk_io_register(alpha_hash, &alpha_storage);
  ovd_disk_io_register(beta_hash, &beta_storage);
  OvdTorrentEvents alpha_events, beta_events;
  // Routed before the torrents are added, so that their first alerts already have a queue to go
  // to.
  loader->routeAlerts(alpha_hash, &alpha_events);
  loader->routeAlerts(beta_hash, &beta_events);

  lt::session *session = loader->startSession();
  lt::add_torrent_params params;
  params.ti = alpha.info;
  params.save_path = alpha_game.text();
  session->add_torrent(params);
  // The same parameters serve for the second torrent; its info and its save path are both
  // replaced.
  params.ti = beta.info;
  params.save_path = beta_game.text();
  session->add_torrent(params);

  const struct
  {
    OvdTorrentEvents *events;
    const char *own, *other;
    // The state that ends the wait for this download: alpha finds its files and seeds, beta finds
    // none and stays downloading.
    int awaited;
  } cases[] = {{&alpha_events, "alpha", "beta", lt::torrent_status::seeding},
    {&beta_events, "beta", "alpha", lt::torrent_status::downloading}};
  std::vector<bool> seen(std::size(cases), false);
  // Ends as soon as both states were seen, or after 300 rounds of 100 ms, about 30 seconds.
  for (int round = 0; round < 300 && std::find(seen.begin(), seen.end(), false) != seen.end(); ++round)
  {
    loader->pumpAlerts();
    for (size_t c = 0; c < std::size(cases); ++c)
      for (OvdTorrentEvent e; cases[c].events->pop(e);)
      {
        // The message must carry the torrent's own name and not the other's, so a misrouted alert
        // fails in whichever queue it lands.
        EXPECT_NE(e.message.find(cases[c].own), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find(cases[c].other), std::string::npos) << e.message;
        if (e.kind == OvdTorrentEvent::STATE_CHANGED && e.state == cases[c].awaited)
          seen[c] = true;
      }
    usleep(100000);
  }
  EXPECT_TRUE(seen[0]) << "alpha never seeded";
  EXPECT_TRUE(seen[1]) << "beta never downloaded";
  // The queues are unrouted before the loader is released, the storages unregistered after it, so
  // a storage can still be found by its hash while the loader shuts down.
  loader->unrouteAlerts(alpha_hash);
  loader->unrouteAlerts(beta_hash);
  loader->release();
  ovd_disk_io_unregister(alpha_hash);
  ovd_disk_io_unregister(beta_hash);
}
