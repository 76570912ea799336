// The status server's websockets, spoken here rather than by the library.
// The library reads a whole frame of whatever size it declares (up to
// 2 GiB) into memory before any callback sees it, and it keeps an idle
// connection, and the worker thread under it, for as long as the peer
// likes. So a request that asks for the upgrade is taken over inside the
// library's request callback: the handshake is answered and the frames are
// read from the connection's socket, with a limit on a frame's size, a
// time-out for a silent peer and a limit on open websockets that keeps
// workers free for page requests. Server frames go out through the
// library's websocket writes.
#pragma once

#include <atomic>
#include <stddef.h>

struct mg_connection;

struct StatWebSocketLimits
{
  // A frame declaring more payload closes the connection before any of it is read.
  size_t maxFrameBytes = size_t(1) << 20;
  // A peer that sends no frame for this long is closed.
  int idleMs = 30000;
  // Websockets open at once; more are refused with 503. The server runs
  // more workers than this, so page requests always find one.
  int maxOpen = 8;
};

// The data frames' handler: the frame's first byte (FIN and opcode) and its
// unmasked payload; 0 closes the connection.
typedef int (*StatWebSocketFrameHandler)(mg_connection *conn, int bits, char *data, size_t size, void *user);

// Whether the request asks for a websocket.
bool is_websocket_upgrade(mg_connection *conn);

// The library's request thread: answers the upgrade and serves the
// connection until the peer closes it, falls silent, breaks a limit or
// `stopping` turns true. Pings are answered; continuation, text and binary
// frames go to `on_frame`. The status code for the library's log.
int serve_websocket(mg_connection *conn, const StatWebSocketLimits &limits, const std::atomic<bool> &stopping,
  StatWebSocketFrameHandler on_frame);
