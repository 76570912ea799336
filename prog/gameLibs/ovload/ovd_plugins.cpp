/*
 * Makes the plugins that tie a download to its torrent. The factories run later than the functions
 * that return them, so they carry what they need: settings are copied at once, while the loader is
 * held by reference and must outlive them. addPlugins creates one statistics object and shares it
 * between the project, the statistics factory and the balancer.
 */
#include "ovd_plugins.h"

#include "ovd_loader.h"
#include "ovd_peerBalancer.h"
#include "ovd_peerRequests.h"
#include "ovd_statistics.h"

#include <algorithm>

namespace
{
// The handle's calls run inline on the network thread, so the seeds and
// peers are in before libtorrent goes on to connect them.
class StartWhenChecked final : public lt::torrent_plugin
{
public:
  StartWhenChecked(lt::torrent_handle t, std::vector<std::string> s, std::vector<lt::tcp::endpoint> p) :
    torrent(std::move(t)), seeds(std::move(s)), peers(std::move(p))
  {}

  // Resuming comes last, so that the torrent already has its seeds and peers when it starts to
  // run. The lists are emptied so that another call would not add them again.
  void on_files_checked() override
  {
    for (const std::string &url : seeds)
      torrent.add_url_seed(url);
    for (const lt::tcp::endpoint &peer : peers)
      torrent.connect_peer(peer);
    seeds.clear();
    peers.clear();
    torrent.resume();
  }

private:
  lt::torrent_handle torrent;
  std::vector<std::string> seeds;
  std::vector<lt::tcp::endpoint> peers;
};
} // namespace

OvdPluginFactory ovd_create_peer_balancer(OvdLoader &loader, const std::string &project, const std::string &version,
  std::shared_ptr<OvdDownloadStats> stats)
{
  const OvdLoader::Settings settings = loader.settings();
  OvdProject::Download::PeerBalancer::Limits limits;
  // Negative settings count as 0, and a cap of 0 means no cap. With a cap of 500, a desired speed
  // of 800 becomes 500 and a minimum of 300 stays.
  const uint32_t cap = uint32_t(std::max(settings.downloadLimit, 0));
  limits.minSpeed = uint32_t(std::max(settings.httpSeedSpeedMin, 0));
  limits.desiredSpeed = uint32_t(std::max(settings.httpSeedSpeedGood, 0));
  if (cap)
  {
    limits.minSpeed = std::min(limits.minSpeed, cap);
    limits.desiredSpeed = std::min(limits.desiredSpeed, cap);
  }
  limits.foreignTimeout = settings.foreignCdnTimeout;
  limits.checkAt = settings.highbandCheckInterval;
  // The limits are fixed by now, but the seeds and seed endpoints are asked of the loader only
  // when the torrent is created.
  return [&loader, project, version, stats, limits](const lt::torrent_handle &torrent, lt::client_data_t) {
    return std::make_shared<OvdProject::Download::PeerBalancer>(
      std::make_shared<OvdLtTorrentLink>(torrent, loader.seedEndpoints()), project, version, loader.seeds(), limits,
      stats);
  };
}

OvdPluginFactory ovd_create_stats_plugin(OvdLoader &loader, std::shared_ptr<OvdDownloadStatsLt> stats)
{
  return [&loader, stats](const lt::torrent_handle &torrent, lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
    // Hands out the one shared object rather than a new one, so a second torrent from this factory
    // would attach to the same statistics.
    stats->attach(std::make_shared<OvdLtTorrentLink>(torrent, loader.seedEndpoints()));
    return stats;
  };
}

void OvdProject::Download::addPlugins(lt::add_torrent_params &params)
{
  OvdLoader &loader = *project->loader;
  // The sink is asked of the loader through the callback, not stored here, so the loader must stay
  // alive as long as the plugin may call it.
  auto plugin = std::make_shared<OvdDownloadStatsLt>(loader.trackers(2), [&loader] { return loader.statsSinkNow(); });
  statistics = plugin;
  params.extensions.push_back(ovd_create_stats_plugin(loader, plugin));
  params.extensions.push_back(ovd_create_peer_balancer(loader, project->ovp.project, project->ovp.version, plugin));
  params.extensions.push_back(ovd_create_request_gate());
}

OvdPluginFactory ovd_create_start_plugin(std::vector<std::string> seeds, std::vector<lt::tcp::endpoint> peers)
{
  // The captured lists are const inside the lambda, so each torrent gets its own copies, which its
  // plugin may empty.
  return [seeds = std::move(seeds), peers = std::move(peers)](const lt::torrent_handle &torrent, lt::client_data_t) {
    return std::make_shared<StartWhenChecked>(torrent, seeds, peers);
  };
}
