// An ICMP echo to a host, over an ICMP datagram socket, so no privilege is
// needed where the system lets the user's group have such sockets
// (net.ipv4.ping_group_range); elsewhere the ping fails with a log line.
// Every line goes to the online library's log. Blocking; any thread.
#pragma once

#include <stdint.h>

// How long one echo waits for its answer.
constexpr uint32_t PING_ECHO_TIMEOUT_MS = 1500;
// Echoes sent again after a time-out: a silent host costs this many plus one.
constexpr int PING_MAX_TIMEOUTS = 3;

// The host name is resolved first (IPv4). True when the host answered an
// echo; false when it cannot be resolved, the socket is refused, an ICMP
// error came back, or the first echo and PING_MAX_TIMEOUTS more went
// unanswered. Logs "Ping to %s: %d" with the result once the host resolved.
bool ping_host(const char *host);
