// One request's transfer over libcurl. A Transfer lives on the request's
// thread for one request: it holds the settings copied at its start, the
// easy handle, the header and resolve lists and the body buffer, and frees
// them in reverse order. A redirect is one more perform of the same easy
// handle, set up for the hop's target (nextHop). Every transfer shares one
// process-wide share handle (DNS cache, TLS sessions, connections), guarded
// by one mutex per kind of shared data.
//
// Each transfer has its own easy handle and is driven through a multi handle
// borrowed from a process-wide pool of idle ones, which is what
// curl_easy_perform does with a private multi handle made and destroyed for
// every easy handle (a wake-up socket pair each time). A multi handle holds
// no transfer state once its easy handle is removed, so the next request
// thread may take it over.
#include "ov_httpCurl.h"

#include "ov_answerBuffer.h"
#include "ov_cares.h"
#include "ov_file.h"
#include "ov_httpDigest.h"
#include "ov_log.h"
#include "ov_url.h"

#include <util/kvl_fatal.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ctype.h>
#include <chrono>
#include <inttypes.h>
#include <mutex>
#include <set>
#include <string.h>
#include <strings.h>
#include <vector>

namespace
{
// No real server sends this much header text; a flood would otherwise grow
// while the body cap never sees it. Below libcurl's own 300 KB limit, so a
// flood ends with the same code as an endless body.
constexpr size_t MAX_HEADER_BYTES = 256 << 10;
// Below this many bytes per second for the low-speed time ends a transfer.
constexpr long LOW_SPEED_LIMIT = 64;
// The same for a transfer without a total time-out, where nothing else ends
// it: an answer that trickles in just above 64 bytes a second would hold its
// thread for days.
constexpr long UNTIMED_LOW_SPEED_LIMIT = 1024;
constexpr int MAX_REDIRECTS = 10;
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

// The statuses whose Location a transfer follows; libcurl's own set.
bool is_followed_redirect(long status)
{
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string info_text(CURL *curl, CURLINFO what)
{
  char *text = nullptr;
  curl_easy_getinfo(curl, what, &text);
  return text ? text : "";
}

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
  size_t answerCap() const { return size_t(std::min<uint64_t>(settings.maxAnswerBytes, SIZE_MAX)); }
  bool refusesLineBreaks();
  void setTransferOptions();
  void pinAddress();
  void setTarget();
  void makeBody();
  void setMethod();
  void setHeaders();
  void startAnswer();
  bool nextHop(CURLcode &result);
  void report(CURLcode result);

  static size_t collectAnswer(char *data, size_t size, size_t count, void *self);
  static size_t collectHeaders(char *data, size_t size, size_t count, void *self);
  static int reportProgress(void *self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);
  static int dump(CURL *, curl_infotype type, char *data, size_t size, void *);
  size_t collect(OvBytes &into, uint64_t cap, const char *data, size_t length, OvAnswerDigest *digest);
  void noteHeaderLine(const char *data, size_t length);

  OvHttp::HttpReq &req;
  const char *url;
  const OvHttp::Settings settings;
  CURL *curl = nullptr;
  curl_slist *headerList = nullptr;
  curl_slist *resolveList = nullptr;
  curl_slist *connectToList = nullptr;
  // The URL of the running hop: the request's (with a GET's fields), then
  // each redirect's.
  std::string hopUrl;
  bool post = false;
  OvBytes postBody;
  std::string contentTypeLine; // goes with the body
  std::string defaultCaFile, defaultCaPath; // libcurl's, for hosts without a bundle of their own
  std::unique_ptr<OvAnswerDigest> digest; // hashes the answer beside the transfer
  int redirects = 0;
  double earlierSeconds = 0; // of the hops before the running one
  std::chrono::steady_clock::time_point started;
  bool encoded = false; // the running hop's answer has a content encoding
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
  {
    ov_reserve_answer(into, length, size_t(cap));
    into.insert(into.end(), data, data + length);
  }
  return length;
}

size_t Transfer::collectAnswer(char *data, size_t size, size_t count, void *self)
{
  Transfer &t = *static_cast<Transfer *>(self);
  if (t.req.answer.empty() && !t.encoded)
  {
    // A length known in advance makes the buffer once; an encoded answer's
    // length is that of its packed form and says nothing of the body's.
    curl_off_t expected = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected > 0 && uint64_t(expected) <= t.answerCap())
      ov_reserve_answer(t.req.answer, size_t(expected), size_t(expected));
  }
  return t.collect(t.req.answer, t.answerCap(), data, size * count, t.digest.get());
}

void Transfer::noteHeaderLine(const char *data, size_t length)
{
  static const char status[] = "HTTP/", encoding[] = "Content-Encoding:";
  if (length >= sizeof(status) - 1 && memcmp(data, status, sizeof(status) - 1) == 0)
    encoded = false;
  else if (length > sizeof(encoding) - 1 && strncasecmp(data, encoding, sizeof(encoding) - 1) == 0)
  {
    const std::string value = ov_trim(std::string(data + sizeof(encoding) - 1, length - (sizeof(encoding) - 1)));
    encoded = !value.empty() && strcasecmp(value.c_str(), "identity") != 0;
  }
}

size_t Transfer::collectHeaders(char *data, size_t size, size_t count, void *self)
{
  Transfer &t = *static_cast<Transfer *>(self);
  t.noteHeaderLine(data, size * count);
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
  defaultCaFile = info_text(curl, CURLINFO_CAINFO);
  defaultCaPath = info_text(curl, CURLINFO_CAPATH);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, curl_global().share);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeaders);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  // Redirects are followed here, hop by hop (nextHop), so that each hop's
  // target decides what goes there.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(req.connectTimeout));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, req.totalTimeout > 0 ? LOW_SPEED_LIMIT : UNTIMED_LOW_SPEED_LIMIT);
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

// The request's own host is connected at the pinned address; a redirect to
// another host name is not.
void Transfer::pinAddress()
{
  std::string scheme, host;
  int port = 0;
  if (req.pinnedAddress.empty() || !ov_http_url_target(req.url, scheme, host, port))
    return;
  const std::string entry = bracketed(host) + ":" + std::to_string(port) + ":" + bracketed(req.pinnedAddress) + ":";
  connectToList = curl_slist_append(nullptr, entry.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectToList);
}

// The hop's URL, its CA bundle and pre-resolved addresses, keyed by the host
// and port libcurl itself will connect to.
void Transfer::setTarget()
{
  curl_easy_setopt(curl, CURLOPT_URL, hopUrl.c_str());
  curl_slist_free_all(resolveList);
  resolveList = nullptr;
  curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAINFO, defaultCaFile.empty() ? nullptr : defaultCaFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, defaultCaPath.empty() ? nullptr : defaultCaPath.c_str());
  std::string scheme, host;
  int port = 0;
  if (!ov_http_url_target(hopUrl, scheme, host, port))
    return; // libcurl reports the malformed URL itself
  auto ca = settings.caBundles.find(host);
  if (ca == settings.caBundles.end())
    ca = settings.caBundles.find("*");
  if (ca != settings.caBundles.end() && !ca->second.empty())
  {
    // A registered bundle is the whole trust for its host.
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca->second.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // The first hop of a pinned request needs no look-up.
  if (!settings.dnsServers.empty() && !is_address(host) && !(connectToList && redirects == 0))
  {
    for (const std::string &entry : OvCares::lookupCached(hopUrl, settings.dnsServers))
      resolveList = curl_slist_append(resolveList, entry.c_str());
    if (resolveList)
      curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList);
  }
}

// The body and the content type that goes with it, once per request.
void Transfer::makeBody()
{
  post = req.method == OvHttp::POST;
  hopUrl = req.url;
  if (!req.parts.empty())
  {
    std::string boundary;
    req.multipartBody(postBody, boundary);
    contentTypeLine = "Content-Type: multipart/form-data; boundary=" + boundary;
    req.dropHeader("Content-Type");
  }
  else if (req.body.empty())
  {
    const std::string form = req.formBody();
    postBody.assign(form.begin(), form.end());
    if (post)
    {
      contentTypeLine = "Content-Type: application/x-www-form-urlencoded";
      req.dropHeader("Content-Type");
    }
  }
  else
  {
    postBody = req.body;
    if (!req.hasHeader("Content-Type"))
      contentTypeLine = "Content-Type: application/octet-stream";
  }
  if (!post && !postBody.empty())
  {
    ov_url_append_query(hopUrl, std::string(postBody.begin(), postBody.end()));
    postBody.clear();
  }
}

void Transfer::setMethod()
{
  if (!post)
  {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (!postBody.empty())
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody.size()));
}

// The hop's header lines: the machine identifier for the hosts registered
// for it, the body's content type and the caller's headers.
void Transfer::setHeaders()
{
  std::set<std::string> lines; // sent sorted, each distinct line once
  std::string scheme, host;
  int port = 0;
  if (ov_http_url_target(hopUrl, scheme, host, port) && settings.machineIdHosts.count(host))
    lines.insert("X-Client-Id: " + ov_machine_id());
  if (post && !contentTypeLine.empty())
    lines.insert(contentTypeLine);
  for (const auto &header : req.headers)
    lines.insert(header.first + ": " + header.second);
  curl_slist_free_all(headerList);
  headerList = nullptr;
  for (const std::string &line : lines)
    headerList = curl_slist_append(headerList, line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
}

// Every hop's answer starts empty; a redirect's own body is dropped.
void Transfer::startAnswer()
{
  digest.reset();
  req.answer.clear();
  if (req.answerMd5)
    digest = std::make_unique<OvAnswerDigest>(req.answer, answerCap());
}

// After a hop that ended well: sets the next hop up when the answer is a
// redirect to follow. False when the hop's answer is the transfer's, or when
// `result` now holds the error that ends it.
bool Transfer::nextHop(CURLcode &result)
{
  long status = 0;
  char *location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  if (!location || !is_followed_redirect(status))
    return false;
  if (stopped())
  {
    result = CURLE_ABORTED_BY_CALLBACK; // reported as the stop it is
    return false;
  }
  const std::string next = location;
  const std::string shown = next.substr(0, next.find('?'));
  if (redirects == MAX_REDIRECTS)
  {
    result = CURLE_TOO_MANY_REDIRECTS;
    return false;
  }
  switch (ov_http_redirect_step(hopUrl, next, !postBody.empty() || !req.headers.empty()))
  {
    case OvRedirectStep::Refuse:
      ov_log("Redirect of %s to %s refused: only http and https, and never from https to http", url, shown.c_str());
      result = CURLE_UNSUPPORTED_PROTOCOL;
      return false;
    case OvRedirectStep::Answer:
      ov_log("Redirect of %s to %s not followed: another host gets neither the body nor the credentials", url,
        shown.c_str());
      return false;
    case OvRedirectStep::Follow: break;
  }
  double seconds = 0;
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds);
  earlierSeconds += seconds;
  if (req.totalTimeout > 0)
  {
    const auto left = std::chrono::seconds(req.totalTimeout) - (std::chrono::steady_clock::now() - started);
    if (left <= std::chrono::milliseconds(0))
    {
      result = CURLE_OPERATION_TIMEDOUT;
      return false;
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
      long(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
  }
  ov_log("Following the redirect of %s to %s", url, shown.c_str());
  redirects++;
  // As libcurl does: a 303 is always fetched, a 301 or 302 after a POST too.
  if (post && (status == 301 || status == 302 || status == 303))
  {
    post = false;
    postBody.clear();
  }
  hopUrl = next;
  setTarget();
  setMethod();
  setHeaders();
  startAnswer();
  return true;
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
    has_ip ? ip : "(empty string)", status, earlierSeconds + seconds, req.answer.size(), type ? type : "");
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
  makeBody();
  pinAddress();
  setTarget();
  setMethod();
  setHeaders();
  startAnswer();
  if (req.totalTimeout > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(req.totalTimeout));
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
  started = std::chrono::steady_clock::now();
  CURLcode result = perform_through_multi(curl);
  while (result == CURLE_OK && nextHop(result))
    result = perform_through_multi(curl);
  report(result);
}
} // namespace

OvRedirectStep ov_http_redirect_step(const std::string &from, const std::string &to, bool carries_secrets)
{
  std::string from_scheme, from_host, to_scheme, to_host;
  int from_port = 0, to_port = 0;
  if (!ov_http_url_target(from, from_scheme, from_host, from_port) ||
      !ov_http_url_target(to, to_scheme, to_host, to_port) || (to_scheme != "http" && to_scheme != "https") ||
      (from_scheme == "https" && to_scheme != "https"))
    return OvRedirectStep::Refuse;
  if (carries_secrets && (from_host != to_host || from_port != to_port))
    return OvRedirectStep::Answer;
  return OvRedirectStep::Follow;
}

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
