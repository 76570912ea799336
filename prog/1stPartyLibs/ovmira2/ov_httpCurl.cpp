// One request's transfer over libcurl. A Transfer lives on the request's
// thread for one perform: it holds the settings copied at its start, the
// easy handle, the header and resolve lists and the body buffer, and frees
// them in reverse order. Every transfer shares one process-wide share handle
// (DNS cache, TLS sessions, connections), guarded by one mutex per kind of
// shared data.
//
// Each transfer has its own easy handle and is driven through a multi handle
// borrowed from a process-wide pool of idle ones, which is what
// curl_easy_perform does with a private multi handle made and destroyed for
// every easy handle (a wake-up socket pair each time). A multi handle holds
// no transfer state once its easy handle is removed, so the next request
// thread may take it over.
#include "ov_httpCurl.h"

#include "ov_cares.h"
#include "ov_file.h"
#include "ov_httpDigest.h"
#include "ov_log.h"
#include "ov_url.h"

#include <util/kvl_fatal.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ctype.h>
#include <inttypes.h>
#include <mutex>
#include <set>
#include <string.h>
#include <vector>

namespace
{
// No real server sends this much header text; a flood would otherwise grow
// while the body cap never sees it. Below libcurl's own 300 KB limit, so a
// flood ends with the same code as an endless body.
constexpr size_t MAX_HEADER_BYTES = 256 << 10;
// Below this many bytes per second for the low-speed time ends a transfer.
constexpr long LOW_SPEED_LIMIT = 64;
constexpr long MAX_REDIRECTS = 10;
// Idle multi handles kept for later transfers: as many as requests usually
// run at once; beyond that, a burst's extra handles are freed.
constexpr size_t MAX_IDLE_MULTIS = 16;
// The most idle connections a finished transfer leaves in the shared cache,
// as under curl_easy_perform: an easy handle's default.
constexpr long CONNECTIONS_KEPT = 5;
// How long one wait for socket activity lasts, so that libcurl's time-outs
// and progress calls run even on a silent connection (curl_easy_perform's
// own figure).
constexpr int MULTI_POLL_MS = 1000;

struct CurlGlobal
{
  bool inited = false;
  CURLSH *share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex idleLock;
  std::vector<CURLM *> idleMultis;
};

CurlGlobal &curl_global()
{
  static CurlGlobal *global = new CurlGlobal; // outlives every request thread at exit
  return *global;
}

void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *) { curl_global().locks[data].lock(); }
void share_unlock(CURL *, curl_lock_data data, void *) { curl_global().locks[data].unlock(); }

// An idle multi handle, or a new one; null when libcurl cannot make one.
CURLM *take_multi()
{
  CurlGlobal &g = curl_global();
  {
    std::lock_guard<std::mutex> guard(g.idleLock);
    if (!g.idleMultis.empty())
    {
      CURLM *multi = g.idleMultis.back();
      g.idleMultis.pop_back();
      return multi;
    }
  }
  CURLM *multi = curl_multi_init();
  if (multi)
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, CONNECTIONS_KEPT);
  return multi;
}

// Takes back a multi handle whose easy handle has been removed.
void give_back_multi(CURLM *multi)
{
  CurlGlobal &g = curl_global();
  {
    std::lock_guard<std::mutex> guard(g.idleLock);
    if (g.idleMultis.size() < MAX_IDLE_MULTIS)
    {
      g.idleMultis.push_back(multi);
      return;
    }
  }
  curl_multi_cleanup(multi);
}

// curl_easy_perform's loop over a borrowed multi handle: let libcurl work,
// then wait for socket activity or libcurl's next time-out, until it reports
// the easy handle's transfer done.
CURLcode perform_through_multi(CURL *curl)
{
  CURLM *multi = take_multi();
  if (!multi)
    return CURLE_OUT_OF_MEMORY;
  CURLMcode code = curl_multi_add_handle(multi, curl);
  CURLcode result = CURLE_BAD_FUNCTION_ARGUMENT; // unless libcurl reports the end
  for (bool done = false; code == CURLM_OK && !done;)
  {
    int running = 0;
    code = curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl)
      {
        result = msg->data.result;
        done = true;
      }
    if (code != CURLM_OK || done || !running)
      break;
    code = curl_multi_poll(multi, nullptr, 0, MULTI_POLL_MS, nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  give_back_multi(multi);
  if (code != CURLM_OK)
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  return result;
}

bool has_line_break(const std::string &text) { return text.find_first_of("\r\n") != std::string::npos; }

bool is_address(const std::string &host)
{
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string bracketed(const std::string &host) { return host.find(':') == std::string::npos ? host : "[" + host + "]"; }

class Transfer
{
public:
  Transfer(OvHttp::HttpReq &r) : req(r), url(r.url.c_str()), settings(OvHttp::getClient()->settings()) {}
  ~Transfer()
  {
    if (curl)
      curl_easy_cleanup(curl);
    curl_slist_free_all(headerList);
    curl_slist_free_all(resolveList);
    curl_slist_free_all(connectToList);
  }
  void run();

private:
  // Stopped by its owner, or the callback has lost interest.
  bool stopped()
  {
    if (!abandoned && (req.isStopped() || (req.callback && !req.callback->isAlive(url))))
      abandoned = true;
    return abandoned;
  }
  void fail(int code)
  {
    if (req.callback)
      req.callback->onError(url, code);
  }
  bool refusesLineBreaks();
  void setTransferOptions();
  void setTarget();
  void setHeadersAndBody();
  void report(CURLcode result);

  static size_t collectAnswer(char *data, size_t size, size_t count, void *self);
  static size_t collectHeaders(char *data, size_t size, size_t count, void *self);
  static int reportProgress(void *self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);
  static int dump(CURL *, curl_infotype type, char *data, size_t size, void *);
  size_t collect(OvBytes &into, uint64_t cap, const char *data, size_t length, OvAnswerDigest *digest);

  OvHttp::HttpReq &req;
  const char *url;
  const OvHttp::Settings settings;
  CURL *curl = nullptr;
  curl_slist *headerList = nullptr;
  curl_slist *resolveList = nullptr;
  curl_slist *connectToList = nullptr;
  std::string requestUrl;
  OvBytes postBody;
  std::unique_ptr<OvAnswerDigest> digest; // hashes the answer beside the transfer
  bool abandoned = false;
  bool tooLarge = false;
};

size_t Transfer::collect(OvBytes &into, uint64_t cap, const char *data, size_t length, OvAnswerDigest *digest)
{
  if (stopped())
  {
    ov_log("Download of %s terminated", url);
    return 0;
  }
  if (into.size() + length > cap)
  {
    ov_log("Answer of %s is larger than %" PRIu64 " bytes", url, cap);
    tooLarge = true;
    return 0;
  }
  if (digest)
    digest->append(data, length);
  else
    into.insert(into.end(), data, data + length);
  return length;
}

size_t Transfer::collectAnswer(char *data, size_t size, size_t count, void *self)
{
  Transfer &t = *static_cast<Transfer *>(self);
  if (t.req.answer.empty())
  {
    // Growing a big answer by doubling would copy it twice over.
    curl_off_t expected = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected > 0 && uint64_t(expected) <= t.settings.maxAnswerBytes)
      t.req.answer.reserve(size_t(expected));
  }
  return t.collect(t.req.answer, t.settings.maxAnswerBytes, data, size * count, t.digest.get());
}

size_t Transfer::collectHeaders(char *data, size_t size, size_t count, void *self)
{
  Transfer &t = *static_cast<Transfer *>(self);
  return t.collect(t.req.answerHeaders, std::min<uint64_t>(MAX_HEADER_BYTES, t.settings.maxAnswerBytes), data,
    size * count, nullptr);
}

int Transfer::reportProgress(void *self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
  Transfer &t = *static_cast<Transfer *>(self);
  if (t.stopped())
  {
    ov_log("Download of %s terminated", t.url);
    return 1;
  }
  t.req.callback->onProgress(t.url, total < 1 ? 0 : int(double(now) / double(total) * 100.0));
  return 0;
}

// Headers and bodies go through the credential mask; TLS records are
// ciphertext or key material and never reach the log.
int Transfer::dump(CURL *, curl_infotype type, char *data, size_t size, void *)
{
  switch (type)
  {
    case CURLINFO_TEXT: ov_log_dump(data, size); break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
    case CURLINFO_DATA_IN:
    case CURLINFO_DATA_OUT: ov_log_http_body(data, size, ""); break;
    default: break;
  }
  return 0;
}

bool Transfer::refusesLineBreaks()
{
  for (const auto &header : req.headers)
    if (has_line_break(header.first) || has_line_break(header.second))
    {
      ov_log("Header %s of %s holds a line break; request refused", header.first.c_str(), url);
      return true;
    }
  for (const auto &part : req.parts)
    if (has_line_break(part.first) || has_line_break(part.second.fileName) ||
        part.first.find('"') != std::string::npos || part.second.fileName.find('"') != std::string::npos)
    {
      ov_log("Part %s of %s holds a line break or a quote; request refused", part.first.c_str(), url);
      return true;
    }
  return false;
}

void Transfer::setTransferOptions()
{
  requestUrl = req.url;
  curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, curl_global().share);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeaders);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(req.connectTimeout));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(req.totalTimeout));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(req.lowSpeedTime));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(settings.maxAnswerBytes));
  std::string agent = "ovmira2 lib";
  if (!settings.agentSuffix.empty())
    agent += " / " + settings.agentSuffix;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str()); // libcurl copies string options
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (req.callback)
  {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  }
  else
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
}

// CA bundle, pre-resolved addresses and a pinned address, all keyed by the
// host and port libcurl itself will connect to.
void Transfer::setTarget()
{
  std::string scheme, host;
  int port = 0;
  if (!ov_http_url_target(req.url, scheme, host, port))
    return; // libcurl reports the malformed URL itself
  // From an https URL a redirect may only lead to https.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  auto ca = settings.caBundles.find(host);
  if (ca == settings.caBundles.end())
    ca = settings.caBundles.find("*");
  if (ca != settings.caBundles.end() && !ca->second.empty())
  {
    // A registered bundle is the whole trust for its host.
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca->second.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  if (!req.pinnedAddress.empty())
  {
    const std::string entry = bracketed(host) + ":" + std::to_string(port) + ":" + bracketed(req.pinnedAddress) + ":";
    connectToList = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectToList);
  }
  else if (!settings.dnsServers.empty() && !is_address(host))
  {
    for (const std::string &entry : OvCares::lookupCached(req.url, settings.dnsServers))
      resolveList = curl_slist_append(resolveList, entry.c_str());
    if (resolveList)
      curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList);
  }
}

void Transfer::setHeadersAndBody()
{
  std::set<std::string> lines; // sent sorted, each distinct line once
  lines.insert("X-Client-Id: " + ov_machine_id());
  if (!req.parts.empty())
  {
    std::string boundary;
    req.multipartBody(postBody, boundary);
    lines.insert("Content-Type: multipart/form-data; boundary=" + boundary);
    req.dropHeader("Content-Type");
  }
  else if (req.body.empty())
  {
    const std::string form = req.formBody();
    postBody.assign(form.begin(), form.end());
    if (req.method == OvHttp::POST)
    {
      lines.insert("Content-Type: application/x-www-form-urlencoded");
      req.dropHeader("Content-Type");
    }
  }
  else
  {
    postBody = req.body;
    if (!req.hasHeader("Content-Type"))
      lines.insert("Content-Type: application/octet-stream");
  }
  for (const auto &header : req.headers)
    lines.insert(header.first + ": " + header.second);
  for (const std::string &line : lines)
    headerList = curl_slist_append(headerList, line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

  if (req.method == OvHttp::POST)
  {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (!postBody.empty())
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody.size()));
  }
  else
  {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (!postBody.empty())
    {
      ov_url_append_query(requestUrl, std::string(postBody.begin(), postBody.end()));
      curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
    }
  }
}

void Transfer::report(CURLcode result)
{
  char *ip = nullptr;
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
  const bool has_ip = ip && *ip;
  if (result != CURLE_OK)
  {
    ov_log("Couldn't send request to %s (IP: %s). Error code %d (%s)", url, has_ip ? ip : "empty string", int(result),
      curl_easy_strerror(result));
    fail(stopped() ? OV_HTTP_STOPPED : tooLarge ? OV_HTTP_TOO_LARGE : int(result));
    return;
  }
  long status = 0;
  double seconds = 0;
  char *type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds);
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  ov_log("%s loaded from IP %s with HTTP status code %ld (%g seconds, %zu bytes %s):", url,
    has_ip ? ip : "(empty string)", status, seconds, req.answer.size(), type ? type : "");
  ov_log_http_body(req.answer.data(), req.answer.size(), type ? type : "");
  if (!req.callback)
    return;
  if (status != 200)
  {
    fail(OV_HTTP_NOT_200);
    return;
  }
  if (digest)
    *req.answerMd5 = digest->finish();
  if (req.callback->acceptAnswer(url, ov_http_parse_headers(req.answerHeaders)))
    req.callback->onAnswer(url, req.answer);
}

void Transfer::run()
{
  if (stopped())
  {
    ov_log("Download of %s terminated", url);
    fail(OV_HTTP_STOPPED);
    return;
  }
  ov_log("Sending %s request to %s", req.method == OvHttp::POST ? "POST" : "GET", url);
  if (refusesLineBreaks())
  {
    fail(OV_HTTP_BAD_REQUEST);
    return;
  }
  curl = curl_easy_init();
  if (!curl)
  {
    ov_log("Couldn't create CURL");
    fail(OV_HTTP_NO_HANDLE);
    return;
  }
  setTransferOptions();
  setTarget();
  setHeadersAndBody();
  if (req.answerMd5)
    digest = std::make_unique<OvAnswerDigest>(req.answer);
  if (settings.verbose)
  {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, dump);
  }
  if (stopped())
  {
    ov_log("Download of %s terminated", url);
    fail(OV_HTTP_STOPPED);
    return;
  }
  report(perform_through_multi(curl));
}
} // namespace

bool ov_curl_init()
{
  static std::once_flag once;
  std::call_once(once, [] {
    CurlGlobal &g = curl_global();
    g.inited = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!g.inited)
      return;
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    KVL_ASSERT(info->features & CURL_VERSION_SSL);
    g.share = curl_share_init();
    curl_share_setopt(g.share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(g.share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(g.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(g.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(g.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  });
  return curl_global().inited;
}

void ov_curl_shutdown()
{
  CurlGlobal &g = curl_global();
  if (!g.inited)
    return;
  for (CURLM *multi : g.idleMultis)
    curl_multi_cleanup(multi);
  g.idleMultis.clear();
  curl_share_cleanup(g.share);
  g.share = nullptr;
  curl_global_cleanup();
  g.inited = false;
}

bool ov_http_url_target(const std::string &url, std::string &scheme, std::string &host, int &port)
{
  CURLU *u = curl_url();
  if (!u)
    return false;
  char *s = nullptr, *h = nullptr, *p = nullptr;
  const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok)
  {
    scheme = s;
    host = h;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    for (char &c : scheme)
      c = char(tolower((unsigned char)c));
    for (char &c : host)
      c = char(tolower((unsigned char)c));
    port = atoi(p);
  }
  curl_free(s);
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

OvHttpHeaders ov_http_parse_headers(const OvBytes &raw)
{
  OvHttpHeaders headers;
  const std::string text(raw.begin(), raw.end());
  for (const std::string &line : ov_split_at(text, "\r\n"))
  {
    if (line.empty())
      continue;
    const size_t colon = line.find(':');
    const std::string name = ov_trim(line.substr(0, colon));
    const std::string value = colon == std::string::npos ? std::string() : ov_trim(line.substr(colon + 1));
    headers.erase(name);
    headers.emplace(name, value);
  }
  return headers;
}

void OvHttp::HttpReq::perform()
{
  Transfer transfer(*this);
  transfer.run();
}
