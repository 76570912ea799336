// The event-log client: sends reports (a type, a JSON object and an opaque
// payload; see dataHelpers.h for the bytes) to the maker's event-log
// service, as one UDP datagram or as the body of one HTTP(S) POST. Reports
// are fire-and-forget: nothing is retried and no answer reaches the caller.
//
// One configuration per process, made by init and dropped by shutdown (or
// by a failed init or address resolution). init also installs a log hook:
// every record on the channel LOGTAG_EVENT_LOG becomes a report of type
// "assert" (over HTTP when its text is longer than 900 characters, else
// over UDP); other records pass by.
//
// Threads: init, shutdown and the sends from one thread at a time (the
// configuration has no lock). An asynchronous resolution hands its address
// to the main thread through a delayed action, so the address is written
// only there. HTTP completions arrive on the HTTP client's delivery thread.
#pragma once

#include <util/kvl_log.h>

#include <json/value.h>

#include <stddef.h>
#include <stdint.h>

namespace event_log
{
// Records on this channel are reported.
constexpr int LOGTAG_EVENT_LOG = make_log_tag('n', 'E', 'v', 't');
// The largest UDP report sent without a warning, and the size asserted
// against (it is still sent).
constexpr size_t UDP_PACKET_WARN_SIZE = 1300;
constexpr size_t UDP_PACKET_INSANE_SIZE = 32768;
// Texts of hooked records up to this length go over UDP.
constexpr size_t HOOK_UDP_TEXT_LIMIT = 900;
constexpr int REQUEST_TIMEOUT_SECONDS = 5;

struct InitParams
{
  const char *host = nullptr; // required: the service's host name or address
  uint16_t httpPort = 0;      // 0: 443 with HTTPS, 7800 without
  uint16_t udpPort = 0;
  const char *user_agent = nullptr; // required
  const char *origin = nullptr;
  const char *circuit = nullptr;
  const char *project = nullptr; // also the last part of the HTTP path
  const char *version = nullptr;
  bool useHttps = true;
  bool asyncResolve = false; // resolve the UDP address on a thread of its own
};

// False, with the configuration dropped, when the socket cannot be opened or
// made non-blocking, or (resolving at once) the address cannot be resolved.
bool init(const InitParams &params);
bool is_inited();
void shutdown();

// `meta` may be null. Without a configuration nothing is sent.
void send_udp(const char *type, const void *payload, size_t payload_size, const Json::Value *meta);
void send_http(const char *type, const void *payload, size_t payload_size, const Json::Value *meta);

// The configuration's report URL, for tests and logs; empty without one.
const char *report_url();

namespace http
{
// One POST of `body` (copied), with connect and total limits of
// `timeout_seconds` each and the server's certificate and name checked.
void post_async(const char *url, const void *body, size_t size, const char *user_agent, int timeout_seconds);
// Posts started and not yet finished, of every configuration.
int posts_in_flight();
// Waits up to `ms` until no post is in flight; true when none is.
bool wait_for_posts(uint32_t ms);
} // namespace http
} // namespace event_log
