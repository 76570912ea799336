/*
 * Resolves host names through a given set of DNS servers and returns the addresses as text
 * entries. A lookup reduces the URLs to one query per host, starts every query on one channel and
 * polls its sockets until none is left; the callback fills the query records meanwhile, and the
 * entries are built from them in URL order. The single-URL form puts a process-wide, mutex-guarded
 * table in front of this. That lock is released during the network wait, so two threads that miss
 * together may both ask.
 */
#include "ov_cares.h"

#include "ov_httpCurl.h"
#include "ov_log.h"

#include <osApiWrappers/kvl_hostNames.h>
#include <ares.h>
#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>

namespace
{
// Also the longest wait in drive when c-ares names no deadline of its own.
constexpr int QUERY_TIMEOUT_MS = 1000;
constexpr int QUERY_TRIES = 2;
// How long found addresses answer later lookups: libcurl's own DNS cache
// time-out.
constexpr auto ADDRESSES_KEPT = std::chrono::seconds(60);

// Holds neither host nor port, so one record serves lookups of the same host on different ports.
struct Found
{
  std::string addresses; // "a1,a2"
  std::chrono::steady_clock::time_point until;
};

// By DNS servers and host.
struct FoundAddresses
{
  std::mutex lock;
  std::map<std::string, Found> byKey;
};

FoundAddresses &found_addresses()
{
  static FoundAddresses *found = new FoundAddresses; // request threads may outlive static destruction
  return *found;
}

struct Target
{
  std::string url, host, port;
};

// One host's query; the answer fills every entry that names the host.
struct Query
{
  // The URL serves only the failure log; it is the first one that named the host.
  std::string url, host;
  OvStringList addresses;
};

// c-ares may call this from inside ares_gethostbyname as well as from drive. A failure leaves the
// address list empty, which is how lookup knows to give the host no entry.
void on_host(void *arg, int status, int, hostent *answer)
{
  Query &q = *static_cast<Query *>(arg);
  if (status != ARES_SUCCESS || !answer)
  {
    ov_log("%s: %s", q.url.c_str(), ares_strerror(status));
    return;
  }
  char text[INET_ADDRSTRLEN];
  for (char **a = answer->h_addr_list; a && *a; a++)
    if (inet_ntop(AF_INET, *a, text, sizeof(text)))
      q.addresses.push_back(text);
}

// The outcome is kept for the life of the process: after a failed start no later call tries again,
// and each lookup returns nothing.
bool ares_ready()
{
  static int status = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status != ARES_SUCCESS)
      ov_log("Couldn't initialise c-ares: %s", ares_strerror(status));
  });
  return status == ARES_SUCCESS;
}

// Runs the channel until c-ares watches no socket. It ends because each query either gets an
// answer or uses up its tries.
void drive(ares_channel channel)
{
  for (;;)
  {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    int count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++)
    {
      const short events = short((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                 (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
      if (events)
        fds[count++] = {sockets[i], events, 0};
    }
    if (count == 0)
      return; // nothing outstanding
    timeval limit, *next = ares_timeout(channel, nullptr, &limit);
    const int ms = next ? int(next->tv_sec * 1000 + next->tv_usec / 1000) : QUERY_TIMEOUT_MS;
    // Nothing ready or an interrupted wait: c-ares is called without a socket so that it can
    // expire overdue queries. Without this call a silent server would keep the loop going for
    // good.
    if (poll(fds, nfds_t(count), ms) <= 0)
    {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs
      continue;
    }
    // Errors and hang-ups are passed as readable, so that c-ares reads the socket and finds the
    // failure itself.
    for (int i = 0; i < count; i++)
      ares_process_fd(channel, (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD,
        (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD);
  }
}
} // namespace

OvStringList OvCares::lookup(const OvStringList &urls, const OvStringSet &servers)
{
  if (urls.empty() || servers.empty() || !ares_ready())
    return {};
  std::vector<Target> targets;
  // Keyed by host: two URLs on one host with ports 80 and 443 cost one query and still give two
  // entries.
  std::map<std::string, Query> queries;
  for (const std::string &url : urls)
  {
    std::string scheme, host;
    int port = 0;
    if (!ov_http_url_target(url, scheme, host, port) || host.empty())
    {
      ov_log("%s: %s", url.c_str(), "no host to resolve");
      continue;
    }
    // The loopback's names and names that cannot exist are never asked of a
    // server (the transfer knows the first itself).
    if (kvl_host_name_kind(host.c_str()) != KV_HOST_NAME_ORDINARY)
      continue;
    targets.push_back({url, host, std::to_string(port)});
    queries.emplace(host, Query{url, host, {}});
  }
  ares_options options = {};
  options.timeout = QUERY_TIMEOUT_MS;
  options.tries = QUERY_TRIES;
  ares_channel channel;
  int status = ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (status != ARES_SUCCESS)
  {
    ov_log("Couldn't create c-ares channel: %s", ares_strerror(status));
    return {};
  }
  // The form with ports: the plain one drops "address:port" ports.
  status = ares_set_servers_ports_csv(channel, ov_join(servers, ",").c_str());
  if (status != ARES_SUCCESS)
  {
    ov_log("Couldn't set DNS servers %s: %s", ov_join(servers, ",").c_str(), ares_strerror(status));
    ares_destroy(channel);
    return {};
  }
  // All queries start before any is waited for, so they overlap. The callback keeps a pointer to
  // its map element, so the map must not lose elements until the channel is destroyed.
  for (auto &q : queries)
    ares_gethostbyname(channel, q.second.host.c_str(), AF_INET, on_host, &q.second);
  drive(channel);
  ares_destroy(channel);

  OvStringSet seen;
  OvStringList entries;
  for (const Target &t : targets)
  {
    const Query &q = queries[t.host];
    // Only a host with addresses is marked as seen; a repeated host and port adds no second entry.
    if (q.addresses.empty() || !seen.insert(t.host + ":" + t.port).second)
      continue;
    std::string joined;
    for (const std::string &a : q.addresses)
      joined += (joined.empty() ? "" : ",") + a;
    entries.push_back(t.host + ":" + t.port + ":" + joined);
  }
  return entries;
}

OvStringList OvCares::lookupCached(const std::string &url, const OvStringSet &servers)
{
  std::string scheme, host;
  int port = 0;
  if (servers.empty() || !ov_http_url_target(url, scheme, host, port) || host.empty())
    return lookup({url}, servers);
  // The servers are part of the key, so a change of servers never gets answers from the former
  // ones.
  const std::string key = ov_join(servers, ",") + "|" + host;
  const std::string prefix = host + ":" + std::to_string(port) + ":";
  FoundAddresses &found = found_addresses();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(found.lock);
    auto it = found.byKey.find(key);
    if (it != found.byKey.end() && now < it->second.until)
      return {prefix + it->second.addresses};
  }
  OvStringList entries = lookup({url}, servers);
  // A failed lookup gives no entry and so stores nothing.
  if (entries.size() == 1 && entries[0].compare(0, prefix.size(), prefix) == 0)
  {
    std::lock_guard<std::mutex> guard(found.lock);
    // Expired records are swept at each store, which keeps hosts no longer asked for from piling
    // up.
    for (auto it = found.byKey.begin(); it != found.byKey.end();)
      it = it->second.until <= now ? found.byKey.erase(it) : std::next(it);
    found.byKey[key] = {entries[0].substr(prefix.size()), now + ADDRESSES_KEPT};
  }
  return entries;
}
