// The launcher's network status of a download (OvdNetStatus) from a
// snapshot of libtorrent's torrent status and peer list; the caller's
// thread.
#pragma once

#include <ovload/ovd_interfaces.h>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <vector>

// Progress while downloading is the share of the wanted bytes that is in
// place, what was there before the download included (1 when nothing is
// wanted); in every other state the torrent's own progress (0 to 1).
float ovd_download_progress(const lt::torrent_status &status);

// The progress above; time left is -1 while nothing arrives. False without
// metadata.
bool ovd_fill_net_status(const lt::torrent_status &status, const std::vector<lt::peer_info> &peers, OvdNetStatus &out);
