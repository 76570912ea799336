// Pausing and removing the download's torrent, the waits that keep the
// torrent's events flowing meanwhile, and the network status and peers the
// launcher reads from its own thread.
#include "ovd_download.h"
#include "ovd_loader.h"
#include "ovd_netStatus.h"

#include <ov_log.h>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include <string.h>

namespace
{
// Once the action stops, a wait for libtorrent ends after this long.
const uint32_t STOPPING_WAIT_MS = 5000;

// The thousands are padded to three digits, so 1050 ms is logged as "1.050" and not as "1.50".
void log_waited(const char *what, uint64_t started)
{
  const uint64_t ms = ovd_now_ms() - started;
  ov_log("Waited %u.%03u seconds for %s", unsigned(ms / 1000), unsigned(ms % 1000), what);
}
} // namespace

// Waits for an event that pumpEvents sets through handleEvent on this same thread. A plain wait on
// the event would never end, because nobody else would handle the torrent's alerts. Returns false
// only when the limit has passed; OV_WAIT_INFINITE has no limit.
bool OvdProject::Download::waitPumping(OvEvent &event, uint32_t ms)
{
  const uint64_t started = ovd_now_ms();
  // The run loop starts this timer only after startTorrent, while stop can lead here earlier. The
  // unlimited timer wait below needs a running timer to wake it.
  if (pumpTimer.period() == 0)
    pumpTimer.start(50);
  for (;;)
  {
    // The limit is looked at once per turn, before the events. With 5000 ms and a 50 ms timer the
    // wait ends a little after five seconds, and an event set by the last pump still counts as
    // success.
    if (ms != OV_WAIT_INFINITE && ovd_now_ms() - started > ms)
      return false;
    pumpEvents();
    if (event.isSet())
      return true;
    pumpTimer.wait(OV_WAIT_INFINITE);
  }
}

// Each path with nothing to pause sets pauseSettledEvent, so that nobody goes on waiting for an
// alert that will not come. Without wait the method returns right after asking, and the pause
// settles when the loop handles its alert.
void OvdProject::Download::pauseTorrent(bool wait)
{
  ov_log("Pausing torrent...");
  if (!handle.is_valid())
  {
    ov_log("Torrent handle invalid, nothing to pause");
    pauseSettledEvent.set();
    return;
  }
  // The empty flags leave out the fields that are costly to compute; the state and the torrent's
  // flags are filled in regardless.
  const lt::torrent_status status = handle.status({});
  if (status.flags & lt::torrent_flags::paused)
  {
    ov_log("Torrent is already paused");
    pauseSettledEvent.set();
    return;
  }
  if (status.state != lt::torrent_status::downloading)
  {
    ov_log("Torrent isn't downloading, nothing to pause");
    pauseSettledEvent.set();
    return;
  }
  // An earlier pause or resume may have left the event set, and the wait below would then end at
  // once.
  pauseSettledEvent.reset();
  handle.pause();
  if (!wait)
    return;
  const uint64_t started = ovd_now_ms();
  if (stopEvent.isSet())
  {
    if (!waitPumping(pauseSettledEvent, STOPPING_WAIT_MS))
    {
      ov_log("Torrent haven't become paused for reasonable time");
      // The pause is given up on, but later waiters must still find it settled.
      pauseSettledEvent.set();
    }
  }
  else
    waitPumping(pauseSettledEvent, OV_WAIT_INFINITE);
  log_waited("pause", started);
}

// Pauses, saves resume data, removes the torrent and waits until the session has let go of it. The
// handle is dropped last. Calls on a handle may throw when the torrent is gone, which stop
// catches.
void OvdProject::Download::removeTorrent()
{
  if (!handle.is_valid())
    return;
  pauseTorrent(true);
  // The pause pumped events, and rejected resume data among them clears the handle, so it is
  // checked again.
  if (handle.is_valid() && handle.status({}).state == lt::torrent_status::downloading)
  {
    ov_log("Saving resume data...");
    if (handle.need_save_resume_data())
    {
      // An answer to an earlier request counts as well.
      resumeSaving = false;
      requestResumeSave();
      const uint64_t started = ovd_now_ms();
      if (!waitPumping(resumeSavedEvent, stopEvent.isSet() ? STOPPING_WAIT_MS : OV_WAIT_INFINITE))
      {
        ov_log("Torrent haven't generated resume info for reasonable time");
        resumeSavedEvent.set();
      }
      log_waited("resume", started);
    }
    else
    {
      ov_log("Torrent have no reason to save resume data");
      resumeSavedEvent.set();
    }
  }
  ov_log("Removing torrent from session...");
  // The event may still be set from the removal in restartTorrent. REMOVED is also the one event
  // handleEvent takes without a valid handle.
  torrentRemovedEvent.reset();
  if (lt::session *session = project->loader->startSession())
    session->remove_torrent(handle);
  ov_log("Waiting for complete torrent stop...");
  const uint64_t started = ovd_now_ms();
  if (waitPumping(torrentRemovedEvent, stopEvent.isSet() ? STOPPING_WAIT_MS : OV_WAIT_INFINITE))
    ov_log("Torrent removed");
  else
  {
    ov_log("Torrent haven't removed for reasonable time");
    torrentRemovedEvent.set();
  }
  log_waited("torrent stop", started);
  setHandle(lt::torrent_handle());
}

// The handle holds a weak pointer, so replacing it while the launcher's thread copies it would be
// a data race. The lock pairs with the one in sharedHandle.
void OvdProject::Download::setHandle(const lt::torrent_handle &torrent)
{
  std::lock_guard<std::mutex> guard(sharedLock);
  handle = torrent;
}

// Gives out a copy, so that callers talk to libtorrent without holding the lock. The copy does not
// keep the torrent alive: a call may throw even after is_valid returned true.
lt::torrent_handle OvdProject::Download::sharedHandle()
{
  std::lock_guard<std::mutex> guard(sharedLock);
  return handle;
}

// Runs on the action thread from sampleStatus and on the launcher's from getNetStatus. The record
// is built in a local, and the lock covers only its assignment. When no record can be made, the
// last one stands.
void OvdProject::Download::fillNetStatus(const lt::torrent_handle &torrent, const lt::torrent_status &status)
{
  std::vector<lt::peer_info> peers;
  torrent.get_peer_info(peers);
  OvdNetStatus next;
  if (!ovd_fill_net_status(status, peers, next))
    return;
  std::lock_guard<std::mutex> guard(sharedLock);
  netStatus = next;
}

void OvdProject::Download::getNetStatus(OvdNetStatus *out)
{
  const lt::torrent_handle torrent = sharedHandle();
  try
  {
    if (torrent.is_valid())
    {
      const lt::torrent_status status = torrent.status(lt::torrent_handle::query_accurate_download_counters);
      if (status.state == lt::torrent_status::downloading || status.state == lt::torrent_status::finished ||
          status.state == lt::torrent_status::seeding)
        fillNetStatus(torrent, status);
    }
  }
  catch (const std::exception &)
  {
    // Removed meanwhile on the action thread: the last record stands.
  }
  // Taken only now because fillNetStatus locks the same mutex, which is not recursive.
  std::lock_guard<std::mutex> guard(sharedLock);
  *out = netStatus;
}

// Returns null when there is no torrent, but an empty list when it has no peers. The caller owns
// the new object.
IOvmira2DownloaderPeers *OvdProject::Download::getPeers()
{
  const lt::torrent_handle torrent = sharedHandle();
  if (!torrent.is_valid())
    return nullptr;
  std::vector<lt::peer_info> peers;
  try
  {
    torrent.get_peer_info(peers);
  }
  catch (const std::exception &)
  {
    return nullptr; // removed meanwhile on the action thread
  }
  OvdPeersInfo *info = new OvdPeersInfo;
  info->records.reserve(peers.size());
  for (const lt::peer_info &peer : peers)
  {
    OvdPeerRecord record;
    // With the record zeroed and strncpy limited to one byte less than the field, an address or
    // client name that is too long is cut and still ends in a zero.
    memset(&record, 0, sizeof(record));
    const std::string address = peer.ip.address().to_string();
    strncpy(record.address, address.c_str(), sizeof(record.address) - 1);
    record.port = peer.ip.port();
    record.downloadSpeed = peer.down_speed;
    record.uploadSpeed = peer.up_speed;
    record.downloaded = peer.total_download;
    record.uploaded = peer.total_upload;
    record.fromTracker = bool(peer.source & lt::peer_info::tracker);
    record.fromDht = bool(peer.source & lt::peer_info::dht);
    record.fromPex = bool(peer.source & lt::peer_info::pex);
    record.fromLsd = bool(peer.source & lt::peer_info::lsd);
    record.fromResume = bool(peer.source & lt::peer_info::resume_data);
    record.choked = bool(peer.flags & lt::peer_info::choked);
    record.remoteChoked = bool(peer.flags & lt::peer_info::remote_choked);
    record.outgoing = bool(peer.flags & lt::peer_info::outgoing_connection);
    record.connecting = bool(peer.flags & lt::peer_info::connecting);
    record.handshake = bool(peer.flags & lt::peer_info::handshake);
    record.onParole = bool(peer.flags & lt::peer_info::on_parole);
    record.snubbed = bool(peer.flags & lt::peer_info::snubbed);
    record.holePunched = bool(peer.flags & lt::peer_info::holepunched);
    record.seed = bool(peer.flags & lt::peer_info::seed);
    record.failCount = peer.failcount;
    strncpy(record.client, peer.client.c_str(), sizeof(record.client) - 1);
    // 0 is BitTorrent over TCP, 1 is BitTorrent over uTP, and 2 is any other connection, such as a
    // web seed.
    record.protocol = peer.connection_type == lt::peer_info::standard_bittorrent
                        ? (peer.flags & lt::peer_info::utp_socket ? 1 : 0)
                        : 2;
    record.sendQuota = peer.send_quota;
    record.downloadRatePeak = peer.download_rate_peak;
    record.roundTripTime = peer.rtt;
    info->records.push_back(record);
  }
  return info;
}
