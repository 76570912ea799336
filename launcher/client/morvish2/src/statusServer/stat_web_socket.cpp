// Frames follow RFC 6455: a two-byte head (FIN, opcode; mask flag, length
// or 126 / 127 for a 16- or 64-bit length after it), the client's mask key,
// the payload. The connection's socket is found among this process's
// descriptors by its two ends, which the request names.
#include "stat_web_socket.h"

#include <base64Codec.h>
#include <ov_text.h>

#include <util/kvl_log.h>

#include <civetweb.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace
{
// The fixed text that RFC 6455 has a server append to the client's key; changing one character
// makes clients reject the handshake.
const char WEBSOCKET_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC11B85";
// The protocol's own limit for close, ping and pong frames, whatever the configured frame limit
// is.
constexpr size_t MAX_CONTROL_PAYLOAD = 125;
// How often a read that waits looks at the server's stop.
constexpr int STOP_CHECK_MS = 100;
constexpr uint16_t CLOSE_NORMAL = 1000, CLOSE_PROTOCOL_ERROR = 1002, CLOSE_TOO_BIG = 1009;

// Shared by the library's worker threads and changed through WebsocketSlot alone, which pairs each
// increment with a decrement.
std::atomic<int> openWebsockets{0};

// The monotonic clock, so that setting the system time neither closes a live websocket nor keeps a
// silent one.
uint64_t websocketClockMs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The address is compared in binary, since one IPv6 address can be written in several ways. The
// socket's port is in network order and is converted before the comparison. A text that does not
// parse for the socket's family matches nothing.
bool socketPeerIs(const sockaddr_storage &a, const char *text, int port)
{
  if (a.ss_family == AF_INET)
  {
    const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(a);
    in_addr want;
    return inet_pton(AF_INET, text, &want) == 1 && want.s_addr == in.sin_addr.s_addr && ntohs(in.sin_port) == port;
  }
  if (a.ss_family == AF_INET6)
  {
    const sockaddr_in6 &in = reinterpret_cast<const sockaddr_in6 &>(a);
    in6_addr want;
    return inet_pton(AF_INET6, text, &want) == 1 && memcmp(&want, &in.sin6_addr, sizeof(want)) == 0 &&
           ntohs(in.sin6_port) == port;
  }
  return false;
}

// The -1 for other families equals no port a request can name, so such sockets drop out of the
// search.
int socketLocalPort(const sockaddr_storage &a)
{
  if (a.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
  if (a.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
  return -1;
}

// The descriptor of the connection: a stream socket on the server's port
// whose peer is the request's client (the pair is unique while it is open).
int connectionSocket(const mg_request_info *request)
{
  DIR *d = opendir("/proc/self/fd");
  if (!d)
    return -1;
  int found = -1;
  while (dirent *e = readdir(d))
  {
    char *end = nullptr;
    const long fd = strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers. The folder's own descriptor is listed too, but it
    // is no socket and fails at getsockopt.
    if (*end || end == e->d_name)
      continue;
    int type = 0;
    socklen_t len = sizeof(type);
    sockaddr_storage self{}, peer{};
    socklen_t selfLen = sizeof(self), peerLen = sizeof(peer);
    // The listening socket is also a stream socket on the server's port; it drops out at
    // getpeername because it has no peer. The local port alone would therefore not be enough.
    if (getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM ||
        getsockname(int(fd), reinterpret_cast<sockaddr *>(&self), &selfLen) != 0 ||
        socketLocalPort(self) != request->server_port ||
        getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0 ||
        !socketPeerIs(peer, request->remote_addr, request->remote_port))
      continue;
    // The descriptor stays the library's: it may be read and shut down here, but closing it would
    // let the number be reused under the library.
    found = int(fd);
    break;
  }
  closedir(d);
  return found;
}

// The SHA-1 digest of the key and the GUID is 20 bytes, which base64 turns into 28 characters.
std::string acceptKey(const char *key)
{
  const std::string text = std::string(key) + WEBSOCKET_GUID;
  OvBytes digest;
  ov_sha1(reinterpret_cast<const uint8_t *>(text.data()), text.size(), digest);
  std::string out;
  base64::encode(digest.data(), digest.size(), out);
  return out;
}

enum class SocketRead
{
  Done,
  Closed,  // the peer closed or the socket failed
  Idle,    // nothing came within the idle time
  Stopped, // the server stops
};

// Reads exactly `size` bytes; the idle time counts from the last byte that came.
SocketRead readExactly(int fd, void *into, size_t size, int idle_ms, const std::atomic<bool> &stopping)
{
  uint8_t *at = static_cast<uint8_t *>(into);
  uint64_t lastByte = websocketClockMs();
  while (size > 0)
  {
    // Looked at before each wait, and a wait lasts at most STOP_CHECK_MS, so a stop is noticed in
    // about 100 ms even when the peer is silent. The idle time has the same grain: 300 ms may end
    // near 400.
    if (stopping)
      return SocketRead::Stopped;
    if (websocketClockMs() - lastByte >= uint64_t(idle_ms))
      return SocketRead::Idle;
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, STOP_CHECK_MS);
    // A signal that interrupts the wait is no failure; the loop just goes round and checks the
    // stop and the idle time again.
    if (ready < 0 && errno != EINTR)
      return SocketRead::Closed;
    if (ready <= 0)
      continue;
    // May bring fewer bytes than asked for, so the loop continues at the advanced position. It
    // never takes more than `size`, which leaves the next frame's bytes in the socket.
    const ssize_t n = recv(fd, at, size, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
      return SocketRead::Closed;
    if (n > 0)
    {
      at += n;
      size -= size_t(n);
      lastByte = websocketClockMs();
    }
  }
  return SocketRead::Done;
}

void sendClose(mg_connection *conn, uint16_t code)
{
  // The code goes out high byte first: 1000 is 0x03E8, sent as 03 E8.
  const char payload[2] = {char(code >> 8), char(code & 0xFF)};
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload, sizeof(payload));
}

struct WebsocketFrame
{
  uint8_t bits = 0;
  uint64_t length = 0;
  std::string payload;
};

// The head of a frame and the mask key that follows it.
SocketRead readHead(int fd, WebsocketFrame &frame, uint8_t mask[4], bool &masked, int idle_ms,
  const std::atomic<bool> &stopping)
{
  uint8_t head[2];
  if (SocketRead r = readExactly(fd, head, 2, idle_ms, stopping); r != SocketRead::Done)
    return r;
  frame.bits = head[0];
  masked = head[1] & 0x80;
  frame.length = head[1] & 0x7F;
  if (frame.length >= 126)
  {
    uint8_t ext[8];
    // A length field of 126 announces two more bytes and 127 eight, most significant first: 10 01
    // gives 0x1001, which is 4097.
    const size_t bytes = frame.length == 126 ? 2 : 8;
    if (SocketRead r = readExactly(fd, ext, bytes, idle_ms, stopping); r != SocketRead::Done)
      return r;
    frame.length = 0;
    for (size_t i = 0; i < bytes; i++)
      frame.length = frame.length << 8 | ext[i];
  }
  return masked ? readExactly(fd, mask, 4, idle_ms, stopping) : SocketRead::Done;
}

// Serves frames until the connection ends or a limit is broken.
void serveFrames(mg_connection *conn, int fd, const StatWebSocketLimits &limits, const std::atomic<bool> &stopping,
  StatWebSocketFrameHandler on_frame)
{
  for (;;)
  {
    WebsocketFrame frame;
    uint8_t mask[4] = {};
    bool masked = false;
    SocketRead r = readHead(fd, frame, mask, masked, limits.idleMs, stopping);
    if (r == SocketRead::Idle)
      logdbg("StatWebServer: websocket idle for %d ms, closed", limits.idleMs);
    if (r != SocketRead::Done)
    {
      // A peer that has closed gets no close frame; an idle one and a stopping server end with a
      // normal close.
      if (r != SocketRead::Closed)
        sendClose(conn, CLOSE_NORMAL);
      return;
    }
    const int opcode = frame.bits & 0x0F;
    // Opcodes from 8 up are control frames, so the reserved ones among them get the small limit
    // too.
    const bool control = opcode >= MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE;
    // This has to come before the resize below: the length is the peer's claim, up to 64 bits, and
    // would otherwise decide how much memory is taken.
    if (frame.length > (control ? MAX_CONTROL_PAYLOAD : limits.maxFrameBytes))
    {
      logdbg("StatWebServer: websocket frame of %llu bytes refused, connection closed", (unsigned long long)frame.length);
      sendClose(conn, CLOSE_TOO_BIG);
      return;
    }
    frame.payload.resize(size_t(frame.length));
    r = readExactly(fd, frame.payload.data(), frame.payload.size(), limits.idleMs, stopping);
    if (r != SocketRead::Done)
      return;
    // The key repeats every four bytes, so byte 5 is combined with mask[1]; applying it a second
    // time would mask the payload again.
    if (masked)
      for (size_t i = 0; i < frame.payload.size(); i++)
        frame.payload[i] = char(frame.payload[i] ^ mask[i % 4]);
    switch (opcode)
    {
      // Fragments are not joined: a message split into three frames calls the handler three times,
      // and `bits` tells it which one has FIN set.
      case MG_WEBSOCKET_OPCODE_CONTINUATION:
      case MG_WEBSOCKET_OPCODE_TEXT:
      case MG_WEBSOCKET_OPCODE_BINARY:
        if (!on_frame(conn, frame.bits, frame.payload.data(), frame.payload.size(), nullptr))
          return;
        break;
      // The pong must carry the ping's payload back, which the check above has held to 125 bytes.
      case MG_WEBSOCKET_OPCODE_PING:
        mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_PONG, frame.payload.data(), frame.payload.size());
        break;
      case MG_WEBSOCKET_OPCODE_PONG: break;
      case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE: sendClose(conn, CLOSE_NORMAL); return;
      // Opcodes 3 to 7 and 11 to 15 have no meaning in the protocol.
      default: sendClose(conn, CLOSE_PROTOCOL_ERROR); return;
    }
  }
}

// Holds one place among the open websockets for as long as it lives. Counting and testing are one
// atomic step, so two threads cannot both take the last place: with a limit of 8, the caller that
// finds 7 gets in and the one that finds 8 does not. A refused slot was counted as well, which is
// why the destructor decrements in both cases.
struct WebsocketSlot
{
  const bool admitted;
  explicit WebsocketSlot(int limit) : admitted(openWebsockets.fetch_add(1) < limit) {}
  ~WebsocketSlot() { openWebsockets--; }
};
} // namespace

bool is_websocket_upgrade(mg_connection *conn)
{
  const char *upgrade = mg_get_header(conn, "Upgrade");
  return upgrade && strcasecmp(upgrade, "websocket") == 0;
}

int serve_websocket(mg_connection *conn, const StatWebSocketLimits &limits, const std::atomic<bool> &stopping,
  StatWebSocketFrameHandler on_frame)
{
  const char *key = mg_get_header(conn, "Sec-WebSocket-Key");
  const char *version = mg_get_header(conn, "Sec-WebSocket-Version");
  // Tested before a slot is taken, so a malformed request does not use up a place.
  if (!key || !*key || !version || strcmp(version, "13") != 0)
  {
    mg_send_http_error(conn, 400, "%s", "Bad websocket request");
    return 400;
  }
  WebsocketSlot slot(limits.maxOpen);
  if (!slot.admitted)
  {
    logdbg("StatWebServer: %d websockets open already, another refused", limits.maxOpen);
    mg_send_http_error(conn, 503, "%s", "Too many status connections");
    return 503;
  }
  // Must be found before the 101 goes out; after that the client expects frames and an HTTP error
  // could no longer be sent.
  const int fd = connectionSocket(mg_get_request_info(conn));
  if (fd < 0)
  {
    logdbg("StatWebServer: couldn't find the socket of a websocket request");
    mg_send_http_error(conn, 500, "%s", "Internal Server Error");
    return 500;
  }
  mg_printf(conn, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n", acceptKey(key).c_str());
  serveFrames(conn, fd, limits, stopping, on_frame);
  // The library closes the connection after the callback; whatever the peer
  // still sends is not read.
  shutdown(fd, SHUT_RDWR);
  return 101;
}
