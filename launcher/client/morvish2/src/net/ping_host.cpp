#include "ping_host.h"

#include <ov_log.h>
#include <osApiWrappers/kvl_hostNames.h>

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
// The request data of every echo, its terminating zero included.
const char ECHO_PAYLOAD[] = "ovPing";

// The reply status an ICMP error stands for (the numbers of the system's
// echo-reply statuses); any other error is a general failure.
struct IcmpErrorStatus
{
  int error;
  int status;
};
const IcmpErrorStatus ICMP_ERROR_STATUSES[] = {
  {ENETUNREACH, 11002}, // destination network unreachable
  {EHOSTUNREACH, 11003}, // destination host unreachable
  {ENOPROTOOPT, 11004}, // destination protocol unreachable
  {ECONNREFUSED, 11005}, // destination port unreachable
  {EMSGSIZE, 11009},    // packet too big
};
constexpr int GENERAL_FAILURE_STATUS = 11050;

int replyStatusOf(int error)
{
  for (const IcmpErrorStatus &e : ICMP_ERROR_STATUSES)
    if (e.error == error)
      return e.status;
  return GENERAL_FAILURE_STATUS;
}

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
  const int rc = kvl_getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || !found)
  {
    ov_log("Couldn't resolve host %s; error #%d", host, rc);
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

enum class Echo
{
  Answered,
  TimedOut,
  Failed, // logged
};

// One echo: sent, then answers are read until ours comes or the time is up.
// The kernel sets the identifier of a datagram socket's echoes and hands it
// only the answers to them, and the ICMP errors about them as errors.
Echo sendEcho(int fd, const sockaddr_in &to, const char *host)
{
  uint8_t packet[sizeof(icmphdr) + sizeof(ECHO_PAYLOAD)] = {};
  icmphdr header = {};
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(1);
  memcpy(packet, &header, sizeof(header));
  memcpy(packet + sizeof(header), ECHO_PAYLOAD, sizeof(ECHO_PAYLOAD));
  if (sendto(fd, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) < 0)
  {
    ov_log("Couldn't ping %s, error#%d", host, errno);
    return Echo::Failed;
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
      ov_log("Ping error status %d", replyStatusOf(errno));
      return Echo::Failed;
    }
    icmphdr reply;
    if (size_t(got) < sizeof(reply))
      continue;
    memcpy(&reply, answer, sizeof(reply));
    if (reply.type == ICMP_ECHOREPLY)
      return Echo::Answered;
  }
  return Echo::TimedOut;
}

bool pingResolved(const char *host, const sockaddr_in &to)
{
  // Each attempt on a socket of its own, closed after it.
  for (int timeouts = 0;; timeouts++)
  {
    IcmpSocket s;
    if (s.fd < 0)
    {
      const int error = errno;
      ov_log("Couldn't open an ICMP request to %s error #%d", host, error);
      if (error == EACCES || error == EPERM)
        ov_log("This user's group may not open ICMP datagram sockets (net.ipv4.ping_group_range)");
      return false;
    }
    const Echo echo = sendEcho(s.fd, to, host);
    if (echo != Echo::TimedOut)
      return echo == Echo::Answered;
    if (timeouts == PING_MAX_TIMEOUTS)
    {
      ov_log("Couldn't ping %s due to %d recurring timeouts", host, PING_MAX_TIMEOUTS);
      return false;
    }
  }
}
} // namespace

bool ping_host(const char *host)
{
  if (!host || !*host)
    return false;
  sockaddr_in to = {};
  const bool answered = resolve(host, to) && pingResolved(host, to);
  ov_log("Ping to %s: %d", host, answered ? 1 : 0);
  return answered;
}
