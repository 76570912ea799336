// Requests, their body builders and the client that owns them. The transfer
// itself is in ov_httpCurl.cpp.
#include "ov_http.h"

#include "ov_httpCurl.h"
#include "ov_log.h"
#include "ov_workerPool.h"

#include <util/kvl_fatal.h>

#include <openssl/rand.h>
#include <algorithm>
#include <ctype.h>
#include <random>
#include <stdio.h>
#include <strings.h>

// Builds HTTP requests, runs each on its own thread and keeps the one client behind them. A start
// function takes a copy of the client's settings, fixes the time-outs in a new HttpReqAsync and
// passes it to start, which hands it to the thread list. On its thread, run performs the blocking
// transfer, which calls back into the body and header helpers here and reads the remaining
// settings afresh. Setters and settings share one lock. At exit the requests must end before the
// worker threads, and those before libcurl.
bool OvNoCaseLess::operator()(const std::string &a, const std::string &b) const
{
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

namespace OvHttp
{
// What a constructor leaves out stays empty, and the transfer chooses by that: parts if there are
// any, else the body, else the fields as a form or, for GET, a query.
HttpReq::HttpReq(const std::string &u, const OvHttpFields &f, const OvHttpFields &h, Method m, int32_t connect_timeout,
  int32_t total_timeout, IHttpCallback *cb) :
  method(m), url(u), fields(f), headers(h), callback(cb), connectTimeout(connect_timeout), totalTimeout(total_timeout)
{}

HttpReq::HttpReq(const std::string &u, const OvHttpFields &f, Method m, int32_t connect_timeout, int32_t total_timeout,
  int32_t low_speed_time, IHttpCallback *cb) :
  method(m),
  url(u),
  fields(f),
  callback(cb),
  connectTimeout(connect_timeout),
  totalTimeout(total_timeout),
  lowSpeedTime(low_speed_time)
{}

HttpReq::HttpReq(const std::string &u, const OvHttpFields &f, Method m, int32_t connect_timeout, int32_t total_timeout,
  IHttpCallback *cb) :
  method(m), url(u), fields(f), callback(cb), connectTimeout(connect_timeout), totalTimeout(total_timeout)
{}

HttpReq::HttpReq(const std::string &u, const OvBytes &b, const OvHttpFields &h, int32_t connect_timeout,
  int32_t total_timeout, IHttpCallback *cb) :
  method(POST), url(u), headers(h), body(b), callback(cb), connectTimeout(connect_timeout), totalTimeout(total_timeout)
{}

HttpReq::HttpReq(const std::string &u, const OvBytes &b, int32_t connect_timeout, int32_t total_timeout,
  IHttpCallback *cb) :
  method(POST), url(u), body(b), callback(cb), connectTimeout(connect_timeout), totalTimeout(total_timeout)
{}

HttpReq::HttpReq(const std::string &u, const Parts &p, int32_t connect_timeout, int32_t total_timeout,
  IHttpCallback *cb) :
  method(POST), url(u), parts(p), callback(cb), connectTimeout(connect_timeout), totalTimeout(total_timeout)
{}

HttpReq::HttpReq(const std::string &u, Method m, int32_t connect_timeout, int32_t total_timeout, IHttpCallback *cb) :
  method(m), url(u), callback(cb), connectTimeout(connect_timeout), totalTimeout(total_timeout)
{}

std::string HttpReq::urlEncode(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that a byte above 127 stays positive and prints as two digits: "é" in UTF-8 gives
  // %c3%a9, and "a b&c" gives a+b%26c.
  for (unsigned char c : text)
  {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
    {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

// Names are written as they stand, only values are encoded: a = "1 2" and b = "x&y" give
// a=1+2&b=x%26y. A name must therefore not hold '&' or '=' itself.
std::string HttpReq::formBody() const
{
  std::string out;
  for (const auto &field : fields)
  {
    if (!out.empty())
      out += '&';
    out += field.first + '=' + urlEncode(field.second);
  }
  return out;
}

namespace
{
bool contains(const OvBytes &haystack, const std::string &needle)
{
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void append(OvBytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }
} // namespace

// Names and file names go between quotes unescaped. The transfer has refused quotes, CR and LF in
// them before it calls this; another caller must do the same.
void HttpReq::multipartBody(OvBytes &out, std::string &boundary) const
{
  out.clear();
  boundary.clear();
  if (parts.empty())
    return;
  // A boundary that occurs inside a part would end that part early; 128
  // random bits make that all but impossible, and the check makes it so.
  for (bool clash = true; clash;)
  {
    uint8_t random[16];
    if (RAND_bytes(random, sizeof(random)) != 1)
    {
      ov_log("OpenSSL gave no random bytes for a multipart boundary; using the system's");
      std::random_device device;
      for (uint8_t &b : random)
        b = uint8_t(device());
    }
    boundary = "ovmira2-" + ov_hex_lower(random, sizeof(random));
    clash = false;
    for (const auto &part : parts)
      clash = clash || contains(part.second.data, boundary) || part.first.find(boundary) != std::string::npos ||
              part.second.fileName.find(boundary) != std::string::npos;
  }
  for (const auto &part : parts)
  {
    if (part.second.fileName.empty())
      append(out, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.first + "\"\r\n\r\n");
    else
      append(out, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.first + "\"; filename=\"" +
                    part.second.fileName +
                    "\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n");
    out.insert(out.end(), part.second.data.begin(), part.second.data.end());
    // This line break belongs to the delimiter that follows, so a receiver does not count it as
    // part data; without it the delimiter would not start a line.
    append(out, "\r\n");
  }
  append(out, "--" + boundary + "--\r\n");
}

// The map tells names apart by case, so a plain find of Content-Type would miss content-type;
// hence the scan.
bool HttpReq::hasHeader(const std::string &name) const
{
  for (const auto &header : headers)
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
      return true;
  return false;
}

void HttpReq::dropHeader(const std::string &name)
{
  for (auto it = headers.begin(); it != headers.end();)
    it = strcasecmp(it->first.c_str(), name.c_str()) == 0 ? headers.erase(it) : std::next(it);
}

// The wait belongs in this destructor: once its body ends, the thread could no longer reach the
// overrides of run and isStopped, and the fields it works on are destroyed after it.
HttpReqAsync::~HttpReqAsync()
{
  // Most requests are deleted long done: no stop to ask for, nothing to wait.
  if (isDone())
    return;
  // Set before the wait: the transfer polls this through isStopped, and without it a request with
  // no total time-out could hold the wait indefinitely.
  stopEvent.set();
  waitDone(OV_WAIT_INFINITE);
}

void HttpReqAsync::run()
{
  if (!callback || callback->isAlive(url.c_str()))
    perform();
  if (callback)
    callback->onFinish(url.c_str());
}

Client::Client() {}

// Transfers copy the settings from the client when they begin, so the threads have to end while
// its members still exist.
Client::~Client() { stopAll(); }

Settings Client::settings() const
{
  OvCritSecGuard guard(settingsLock);
  return current;
}

void Client::setConnectTimeout(int32_t seconds)
{
  OvCritSecGuard guard(settingsLock);
  current.connectTimeout = seconds;
}

void Client::setTotalTimeout(int32_t seconds)
{
  OvCritSecGuard guard(settingsLock);
  current.totalTimeout = seconds;
}

void Client::setVerbose(bool on)
{
  OvCritSecGuard guard(settingsLock);
  current.verbose = on;
}

// The transfer looks bundles up by bare lower-case host, so host must carry no scheme or port;
// Files.Test is stored as files.test. After a removal the host falls back to the "*" entry, then
// to libcurl's default.
void Client::setCaBundle(const std::string &host, const std::string &path)
{
  std::string key = host;
  for (char &c : key)
    c = char(tolower((unsigned char)c));
  OvCritSecGuard guard(settingsLock);
  if (path.empty())
    current.caBundles.erase(key);
  else
    current.caBundles[key] = path;
}

void Client::setDnsServers(const OvStringSet &servers)
{
  OvCritSecGuard guard(settingsLock);
  current.dnsServers = servers;
}

void Client::setAgentSuffix(const std::string &suffix)
{
  OvCritSecGuard guard(settingsLock);
  current.agentSuffix = suffix;
}

// Also caps the headers, but those never above 256 KB. 0 does not mean unlimited: the first bytes
// received would end the transfer with code 63.
void Client::setMaxAnswerBytes(uint64_t bytes)
{
  OvCritSecGuard guard(settingsLock);
  current.maxAnswerBytes = bytes;
}

void Client::setMachineIdHosts(const void *owner, const OvStringList &urls_or_hosts)
{
  std::set<std::string> hosts;
  for (const std::string &text : urls_or_hosts)
  {
    std::string scheme, host;
    int port = 0;
    // The scheme only makes the text parse as a URL; it and the port are dropped, so Api.Test:8443
    // registers api.test for every port.
    const std::string url = text.find("://") == std::string::npos ? "https://" + text : text;
    if (ov_http_url_target(url, scheme, host, port) && !host.empty())
      hosts.insert(host);
  }
  OvCritSecGuard guard(settingsLock);
  if (hosts.empty())
    machineIdOwners.erase(owner);
  else
    machineIdOwners[owner] = hosts;
  // Rebuilt from all owners because they may share a host: with {a, b} and {b, c}, withdrawing the
  // first must leave {b, c}. The guard keeps settings() from copying the set half filled.
  current.machineIdHosts.clear();
  for (const auto &entry : machineIdOwners)
    current.machineIdHosts.insert(entry.second.begin(), entry.second.end());
}

Handle Client::start(HttpReqAsync *request)
{
  // The handle is the thread part, the pointer the list compares.
  OvBetterThread *thread = request;
  return requests.add(thread) ? thread : nullptr;
}

Handle Client::getAsync(const std::string &url, const OvHttpFields &fields, IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, fields, GET, s.connectTimeout, s.totalTimeout, cb));
}

Handle Client::getUrlAsync(const std::string &url, IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, GET, s.connectTimeout, s.totalTimeout, cb));
}

Handle Client::getAsyncTimed(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
  int32_t total_timeout, int32_t low_speed_time, IHttpCallback *cb)
{
  // With the client at 15 and 0 seconds, the arguments 0, 30, 0 become 15, 30 and 10; a total that
  // stays 0 means no limit.
  const Settings s = settings();
  return start(new HttpReqAsync(url, fields, GET, orDefault(connect_timeout, s.connectTimeout),
    orDefault(total_timeout, s.totalTimeout), orDefault(low_speed_time, 10), cb));
}

Handle Client::getAsyncLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
  int32_t total_timeout, IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, fields, GET, orDefault(connect_timeout, s.connectTimeout),
    orDefault(total_timeout, s.totalTimeout), cb));
}

Handle Client::downloadAsync(const std::string &url, int32_t total_timeout, IHttpCallback *cb)
{
  // A 0 here overrides the client's total time-out; the transfer then demands 1024 bytes a second
  // instead of 64, measured over the default 10 seconds.
  return start(new HttpReqAsync(url, GET, settings().connectTimeout, total_timeout, cb));
}

Handle Client::postHeadersAsync(const std::string &url, const OvHttpFields &fields, const OvHttpFields &headers,
  IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, fields, headers, POST, s.connectTimeout, s.totalTimeout, cb));
}

Handle Client::postAsync(const std::string &url, const OvHttpFields &fields, IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, fields, POST, s.connectTimeout, s.totalTimeout, cb));
}

Handle Client::postBodyHeadersAsync(const std::string &url, const OvBytes &body, const OvHttpFields &headers,
  IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, body, headers, s.connectTimeout, s.totalTimeout, cb));
}

Handle Client::postBodyAsync(const std::string &url, const OvBytes &body, IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, body, s.connectTimeout, s.totalTimeout, cb));
}

Handle Client::postMultipartAsync(const std::string &url, const HttpReq::Parts &parts, IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, parts, s.connectTimeout, s.totalTimeout, cb));
}

Handle Client::postAsyncLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
  int32_t total_timeout, IHttpCallback *cb)
{
  const Settings s = settings();
  return start(new HttpReqAsync(url, fields, POST, orDefault(connect_timeout, s.connectTimeout),
    orDefault(total_timeout, s.totalTimeout), cb));
}

bool Client::cancel(Handle handle)
{
  // The cast must name the type start converted from: OvBetterThread is the second base, so its
  // address differs from that of the whole request.
  return requests.stop(static_cast<const OvBetterThread *>(handle));
}

void Client::stopAll() { requests.stopAll(); }

namespace
{
struct ClientOwner
{
  Client *client = nullptr;
  ~ClientOwner()
  {
    if (!client)
      return;
    client->stopAll();
    delete client;
    // Parked request threads hold OpenSSL's per-thread state: they end
    // before the library it belongs to is cleaned up.
    ov_worker_pool_shutdown();
    // Last, as it frees the idle multi handles without taking their lock, and the share handle
    // that running transfers use.
    ov_curl_shutdown();
  }
};
} // namespace

Client *getClient()
{
  // The language makes concurrent first callers wait for this initialiser, so nothing in it may
  // call getClient.
  static Client *const client = [] {
    const bool inited = ov_curl_init();
    KVL_ASSERT(inited);
    // Made after libcurl's initialisation, in which OpenSSL registers its
    // own cleanup at exit: exit ends what is made last first, so the
    // requests end while the library they use is still there.
    static ClientOwner owner;
    owner.client = new Client;
    return owner.client;
  }();
  return client;
}
} // namespace OvHttp

// Base ids with x and y gives ids[0]=x and ids[1]=y; an entry of the same name is overwritten. The
// map sorts names as text, so ids[10] precedes ids[2] in the form.
void ov_collect_indexed(OvHttpFields &fields, const std::string &base, const OvStringList &values)
{
  char index[16];
  for (size_t i = 0; i < values.size(); i++)
  {
    snprintf(index, sizeof(index), "[%u]", unsigned(i));
    fields[base + index] = values[i];
  }
}
