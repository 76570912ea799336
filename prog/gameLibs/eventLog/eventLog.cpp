/*
 * Keeps one configuration and one UDP socket, and turns reports into packets sent through either
 * the socket or the HTTP client. init fills the configuration, opens the socket and resolves the
 * address, at once or on a ResolveThread whose result comes back as a ResolvedAddress action. Both
 * send functions build a Packet from the shared common fields and do nothing without a
 * configuration. The log hook feeds records of the report channel into the same two functions.
 */
#include "eventLog.h"

#include "dataHelpers.h"

#include <osApiWrappers/kvl_callStack.h>
#include <osApiWrappers/kvl_sockets.h>
#include <osApiWrappers/kvl_threads.h>
#include <ov_file.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>

namespace event_log
{
namespace
{
constexpr int RESOLVE_STACK_SIZE = 64 << 10;
constexpr int HOOK_STACK_FRAMES = 32;

struct Config
{
  std::string host, userAgent, project, url;
  uint16_t httpPort = 0, udpPort = 0;
  bool https = true;
  OrderedFields common;
};

// A plain pointer, as one thread at a time configures and sends.
Config *config = nullptr;
// Meaningful only while udpAddressSet is true; send_udp checks the flag before using it.
sockaddr_in udpAddress{};
bool udpAddressSet = false;

OsSocket &udpSocket()
{
  // Created on first use and kept until the process ends; init and shutdown open and close this
  // same object.
  static OsSocket socket(OS_SOCKET_AF_INET, OS_SOCKET_TYPE_DGRAM, false);
  return socket;
}

std::atomic<LogHookFn> previousHook{nullptr};
// Not reset by shutdown: the hook stays installed and, without a configuration, merely passes
// records on.
std::atomic<bool> hookInstalled{false};
// Per thread, so a report being built on one thread does not suppress records logged by another.
thread_local bool inHook = false;

const char *socketError(char *buf, size_t size) { return os_socket_error_str(udpSocket().lastError, buf, size); }

// IPv4 only. `out` is written on success alone, so a failed lookup leaves the caller's address as
// it was.
bool resolveAddress(const std::string &host, uint16_t port, sockaddr_in &out)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (!resolve_hostname(host.c_str(), reinterpret_cast<sockaddr *>(&address), sizeof(address)))
    return false;
  os_socket_addr_set_port(reinterpret_cast<sockaddr *>(&address), sizeof(address), port);
  out = address;
  return true;
}

std::string addressText(const sockaddr_in &address)
{
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

// The resolved address (unset on failure), taken over on the main thread.
class ResolvedAddress final : public DelayedAction
{
public:
  ResolvedAddress(std::string h, uint16_t p, bool ok, const sockaddr_in &a) : host(std::move(h)), port(p), resolved(ok), address(a) {}
  void performAction() override
  {
    // shutdown may have run between the start of the lookup and this action; the late result is
    // then dropped.
    if (!config || udpSocket().handle < 0)
      return;
    // init has already returned true in this case, so the failure shows only in the log and in
    // is_inited() turning false.
    if (!resolved)
    {
      logdbg("[network] Could not set UDP socket addr '%s:%d", host.c_str(), int(port));
      shutdown();
      return;
    }
    udpAddress = address;
    udpAddressSet = true;
  }

private:
  std::string host;
  uint16_t port;
  bool resolved;
  sockaddr_in address;
};

// Works on its own copies of host and port, so it never reads the configuration, which the main
// thread may delete meanwhile. It must be created with new, because execute ends by deleting the
// object.
class ResolveThread final : public KvThread
{
public:
  ResolveThread(const std::string &h, uint16_t p) : KvThread("event_log resolve", RESOLVE_STACK_SIZE), host(h), port(p) {}
  void execute() override
  {
    logdbg("[network] async resolving address %s:%d", host.c_str(), int(port));
    sockaddr_in address{};
    const bool ok = resolveAddress(host, port, address);
    if (ok)
      logdbg("[network] %s:%d has been resolved: %s", host.c_str(), int(port), addressText(address).c_str());
    else
      logdbg("[network] %s:%d has been failed", host.c_str(), int(port));
    add_delayed_action(new ResolvedAddress(host, port, ok, address), "event_log resolved address");
    // The object is this thread's own: it lets go of the system thread, then goes.
    terminate(false);
    delete this;
  }

private:
  std::string host;
  uint16_t port;
};

void execute_in_new_thread(const std::string &host, uint16_t port)
{
  ResolveThread *thr = new ResolveThread(host, port);
  const bool started = thr->start();
  KVL_ASSERTF(started, "Failed to start thread <%s>", thr->getName());
  // A thread that did start deletes itself, so only one that never ran is deleted here.
  if (!started)
    delete thr;
}

// Records on the report channel become "assert" reports; others pass by.
int reportingHook(int level, const char *fmt, const KorvelSafeArg *args, int count, const char *file, int line)
{
  // inHook stops recursion: a record logged on this channel while a report is being built or sent
  // would otherwise start another report.
  if (level == LOGTAG_EVENT_LOG && config && !inHook)
  {
    inHook = true;
    std::string text;
    if (file)
      text += std::string(file) + "," + std::to_string(line) + ": ";
    text += ":";
    char message[4096];
    KorvelSafeArg::print_fmt(message, int(sizeof(message)), fmt, args, count);
    text += message;
    void *stack[HOOK_STACK_FRAMES];
    const int frames = capture_call_stack(stack, HOOK_STACK_FRAMES, 1);
    char stackText[8192];
    format_call_stack(stackText, int(sizeof(stackText)), stack, frames < HOOK_STACK_FRAMES ? frames : HOOK_STACK_FRAMES);
    text += std::string("\nST:\n") + stackText;
    // The length counts prefix, message and call stack together: 900 still goes over UDP, 901 over
    // HTTP.
    if (text.size() > HOOK_UDP_TEXT_LIMIT)
      send_http("assert", text.data(), text.size(), nullptr);
    else
      send_udp("assert", text.data(), text.size(), nullptr);
    inHook = false;
  }
  // Runs for every record, reported ones included, so an earlier hook misses nothing.
  if (LogHookFn previous = previousHook.load())
    previous(level, fmt, args, count, file, line);
  return 1;
}

void installHook()
{
  // Only the first call installs. A second one would get reportingHook back as the previous hook,
  // and it would then call itself without end.
  if (hookInstalled.exchange(true))
    return;
  previousHook = debug_set_log_hook(reportingHook);
}
} // namespace

bool init(const InitParams &params)
{
  KVL_ASSERTF(params.host && params.user_agent, "init_params.host && init_params.user_agent");
  // Returns before anything is touched, so an earlier configuration stays in force.
  if (!params.host || !params.user_agent)
    return false;
  os_sockets_init();
  delete config;
  // Set before the steps that can fail, because shutdown, which cleans up after them, returns at
  // once when config is null.
  config = new Config;
  config->host = params.host;
  config->userAgent = params.user_agent;
  config->project = params.project ? params.project : "";
  config->https = params.useHttps;
  config->udpPort = params.udpPort;
  // A given port wins over the scheme's default: 8443 stays 8443 with or without HTTPS.
  config->httpPort = params.httpPort ? params.httpPort : params.useHttps ? 443 : 7800;
  config->url = event_log::report_url(config->https, params.host, config->httpPort, params.project);
  // Keeps an address resolved for an earlier configuration from being used for this one.
  udpAddressSet = false;

  char error[256];
  OsSocket &socket = udpSocket();
  if (os_socket_open(socket) != 0)
  {
    logdbg("[network] Could not init UDP socket: %s", socketError(error, sizeof(error)));
    shutdown();
    return false;
  }
  if (os_socket_set_nonblocking(socket, OS_SOCKET_OPT_NONBLOCKING, 1) != 0)
  {
    logdbg("[network] Could not set UDP socket NONBLOCK: %s", socketError(error, sizeof(error)));
    shutdown();
    return false;
  }
  // The asynchronous branch lets init return true before the outcome is known; until the address
  // is taken over, send_udp drops its packets.
  if (params.asyncResolve)
    execute_in_new_thread(config->host, config->udpPort);
  else if (resolveAddress(config->host, config->udpPort, udpAddress))
    udpAddressSet = true;
  else
  {
    logdbg("[network] Could not set UDP socket addr '%s:%d", params.host, int(params.udpPort));
    shutdown();
    return false;
  }
  config->common = common_fields(params.origin, params.circuit, params.project, params.version, ov_machine_id());
  installHook();
  return true;
}

bool is_inited() { return config != nullptr; }

// Also the cleanup path of init and of a failed resolution; a repeated call does nothing. Posts in
// flight are not waited for, so a caller who needs them delivered calls http::wait_for_posts.
void shutdown()
{
  if (!config)
    return;
  os_socket_close(udpSocket());
  delete config;
  config = nullptr;
  udpAddressSet = false;
  os_sockets_shutdown();
}

void send_udp(const char *type, const void *payload, size_t payload_size, const Json::Value *meta)
{
  if (!config)
    return;
  if (!udpAddressSet)
  {
    logwarn("[network] UDP address is not resolved yet, skipping packet send");
    return;
  }
  const Packet pkt(type, meta, payload, payload_size, config->common);
  logdbg("[network] Event log send UDP packet %u bytes to %s:%d", unsigned(pkt.size()), config->host.c_str(),
    int(config->udpPort));
  // 1300 bytes pass silently and 1301 log a warning; the assertion below holds up to and including
  // 32768.
  if (pkt.size() > UDP_PACKET_WARN_SIZE)
    logwarn("[network] Sending UDP packet bigger than %d bytes, size is %d", int(UDP_PACKET_WARN_SIZE), int(pkt.size()));
  KVL_ASSERTF(pkt.size() <= UDP_PACKET_INSANE_SIZE, "pkt.size() <= defaults::UDP_PACKET_INSANE_SIZE");
  // The socket is non-blocking, so a datagram that cannot be sent at once is logged and lost
  // instead of stalling the caller.
  if (os_socket_sendto(udpSocket(), reinterpret_cast<const sockaddr *>(&udpAddress), pkt.data(), pkt.size()) < 0)
  {
    char error[256];
    logdbg("[network] Could not send %u bytes to %s:%d via UDP: %s", unsigned(pkt.size()), config->host.c_str(),
      int(config->udpPort), socketError(error, sizeof(error)));
  }
}

// Needs no resolved UDP address, as the URL carries the host; it therefore works while an
// asynchronous lookup is still running.
void send_http(const char *type, const void *payload, size_t payload_size, const Json::Value *meta)
{
  if (!config)
    return;
  const Packet pkt(type, meta, payload, payload_size, config->common);
  logdbg("[network] Event log send HTTP packet %u bytes to %s:%d", unsigned(pkt.size()), config->host.c_str(),
    int(config->httpPort));
  http::post_async(config->url.c_str(), pkt.data(), pkt.size(), config->userAgent.c_str(), REQUEST_TIMEOUT_SECONDS);
}

// The pointer belongs to the configuration and dangles after the next init or shutdown.
const char *report_url() { return config ? config->url.c_str() : ""; }
} // namespace event_log
