// An ICMP echo to a host, over an ICMP datagram socket, so no privilege is
// needed where the system lets the user's group have such sockets
// (net.ipv4.ping_group_range); elsewhere the ping fails with a log line.
// Blocking; any thread.
#pragma once

#include <stdint.h>

// How long one echo waits for its answer.
constexpr uint32_t PING_ECHO_TIMEOUT_MS = 1000;
// Echoes without an answer in a row after which the host counts as silent.
constexpr int PING_MAX_TIMEOUTS = 3;

// The host name is resolved first (IPv4). True as soon as the host answers
// one echo; false when it cannot be resolved, the socket is refused, or
// PING_MAX_TIMEOUTS echoes in a row went unanswered.
bool ping_host(const char *host);
