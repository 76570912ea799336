#include "ping_host.h"

#include <util/kvl_log.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace
{
// Bytes after the ICMP header of each echo.
constexpr size_t ECHO_PAYLOAD = 32;

uint64_t nowMsec()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool resolve(const char *host, sockaddr_in &to)
{
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo *found = nullptr;
  const int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || !found)
  {
    logdbg("Ping: can't resolve %s (%s)", host, gai_strerror(rc));
    return false;
  }
  memcpy(&to, found->ai_addr, sizeof(to));
  freeaddrinfo(found);
  return true;
}

class IcmpSocket
{
public:
  IcmpSocket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~IcmpSocket()
  {
    if (fd >= 0)
      close(fd);
  }
  IcmpSocket(const IcmpSocket &) = delete;
  IcmpSocket &operator=(const IcmpSocket &) = delete;
  const int fd;
};

// One echo with sequence number `seq`: sent, then answers are read until
// ours comes or the time is up. The kernel sets the identifier of a datagram
// socket's echoes and hands it only the answers to them.
bool echoAnswered(int fd, const sockaddr_in &to, uint16_t seq, const char *host)
{
  uint8_t packet[sizeof(icmphdr) + ECHO_PAYLOAD] = {};
  icmphdr header = {};
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(seq);
  memcpy(packet, &header, sizeof(header));
  for (size_t i = 0; i < ECHO_PAYLOAD; i++)
    packet[sizeof(header) + i] = uint8_t('a' + i % 26);
  if (sendto(fd, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) < 0)
  {
    logdbg("Ping: echo to %s not sent, error %d (%s)", host, errno, strerror(errno));
    return false;
  }
  const uint64_t deadline = nowMsec() + PING_ECHO_TIMEOUT_MS;
  for (uint64_t now = nowMsec(); now < deadline; now = nowMsec())
  {
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(deadline - now));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      break;
    uint8_t answer[sizeof(packet) + 64];
    const ssize_t got = recv(fd, answer, sizeof(answer), 0);
    if (got < 0)
    {
      // An ICMP error about our echo (host or network unreachable).
      logdbg("Ping: no answer from %s, error %d (%s)", host, errno, strerror(errno));
      return false;
    }
    icmphdr reply;
    if (size_t(got) < sizeof(reply))
      continue;
    memcpy(&reply, answer, sizeof(reply));
    if (reply.type == ICMP_ECHOREPLY && ntohs(reply.un.echo.sequence) == seq)
      return true;
  }
  return false;
}
} // namespace

bool ping_host(const char *host)
{
  if (!host || !*host)
    return false;
  sockaddr_in to = {};
  if (!resolve(host, to))
    return false;
  IcmpSocket s;
  if (s.fd < 0)
  {
    if (errno == EACCES || errno == EPERM)
      logdbg("Ping of %s impossible: this user's group may not open ICMP datagram sockets "
             "(net.ipv4.ping_group_range)", host);
    else
      logdbg("Ping of %s impossible: no ICMP socket, error %d (%s)", host, errno, strerror(errno));
    return false;
  }
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &to.sin_addr, address, sizeof(address));
  // Every echo but an answered one counts as a time-out, so the first
  // answer ends the run.
  for (int seq = 1; seq <= PING_MAX_TIMEOUTS; seq++)
    if (echoAnswered(s.fd, to, uint16_t(seq), host))
    {
      logdbg("Ping: %s (%s) answered", host, address);
      return true;
    }
  logdbg("Ping: %s (%s) gave no answer to %d echoes", host, address, PING_MAX_TIMEOUTS);
  return false;
}
