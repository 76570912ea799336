/*
 * Samples the connection speeds on every tick of a running download and trades HTTP seeds
 * according to the averages. A tick first restarts stuck connections, then samples, then settles
 * the highband seed, the dead seeds and the minute's verdict, and adds new seeds last. A second
 * path runs through the peer plugin: requests are noted per piece, and a failed hash check turns
 * those notes into counts of bad copies. Both paths drop seeds, so the speed histories, the
 * highband URL and the torrent's seed list must be changed together.
 */
#include "ovd_peerBalancer.h"

#include "ovd_statistics.h"

#include <ov_log.h>
#include <ov_text.h>
#include <ov_url.h>

#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>

namespace
{
// One sample is pushed per tick, so a full history covers 60 ticks; a seed's age is judged by its
// sample count.
constexpr size_t SAMPLES = 60;
// Seed connections kept in the normal case.
constexpr int MAX_SEEDS = 8;
// A seed is dead below these averages: a full minute at most 10 KB/s, or
// at least 20 samples below 1 KB/s; the slowest needs 30 samples.
constexpr uint32_t DEAD_FULL = 10240, DEAD_YOUNG = 1024;
constexpr size_t YOUNG_SAMPLES = 20, SLOWEST_SAMPLES = 30;
// Without a slowest seed to swap, one more seed only while nearly nothing arrives.
constexpr uint32_t NEARLY_NOTHING = 1024;
// Counted in ticks since the highband seed was switched on, not since the download began.
constexpr int HIGHBAND_PERIOD = 300;
// Bad copies of one piece after which a seed is dropped: one may be a
// transfer fault, the same piece again is the seed's copy.
constexpr int BAD_COPY_LIMIT = 3;

// libtorrent counts the web seed's blocks as requested while its connection
// serves none of them: no request is in progress, yet the queue holds some.
bool web_seed_requests_lost(const lt::peer_connection_handle &connection)
{
  if (connection.is_connecting() || connection.is_disconnecting())
    return false;
  lt::peer_info info;
  connection.get_peer_info(info);
  return info.downloading_piece_index < lt::piece_index_t(0) && info.download_queue_length > 0;
}

// Holds the balancer by reference, so it must not outlive it. The connection record is shared and
// stays valid after the balancer has dropped it from its own list.
class OvdWebSeedWatch final : public lt::peer_plugin
{
public:
  OvdWebSeedWatch(OvdProject::Download::PeerBalancer &owner,
    std::shared_ptr<OvdProject::Download::PeerBalancer::WebSeedConnection> watched) :
    balancer(owner), connection(std::move(watched))
  {}
  // The request as it is sent: libtorrent's on_piece may name a request it
  // has already freed (the lost block above).
  bool write_request(const lt::peer_request &request) override
  {
    balancer.requested(connection, request);
    // False leaves the sending to libtorrent; the watch only takes note.
    return false;
  }

private:
  OvdProject::Download::PeerBalancer &balancer;
  const std::shared_ptr<OvdProject::Download::PeerBalancer::WebSeedConnection> connection;
};
} // namespace

std::string ovd_format_speed(uint64_t bytes_per_second)
{
  return ov_format_size(int64_t(bytes_per_second), "GB/s", "MB/s", "KB/s", "B/s");
}

OvdProject::Download::PeerBalancer::PeerBalancer(std::shared_ptr<OvdTorrentLink> link, std::string project_name,
  std::string project_version, OvdSeedUrls &seed_urls, const Limits &speed_limits,
  std::shared_ptr<OvdDownloadStats> statistics) :
  stats(std::move(statistics)), torrent(std::move(link)), urls(seed_urls), project(std::move(project_name)),
  version(std::move(project_version)), limits(speed_limits)
{}

// Has to run once per downloading tick, since it feeds the histories. The two pointers only switch
// on the judging: both are null on most ticks, and both are set on a full minute.
int OvdProject::Download::PeerBalancer::gatherSpeeds(std::string *slowest, std::vector<std::string> *dead)
{
  int web_seeds = 0;
  uint32_t p2p = 0, http = 0;
  std::map<std::string, uint32_t> live;
  for (const OvdConnection &c : torrent->connections())
  {
    if (!c.webSeed)
    {
      p2p += c.downloadRate;
      continue;
    }
    ++web_seeds;
    http += c.downloadRate;
    // The highband seed counts in the totals but gets no history here, so it is not judged as dead
    // or slowest.
    if (!c.seedUrl.empty() && !urls.isHighbandUrl(c.seedUrl))
      live[c.seedUrl] = c.downloadRate;
  }
  history.push(p2p, http);
  // A seed without a connection collects zeros, so one that stays unreachable sinks below the dead
  // limits.
  for (auto &[url, samples] : seeds)
    if (!live.count(url))
      samples.push(0, 0);
  for (const auto &[url, rate] : live)
    seeds.try_emplace(url, SAMPLES).first->second.push(0, rate);
  if (slowest)
    slowest->clear();
  if (!slowest && !dead)
    return web_seeds;
  uint32_t slowest_average = 0;
  bool slowest_dead = false;
  for (const auto &[url, samples] : seeds)
  {
    const uint32_t a = samples.average().second;
    const size_t n = samples.size();
    // With 60 samples an average of 10240 is dead; with 25 samples 1000 is dead but 1024 is not.
    // Below 20 samples no verdict is given.
    const bool is_dead = (n >= SAMPLES && a <= DEAD_FULL) || (n >= YOUNG_SAMPLES && n < SAMPLES && a < DEAD_YOUNG);
    if (dead && is_dead)
    {
      dead->push_back(url);
      // Only connected seeds were counted above, so only those are taken off again.
      if (live.count(url))
        --web_seeds;
    }
    if (slowest && n >= SLOWEST_SAMPLES && (slowest->empty() || a < slowest_average))
    {
      *slowest = url;
      slowest_average = a;
      slowest_dead = is_dead;
    }
  }
  // The seed is already in `dead`; naming it here too would make the tick count its place twice.
  if (slowest && dead && slowest_dead)
    slowest->clear();
  return web_seeds;
}

// `url` is still used after the erase, so it must not refer to the key inside `seeds`. A URL
// without a history is ignored.
void OvdProject::Download::PeerBalancer::dropSeed(const std::string &url)
{
  const auto found = seeds.find(url);
  if (found == seeds.end())
    return;
  const uint32_t average = found->second.average().second;
  ov_log("Slowest HTTP seed %s with average speed %s", url.c_str(), ovd_format_speed(average).c_str());
  torrent->removeWebSeed(url);
  ov_log("HTTP seed %s removed", url.c_str());
  seeds.erase(found);
  if (stats)
    stats->gauge(ovd_host_metric("slowest_", ov_url_host(url)).c_str(), int32_t(average / 1024));
}

void OvdProject::Download::PeerBalancer::switchHighbandSeed()
{
  // The old URL is released before the next is taken, so the set may hand out the same one again;
  // then the connection is left alone. With none free, the old seed still goes.
  const std::string previous = highbandUrl;
  if (!previous.empty())
    urls.releaseUrl(previous);
  highbandUrl = urls.takeHighbandUrl(project, version);
  if (highbandUrl == previous)
    return;
  ov_log("Current highband HTTP seed changed from %s to %s", previous.c_str(), highbandUrl.c_str());
  if (!previous.empty())
    torrent->removeWebSeed(previous);
  if (!highbandUrl.empty())
    torrent->addWebSeed(highbandUrl);
}

std::shared_ptr<lt::peer_plugin> OvdProject::Download::PeerBalancer::new_connection(
  const lt::peer_connection_handle &connection)
{
  if (connection.type() != lt::connection_type::url_seed)
    return nullptr;
  auto watched = std::make_shared<WebSeedConnection>(connection);
  webSeedConnections.push_back(watched);
  return std::make_shared<OvdWebSeedWatch>(*this, watched);
}

bool OvdProject::Download::PeerBalancer::badCopy(const std::string &url, int piece)
{
  // Counts start at zero per URL and piece: copies one and two are asked again, the third drops
  // the seed.
  const int copies = ++badCopies[url][piece];
  if (url.empty() || copies < BAD_COPY_LIMIT)
  {
    ov_log("HTTP seed %s sent a bad copy of piece %d (%d of %d), asking it again", url.c_str(), piece, copies,
      BAD_COPY_LIMIT);
    return false;
  }
  ov_log("HTTP seed %s removed: %d bad copies of piece %d", url.c_str(), copies, piece);
  torrent->removeWebSeed(url);
  urls.refuse(url);
  seeds.erase(url);
  badCopies.erase(url);
  // Cleared so that the tick does not release or remove a seed that is already gone.
  if (url == highbandUrl)
    highbandUrl.clear();
  const std::string next = urls.takeNextSeedUrl(project, version);
  if (!next.empty())
  {
    torrent->addWebSeed(next);
    seeds.try_emplace(next, SAMPLES);
    ov_log("HTTP seed %s added", next.c_str());
  }
  return true;
}

void OvdProject::Download::PeerBalancer::requested(const std::shared_ptr<WebSeedConnection> &connection,
  const lt::peer_request &request)
{
  // A web seed's request runs on over the following pieces.
  if (!pieceLength)
    if (const auto info = connection->handle.associated_torrent().torrent_file())
      pieceLength = info->piece_length();
  // With pieces of 1000 bytes, a request at piece 4, offset 800, length 500 ends at 1299 and
  // covers pieces 4 and 5. The -1 keeps length 200, which ends at byte 999, within piece 4. Until
  // the piece length is known, only the first piece is noted.
  const int first = int(static_cast<int>(request.piece));
  const int last = pieceLength ? first + (request.start + request.length - 1) / pieceLength : first;
  for (int piece = first; piece <= last; ++piece)
    askedFor[piece].insert(connection);
}

void OvdProject::Download::PeerBalancer::on_piece_pass(lt::piece_index_t piece)
{
  askedFor.erase(int(static_cast<int>(piece)));
}

void OvdProject::Download::PeerBalancer::on_piece_failed(lt::piece_index_t index)
{
  const int piece = int(static_cast<int>(index));
  const auto found = askedFor.find(piece);
  if (found == askedFor.end())
    return;
  // Every web seed asked for the piece is blamed, as the failed hash doesn't tell which block was
  // bad. The set counts a seed with several connections once.
  std::set<std::string> senders;
  for (const std::shared_ptr<WebSeedConnection> &connection : found->second)
  {
    if (connection->url.empty())
      connection->url = torrent->webSeedAt(connection->endpoint);
    senders.insert(connection->url);
  }
  // The next copy starts with an empty list, so only connections asked from now on answer for it.
  askedFor.erase(found);
  for (const std::string &url : senders)
  {
    if (badCopy(url, piece))
      continue;
    // A seed known by its URL is added anew; both changes are posted, so
    // they land after libtorrent's own blame that follows this call.
    if (!url.empty())
    {
      torrent->removeWebSeed(url);
      torrent->addWebSeed(url);
      continue;
    }
    // Without a URL the seed can't be added anew, so all watched web-seed connections are marked
    // and closed at the next tick.
    for (const std::shared_ptr<WebSeedConnection> &connection : webSeedConnections)
      connection->restart = true;
  }
}

void OvdProject::Download::PeerBalancer::restartWebSeeds()
{
  for (auto it = webSeedConnections.begin(); it != webSeedConnections.end();)
  {
    WebSeedConnection &connection = **it;
    if (!connection.handle.native_handle() || connection.handle.is_disconnecting())
    {
      it = webSeedConnections.erase(it);
      continue;
    }
    // Advanced before the restart; `connection` stays valid because the list still owns the
    // record.
    ++it;
    const bool lost = !connection.restart && web_seed_requests_lost(connection.handle);
    if (!connection.restart && !lost)
      continue;
    if (lost)
      ov_log("HTTP seed %s connection holds requests it will not answer, restarted",
        torrent->webSeedAt(connection.endpoint).c_str());
    connection.restart = false;
    connection.handle.disconnect(lt::errors::timed_out_inactivity, lt::operation_t::bittorrent);
  }
}

void OvdProject::Download::PeerBalancer::tick()
{
  if (!downloading)
    return;
  restartWebSeeds();
  ++ticks;
  // Slow ticks count only while `belowMin` holds, and the equality fires once per slow spell. If
  // the minute check at tick 60 sets it, a timeout of 300 is reached at tick 360.
  if (limits.minSpeed && belowMin && ++slowTicks == limits.foreignTimeout)
  {
    highbandOn = true;
    highbandTicks = 0;
    ov_log("Couldn't reach average %s and turned on highband HTTP seed", ovd_format_speed(limits.minSpeed).c_str());
  }
  const bool minute = ticks % 60 == 0, quarter = ticks % 15 == 0;
  std::string slowest;
  std::vector<std::string> dead;
  const int w = gatherSpeeds(minute ? &slowest : nullptr, quarter ? &dead : nullptr);

  if (limits.checkAt == ticks && limits.checkAt < 60)
  {
    // Compares the tick with the best p2p rate and the one with the best HTTP rate by their
    // totals: of (500, 100) and (200, 450) the second wins, 650 to 600.
    const OvdSpeedSample by_first = history.maxByFirst(), by_second = history.maxBySecond();
    const OvdSpeedSample best =
      uint64_t(by_second.first) + by_second.second > uint64_t(by_first.first) + by_first.second ? by_second : by_first;
    const uint64_t total = uint64_t(best.first) + best.second;
    const bool slow = limits.minSpeed && limits.minSpeed >= total;
    ov_log("After %zd sec downloading max p2p: %s; http: %s; total: %s that is %s than minimal %s", size_t(ticks),
      ovd_format_speed(best.first).c_str(), ovd_format_speed(best.second).c_str(), ovd_format_speed(total).c_str(),
      slow ? "less" : "more", ovd_format_speed(limits.minSpeed).c_str());
    if (slow)
    {
      ov_log("Turned on highband HTTP seed usage");
      // `belowMin` has to be set along with `highbandOn`: the block below runs in this same tick
      // and would otherwise switch the seed off at once.
      belowMin = highbandOn = true;
      highbandTicks = 0;
    }
  }

  if (highbandOn)
  {
    // Zero ticks also match, so a seed is taken as soon as the mode starts. A recovered speed
    // takes effect only at the next period's end.
    if (highbandTicks % HIGHBAND_PERIOD == 0)
    {
      if (!belowMin)
      {
        ov_log("Highband HTTP seed %s removed", highbandUrl.c_str());
        torrent->removeWebSeed(highbandUrl);
        highbandOn = false;
        urls.releaseUrl(highbandUrl);
        highbandUrl.clear();
      }
      else
        switchHighbandSeed();
    }
    ++highbandTicks;
  }

  int add = 0;
  if (!dead.empty())
  {
    ov_log("%zd dead seeds", dead.size());
    for (const std::string &url : dead)
      dropSeed(url);
    // `w` already leaves out connected dead seeds: with 6 left and 3 dead, 2 are added.
    if (w <= MAX_SEEDS - 1)
      add = std::min(int(dead.size()), MAX_SEEDS - w);
  }

  if (minute)
  {
    const OvdSpeedSample average = history.average();
    const uint64_t total = uint64_t(average.first) + average.second;
    ov_log("Avg speed: p2p: %s; http: %s; total: %s. Desired speed: %s", ovd_format_speed(average.first).c_str(),
      ovd_format_speed(average.second).c_str(), ovd_format_speed(total).c_str(),
      limits.desiredSpeed ? ovd_format_speed(limits.desiredSpeed).c_str() : "n/a");
    if (limits.minSpeed)
    {
      // Two thresholds keep the state from flapping: with a minimum of 100 and a desired speed of
      // 500, it sets at 100 or less and clears only at 500 or more.
      if (belowMin)
        belowMin = total < (limits.desiredSpeed ? limits.desiredSpeed : limits.minSpeed);
      else
        belowMin = total <= limits.minSpeed;
      if (!belowMin)
        slowTicks = 0;
    }
    // Below the desired speed a seed is added, or the slowest swapped when the places are taken.
    // Once the speed is reached, the slowest is dropped each minute without a replacement.
    if (limits.desiredSpeed && total < limits.desiredSpeed)
    {
      if (add + w > MAX_SEEDS - 1)
      {
        if (!slowest.empty())
        {
          dropSeed(slowest);
          // Only at exactly eight is the freed place refilled; above that, the drop brings the
          // count down.
          if (add + w == MAX_SEEDS)
            ++add;
        }
        else if (total <= NEARLY_NOTHING)
          ++add;
      }
      else
        ++add;
    }
    else if (limits.desiredSpeed && !slowest.empty())
      dropSeed(slowest);
  }

  for (int i = 0; i < add; ++i)
  {
    const std::string url = urls.takeNextSeedUrl(project, version);
    if (url.empty())
      continue;
    torrent->addWebSeed(url);
    // The history starts before the connection does, so a seed that doesn't connect gathers zeros
    // and counts as dead from 20 samples on.
    seeds.try_emplace(url, SAMPLES);
    ov_log("HTTP seed %s added", url.c_str());
  }
}
