// A UDP socket on 127.0.0.1 at a free port, standing in for the statistics
// server: tests read back the datagrams sent to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class UdpReceiver
{
public:
  UdpReceiver()
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
      boundPort = ntohs(addr.sin_port);
  }
  ~UdpReceiver()
  {
    if (fd >= 0)
      close(fd);
  }
  UdpReceiver(const UdpReceiver &) = delete;
  UdpReceiver &operator=(const UdpReceiver &) = delete;

  // 0 when the socket could not be bound.
  int port() const { return boundPort; }
  // The next datagram, or "" when none arrives within the limit.
  std::string next(int limit_ms = 5000)
  {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, limit_ms) != 1)
      return "";
    char buf[2048];
    const ssize_t got = recv(fd, buf, sizeof(buf), 0);
    return got > 0 ? std::string(buf, size_t(got)) : std::string();
  }
  // Every datagram until none came for `quiet_ms`.
  std::vector<std::string> all(int quiet_ms)
  {
    std::vector<std::string> lines;
    for (std::string line = next(quiet_ms); !line.empty(); line = next(quiet_ms))
      lines.push_back(line);
    return lines;
  }

private:
  int fd = -1;
  int boundPort = 0;
};
