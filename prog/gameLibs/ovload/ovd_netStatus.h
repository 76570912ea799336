// The launcher's network status of a download (OvdNetStatus) from a
// snapshot of libtorrent's torrent status and peer list; the caller's
// thread.
#pragma once

#include <ovload/ovd_interfaces.h>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <vector>

// Progress while downloading is the share of `bytes_to_fetch` that has
// arrived; without that count, and in every other state, the torrent's own
// progress (0 to 1).
float ovd_download_progress(const lt::torrent_status &status, int64_t bytes_to_fetch);

// The progress above; time left is -1 while nothing arrives. False without
// metadata.
bool ovd_fill_net_status(const lt::torrent_status &status, const std::vector<lt::peer_info> &peers, OvdNetStatus &out,
  int64_t bytes_to_fetch);
