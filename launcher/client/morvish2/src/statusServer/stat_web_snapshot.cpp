/*
 * Turns the engine's project and peer records into the JSON a status reply carries.
 * build_status_snapshot walks the projects, projectJson asks each one for its peers, net status
 * and state, and peerJson and addNetStatus copy those records field by field under JSON keys.
 * compact_json then writes a finished value as text. Nothing is kept between calls, so what a
 * snapshot shows is what the engine answered during that call.
 */
#include "stat_web_snapshot.h"

#include <ovload/ovd_interfaces.h>

#include <json/writer.h>

#include <memory>
#include <stdio.h>
#include <string.h>

namespace
{
// Indexed by the engine's state number, so the order must follow its state values; a name put in
// the middle would shift those after it.
const char *const STATE_NAMES[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding", "Other"};
const char *const PROTOCOL_NAMES[] = {"TCP", "UTP", "HTTP BEP19", "HTTP BEP17"};

// A value outside the table gives the fallback instead of a read past its end. The sign is tested
// first because the cast would turn -1 into a huge index. With the four protocols, 1 gives "UTP"
// and 7 falls back.
template <size_t N>
const char *nameOf(const char *const (&names)[N], int32_t value)
{
  return value >= 0 && size_t(value) < N ? names[value] : "";
}

// The engine's fixed-size texts are zero-filled, but a full one has no terminator.
template <size_t N>
std::string fixedText(const char (&text)[N])
{
  return std::string(text, strnlen(text, N));
}

// Each text ends with a space, so that flagTexts can join the set ones without a separator:
// tracker and PEX give "TRACKER PEX ", trailing space included.
struct Flag
{
  bool set;
  const char *text;
};

template <size_t N>
std::string flagTexts(const Flag (&flags)[N])
{
  std::string out;
  for (const Flag &f : flags)
    if (f.set)
      out += f.text;
  return out;
}

Json::Value peerJson(const OvdPeerRecord &p)
{
  Json::Value j(Json::objectValue);
  j["peer_download_speed"] = Json::Int(p.downloadSpeed);
  j["peer_upload_speed"] = Json::Int(p.uploadSpeed);
  // snprintf cuts a text that would not fit the buffer instead of running over it.
  char ip[64];
  snprintf(ip, sizeof(ip), "%s:%d", fixedText(p.address).c_str(), int(p.port));
  j["peer_ip"] = ip;
  j["peer_downloaded"] = Json::UInt64(p.downloaded);
  j["peer_uploaded"] = Json::UInt64(p.uploaded);
  const Flag sources[] = {
    {p.fromTracker, "TRACKER "}, {p.fromDht, "DHT "}, {p.fromPex, "PEX "}, {p.fromLsd, "LSD "}, {p.fromResume, "RESUMED "}};
  j["peer_source"] = flagTexts(sources);
  // The first three texts stand for a cleared flag, so a record of zeros already reads "UNCHOKED
  // R-UNCHOKED INCOMING ".
  const Flag states[] = {{!p.choked, "UNCHOKED "}, {!p.remoteChoked, "R-UNCHOKED "}, {!p.outgoing, "INCOMING "},
    {p.handshake, "HANDSHAKE "}, {p.connecting, "CONNECTING "}, {p.queued, "QUEUED "}, {p.onParole, "ON-PAROLE "},
    {p.seed, "SEED "}, {p.snubbed, "SNUBBED "}, {p.holePunched, "NAT "}};
  j["peer_state"] = flagTexts(states);
  j["peer_protocol"] = nameOf(PROTOCOL_NAMES, p.protocol);
  j["peer_failcount"] = Json::Int(p.failCount);
  j["peer_client"] = fixedText(p.client);
  j["peer_send_quota"] = Json::Int(p.sendQuota);
  j["peer_download_rate_peak"] = Json::Int(p.downloadRatePeak);
  // An outgoing peer that is past connecting shows its number, an incoming one without a measured
  // time shows "N/A". In the other cases the key is left out, so a reader must cope with its
  // absence and with both types.
  if (p.outgoing && !p.connecting)
    j["peer_round_trip_time"] = Json::Int(p.roundTripTime);
  else if (!p.outgoing && p.roundTripTime == 0)
    j["peer_round_trip_time"] = "N/A";
  return j;
}

void addNetStatus(const OvdNetStatus &s, uint32_t peerCount, Json::Value &j)
{
  j["progress"] = double(s.progress);
  j["project_size"] = Json::UInt64(s.projectSize);
  j["wanted"] = Json::UInt64(s.wanted);
  j["downloaded"] = Json::UInt64(s.downloaded);
  j["to_download"] = Json::UInt64(s.toDownload);
  j["uploaded"] = Json::UInt64(s.uploaded);
  j["upload_speed"] = Json::UInt64(s.uploadSpeed);
  j["p2p_download_speed"] = Json::UInt64(s.p2pDownloadSpeed);
  j["http_download_speed"] = Json::UInt64(s.httpDownloadSpeed);
  j["p2p_peers_available"] = Json::UInt(s.p2pPeers);
  j["http_peers_available"] = Json::UInt(s.httpPeers);
  j["total_peers"] = Json::UInt(peerCount);
  j["total_peers_used"] = Json::UInt(s.peersUsed);
  j["active_time"] = Json::UInt64(s.activeTime);
  j["finished_time"] = Json::UInt64(s.finishedTime);
  j["eta"] = Json::UInt64(s.eta);
}

struct PeersRelease
{
  void operator()(IOvmira2DownloaderPeers *peers) const { peers->release(); }
};

Json::Value projectJson(IOvmira2DownloaderProject &project)
{
  std::unique_ptr<IOvmira2DownloaderPeers, PeersRelease> peers(project.getPeers());
  const uint32_t peerCount = peers ? peers->count() : 0;
  // Zeroed first, so fields the project does not fill in go out as zeros, not as stack garbage.
  OvdNetStatus status{};
  project.getNetStatus(&status);
  const int32_t state = project.getState();
  Json::Value j(Json::objectValue);
  j["state"] = nameOf(STATE_NAMES, state);
  if (state == OV2_STATE_CHECKING)
    return j;
  addNetStatus(status, peerCount, j);
  // Without peers the "peers" key is absent rather than an empty array. A null record is skipped,
  // so the list can be shorter than "total_peers".
  if (peerCount)
  {
    Json::Value &list = j["peers"] = Json::Value(Json::arrayValue);
    for (uint32_t i = 0; i < peerCount; i++)
      if (const OvdPeerRecord *p = peers->peer(i))
        list.append(peerJson(*p));
  }
  return j;
}
} // namespace

std::string compact_json(const Json::Value &value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

bool build_status_snapshot(const std::vector<IOvmira2DownloaderProject *> &projects, Json::Value &out)
{
  // The reset drops what the caller had in `out`. It leaves null, which the first append turns
  // into an array. After a false return `out` still holds the projects before the null one, so the
  // caller must look at the result first.
  out = Json::Value();
  for (IOvmira2DownloaderProject *project : projects)
  {
    if (!project)
      return false;
    out.append(projectJson(*project));
  }
  return true;
}
