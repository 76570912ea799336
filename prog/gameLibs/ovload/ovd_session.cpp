// The loader's torrent session: created on first use with the engine's
// settings, its extensions chosen by the loader's flags, and its traffic
// counters refreshed once a second from the session's statistics.
#include "ovd_loader.h"

#include "ovd_diskIo.h"

#include <ov_log.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_stats.hpp>

#include <chrono>

namespace lt = libtorrent;

namespace
{
// Error, peer, storage, tracker, status and performance-warning categories
// and piece progress.
constexpr lt::alert_category_t ALERT_MASK = lt::alert_category_t(0x40025Bu);

uint64_t tick_ms()
{
  return uint64_t(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void apply_silent_rule(lt::settings_pack &pack, const OvdLoader::Settings &s)
{
  pack.set_int(lt::settings_pack::connections_limit, s.silentMode ? s.silentConnections : 50);
  pack.set_int(lt::settings_pack::download_rate_limit,
    s.silentMode && s.silentDownloadLimit ? s.silentDownloadLimit : s.downloadLimit);
}

void apply_encryption(lt::settings_pack &pack, const OvdLoader::Settings &s)
{
  pack.set_int(lt::settings_pack::out_enc_policy,
    s.forceOutgoingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
  pack.set_int(lt::settings_pack::in_enc_policy,
    s.forceIncomingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
  pack.set_int(lt::settings_pack::allowed_enc_level, s.encryptionLevel & 0xff);
  pack.set_bool(lt::settings_pack::prefer_rc4, s.preferRc4);
}

lt::settings_pack build_pack(const OvdLoader::Settings &s)
{
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::user_agent, "ovload/4.0.1.1");
  const struct
  {
    int name, value;
  } ints[] = {
    {lt::settings_pack::mixed_mode_algorithm, lt::settings_pack::prefer_tcp},
    {lt::settings_pack::urlseed_wait_retry, 128},
    // libtorrent ticks its torrents once a second, the first time on the
    // session's first tick, and a download that starts with the session
    // gets nothing from its web seeds before that tick (1 GiB from a local
    // nginx: the first file at 0.1-0.2 s, not 0.6 s). Bandwidth quotas are
    // handed out at this pace.
    {lt::settings_pack::tick_interval, 100},
    {lt::settings_pack::torrent_connect_boost, 16},
    // libtorrent tries every peer over uTP first and over TCP once that
    // attempt gives up; a seeder without uTP that holds its UDP port
    // (transmission with uTP off) answers nothing there, and with the
    // library's 3 s for the first SYN a forced peer was reached 3.5 s after
    // the torrent started instead of at once. Half a second still covers a
    // round trip across the world; a peer slower than that is reached over
    // TCP, which the engine prefers anyway.
    {lt::settings_pack::utp_connect_timeout, 500},
    {lt::settings_pack::peer_timeout, 90},
    {lt::settings_pack::peer_connect_timeout, 10},
    {lt::settings_pack::inactivity_timeout, 60},
    {lt::settings_pack::suggest_mode, lt::settings_pack::suggest_read_cache},
    {lt::settings_pack::handshake_timeout, 7},
    {lt::settings_pack::send_buffer_low_watermark, 2097152},
    {lt::settings_pack::send_buffer_watermark, 8388608},
    {lt::settings_pack::send_buffer_watermark_factor, 100},
    {lt::settings_pack::seed_choking_algorithm, lt::settings_pack::fastest_upload},
    {lt::settings_pack::connection_speed, 10},
    {lt::settings_pack::max_http_recv_buffer_size, 8388608},
    {lt::settings_pack::max_suggest_pieces, 15},
    {lt::settings_pack::dht_announce_interval, 600},
    {lt::settings_pack::unchoke_slots_limit, 16},
    {lt::settings_pack::connections_slack, 15},
    {lt::settings_pack::alert_queue_size, 10000},
    {lt::settings_pack::max_allowed_in_request_queue, 5000},
    {lt::settings_pack::upload_rate_limit, s.uploadLimit},
  };
  for (const auto &i : ints)
    pack.set_int(i.name, i.value);
  const struct
  {
    int name;
    bool value;
  } bools[] = {
    {lt::settings_pack::announce_to_all_tiers, true},
    {lt::settings_pack::announce_to_all_trackers, true},
    {lt::settings_pack::anonymous_mode, false},
    {lt::settings_pack::strict_end_game_mode, false},
    // Forced peers are endpoints, and seeders on one host differ by port
    // only; libtorrent otherwise keeps one peer per address, with the port
    // given last, so the others (a live seeder among them) are never tried.
    {lt::settings_pack::allow_multiple_connections_per_ip, true},
    {lt::settings_pack::enable_outgoing_utp, s.utp},
    {lt::settings_pack::enable_incoming_utp, s.utp},
    {lt::settings_pack::enable_dht, s.dht},
    {lt::settings_pack::enable_lsd, s.lsd},
    {lt::settings_pack::enable_upnp, s.upnp},
    {lt::settings_pack::enable_natpmp, s.natpmp},
  };
  for (const auto &b : bools)
    pack.set_bool(b.name, b.value);
  apply_silent_rule(pack, s);
  apply_encryption(pack, s);
  pack.set_int(lt::settings_pack::alert_mask, int(static_cast<std::uint32_t>(ALERT_MASK)));
  // The first port of the range on every interface (or on the one address
  // set), then the next ones when it is taken.
  const std::string port = std::to_string(s.listenPortFirst);
  pack.set_str(lt::settings_pack::listen_interfaces,
    s.listenAddress.empty() ? std::string("0.0.0.0:").append(port).append(",[::]:").append(port)
                            : std::string(s.listenAddress).append(":").append(port));
  pack.set_int(lt::settings_pack::max_retry_port_bind,
    s.listenPortLast > s.listenPortFirst ? s.listenPortLast - s.listenPortFirst : 0);
  // An empty router list is set as such: unset, libtorrent would use its own.
  if (s.dht || s.dhtBootstrapNodes.empty())
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, s.dhtBootstrapNodes);
  return pack;
}
} // namespace

lt::settings_pack OvdLoader::sessionSettings(const Settings &s) { return build_pack(s); }

// Reads the session's statistics once a second for getNetStatus.
class OvdLoader::SessionStats final : public OvBetterThread
{
public:
  explicit SessionStats(OvdLoader *owner) : OvBetterThread("Session statistics"), loader(owner) {}
  ~SessionStats() override
  {
    stopEvent.set();
    waitDone(OV_WAIT_INFINITE);
  }
  void run() override
  {
    lt::session *session = loader->session.get();
    do
    {
      session->post_session_stats();
      session->wait_for_alert(lt::milliseconds(500));
      loader->pumpAlerts();
    } while (!stopEvent.wait(500));
  }

private:
  OvdLoader *const loader;
};

void OvdLoader::routeAlerts(const lt::sha1_hash &info_hash, OvdTorrentEvents *events)
{
  std::lock_guard<std::mutex> guard(alertLock);
  alertRoutes[info_hash] = events;
}

void OvdLoader::unrouteAlerts(const lt::sha1_hash &info_hash)
{
  std::lock_guard<std::mutex> guard(alertLock);
  const auto route = alertRoutes.find(info_hash);
  if (route == alertRoutes.end())
    return;
  for (auto h = routedHandles.begin(); h != routedHandles.end();)
    h = h->second == route->second ? routedHandles.erase(h) : std::next(h);
  alertRoutes.erase(route);
}

void OvdLoader::pumpAlerts()
{
  lt::session *live;
  {
    OvCritSecGuard guard(lock);
    live = session.get();
  }
  if (!live)
    return;
  std::lock_guard<std::mutex> guard(alertLock);
  std::vector<lt::alert *> alerts;
  live->pop_alerts(&alerts);
  for (lt::alert *a : alerts)
  {
    if (auto *stats = lt::alert_cast<lt::session_stats_alert>(a))
    {
      const auto counters = stats->counters();
      OvCritSecGuard traffic_guard(lock);
      traffic.downloaded = receivedMetric >= 0 ? counters[size_t(receivedMetric)] : 0;
      traffic.uploaded = sentMetric >= 0 ? counters[size_t(sentMetric)] : 0;
      trafficKnown = true;
      continue;
    }
    auto *torrent = dynamic_cast<lt::torrent_alert *>(a);
    if (!torrent)
      continue;
    OvdTorrentEvents *owner = nullptr;
    const auto known = routedHandles.find(torrent->handle);
    if (known != routedHandles.end())
      owner = known->second;
    else
    {
      // The first alert of a torrent names its owner; a removed torrent's
      // handle no longer answers, its alert carries the hash itself.
      lt::sha1_hash hash;
      if (auto *removed = lt::alert_cast<lt::torrent_removed_alert>(a))
        hash = removed->info_hashes.v1;
      else if (torrent->handle.is_valid())
        hash = torrent->handle.info_hashes().v1;
      const auto route = alertRoutes.find(hash);
      if (route != alertRoutes.end())
      {
        owner = route->second;
        if (torrent->handle.is_valid())
          routedHandles[torrent->handle] = owner;
      }
    }
    if (owner)
      owner->push(ovd_torrent_event(a));
  }
}

void OvdLoader::SessionDeleter::operator()(lt::session *s) const { delete s; }
void OvdLoader::StatsDeleter::operator()(SessionStats *s) const { delete s; }

lt::session *OvdLoader::startSession()
{
  Settings s;
  for (;;)
  {
    {
      OvCritSecGuard guard(lock);
      if (session)
        return session.get();
      if (!creatingSession)
      {
        creatingSession = true;
        s = values;
        break;
      }
    }
    // Another thread is making it; the lock is not held across the library.
    sessionReady.wait(OV_WAIT_INFINITE);
  }
  receivedMetric = lt::find_metric_idx("net.recv_payload_bytes");
  sentMetric = lt::find_metric_idx("net.sent_payload_bytes");
  lt::session_params params(build_pack(s));
  params.disk_io_constructor = ovd_disk_io_constructor;
  // Only the extensions the loader's flags ask for; the defaults would add
  // the peer and metadata exchanges unasked.
  params.extensions.clear();
  auto made = std::make_unique<lt::session>(std::move(params));
  if (s.peerExchange)
    made->add_extension(&lt::create_ut_pex_plugin);
  if (s.metadataExchange)
    made->add_extension(&lt::create_ut_metadata_plugin);
  made->add_extension(&lt::create_smart_ban_plugin);
  {
    OvCritSecGuard guard(lock);
    session.reset(made.release());
    sessionStart = tick_ms();
    creatingSession = false;
  }
  sessionReady.set();
  stats.reset(new SessionStats(this));
  stats->start();
  ov_log("LT session started");
  return session.get();
}

void OvdLoader::applyLive(const std::function<void(lt::settings_pack &, const Settings &)> &change)
{
  lt::session *live;
  Settings s;
  {
    OvCritSecGuard guard(lock);
    live = session.get();
    s = values;
  }
  if (!live)
    return;
  lt::settings_pack pack;
  change(pack, s);
  live->apply_settings(std::move(pack));
}

bool OvdLoader::getNetStatus(OvdSessionTraffic *out)
{
  OvCritSecGuard guard(lock);
  if (!out || !session || !trafficKnown)
    return false;
  *out = traffic;
  out->uptime = (tick_ms() - sessionStart) / 1000;
  return true;
}

void OvdLoader::endSession()
{
  stats.reset();
  if (!session)
    return;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::tracker_completion_timeout, 1);
  pack.set_int(lt::settings_pack::tracker_receive_timeout, 1);
  pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
  session->apply_settings(std::move(pack));
  ov_log("Releasing LT session...");
  session.reset();
  ov_log("LT session deleted");
}

void OvdLoader::applySilentRule()
{
  applyLive([](lt::settings_pack &p, const Settings &s) { apply_silent_rule(p, s); });
}

void OvdLoader::applyEncryption()
{
  applyLive([](lt::settings_pack &p, const Settings &s) { apply_encryption(p, s); });
}

void OvdLoader::applySwitches()
{
  applyLive([](lt::settings_pack &p, const Settings &s) {
    p.set_bool(lt::settings_pack::enable_dht, s.dht);
    if (s.dht || s.dhtBootstrapNodes.empty())
      p.set_str(lt::settings_pack::dht_bootstrap_nodes, s.dhtBootstrapNodes);
    p.set_bool(lt::settings_pack::enable_lsd, s.lsd);
    p.set_bool(lt::settings_pack::enable_outgoing_utp, s.utp);
    p.set_bool(lt::settings_pack::enable_incoming_utp, s.utp);
    p.set_int(lt::settings_pack::upload_rate_limit, s.uploadLimit);
  });
}

void OvdLoader::applyDownloadLimit(int32_t bytes_per_second)
{
  applyLive([bytes_per_second](lt::settings_pack &p, const Settings &) {
    p.set_int(lt::settings_pack::download_rate_limit, bytes_per_second);
  });
}
