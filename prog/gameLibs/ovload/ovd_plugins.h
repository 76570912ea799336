// The factories of the download's torrent plugins, for
// add_torrent_params::extensions: libtorrent calls them on its network
// thread as it creates the torrent, with the torrent's handle.
#pragma once

#include <libtorrent/extensions.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class OvdDownloadStats;
class OvdDownloadStatsLt;
class OvdLoader;

typedef std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle &, lt::client_data_t)>
  OvdPluginFactory;

// The balancer with the loader's seed set and speed settings, the speeds
// lowered to the loader's download limit when that is set and lower.
OvdPluginFactory ovd_create_peer_balancer(OvdLoader &loader, const std::string &project, const std::string &version,
  std::shared_ptr<OvdDownloadStats> stats);
// Hands the already made statistics plugin its torrent.
OvdPluginFactory ovd_create_stats_plugin(OvdLoader &loader, std::shared_ptr<OvdDownloadStatsLt> stats);
// For a torrent added paused: as its files count as checked, it gets the
// seed URLs and the peers, then runs, all in that step of the network
// thread. libtorrent connects web seeds at the check's end only when the
// torrent runs by then; a paused one waits for its next one-second tick.
OvdPluginFactory ovd_create_start_plugin(std::vector<std::string> seeds, std::vector<lt::tcp::endpoint> peers);
