// A seeder of one torrent on 127.0.0.1 that speaks the BitTorrent wire
// protocol itself, so that a test decides how it treats requests, as
// transmission does and libtorrent's own seeder does not:
// - it advertises `reqq` in its extension handshake and counts a request as
//   queued until the last byte of its piece is written; a request that comes
//   while reqq - 1 others are queued is refused, and the refusal goes out
//   `rejectDelay` later;
// - it sends at most `rate` bytes a second, so that a queue can build up;
// - it loses the first request for each block of `lost` (no piece, no
//   refusal), as a peer that dropped it would;
// - it answers a cancel of a queued request with a refusal, `rejectDelay`
//   late as well, and counts the pieces it serves for a request that came
//   after a cancel it had nothing to answer with: a block asked for after
//   the client gave it up.
// It speaks TCP only; with `swallowUtp` it also holds the UDP port of the
// same number and answers nothing there, as transmission does with uTP off.
// One thread serves every connection until the seeder is gone.
#pragma once

#include <ov_file.h>

#include <gtest/gtest.h>
#include <libtorrent/torrent_info.hpp>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TestWirePeer
{
public:
  struct Options
  {
    int reqq = 250;
    std::chrono::milliseconds rejectDelay{0};
    int rate = 4 << 20;
    // (piece, offset in the piece) of blocks whose first request is lost.
    std::set<std::pair<int, int>> lost;
    bool swallowUtp = false;
  };

  // Serves the torrent of `ovp` with the files under `folder` (pad files
  // are zeros).
  TestWirePeer(const OvPath &ovp, const OvPath &folder, Options o) : options(std::move(o))
  {
    OvBytes bytes;
    EXPECT_TRUE(ov_read_file(ovp, bytes));
    const lt::torrent_info info(
      lt::span<const char>((const char *)bytes.data(), std::ptrdiff_t(bytes.size())), lt::from_span);
    infoHash.assign((const char *)info.info_hashes().v1.data(), 20);
    pieceLength = info.piece_length();
    pieceCount = info.num_pieces();
    const lt::file_storage &fs = info.files();
    for (const lt::file_index_t t : fs.file_range())
    {
      if (fs.pad_file_at(t))
      {
        payload.append(size_t(fs.file_size(t)), '\0');
        continue;
      }
      OvBytes file;
      EXPECT_TRUE(ov_read_file(OvPath(folder.text() + "/" + fs.file_path(t)), file)) << fs.file_path(t);
      payload.append((const char *)file.data(), file.size());
    }
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(bind(listener, (sockaddr *)&address, sizeof(address)), 0);
    EXPECT_EQ(listen(listener, 8), 0);
    getsockname(listener, (sockaddr *)&address, &length);
    listenPort = ntohs(address.sin_port);
    if (options.swallowUtp)
    {
      udp = socket(AF_INET, SOCK_DGRAM, 0);
      EXPECT_EQ(bind(udp, (sockaddr *)&address, sizeof(address)), 0);
    }
    server = std::thread([this] { serve(); });
  }
  ~TestWirePeer()
  {
    stopping = true;
    server.join();
    for (Connection &c : connections)
      close(c.fd);
    close(listener);
    if (udp >= 0)
      close(udp);
  }

  int port() const { return listenPort; }
  int rejected() const { return rejects; }
  // When the first TCP connection came and the first datagram (with
  // `swallowUtp`); the epoch while none did.
  std::chrono::steady_clock::time_point firstConnection() const
  {
    std::lock_guard<std::mutex> guard(lock);
    return connectedAt;
  }
  std::chrono::steady_clock::time_point firstDatagram() const
  {
    std::lock_guard<std::mutex> guard(lock);
    return datagramAt;
  }
  int served() const { return pieces; }
  int cancels() const { return cancelled; }
  int servedAfterCancel() const { return wasted; }
  // How often a block was asked for, over every connection.
  int requestsOf(int piece, int offset) const
  {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = asked.find({piece, offset});
    return found == asked.end() ? 0 : found->second;
  }

private:
  struct Request
  {
    uint32_t piece, offset, length;
    bool afterCancel = false;
  };
  using Block = std::pair<int, int>;
  static Block blockOf(const Request &r) { return {int(r.piece), int(r.offset)}; }
  struct Connection
  {
    explicit Connection(int socket) : fd(socket) {}
    int fd;
    bool greeted = false;
    std::string in, out;
    // Queued requests; the front one's piece may be partly in `out`.
    std::deque<Request> queue;
    size_t frontEnd = 0; // bytes of `out` up to the end of the front's piece
    std::multimap<std::chrono::steady_clock::time_point, Request> refusals;
    // Cancelled with nothing to answer since: no piece, no refusal.
    std::set<Block> unansweredCancels;
  };

  static void put32(std::string &to, uint32_t v)
  {
    v = htonl(v);
    to.append((const char *)&v, 4);
  }
  static uint32_t get32(const std::string &from, size_t at)
  {
    uint32_t v;
    memcpy(&v, from.data() + at, 4);
    return ntohl(v);
  }
  static void message(std::string &to, uint8_t id, const std::string &body = {})
  {
    put32(to, uint32_t(body.size() + 1));
    to.push_back(char(id));
    to += body;
  }
  static std::string requestBody(const Request &r)
  {
    std::string body;
    put32(body, r.piece);
    put32(body, r.offset);
    put32(body, r.length);
    return body;
  }

  void greet(Connection &c)
  {
    std::string reserved(8, '\0');
    reserved[5] = 0x10; // extension protocol
    reserved[7] = 0x04; // fast extension: refusals and have-all
    c.out += std::string("\x13" "BitTorrent protocol") + reserved + infoHash + "-TW0001-000000000000";
    message(c.out, 14); // have all, first as the fast extension wants
    message(c.out, 20, std::string(1, '\0') + "d1:mde4:reqqi" + std::to_string(options.reqq) + "ee");
    message(c.out, 1);  // unchoke
  }

  void onRequest(Connection &c, const Request &r)
  {
    bool lose = false;
    {
      std::lock_guard<std::mutex> guard(lock);
      const int times = ++asked[blockOf(r)];
      lose = times == 1 && options.lost.count(blockOf(r));
    }
    if (lose)
      return;
    Request queued = r;
    queued.afterCancel = c.unansweredCancels.erase(blockOf(r)) > 0;
    if (c.queue.size() + 1 >= size_t(options.reqq))
    {
      ++rejects;
      refuse(c, queued);
      return;
    }
    c.queue.push_back(queued);
  }

  void onCancel(Connection &c, const Request &r)
  {
    ++cancelled;
    // The front one may be partly sent already; it goes out whole.
    if (c.frontEnd && blockOf(c.queue.front()) == blockOf(r))
      return;
    for (size_t i = c.frontEnd ? 1 : 0; i < c.queue.size(); ++i)
      if (blockOf(c.queue[i]) == blockOf(r))
      {
        c.queue.erase(c.queue.begin() + std::ptrdiff_t(i));
        refuse(c, r);
        return;
      }
    c.unansweredCancels.insert(blockOf(r));
  }

  void refuse(Connection &c, const Request &r)
  {
    c.refusals.emplace(std::chrono::steady_clock::now() + options.rejectDelay, r);
  }

  // False when the peer sent something this seeder cannot read.
  bool readMessages(Connection &c)
  {
    if (!c.greeted)
    {
      if (c.in.size() < 68)
        return true;
      if (c.in.compare(28, 20, infoHash) != 0)
        return false;
      c.in.erase(0, 68);
      c.greeted = true;
      greet(c);
    }
    while (c.in.size() >= 4)
    {
      const uint32_t length = get32(c.in, 0);
      if (c.in.size() < 4 + size_t(length))
        return true;
      if (length >= 13 && (c.in[4] == 6 || c.in[4] == 8))
      {
        const Request r{get32(c.in, 5), get32(c.in, 9), get32(c.in, 13)};
        if (r.piece >= uint32_t(pieceCount) || uint64_t(r.piece) * uint64_t(pieceLength) + r.offset + r.length > payload.size())
          return false;
        if (c.in[4] == 6)
          onRequest(c, r);
        else
          onCancel(c, r);
      }
      c.in.erase(0, 4 + size_t(length));
    }
    return true;
  }

  // Moves the next queued piece into `out` once the front one is written.
  void fillOut(Connection &c)
  {
    const auto now = std::chrono::steady_clock::now();
    while (!c.refusals.empty() && c.refusals.begin()->first <= now)
    {
      const Request &refused = c.refusals.begin()->second;
      message(c.out, 16, requestBody(refused));
      c.unansweredCancels.erase(blockOf(refused));
      c.refusals.erase(c.refusals.begin());
    }
    if (c.frontEnd || c.queue.empty())
      return;
    const Request &r = c.queue.front();
    std::string body = requestBody(r).substr(0, 8);
    body.append(payload, size_t(uint64_t(r.piece) * uint64_t(pieceLength) + r.offset), r.length);
    message(c.out, 7, body);
    c.frontEnd = c.out.size();
    c.unansweredCancels.erase(blockOf(r));
    ++pieces;
    if (r.afterCancel)
      ++wasted;
  }

  void written(Connection &c, size_t bytes)
  {
    c.out.erase(0, bytes);
    if (!c.frontEnd)
      return;
    if (bytes < c.frontEnd)
    {
      c.frontEnd -= bytes;
      return;
    }
    c.frontEnd = 0;
    c.queue.pop_front();
  }

  void serve()
  {
    auto last = std::chrono::steady_clock::now();
    double budget = 0;
    while (!stopping)
    {
      std::vector<pollfd> fds{{listener, POLLIN, 0}, {udp, POLLIN, 0}};
      for (Connection &c : connections)
        fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      poll(fds.data(), nfds_t(fds.size()), 5);
      const auto now = std::chrono::steady_clock::now();
      budget = std::min(budget + options.rate * std::chrono::duration<double>(now - last).count(), options.rate / 20.0);
      last = now;
      std::vector<Connection> kept;
      for (size_t i = 0; i < connections.size(); ++i)
      {
        Connection &c = connections[i];
        if (serveOne(c, fds[i + 2].revents, budget))
          kept.push_back(std::move(c));
        else
          close(c.fd);
      }
      connections = std::move(kept);
      if (fds[0].revents & POLLIN)
        if (const int fd = accept(listener, nullptr, nullptr); fd >= 0)
        {
          connections.push_back(Connection{fd});
          stamp(connectedAt);
        }
      if (fds[1].revents & POLLIN)
      {
        char datagram[2048];
        if (recv(udp, datagram, sizeof(datagram), MSG_DONTWAIT) >= 0)
          stamp(datagramAt);
      }
    }
  }

  // False once the connection is to be closed.
  bool serveOne(Connection &c, short events, double &budget)
  {
    if (events & (POLLIN | POLLHUP | POLLERR))
    {
      char buffer[65536];
      const ssize_t got = recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN))
        return false;
      if (got > 0)
        c.in.append(buffer, size_t(got));
      // An encrypted greeting is not for this seeder: the client goes on
      // in plain text.
      if (!c.greeted && !c.in.empty() && c.in[0] != 19)
        return false;
      if (!readMessages(c))
        return false;
    }
    fillOut(c);
    if (c.out.empty() || budget < 1)
      return true;
    const ssize_t sent = send(c.fd, c.out.data(), std::min(c.out.size(), size_t(budget)), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0)
      return errno == EAGAIN;
    budget -= double(sent);
    written(c, size_t(sent));
    return true;
  }

  void stamp(std::chrono::steady_clock::time_point &at)
  {
    std::lock_guard<std::mutex> guard(lock);
    if (at == std::chrono::steady_clock::time_point())
      at = std::chrono::steady_clock::now();
  }

  const Options options;
  std::string infoHash, payload;
  int pieceLength = 0, pieceCount = 0;
  int listener = -1, udp = -1, listenPort = 0;
  std::vector<Connection> connections;
  std::atomic<bool> stopping{false};
  std::atomic<int> rejects{0}, pieces{0}, cancelled{0}, wasted{0};
  mutable std::mutex lock;
  std::map<std::pair<int, int>, int> asked;
  std::chrono::steady_clock::time_point connectedAt, datagramAt;
  std::thread server;
};
