/*
 * Sets up a libcurl easy handle from the caller's parameters, collects what the transfer brings
 * through static callbacks, and hands the outcome to the request's callback. Libcurl gives the
 * static callbacks the object back as a plain pointer, so the object must stay in place while its
 * handle lives. The blank line that ends a header block decides whether the answer is a redirect
 * to follow, and that flag tells onBody to drop or keep the body behind it. sendResult reports the
 * outcome and forgets the callback, which leaves the destructor to release one that was not
 * delivered.
 */
#include "requestState.h"

#include "httpTrace.h"

#include <osApiWrappers/kvl_threadId.h>
#include <util/kvl_boundedGrowth.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_fatal.h>

#include <string.h>
#include <strings.h>

namespace httprequests
{
namespace
{
// Libcurl's default per-transfer connect time-out is five minutes; a
// launcher must give up far sooner.
constexpr long DEFAULT_CONNECT_TIMEOUT_SEC = 12;

// Null for a value outside the enumeration, which the constructor takes as a reason to refuse the
// request.
const char *method_name(ReqType t)
{
  switch (t)
  {
    case ReqType::GET: return "GET";
    case ReqType::POST: return "POST";
    case ReqType::PUT: return "PUT";
    case ReqType::HEAD: return "HEAD";
    case ReqType::DELETE: return "DELETE";
  }
  return nullptr;
}

// A delivery moved to the main thread owns copies of what the callback gets.
class MainThreadDelivery final : public DelayedAction
{
public:
  // The pairs in s.headers are views into s.headerLines, which die with the request, so each
  // header is joined again into a line of its own. The body and the address are moved out, so the
  // request has neither afterwards.
  MainThreadDelivery(RequestState &s, RequestStatus status) :
    callback(s.callback), status(status), httpCode(s.httpCode), body(std::move(s.response)),
    ip(std::move(s.primaryIp))
  {
    if (s.needResponseHeaders)
      for (const ResponseHeaders::Pair &p : s.headers)
        owned.push_back(std::string(p.first) + ": " + std::string(p.second));
  }
  void performAction() override
  {
    // The joined lines are parsed back: "Server: x" splits at its first colon and the space is
    // skipped. The views in headers point into owned, which lasts as long as this action.
    std::vector<std::string_view> lines(owned.begin(), owned.end());
    ResponseHeaders headers;
    headers.parse(lines.data(), lines.size());
    callback->onPrimaryIp(ip.c_str());
    callback->onRequestDone(status, httpCode, std::span<const char>(body.data(), body.size()), headers);
    callback->release();
  }

private:
  IAsyncHTTPCallback *callback;
  RequestStatus status;
  int httpCode;
  std::vector<char> body;
  std::string ip;
  std::vector<std::string> owned;
};
} // namespace

// The callback is taken over before anything can fail, so a refused request can still report its
// outcome. The early returns set refused and leave curl null, which the destructor allows for.
// hopUrl can be copied from url because url is declared before it.
RequestState::RequestState(const AsyncRequestParams &p, CURLSH *share, bool verbose, const std::string &default_agent,
  const std::string &ca_bundle) :
  callback(p.callback), maxDownloadSize(p.maxDownloadSize), url(p.url ? p.url : ""), method(p.reqType), hopUrl(url),
  reqTimeoutMs(p.reqTimeoutMs), redirectFilter(p.redirectFilter), needResponseHeaders(p.needResponseHeaders),
  sendResultInMainThread(p.sendResultInMainThread), verbose(verbose)
{
  const char *method_text = method_name(p.reqType);
  if (url.empty() || !method_text)
  {
    logmessage(LOGTAG_HTTP, "request refused: %s", url.empty() ? "no URL" : "unknown method");
    refused = url.empty() ? CURLE_URL_MALFORMAT : CURLE_UNSUPPORTED_PROTOCOL;
    return;
  }
  curl = curl_easy_init();
  if (!curl)
  {
    refused = CURLE_OUT_OF_MEMORY;
    return;
  }
  // Without it libcurl sets and restores the SIGPIPE action around every
  // step of every transfer, which costs more than a small request's own work;
  // its sockets are written with MSG_NOSIGNAL, and its resolver runs on a
  // thread, so no signal is needed for either.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  // Always: the header lines tell a redirect to follow from a final answer.
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_SHARE, share);
  // An empty name switches libcurl's cookie engine on without reading a
  // file: cookies live in the shared memory store only.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, DEFAULT_CONNECT_TIMEOUT_SEC);
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  // Redirects are followed by the pass, hop by hop (followRedirect), so that
  // each hop's target decides what goes there.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Only the web's schemes: no file://, smb:// or the other protocols
  // libcurl was built with.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_URL, hopUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, p.userAgent ? p.userAgent : default_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, this);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, trace_curl);
  if (p.range)
    curl_easy_setopt(curl, CURLOPT_RANGE, p.range);
  if (!ca_bundle.empty() && p.verifyCert)
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, p.verifyCert ? 1L : 0L);
  // With 2 libcurl checks that the certificate was issued for the host asked for; 0 leaves that
  // check out.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, p.verifyHost ? 2L : 0L);
  // Libcurl gives up when the speed stays below the limit for that many seconds. A zero in either
  // option turns the check off, so they are set only as a pair.
  if (p.lowSpeedTime > 0 && p.lowSpeedLimit > 0)
  {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(p.lowSpeedTime));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(p.lowSpeedLimit));
  }
  // The first hop gets the whole time and followRedirect sets what is left for a later one: of
  // 5000 ms with 1200 spent, 3800 remain.
  if (p.reqTimeoutMs > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(p.reqTimeoutMs));
  // Replaces the default set above, since both options write the same libcurl setting; it has to
  // come second.
  if (p.connectTimeoutMs > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(p.connectTimeoutMs));
  if (p.compress)
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (p.sslCert && p.sslKey)
  {
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(curl, CURLOPT_SSLCERT, p.sslCert);
    curl_easy_setopt(curl, CURLOPT_SSLKEY, p.sslKey);
  }

  for (const auto &[name, value] : p.headers)
  {
    // Copies are kept because followRedirect may drop some of the headers and setHeaderList builds
    // the list anew for the next hop.
    requestHeaders.emplace_back(name, value ? value : "");
    if (verbose)
      logmessage(LOGTAG_HTTP, "append header:%s: %s", name, is_secret_header(name) ? "<redacted>" : value ? value : "");
  }
  body.assign(p.data.begin(), p.data.end());
  switch (p.reqType)
  {
    case ReqType::GET: break;
    case ReqType::POST:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      if (!body.empty())
      {
        // Libcurl keeps this pointer without copying the bytes, so body must not be resized or
        // freed while a transfer may still send it.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      }
      else
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      break;
    // Libcurl pulls a PUT body piece by piece through onRead; the size given here lets it announce
    // the length beforehand.
    case ReqType::PUT:
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, this);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.size()));
      break;
    case ReqType::HEAD: curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); break;
    // This replaces only the method word of the request, so followRedirect has to clear it when a
    // 303 turns a DELETE into a GET.
    case ReqType::DELETE: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }
  // Must come after body is filled, since a POST's Content-Length is taken from its size.
  setHeaderList();
  if (verbose)
  {
    logmessage(LOGTAG_HTTP, "RequestState constructor url:%s, Http request:%d, userAgent:%s", url.c_str(), int(p.reqType),
      p.userAgent ? p.userAgent : "");
    logmessage(LOGTAG_HTTP, "RequestState constructor verifyCert:%d, verifyHost:%d reqTimeoutMs:%d", int(p.verifyCert),
      int(p.verifyHost), p.reqTimeoutMs);
    if (p.reqType == ReqType::POST || p.reqType == ReqType::PUT)
      logmessage(LOGTAG_HTTP, "HTTP Request %s. Request data: %d bytes", method_text, int(body.size()));
    else if (p.reqType != ReqType::GET)
      logmessage(LOGTAG_HTTP, "HTTP Request %s", method_text);
  }
  logmessage(LOGTAG_HTTP, "%s %p", "httprequests::RequestState::RequestState", (const void *)this);
}

void RequestState::setHeaderList()
{
  // The easy handle still points at the freed list until the new one is set at the end, so no
  // transfer of this request may be running here.
  curl_slist_free_all(headerList);
  headerList = nullptr;
  for (const auto &[name, value] : requestHeaders)
    headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  // After a redirect that turned a POST into a GET, the method has changed and body is empty, so
  // the new list goes without this line.
  if (method == ReqType::POST && !body.empty())
    headerList = curl_slist_append(headerList, ("Content-Length: " + std::to_string(body.size())).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
}

RequestState::~RequestState()
{
  curl_slist_free_all(headerList);
  if (curl)
  {
    // curl_easy_cleanup may still run callbacks while it closes connections, so these are detached
    // before it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_cleanup(curl);
  }
  // An undelivered request still owes its callback the one release.
  if (callback)
    callback->release();
  logmessage(LOGTAG_HTTP, "%s %p", "httprequests::RequestState::~RequestState", (const void *)this);
}

RequestStatus RequestState::status() const
{
  // An abort outranks a shutdown, and both outrank libcurl's result: a request that was aborted
  // and also failed reports ABORTED.
  if (aborted.load())
    return ABORTED;
  if (shutdown)
    return SHUTDOWN;
  return curlResult != CURLE_OK ? FAILED : SUCCESS;
}

void RequestState::sendResult()
{
  KVL_ASSERTF(callback, "callback");
  if (!callback)
    return;
  RequestStatus st = status();
  // On the main thread already, a flagged request is delivered at once like any other.
  if (sendResultInMainThread && !is_main_thread())
    add_delayed_action(new MainThreadDelivery(*this, st), "http delivery");
  else
  {
    callback->onPrimaryIp(primaryIp.c_str());
    callback->onRequestDone(st, httpCode, std::span<const char>(response.data(), response.size()), headers);
    callback->release();
  }
  // The release has been made or handed to the queued action, so the destructor must not find the
  // callback and release it again.
  callback = nullptr;
}

size_t RequestState::onBody(char *data, size_t size, size_t count, void *self)
{
  RequestState &s = *static_cast<RequestState *>(self);
  size_t len = size * count;
  // Reporting the whole chunk as taken lets the transfer run to its end; a smaller count would be
  // a write error to libcurl.
  if (s.redirecting)
    return len;
  // When the callback returns true, the chunk is neither stored in response nor counted towards
  // the limit below.
  if (s.callback && s.callback->onResponseData(std::span<const char>(data, len)))
    return len;
  // A limit of 0 means none. With a limit of 1000 and 900 bytes stored, 100 more are kept but 101
  // are refused, and returning 0 for them makes libcurl end the transfer with an error.
  if (s.maxDownloadSize && s.response.size() + len > s.maxDownloadSize)
  {
    logmessage(LOGTAG_HTTP, "warning: response from '%s' exceeded maximum limit of %d bytes. Request aborted", s.url.c_str(),
      int64_t(s.maxDownloadSize));
    return 0;
  }
  // The limit has 64 bits and size_t may have 32, so it is clamped before it is narrowed.
  const size_t cap = s.maxDownloadSize ? size_t(std::min<uint64_t>(s.maxDownloadSize, SIZE_MAX)) : SIZE_MAX;
  kvl_reserve_within(s.response, len, cap);
  s.response.insert(s.response.end(), data, data + len);
  return len;
}

size_t RequestState::onHeader(char *data, size_t size, size_t count, void *self)
{
  RequestState &s = *static_cast<RequestState *>(self);
  size_t len = size * count;
  std::string_view line(data, len);
  if (line == "\r\n" || line == "\n")
  {
    s.finishHeaderBlock();
    return len;
  }
  // A status line opens a new block, so a Location seen in an earlier one no longer counts.
  if (line.starts_with("HTTP/"))
    s.locationSeen = false;
  else if (line.size() > 9 && strncasecmp(line.data(), "Location:", 9) == 0)
    s.locationSeen = true;
  if (s.verbose)
  {
    std::string shown = redact_header_text(line);
    logmessage(LOGTAG_HTTP, "add response header:%.*s", int(shown.size()), shown.c_str());
  }
  // Stored as a string of its own because libcurl's buffer is only good during this call.
  if (s.needResponseHeaders)
    s.headerLines.emplace_back(line);
  return len;
}

void RequestState::finishHeaderBlock()
{
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // A redirect's block (the pass follows it) says nothing about the final
  // response.
  redirecting = isRedirect(code);
  if (redirecting)
  {
    // The pairs in headers view the strings in headerLines, so both are emptied together.
    headerLines.clear();
    headers.clear();
    return;
  }
  std::vector<std::string_view> lines(headerLines.begin(), headerLines.end());
  headers.parse(lines.data(), lines.size());
  if (needResponseHeaders && callback)
    callback->onResponseHeaders(headers);
}

int RequestState::onProgress(void *self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
  RequestState &s = *static_cast<RequestState *>(self);
  // Calls made before any size or byte is known are not passed on. The 0 returned below tells
  // libcurl to go on.
  if ((total > 0 || now > 0) && s.callback)
    s.callback->onProgress(int64_t(total), int64_t(now));
  return 0;
}

size_t RequestState::onRead(char *to, size_t size, size_t count, void *self)
{
  RequestState &s = *static_cast<RequestState *>(self);
  // With a body of 10 bytes and readPos at 8, a buffer of 16 gets 2 bytes; the next call copies
  // none, and that 0 tells libcurl the body has ended. readPos never passes the body's size, so
  // the subtraction cannot wrap.
  size_t n = std::min(size * count, s.body.size() - s.readPos);
  memcpy(to, s.body.data() + s.readPos, n);
  s.readPos += n;
  return n;
}
} // namespace httprequests
