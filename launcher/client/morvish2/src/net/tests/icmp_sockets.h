// Whether this user may open ICMP datagram sockets (net.ipv4.ping_group_range):
// the ping tests that need an answer skip without them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline bool icmp_sockets_allowed()
{
  const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

constexpr const char *ICMP_REFUSED_REASON = "ICMP datagram sockets are not allowed here (net.ipv4.ping_group_range)";
