/*
 * Runs an HTTP request that can outlive a failing server, and on top of it fetches a file in two
 * stages. The base request remembers everything the caller passed, so that each new attempt can be
 * rebuilt from it against the next fallback host or address. The file fetcher first asks for a
 * digest and a URL, then downloads that URL and compares MD5 digests; a bad download leads back to
 * a new query that lists the URLs to avoid. The flags finished and cancelled, read and set under
 * the lock, decide whether another attempt may start and keep an error from being reported twice.
 */
#include "ov_ovpmaster.h"

#include "ov_log.h"
#include "ov_url.h"

#include <util/kvl_fatal.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ctype.h>
#include <strings.h>

namespace
{
std::atomic<int32_t> download_timeout{0};
std::atomic<bool> http_files_allowed{false};

// "1.2.3.4", "::1" or "[::1]": an address the connection is pinned to, not a
// host name to put in the URL.
bool is_literal_address(const std::string &entry, std::string &address)
{
  // Brackets are stripped only around something, so "[::1]" becomes "::1", while "[]" stays as it
  // is and fails both parses below.
  address = entry.size() > 2 && entry.front() == '[' && entry.back() == ']' ? entry.substr(1, entry.size() - 2) : entry;
  // Sixteen bytes hold the larger of the two results, an IPv6 address; only the success of the
  // parse matters, the bytes are dropped.
  unsigned char buf[16];
  return inet_pton(AF_INET, address.c_str(), buf) == 1 || inet_pton(AF_INET6, address.c_str(), buf) == 1;
}

bool is_hex_digest(const std::string &text)
{
  // An MD5 digest is 16 bytes, hence 32 hex digits.
  if (text.size() != 32)
    return false;
  for (char c : text)
    if (!isxdigit((unsigned char)c))
      return false;
  return true;
}

std::string lower(std::string text)
{
  for (char &c : text)
    c = char(tolower((unsigned char)c));
  return text;
}
} // namespace

OvFallbackRequest::OvFallbackRequest(const std::string &fallback, bool auto_delete) : autoDelete(auto_delete)
{
  if (!fallback.empty())
    fallbacks.push_back(fallback);
}

OvFallbackRequest::OvFallbackRequest(const OvStringList &list, const std::string &extra, bool auto_delete) :
  autoDelete(auto_delete)
{
  // The list keeps its order and the extra entry goes last, so it is the last resort; empty
  // entries would otherwise use up an attempt.
  for (const std::string &f : list)
    if (!f.empty())
      fallbacks.push_back(f);
  if (!extra.empty())
    fallbacks.push_back(extra);
}

template <class F>
OvHttp::Handle OvFallbackRequest::begin(const std::string &url, IHttpCallback *cb, bool post, F remember)
{
  if (!cb)
    return nullptr;
  callback = cb;
  currentUrl = url;
  isPost = post;
  // The request's data must be stored before the first attempt, because startAttempt builds from
  // the members alone. With a null callback nothing is stored or started.
  remember();
  return startAttempt();
}

OvHttp::Handle OvFallbackRequest::get(const std::string &url, const OvHttpFields &f, IHttpCallback *cb)
{
  return begin(url, cb, false, [&] { fields = f; });
}

OvHttp::Handle OvFallbackRequest::getLimits(const std::string &url, const OvHttpFields &f, int32_t connect_timeout,
  int32_t total_timeout, IHttpCallback *cb)
{
  return begin(url, cb, false, [&] {
    fields = f;
    connectTimeout = connect_timeout;
    totalTimeout = total_timeout;
  });
}

OvHttp::Handle OvFallbackRequest::post(const std::string &url, const OvHttpFields &f, IHttpCallback *cb)
{
  return begin(url, cb, true, [&] { fields = f; });
}

OvHttp::Handle OvFallbackRequest::postHeaders(const std::string &url, const OvHttpFields &f, const OvHttpFields &h,
  IHttpCallback *cb)
{
  return begin(url, cb, true, [&] {
    fields = f;
    headers = h;
  });
}

OvHttp::Handle OvFallbackRequest::postBody(const std::string &url, const OvBytes &b, IHttpCallback *cb)
{
  return begin(url, cb, true, [&] { body = b; });
}

OvHttp::Handle OvFallbackRequest::postMultipart(const std::string &url, const OvHttp::HttpReq::Parts &p,
  IHttpCallback *cb)
{
  return begin(url, cb, true, [&] { parts = p; });
}

OvHttp::Handle OvFallbackRequest::postLimits(const std::string &url, const OvHttpFields &f, int32_t connect_timeout,
  int32_t total_timeout, IHttpCallback *cb)
{
  return begin(url, cb, true, [&] {
    fields = f;
    connectTimeout = connect_timeout;
    totalTimeout = total_timeout;
  });
}

void OvFallbackRequest::cancel()
{
  OvCritSecGuard guard(lock);
  // A callback that rejects the answer and then cancels must not set off a fallback, so the cancel
  // withdraws the rejection.
  rejected = false;
  cancelled = true;
  OvHttp::getClient()->cancel(attempt);
}

OvHttp::Handle OvFallbackRequest::launch(OvHttp::HttpReqAsync *request, bool pinned)
{
  // Check and start share one hold of the lock: a concurrent cancel either comes first and is seen
  // here, or comes later and finds the new handle in attempt. The request is owned by this
  // function from the call on, so a refused one is deleted.
  OvCritSecGuard guard(lock);
  if (cancelled || finished)
  {
    delete request;
    return nullptr;
  }
  if (pinned)
    request->pinnedAddress = pinnedAddress;
  attempt = OvHttp::getClient()->start(request);
  return attempt;
}

// One request of everything remembered: the transfer picks the body (parts,
// else a raw body, else the fields) as the client's start functions would,
// and every attempt keeps the caller's time-outs (0: the client's).
OvHttp::Handle OvFallbackRequest::startAttempt()
{
  const OvHttp::Settings s = OvHttp::getClient()->settings();
  auto *request = new OvHttp::HttpReqAsync(currentUrl, fields, headers, isPost ? OvHttp::POST : OvHttp::GET,
    connectTimeout ? connectTimeout : s.connectTimeout, totalTimeout ? totalTimeout : s.totalTimeout, this);
  request->body = body;
  request->parts = parts;
  return launch(request, true);
}

OvHttp::Handle OvFallbackRequest::tryNext()
{
  {
    // An early check that saves using up a fallback; the lock is released again before the
    // attempt, so launch repeats the check.
    OvCritSecGuard guard(lock);
    if (cancelled || finished)
      return nullptr;
  }
  if (nextFallback >= fallbacks.size())
  {
    ov_log("Couldn't work with %s, no fallback left", currentUrl.c_str());
    return nullptr;
  }
  ov_log("Couldn't work with %s, doing fallback call", currentUrl.c_str());
  // The index only moves forward, so each fallback is used at most once in the life of the object,
  // also across the file fetcher's repeated queries.
  const std::string &next = fallbacks[nextFallback++];
  std::string address;
  if (is_literal_address(next, address))
    pinnedAddress = address;
  else
  {
    // A host name following a literal address needs the old pin removed, or the new host would
    // still be contacted at the previous address. A literal address, in contrast, leaves the host
    // in the URL untouched.
    pinnedAddress.clear();
    ov_url_replace_host(currentUrl, next);
  }
  return addAttempt([this] { return startAttempt(); });
}

void OvFallbackRequest::passError(const char *url, int code)
{
  {
    OvCritSecGuard guard(lock);
    if (finished)
      return;
    // The first caller to get here reports the error and later calls return above, which lets
    // callers call passError after a tryNext that may already have reported. After a cancel,
    // whatever code came in is replaced by OV_HTTP_STOPPED.
    finished = true;
    if (cancelled)
      code = OV_HTTP_STOPPED;
  }
  rejected = false;
  callback->onError(url, code);
}

bool OvFallbackRequest::isAlive(const char *url) { return callback->isAlive(url); }

void OvFallbackRequest::onProgress(const char *url, int percent) { callback->onProgress(url, percent); }

bool OvFallbackRequest::acceptAnswer(const char *, const OvHttpHeaders &) { return true; }

void OvFallbackRequest::onAnswer(const char *url, const OvBytes &answer)
{
  rejected = false;
  callback->onAnswer(url, answer);
  // The flag was cleared before the callback ran, so if it is set now, this answer was turned down
  // and the next fallback gets its turn.
  if (!rejected)
  {
    OvCritSecGuard guard(lock);
    finished = true;
    return;
  }
  rejected = false;
  if (!tryNext())
    passError(url, OV_HTTP_REJECTED);
}

void OvFallbackRequest::onError(const char *url, int code)
{
  // 23 is libcurl's write error, which a stop in the collector also causes.
  if (code != OV_HTTP_STOPPED && code != CURLE_WRITE_ERROR && tryNext())
    return;
  passError(url, code);
}

void OvFallbackRequest::onFinish(const char *url)
{
  // Attempts overlap when a replacement starts before the failed one has finished, so only the
  // call that brings the count to zero tells the callback.
  if (--pendingAttempts > 0)
    return;
  // An owner may delete the object as soon as its onFinish has run.
  const bool self_owned = autoDelete;
  callback->onFinish(url);
  if (self_owned)
    delete this;
}

// Passing true for autoDelete makes the object delete itself after its last onFinish, so it must
// be created with new and not used after that.
OvpmasterGetFile::OvpmasterGetFile(int32_t max_retries, const OvStringList &list, const std::string &extra) :
  OvFallbackRequest(list, extra, true), maxRetries(max_retries)
{
  KVL_ASSERT(maxRetries > 0);
}

void OvpmasterGetFile::setDownloadTimeout(int32_t seconds) { download_timeout = seconds; }

void OvpmasterGetFile::allowHttpFiles(bool on)
{
  // The exchange returns the previous value, so a message is logged only when the setting changes.
  if (http_files_allowed.exchange(on) != on)
    ov_log(on ? "Package files may come over plain http" : "Package files must come over https");
}

OvHttp::Handle OvpmasterGetFile::startAttempt()
{
  downloadTimeout = download_timeout;
  return OvFallbackRequest::startAttempt();
}

// Expects the digest on the first line and the URL on the second, and ignores further lines. Both
// outputs may be overwritten even when the result is Unusable.
OvpmasterGetFile::Answer OvpmasterGetFile::readAnswer(const OvBytes &answer, std::string &digest, std::string &url)
{
  if (ov_buffer_starts_with(answer, "NOITEM"))
    return Answer::NoItem;
  // Servers behind some proxies end lines with CRLF and spell the digest in
  // upper case: both are the same answer.
  const OvStringList lines = ov_split(std::string(answer.begin(), answer.end()), '\n');
  if (lines.size() < 2)
    return Answer::Unusable;
  digest = lower(ov_trim(lines[0]));
  url = ov_trim(lines[1]);
  const bool https = strncasecmp(url.c_str(), "https://", 8) == 0 && url.size() > 8;
  const bool http = http_files_allowed && strncasecmp(url.c_str(), "http://", 7) == 0 && url.size() > 7;
  return is_hex_digest(digest) && (https || http) ? Answer::Usable : Answer::Unusable;
}

void OvpmasterGetFile::checkAnswer(const char *url, const OvBytes &answer)
{
  const Answer kind = readAnswer(answer, expectedDigest, fileUrl);
  if (kind == Answer::NoItem)
  {
    // The server's word that there is no such item is final, so no fallback is asked.
    passError(url, OV_HTTP_NO_ITEM);
    return;
  }
  if (kind == Answer::Usable)
  {
    // Set before the download starts, since its callbacks use this flag to tell the file's bytes
    // from a query answer.
    fileStage = true;
    const int32_t timeout = downloadTimeout;
    fileDigest.clear();
    if (!addAttempt([&] {
          auto *download = new OvHttp::HttpReqAsync(fileUrl, OvHttp::GET,
            OvHttp::getClient()->settings().connectTimeout, timeout, this);
          // The transfer writes the digest through this pointer into the object, which therefore
          // has to outlive the download.
          download->answerMd5 = &fileDigest;
          // Not pinned: a pinned address belongs to the query's host, while the file's URL may
          // name another one.
          return launch(download, false);
        }))
      passError(url, OV_HTTP_STOPPED);
    return;
  }
  ov_log("Unexpected answer from %s", url);
  if (!OvFallbackRequest::tryNext())
    passError(url, OV_HTTP_UNUSABLE_ANSWER);
}

void OvpmasterGetFile::onAnswer(const char *url, const OvBytes &answer)
{
  if (!fileStage)
  {
    checkAnswer(url, answer);
    return;
  }
  // Compared case-sensitively; readAnswer has already lowered the expected digest.
  if (fileDigest == expectedDigest)
  {
    if (callback->acceptAnswer(url, fileHeaders))
      OvFallbackRequest::onAnswer(url, answer);
    else
    {
      // A callback that declines the headers ends the request quietly, with neither onAnswer nor
      // onError.
      OvCritSecGuard guard(lock);
      finished = true;
    }
    return;
  }
  ov_log("%s hash %s doesn't match with %s", url, fileDigest.c_str(), expectedDigest.c_str());
  if (!tryNext())
    passError(url, OV_HTTP_RETRIES_EXHAUSTED);
}

OvHttp::Handle OvpmasterGetFile::tryNext()
{
  // While querying, a failure moves on to the next fallback; once a file URL is known, a failure
  // repeats the query instead.
  if (!fileStage)
    return OvFallbackRequest::tryNext();
  {
    OvCritSecGuard guard(lock);
    if (cancelled || finished)
      return nullptr;
  }
  // With maxRetries 3, three failed downloads each lead to a new query and the fourth reports the
  // error. The callers' own passError then has no effect.
  if (++retries > maxRetries)
  {
    passError("", OV_HTTP_RETRIES_EXHAUSTED);
    return nullptr;
  }
  if (!fileUrl.empty())
    ignoredUrls.insert(fileUrl);
  // Numbering restarts at 0 each time; as the set only grows, two ignored URLs fill ignore[0] and
  // ignore[1] and no older entry is left behind.
  unsigned position = 0;
  for (const std::string &ignored : ignoredUrls)
    fields["ignore[" + std::to_string(position++) + "]"] = ignored;
  fileStage = false;
  return addAttempt([this] { return startAttempt(); });
}

void OvpmasterGetFile::onError(const char *url, int code)
{
  if (!fileStage || code == OV_HTTP_STOPPED || code == CURLE_WRITE_ERROR)
  {
    OvFallbackRequest::onError(url, code);
    return;
  }
  ov_log("An error %d occurred (%s), retrying", code, curl_easy_strerror(CURLcode(code)));
  // When retries run out, tryNext has already reported OV_HTTP_RETRIES_EXHAUSTED, so this code is
  // not passed on; after a cancel tryNext reports nothing, and this call delivers the stop.
  if (!tryNext())
    passError(url, code);
}

void OvpmasterGetFile::onProgress(const char *url, int percent)
{
  // Progress of the small query is withheld, so the percentages the callback sees concern the file
  // alone.
  if (fileStage)
    OvFallbackRequest::onProgress(url, percent);
}

bool OvpmasterGetFile::acceptAnswer(const char *, const OvHttpHeaders &headers)
{
  // Kept until the digest has matched, when onAnswer shows them to the callback for its decision.
  if (fileStage)
    fileHeaders = headers;
  return true;
}
