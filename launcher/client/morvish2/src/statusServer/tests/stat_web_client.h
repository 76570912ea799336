// A small HTTP and websocket client for the status server's tests: raw
// requests (paths go out exactly as written) to 127.0.0.1, every read
// bounded in time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A port nobody listens on at the moment.
inline int free_tcp_port()
{
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class TestConnection
{
public:
  explicit TestConnection(int port)
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
    {
      close(fd);
      fd = -1;
    }
  }
  ~TestConnection()
  {
    if (fd >= 0)
      close(fd);
  }
  bool connected() const { return fd >= 0; }
  bool send(const std::string &bytes) { return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  // Reads until `size` bytes are buffered, the peer closes or `limit_ms` passes.
  bool fill(size_t size, int limit_ms)
  {
    while (buffered.size() < size)
    {
      pollfd p = {fd, POLLIN, 0};
      char chunk[4096];
      if (fd < 0 || poll(&p, 1, limit_ms) <= 0)
        return false;
      const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0)
        return false;
      buffered.append(chunk, size_t(n));
    }
    return true;
  }
  // Everything until the peer closes.
  std::string rest(int limit_ms)
  {
    fill(SIZE_MAX, limit_ms);
    return take(buffered.size());
  }
  std::string take(size_t n)
  {
    std::string out = buffered.substr(0, n);
    buffered.erase(0, n);
    return out;
  }
  std::string buffered;

private:
  int fd = -1;
};

struct TestHttpReply
{
  int status = 0; // 0: no answer
  std::string headers, body;
};

inline TestHttpReply parse_http_reply(const std::string &raw)
{
  TestHttpReply r;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
    return r;
  r.status = atoi(raw.c_str() + 9);
  r.headers = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  return r;
}

// One GET, the connection closed by the server after its answer.
// `headers`: more header lines, each ending in CRLF.
inline TestHttpReply http_get(int port, const std::string &path, const std::string &host = "127.0.0.1",
  const std::string &headers = "")
{
  TestConnection c(port);
  if (!c.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "Connection: close\r\n\r\n"))
    return {};
  return parse_http_reply(c.rest(5000));
}

// A websocket on the path: the handshake, masked text frames out, frames in.
class TestWebSocket
{
public:
  TestWebSocket(int port, const std::string &path, const std::string &headers = "") : c(port)
  {
    c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    while (c.fill(c.buffered.size() + 1, 5000))
    {
      const size_t end = c.buffered.find("\r\n\r\n");
      if (end == std::string::npos)
        continue;
      open = c.buffered.compare(0, 12, "HTTP/1.1 101") == 0;
      c.take(end + 4);
      break;
    }
  }
  bool isOpen() const { return open; }
  // The head of a masked frame of the opcode (1 text, 9 ping) declaring
  // `length` payload bytes, with its mask key.
  static std::string frameHead(uint64_t length, int opcode = 1)
  {
    std::string f;
    f += char(0x80 | opcode);
    if (length < 126)
      f += char(0x80 | length);
    else
    {
      const int bytes = length < 65536 ? 2 : 8;
      f += char(0x80 | (bytes == 2 ? 126 : 127));
      for (int i = bytes - 1; i >= 0; i--)
        f += char((length >> (8 * i)) & 0xFF);
    }
    f.append(reinterpret_cast<const char *>(MASK), 4);
    return f;
  }
  // A masked frame of the opcode and payload.
  bool sendFrame(const std::string &payload, int opcode = 1)
  {
    std::string f = frameHead(payload.size(), opcode);
    for (size_t i = 0; i < payload.size(); i++)
      f += char(payload[i] ^ MASK[i % 4]);
    return c.send(f);
  }
  bool sendRaw(const std::string &bytes) { return c.send(bytes); }
  // The next frame from the server: its opcode and payload; false when none
  // arrives within `limit_ms`.
  bool readFrame(int &opcode, std::string &payload, int limit_ms)
  {
    if (!c.fill(2, limit_ms))
      return false;
    opcode = uint8_t(c.buffered[0]) & 0x0F;
    uint64_t len = uint8_t(c.buffered[1]) & 0x7F;
    size_t head = 2;
    if (len >= 126)
    {
      const size_t bytes = len == 126 ? 2 : 8;
      if (!c.fill(2 + bytes, limit_ms))
        return false;
      len = 0;
      for (size_t i = 0; i < bytes; i++)
        len = len << 8 | uint8_t(c.buffered[2 + i]);
      head += bytes;
    }
    if (!c.fill(head + len, limit_ms))
      return false;
    c.take(head);
    payload = c.take(size_t(len));
    return true;
  }

private:
  static constexpr uint8_t MASK[4] = {0x12, 0x34, 0x56, 0x78};
  TestConnection c;
  bool open = false;
};
