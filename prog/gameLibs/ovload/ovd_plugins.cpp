#include "ovd_plugins.h"

#include "ovd_loader.h"
#include "ovd_peerBalancer.h"
#include "ovd_statistics.h"

#include <algorithm>

OvdPluginFactory ovd_create_peer_balancer(OvdLoader &loader, const std::string &project, const std::string &version,
  std::shared_ptr<OvdDownloadStats> stats)
{
  const OvdLoader::Settings settings = loader.settings();
  OvdProject::Download::PeerBalancer::Limits limits;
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
  return [&loader, project, version, stats, limits](const lt::torrent_handle &torrent, lt::client_data_t) {
    return std::make_shared<OvdProject::Download::PeerBalancer>(
      std::make_shared<OvdLtTorrentLink>(torrent, loader.seedEndpoints()), project, version, loader.seeds(), limits,
      stats);
  };
}

OvdPluginFactory ovd_create_stats_plugin(OvdLoader &loader, std::shared_ptr<OvdDownloadStatsLt> stats)
{
  return [&loader, stats](const lt::torrent_handle &torrent, lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
    stats->attach(std::make_shared<OvdLtTorrentLink>(torrent, loader.seedEndpoints()));
    return stats;
  };
}

void OvdProject::Download::addPlugins(lt::add_torrent_params &params)
{
  OvdLoader &loader = *project->loader;
  auto plugin = std::make_shared<OvdDownloadStatsLt>(loader.trackers(2), [&loader] { return loader.statsSinkNow(); });
  statistics = plugin;
  params.extensions.push_back(ovd_create_stats_plugin(loader, plugin));
  params.extensions.push_back(ovd_create_peer_balancer(loader, project->ovp.project, project->ovp.version, plugin));
}
