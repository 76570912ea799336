/*
 * Reduces one libtorrent status snapshot and its peer list to the launcher's numbers. Progress
 * comes from the status alone, the peers are summed into speeds by source, and the time left
 * follows from those sums.
 */
#include "ovd_netStatus.h"

#include <ov_log.h>

float ovd_download_progress(const lt::torrent_status &status)
{
  if (status.state != lt::torrent_status::downloading)
    return status.progress;
  // Also keeps a zero divisor out of the line below, where 3 of 4 wanted bytes give 0.75.
  if (status.total_wanted <= 0 || status.total_wanted_done >= status.total_wanted)
    return 1.f;
  return float(double(status.total_wanted_done) / double(status.total_wanted));
}

bool ovd_fill_net_status(const lt::torrent_status &status, const std::vector<lt::peer_info> &peers, OvdNetStatus &out)
{
  if (!status.has_metadata)
  {
    ov_log("No torrent info found");
    return false;
  }
  // Cleared only once metadata is known, so a false return leaves `out` untouched; the peer loop
  // adds to its fields.
  out = OvdNetStatus{};
  const int64_t rest = status.total_wanted - status.total_wanted_done;
  out.progress = ovd_download_progress(status);
  out.paused = bool(status.flags & lt::torrent_flags::paused);
  out.projectSize = status.total;
  out.toDownload = rest;
  out.wanted = status.total_wanted;
  out.downloaded = status.total_payload_download;
  out.uploaded = status.total_payload_upload;
  out.peersUsed = status.num_peers;
  out.activeTime = int64_t(status.active_duration.count());
  out.finishedTime = int64_t(status.finished_duration.count());
  out.seedingTime = int64_t(status.seeding_duration.count());
  for (const lt::peer_info &peer : peers)
  {
    out.uploadSpeed += peer.payload_up_speed;
    if (peer.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed))
    {
      ++out.httpPeers;
      out.httpDownloadSpeed += peer.payload_down_speed;
    }
    else
    {
      ++out.p2pPeers;
      out.p2pDownloadSpeed += peer.payload_down_speed;
    }
  }
  const int64_t speed = out.p2pDownloadSpeed + out.httpDownloadSpeed;
  // Rounded down: 1000 bytes left at 300 a second give 3.
  out.eta = speed > 0 ? rest / speed : -1;
  return true;
}
