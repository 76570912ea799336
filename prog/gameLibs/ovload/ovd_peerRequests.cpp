#include "ovd_peerRequests.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/peer_request.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <string.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The blocks libtorrent asks for; a piece's blocks are this long but for
// its last one.
constexpr int BLOCK_SIZE = 16 * 1024;
// A request given up by libtorrent is asked again at most this often.
constexpr auto ASK_AGAIN_PERIOD = std::chrono::seconds(2);
// The wire protocol's messages the part writes itself.
constexpr char REQUEST = 6, CANCEL = 8;

// Every callback comes on the session's network thread, so the torrent's
// calls below run inline there and nothing here needs a lock.
class RequestGate final : public lt::peer_plugin
{
public:
  RequestGate(lt::peer_connection_handle c, lt::torrent_handle t) : connection(std::move(c)), torrent(std::move(t)) {}

  lt::string_view type() const override { return "ovd_request_gate"; }

  bool on_handshake(lt::span<const char> reserved) override
  {
    fast = reserved.size() >= 8 && (reserved[7] & 0x04);
    return true;
  }

  bool on_extension_handshake(const lt::bdecode_node &root) override
  {
    const std::int64_t reqq = root.dict_find_int_value("reqq", 0);
    limit = reqq > 1 ? size_t(std::min<std::int64_t>(reqq - 1, INT_MAX)) : 0;
    release();
    return true;
  }

  bool write_request(const lt::peer_request &r) override
  {
    if (limit && (!held.empty() || sent.size() >= limit))
    {
      held.push_back(r);
      return true;
    }
    sent[key(r)] = Clock::now();
    return false;
  }

  // libtorrent has written the cancel by now, and counts the request as
  // outstanding until the peer answers it, which a peer with the fast
  // extension does with the piece or a refusal. One we held back, the peer
  // never saw: it goes out with a cancel of its own right behind it, so
  // that the peer refuses it instead of serving it later. A peer without
  // the fast extension is taken as having refused at once, through
  // on_reject, before this.
  void sent_cancel(const lt::peer_request &r) override
  {
    const Key k = key(r);
    for (auto it = held.begin(); it != held.end(); ++it)
      if (key(*it) == k)
      {
        held.erase(it);
        write(REQUEST, r);
        write(CANCEL, r);
        withdrawn[k] = Clock::now();
        return;
      }
    // The peer drops it from its queue as the cancel comes, before anything
    // sent after it: its place goes to the next one held.
    if (const auto found = sent.find(k); found != sent.end())
    {
      withdrawn.insert(*found);
      sent.erase(found);
      release();
    }
  }

  bool on_piece(const lt::peer_request &r, lt::span<const char>) override
  {
    answered(r);
    return false;
  }

  bool on_reject(const lt::peer_request &r) override
  {
    answered(r);
    return false;
  }

  // A peer without the fast extension drops every request as it chokes,
  // and libtorrent forgets them; one with it refuses them one by one.
  bool on_choke() override
  {
    if (!fast)
    {
      sent.clear();
      withdrawn.clear();
      held.clear();
    }
    return false;
  }

  void tick() override { askAgain(); }

private:
  using Key = std::pair<int, int>; // piece, offset
  static Key key(const lt::peer_request &r) { return {static_cast<int>(r.piece), r.start}; }

  void answered(const lt::peer_request &r)
  {
    sent.erase(key(r));
    withdrawn.erase(key(r));
    for (auto it = held.begin(); it != held.end(); ++it)
      if (key(*it) == key(r))
      {
        held.erase(it);
        break;
      }
    release();
  }

  void release()
  {
    while (!held.empty() && (!limit || sent.size() < limit))
    {
      const lt::peer_request r = held.front();
      held.pop_front();
      send(r);
    }
  }

  void send(const lt::peer_request &r)
  {
    write(REQUEST, r);
    sent[key(r)] = Clock::now();
  }

  void write(char id, const lt::peer_request &r)
  {
    char message[17];
    const uint32_t fields[] = {htonl(13), 0, htonl(uint32_t(static_cast<int>(r.piece))), htonl(uint32_t(r.start)),
      htonl(uint32_t(r.length))};
    memcpy(message, &fields[0], 4);
    message[4] = id;
    memcpy(message + 5, &fields[2], 12);
    connection.send_buffer(message, sizeof(message));
  }

  // libtorrent marks its given-up requests in the peer's record and frees
  // their blocks for other connections: a block still free is asked again.
  // A withdrawn one the peer left unanswered counts again once asked.
  void askAgain()
  {
    if ((sent.empty() && withdrawn.empty()) || connection.is_disconnecting())
      return;
    lt::peer_info info;
    connection.get_peer_info(info);
    if (info.timed_out_requests == 0)
      return;
    const auto now = Clock::now();
    std::vector<Key> due;
    for (const auto *requests : {&sent, &withdrawn})
      for (const auto &[k, at] : *requests)
        if (now - at >= ASK_AGAIN_PERIOD)
          due.push_back(k);
    if (due.empty())
      return;
    std::map<int, std::vector<lt::block_info>> downloading;
    for (const lt::partial_piece_info &p : torrent.get_download_queue())
      downloading[static_cast<int>(p.piece_index)].assign(p.blocks, p.blocks + p.blocks_in_piece);
    for (const Key &k : due)
    {
      // Brought by another connection; this peer will not answer it.
      if (torrent.have_piece(lt::piece_index_t(k.first)))
      {
        sent.erase(k);
        withdrawn.erase(k);
        continue;
      }
      const auto piece = downloading.find(k.first);
      const size_t block = size_t(k.second / BLOCK_SIZE);
      const bool free = piece == downloading.end() ||
                        (block < piece->second.size() && piece->second[block].state == lt::block_info::none);
      if (!free)
        continue;
      lt::peer_request r;
      r.piece = lt::piece_index_t(k.first);
      r.start = k.second;
      r.length = std::min(BLOCK_SIZE, torrent.torrent_file()->piece_size(r.piece) - r.start);
      if (withdrawn.erase(k))
        held.push_back(r);
      else
        send(r);
    }
    release();
  }

  lt::peer_connection_handle connection;
  const lt::torrent_handle torrent;
  bool fast = false;
  size_t limit = 0; // 0: as many as libtorrent wants
  std::map<Key, Clock::time_point> sent; // at the peer, unanswered
  // Cancelled at the peer, unanswered: out of the count, but libtorrent
  // still waits for them.
  std::map<Key, Clock::time_point> withdrawn;
  std::deque<lt::peer_request> held;
};

class RequestGates final : public lt::torrent_plugin
{
public:
  explicit RequestGates(lt::torrent_handle t) : torrent(std::move(t)) {}
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &connection) override
  {
    if (connection.type() != lt::connection_type::bittorrent)
      return nullptr;
    return std::make_shared<RequestGate>(connection, torrent);
  }

private:
  const lt::torrent_handle torrent;
};
} // namespace

OvdPluginFactory ovd_create_request_gate()
{
  return [](const lt::torrent_handle &torrent, lt::client_data_t) { return std::make_shared<RequestGates>(torrent); };
}
